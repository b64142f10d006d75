#include <gtest/gtest.h>

#include "ppu/sprite_cover.h"
#include "ppu_test_support.h"

namespace {

constexpr int32_t kept = 7;   // frame-buffer value from an earlier frame
constexpr int32_t fill = 64;  // line fill of the first sprite pass

class SpriteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        startMachineWithIdleCpu();
        hideAllSprites();
        // Sprite tile 1: a full 8 x 8 square of pixel value 1 (in both tables).
        setSolidTile(0x0000, 1, 0xFF, 0x00);
        setSolidTile(0x1000, 1, 0xFF, 0x00);
        for (int32_t p = 0; p < 4; ++p) {
            Vram[0x3F10 + 4 * p + 1] = 0x20 + p;
        }
    }

    // Both sprite passes, background hidden.
    void drawSpritesOnly(int32_t line) {
        ppuRegisterWrite(0x2001, 0x10);
        fillFrameLine(line, kept);
        renderScanline(line);
    }
};

TEST_F(SpriteTest, SpriteCoversTheEightLinesBelowItsY) {
    struct Case {
        int32_t y, line;
        bool covered;
    };
    // clang-format off
    const Case cases[] = {
        {0, 0, false}, {0, 1, true}, {0, 8, true}, {0, 9, false},
        {100, 100, false}, {100, 101, true}, {100, 108, true}, {100, 109, false},
        {231, 239, true}, {238, 239, true},
        {239, 239, false}, {240, 239, false}, {255, 0, false}, {255, 239, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        hideAllSprites();
        setSprite(5, c.y, 1, 0, 40);
        drawSpritesOnly(c.line);
        for (int32_t x = 40; x < 48; ++x) {
            EXPECT_EQ(FrameBuffer[c.line][x], c.covered ? 0x20 : fill) << c.y << "/" << c.line;
        }
        EXPECT_EQ(FrameBuffer[c.line][39], fill);
        EXPECT_EQ(FrameBuffer[c.line][48], fill);
    }
}

TEST_F(SpriteTest, PatternRowTilePaletteAndTableComeFromOam) {
    // Tile 9 of the table at 0x1000: row r shows pixel value 3 at column r only.
    for (int32_t r = 0; r < 8; ++r) {
        setPatternRow(0x1000, 9, r, 0x80 >> r, 0x80 >> r);
    }
    Vram[0x3F1B] = 0x3A;  // palette 2, pixel value 3
    Vram[0x3F17] = 0x0C;  // palette 1, pixel value 3: not drawn
    ppuRegisterWrite(0x2000, 0x08);
    setSprite(7, 20, 9, 0xFE, 100);  // attribute bits 7-2 have no effect
    for (int32_t line = 21; line <= 28; ++line) {
        drawSpritesOnly(line);
        for (int32_t x = 100; x < 108; ++x) {
            EXPECT_EQ(FrameBuffer[line][x], x - 100 == line - 21 ? 0x3A : fill) << line << "," << x;
        }
    }
}

TEST_F(SpriteTest, OamAllZeroDrawsTheTopLeftSquareOnLinesOneToEight) {
    for (int32_t& v : Oam) {
        v = 0;
    }
    Vram[0x3F10] = 0x30;  // tile 0 is blank: pixel value 0 everywhere
    drawSpritesOnly(0);
    EXPECT_EQ(ppuRegisters.spriteOverflowFlag, 0);
    EXPECT_EQ(ppuRegisters.spriteHitFlag, 0);
    for (int32_t x = 0; x < 256; ++x) {
        EXPECT_EQ(FrameBuffer[0][x], fill);
    }
    for (int32_t line = 1; line <= 8; ++line) {
        drawSpritesOnly(line);
        EXPECT_EQ(ppuRegisters.spriteOverflowFlag, 1) << line;
        EXPECT_EQ(ppuRegisters.spriteHitFlag, 1);
        for (int32_t x = 0; x < 16; ++x) {
            EXPECT_EQ(FrameBuffer[line][x], x < 8 ? 0x30 : fill) << line << "," << x;
        }
    }
}

TEST_F(SpriteTest, NinthSpriteSetsOverflowAndIsNotDrawn) {
    // Sprites 10-18 on lines 51-58, each in its own columns.
    for (int32_t n = 10; n <= 18; ++n) {
        setSprite(n, 50, 1, 0, 10 * n);
    }
    drawSpritesOnly(51);
    EXPECT_EQ(ppuRegisters.spriteOverflowFlag, 1);
    EXPECT_EQ(FrameBuffer[51][100], fill);  // sprite 10
    for (int32_t n = 11; n <= 18; ++n) {
        EXPECT_EQ(FrameBuffer[51][10 * n], 0x20) << n;
        EXPECT_EQ(FrameBuffer[51][10 * n + 7], 0x20) << n;
    }
}

TEST_F(SpriteTest, OverflowFlagFollowsTheLastLineWithSprites) {
    struct Case {
        int32_t sprites;  // on the second line
        int32_t expected;
    };
    // First line: nine sprites (flag 1) or one sprite (flag 0); the second
    // line then has none (flag unchanged), one, eight or nine.
    const Case cases[] = {{0, -1}, {1, 0}, {8, 0}, {9, 1}};
    for (int32_t firstLineSprites : {9, 1}) {
        for (const Case& c : cases) {
            hideAllSprites();
            for (int32_t n = 0; n < firstLineSprites; ++n) {
                setSprite(n, 9, 1, 0, 8 * n);  // lines 10-17
            }
            for (int32_t n = 0; n < c.sprites; ++n) {
                setSprite(20 + n, 19, 1, 0, 8 * n);  // lines 20-27
            }
            drawSpritesOnly(10);
            const int32_t before = firstLineSprites > 8 ? 1 : 0;
            EXPECT_EQ(ppuRegisters.spriteOverflowFlag, before);
            drawSpritesOnly(20);
            const int32_t expected = c.expected < 0 ? before : c.expected;
            EXPECT_EQ(ppuRegisters.spriteOverflowFlag, expected) << firstLineSprites << " then " << c.sprites;
        }
    }
    // A status read leaves the flag alone.
    ppuRegisterRead(0x2002);
    EXPECT_EQ(ppuRegisters.spriteOverflowFlag, 1);
}

TEST_F(SpriteTest, LowerNumberedSpriteEndsOnTop) {
    setSprite(3, 60, 1, 1, 30);
    setSprite(40, 60, 1, 2, 34);
    drawSpritesOnly(61);
    EXPECT_EQ(FrameBuffer[61][33], 0x21);
    EXPECT_EQ(FrameBuffer[61][34], 0x21);
    EXPECT_EQ(FrameBuffer[61][37], 0x21);
    EXPECT_EQ(FrameBuffer[61][38], 0x22);
}

TEST_F(SpriteTest, TransparencyIsDecidedByTheColourByte) {
    struct Case {
        int32_t colour;  // palette 0, pixel value 1
        bool drawn;
    };
    const Case cases[] = {{0x00, false}, {0x0F, false}, {0x10, true}, {0x3F, true}, {0xFF, true}};
    for (const Case& c : cases) {
        ppuRegisters.spriteHitFlag = 0;
        Vram[0x3F11] = c.colour;
        setSprite(0, 30, 1, 0, 200);
        drawSpritesOnly(31);
        EXPECT_EQ(FrameBuffer[31][203], c.drawn ? c.colour : fill) << c.colour;
        EXPECT_EQ(ppuRegisters.spriteHitFlag, c.drawn ? 1 : 0) << c.colour;
    }
}

TEST_F(SpriteTest, PixelValueZeroUsesThePalettesOwnFirstEntry) {
    // Tile 2 row 0: pixel values 0 0 1 1 2 2 3 3.
    setPatternRow(0x0000, 2, 0, 0x33, 0x0F);
    Vram[0x3F00] = 0x3E;  // background entry: never used by sprites
    Vram[0x3F1C] = 0x22;
    Vram[0x3F1D] = 0x23;
    Vram[0x3F1E] = 0x24;
    Vram[0x3F1F] = 0x25;
    setSprite(1, 0, 2, 3, 16);
    drawSpritesOnly(1);
    const int32_t expected[8] = {0x22, 0x22, 0x23, 0x23, 0x24, 0x24, 0x25, 0x25};
    for (int32_t c = 0; c < 8; ++c) {
        EXPECT_EQ(FrameBuffer[1][16 + c], expected[c]) << c;
    }
}

TEST_F(SpriteTest, LeftClipHidesColumnsZeroToSevenButNotTheHitTest) {
    ppuRegisterWrite(0x2001, 0x14);
    setSprite(0, 10, 1, 0, 4);
    fillFrameLine(11, kept);
    renderScanline(11);
    for (int32_t x = 0; x < 16; ++x) {
        const int32_t expected = x >= 8 && x <= 11 ? 0x20 : fill;
        EXPECT_EQ(FrameBuffer[11][x], expected) << x;
    }

    // Only the pixel at column 5 is opaque: it is clipped but still hits.
    ppuRegisters.spriteHitFlag = 0;
    setPatternRow(0x0000, 3, 0, 0x40, 0x00);
    setSprite(0, 10, 3, 0, 4);
    renderScanline(11);
    EXPECT_EQ(ppuRegisters.spriteHitFlag, 1);
    for (int32_t x = 0; x < 16; ++x) {
        EXPECT_EQ(FrameBuffer[11][x], fill) << x;
    }
}

TEST_F(SpriteTest, HitFlagStaysSet) {
    setSprite(0, 10, 1, 0, 4);
    drawSpritesOnly(11);
    EXPECT_EQ(ppuRegisters.spriteHitFlag, 1);
    hideAllSprites();
    drawSpritesOnly(12);
    ppuRegisterRead(0x2002);
    EXPECT_EQ(ppuRegisters.spriteHitFlag, 1);
}

TEST_F(SpriteTest, ColumnsPastTheRightEdgeAreSkipped) {
    struct Case {
        int32_t x;
        int32_t low;  // pattern row: which sprite columns are opaque
        bool hit;
    };
    // clang-format off
    const Case cases[] = {
        {249, 0xFE, true}, {252, 0xF0, true},
        {252, 0x0F, false},  // all opaque pixels lie past column 255
        {255, 0x80, true}, {255, 0x7F, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        ppuRegisters.spriteHitFlag = 0;
        setSolidTile(0x0000, 4, c.low, 0x00);
        hideAllSprites();
        setSprite(0, 99, 4, 0, c.x);
        fillFrameLine(101, kept);
        drawSpritesOnly(100);
        EXPECT_EQ(ppuRegisters.spriteHitFlag, c.hit ? 1 : 0) << c.x;
        for (int32_t x = c.x; x < 256; ++x) {
            const bool opaque = (c.low >> (7 - (x - c.x))) & 1;
            EXPECT_EQ(FrameBuffer[100][x], opaque ? 0x20 : fill) << c.x << "," << x;
        }
        for (int32_t x = 0; x < 8; ++x) {
            EXPECT_EQ(FrameBuffer[101][x], kept) << "next line, column " << x;
        }
    }
}

TEST_F(SpriteTest, SecondPassRepeatsWithoutTheFill) {
    setSprite(0, 10, 1, 0, 4);
    fillFrameLine(11, kept);
    renderSpriteLine(11, 1);
    EXPECT_EQ(FrameBuffer[11][3], kept);
    EXPECT_EQ(FrameBuffer[11][4], 0x20);
    EXPECT_EQ(ppuRegisters.spriteHitFlag, 1);  // kept is above 0
}

TEST_F(SpriteTest, HitNeedsANonZeroElement) {
    setSprite(0, 10, 1, 0, 4);
    fillFrameLine(11, 0);
    renderSpriteLine(11, 1);
    EXPECT_EQ(ppuRegisters.spriteHitFlag, 0);
    EXPECT_EQ(FrameBuffer[11][4], 0x20);
    renderSpriteLine(11, 1);  // now over its own pixels
    EXPECT_EQ(ppuRegisters.spriteHitFlag, 1);
}

// Which sprites a pass visits on a line, in the frame's table and in the
// tests' scan line by line, against the rule: sprite n covers lines
// Oam[4n] + 1 to Oam[4n] + 8.
TEST(SpriteCover, TheFrameTableAndTheScanFollowTheCoverRule) {
    struct Setup {
        const char* what;
        int32_t (*y)(int32_t n);
    };
    const Setup setups[] = {
        {"all below the picture", [](int32_t) { return 239; }},
        {"all at 0", [](int32_t) { return 0; }},
        {"all at 255", [](int32_t) { return 255; }},
        {"one a line apart", [](int32_t n) { return 3 * n; }},
        {"only sprite 63 on screen", [](int32_t n) { return n == 63 ? 100 : 240; }},
        {"only sprite 0 on screen", [](int32_t n) { return n == 0 ? 17 : 250; }},
        {"scattered", [](int32_t n) { return (n * 97 + 13) % 256; }},
    };
    for (const Setup& setup : setups) {
        clearMachineState();
        for (int32_t n = 0; n < 64; ++n) setSprite(n, setup.y(n), n, n, 255 - n);
        SpriteLines table;
        makeSpriteLines(table);
        for (int32_t line = -2; line <= 265; ++line) {
            uint64_t expected = 0;
            for (int32_t n = 0; n < 64; ++n) {
                if (Oam[4 * n] + 1 <= line && line <= Oam[4 * n] + 8) expected |= uint64_t{1} << n;
            }
            EXPECT_EQ(spritesCoveringScalar(line), expected) << setup.what << ", line " << line;
            if (line >= 0 && line < visibleLines) {
                EXPECT_EQ(table.covering[line], expected) << setup.what << ", line " << line;
            }
        }
    }
}

}  // namespace
