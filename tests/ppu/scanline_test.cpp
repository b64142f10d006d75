#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "ppu_test_support.h"

namespace {

constexpr int32_t kept = 7;
constexpr int32_t fill = 64;

class ScanlineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        startMachineWithIdleCpu();
        setNametableLayout(NametableMirroring::fourScreen);
        hideAllSprites();
        // Background: only tile column 1 (x 8-15) is drawn, in colour 0x05.
        setSolidTile(0x0000, 1, 0xFF, 0x00);
        for (int32_t row = 0; row < 30; ++row) {
            Vram[0x2000 + row * 32 + 1] = 1;
        }
        Vram[0x3F01] = 0x05;
        // Sprite 0 over columns 4-11 of lines 11-18, colour 0x20.
        setSolidTile(0x0000, 2, 0xFF, 0x00);
        setSprite(0, 10, 2, 0, 4);
        Vram[0x3F11] = 0x20;
    }

    // Puts a program at 0x0700 that ends in the idle loop; the CPU starts
    // it in the background pass of the next line.
    void runProgram(const std::vector<int32_t>& bytes) {
        int32_t address = 0x0700;
        for (int32_t b : bytes) {
            CpuMemory[address++] = b;
        }
        const int32_t tail[] = {0x4C, 0x00, 0x06};  // JMP $0600
        for (int32_t b : tail) {
            CpuMemory[address++] = b;
        }
        cpuRegisters.PC = 0x0700;
    }

    // Lines 0-239 and the two sprite flags.
    static std::vector<int32_t> pictureAndFlags() {
        std::vector<int32_t> result(&FrameBuffer[0][0], &FrameBuffer[0][0] + 240 * 256);
        result.push_back(ppuRegisters.spriteHitFlag);
        result.push_back(ppuRegisters.spriteOverflowFlag);
        return result;
    }
};

TEST_F(ScanlineTest, NothingShownLeavesTheLineAndGivesNoCpuTime) {
    ppuRegisterWrite(0x2001, 0x00);
    fillFrameLine(11, kept);
    renderScanline(11);
    for (int32_t x = 0; x < 256; ++x) {
        EXPECT_EQ(FrameBuffer[11][x], kept);
    }
    EXPECT_EQ(CpuMemory[idleCounter], 0);
}

TEST_F(ScanlineTest, SpritesWithoutBackgroundGiveNoCpuTime) {
    ppuRegisterWrite(0x2001, 0x10);
    fillFrameLine(11, kept);
    renderScanline(11);
    EXPECT_EQ(CpuMemory[idleCounter], 0);
    for (int32_t x = 0; x < 20; ++x) {
        EXPECT_EQ(FrameBuffer[11][x], x >= 4 && x <= 11 ? 0x20 : fill) << x;
    }
}

TEST_F(ScanlineTest, BackgroundWithoutSpritesKeepsOldValuesElsewhere) {
    ppuRegisterWrite(0x2001, 0x08);
    fillFrameLine(11, kept);
    renderScanline(11);
    EXPECT_GT(CpuMemory[idleCounter], 0);
    for (int32_t x = 0; x < 20; ++x) {
        EXPECT_EQ(FrameBuffer[11][x], x >= 8 && x <= 15 ? 0x05 : kept) << x;
    }
}

TEST_F(ScanlineTest, SpritesEndInFrontOfTheBackground) {
    ppuRegisterWrite(0x2001, 0x18);
    fillFrameLine(11, kept);
    renderScanline(11);
    for (int32_t x = 0; x < 20; ++x) {
        int32_t expected = fill;
        if (x >= 4 && x <= 11) {
            expected = 0x20;
        } else if (x >= 8 && x <= 15) {
            expected = 0x05;
        }
        EXPECT_EQ(FrameBuffer[11][x], expected) << x;
    }
}

// The CPU runs at the start of the background pass: after the first sprite
// pass, before the background pixels and the second sprite pass.
TEST_F(ScanlineTest, SpritesSwitchedOffDuringTheBackgroundPass) {
    ppuRegisterWrite(0x2001, 0x18);
    runProgram({0xA9, 0x08,          // LDA #$08: background only
                0x8D, 0x01, 0x20});  // STA $2001
    fillFrameLine(11, kept);
    renderScanline(11);
    EXPECT_EQ(ppuRegisters.spritesShown, 0);
    // Pass 0 filled and drew; the background covered the sprite at 8-11.
    for (int32_t x = 0; x < 20; ++x) {
        int32_t expected = fill;
        if (x >= 8 && x <= 15) {
            expected = 0x05;
        } else if (x >= 4 && x <= 7) {
            expected = 0x20;
        }
        EXPECT_EQ(FrameBuffer[11][x], expected) << x;
    }
}

TEST_F(ScanlineTest, SpritesSwitchedOnDuringTheBackgroundPass) {
    ppuRegisterWrite(0x2001, 0x08);
    runProgram({0xA9, 0x18,          // LDA #$18: sprites and background
                0x8D, 0x01, 0x20});  // STA $2001
    fillFrameLine(11, kept);
    renderScanline(11);
    EXPECT_EQ(ppuRegisters.spritesShown, 1);
    // Only pass 1 ran: no fill, sprite over the background.
    for (int32_t x = 0; x < 20; ++x) {
        int32_t expected = kept;
        if (x >= 4 && x <= 11) {
            expected = 0x20;
        } else if (x >= 8 && x <= 15) {
            expected = 0x05;
        }
        EXPECT_EQ(FrameBuffer[11][x], expected) << x;
    }
}

TEST_F(ScanlineTest, ScrollWrittenByTheCpuAppliesToThisLine) {
    ppuRegisterWrite(0x2001, 0x08);
    ppuRegisterRead(0x2002);
    runProgram({0xA9, 0x08,          // LDA #$08
                0x8D, 0x05, 0x20});  // STA $2005: first write, scrollX = 8
    fillFrameLine(30, kept);
    renderScanline(30);
    EXPECT_EQ(ppuRegisters.scrollX, 8);
    for (int32_t x = 0; x < 16; ++x) {
        EXPECT_EQ(FrameBuffer[30][x], x < 8 ? 0x05 : kept) << x;
    }
}

TEST_F(ScanlineTest, ClipWrittenByTheCpuAppliesFromTheNextLine) {
    ppuRegisterWrite(0x2001, 0x08);
    runProgram({0xA9, 0x0A,          // LDA #$0A: background, clipped left
                0x8D, 0x01, 0x20});  // STA $2001
    // Tile column 0 drawn as well, so that the clip is visible.
    for (int32_t row = 0; row < 30; ++row) {
        Vram[0x2000 + row * 32] = 1;
    }
    fillFrameLine(40, kept);
    fillFrameLine(41, kept);
    renderScanline(40);
    EXPECT_EQ(ppuRegisters.clipBackgroundLeft, 1);
    EXPECT_EQ(FrameBuffer[40][0], 0x05);
    renderScanline(41);
    EXPECT_EQ(FrameBuffer[41][0], kept);
    EXPECT_EQ(FrameBuffer[41][8], 0x05);
}

TEST_F(ScanlineTest, VramWrittenByTheCpuAppliesToThisLine) {
    ppuRegisterWrite(0x2000, 0x00);
    ppuRegisterWrite(0x2001, 0x08);
    ppuRegisterRead(0x2002);
    runProgram({0xA9, 0x3F,          // LDA #$3F
                0x8D, 0x06, 0x20,    // STA $2006
                0xA9, 0x01,          // LDA #$01
                0x8D, 0x06, 0x20,    // STA $2006: address 0x3F01
                0xA9, 0x2B,          // LDA #$2B
                0x8D, 0x07, 0x20});  // STA $2007
    fillFrameLine(50, kept);
    renderScanline(50);
    EXPECT_EQ(Vram[0x3F01], 0x2B);
    EXPECT_EQ(FrameBuffer[50][8], 0x2B);
}

// The second sprite pass draws the sprites as Oam holds them after the
// CPU's share of the line, through either way the CPU writes Oam: sprite 0
// moved off the line, or a new sprite 1 put on it.
TEST_F(ScanlineTest, OamWrittenByTheCpuAppliesToTheSecondSpritePass) {
    struct Case {
        const char* what;
        std::vector<int32_t> program;
        int32_t spriteColumn;  // where pass 1 draws colour 0x20; -1: nowhere
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"0x2004: sprite 0 moved below the picture",
         {0xA9, 0x00, 0x8D, 0x03, 0x20,    // LDA #0 ; STA $2003
          0xA9, 0xEF, 0x8D, 0x04, 0x20},   // LDA #$EF ; STA $2004: Y 239
         -1},
        {"0x2004: sprite 1 put on the line at column 40",
         {0xA9, 0x04, 0x8D, 0x03, 0x20,    // LDA #4 ; STA $2003
          0xA9, 0x0A, 0x8D, 0x04, 0x20,    // Y 10
          0xA9, 0x02, 0x8D, 0x04, 0x20,    // tile 2
          0xA9, 0x00, 0x8D, 0x04, 0x20,    // palette 0
          0xA9, 0x28, 0x8D, 0x04, 0x20},   // X 40
         40},
        {"sprite DMA from page 3: only sprite 5 on the line, at column 100",
         {0xA9, 0x03, 0x8D, 0x14, 0x40},   // LDA #3 ; STA $4014
         100},
        {"sprite DMA of a page new in its first and last sprites: only sprite 63, at column 100",
         {0xA9, 0xEF, 0x8D, 0x14, 0x03,    // sprite 5 below the picture
          0xA9, 0x0A, 0x8D, 0xFC, 0x03,    // sprite 63: Y 10
          0xA9, 0x02, 0x8D, 0xFD, 0x03,    // tile 2
          0xA9, 0x64, 0x8D, 0xFF, 0x03,    // X 100
          0xA9, 0x03, 0x8D, 0x14, 0x40},   // LDA #3 ; STA $4014
         100},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // The DMA source: sprite 5 at column 100 of lines 11-18, the
        // others below the picture.
        for (int32_t i = 0; i < 256; ++i) CpuMemory[0x0300 + i] = i % 4 == 0 ? 0xEF : 0;
        CpuMemory[0x0314] = 10;
        CpuMemory[0x0315] = 2;
        CpuMemory[0x0317] = 100;
        ppuRegisterWrite(0x2001, 0x10 | 0x08);
        runProgram(c.program);
        renderScanline(11);
        for (int32_t x = 0; x < 256; ++x) {
            const bool firstPassSprite = x >= 4 && x <= 11;  // drawn before the CPU ran
            int32_t expected = firstPassSprite ? 0x20 : fill;
            if (x >= 8 && x <= 15) expected = 0x05;  // the background over it
            if (c.spriteColumn >= 0 && x >= c.spriteColumn && x <= c.spriteColumn + 7) expected = 0x20;
            if (c.spriteColumn == 40 && firstPassSprite) expected = 0x20;  // sprite 0 stays
            EXPECT_EQ(FrameBuffer[11][x], expected) << x;
        }
    }
}

// A whole frame's lines at once find each line's sprites from a table made
// as the frame begins; it must draw what the lines drawn one by one do,
// also when the CPU moves sprites during the frame.
TEST_F(ScanlineTest, VisibleLinesDrawAsTheLinesOneByOne) {
    struct Case {
        const char* what;
        std::vector<int32_t> program;  // at 0x0700, looping back to 0x0700
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"no Oam writes", {0xE6, 0x10, 0x4C, 0x00, 0x07}},                        // INC $10 ; JMP
        {"sprite 0 moved through 0x2004 all the time",
         {0xA9, 0x00, 0x8D, 0x03, 0x20, 0xA5, 0x10, 0x8D, 0x04, 0x20,            // Y of sprite 0 = $10
          0xE6, 0x10, 0xE6, 0x10, 0xE6, 0x10, 0x4C, 0x00, 0x07}},                // $10 += 3
        {"X bytes rewritten through 0x2004 all the time, Y bytes with their own values",
         {0xA9, 0x07, 0x8D, 0x03, 0x20, 0xA5, 0x10, 0x8D, 0x04, 0x20,            // X of sprite 1 = $10
          0xA9, 0x04, 0x8D, 0x03, 0x20, 0xA9, 0x07, 0x8D, 0x04, 0x20,            // Y of sprite 1 = 7, as it is
          0xE6, 0x10, 0x4C, 0x00, 0x07}},                                        // $10 += 1
        {"both left clips on from the first line's share",
         {0xA9, 0x1E, 0x8D, 0x01, 0x20, 0xE6, 0x10, 0x4C, 0x00, 0x07}},          // 0x2001 = $1E
        {"sprite DMA from page 3 now and then",
         {0xE6, 0x10, 0xA5, 0x10, 0x29, 0x3F, 0xD0, 0x05,                        // every 64th pass:
          0xA9, 0x03, 0x8D, 0x14, 0x40, 0xEE, 0x00, 0x03, 0x4C, 0x00, 0x07}},    // DMA, then move the source
    };
    // clang-format on
    auto run = [&](const Case& c, bool wholeFrame) {
        SetUp();
        for (int32_t n = 1; n < 20; ++n) setSprite(n, 7 * n, 2, n & 3, 11 * n);
        for (int32_t i = 0; i < 256; ++i) CpuMemory[0x0300 + i] = (i * 37) & 0xFF;
        ppuRegisterWrite(0x2001, 0x18);
        runProgram(c.program);
        if (wholeFrame) {
            runVisibleLines();
        } else {
            for (int32_t line = 0; line < visibleLines; ++line) renderScanline(line);
        }
        std::vector<int32_t> result = pictureAndFlags();
        result.push_back(cpuRegisters.PC);
        result.insert(result.end(), Oam, Oam + 256);
        return result;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(run(c, true) == run(c, false));
    }
}

// The frame loop leaves a line that already holds what its background
// pass would draw; a second frame after a change between the frames must
// still draw what the lines drawn one by one do.
TEST_F(ScanlineTest, SecondFrameDrawsAsTheLinesOneByOne) {
    struct Case {
        const char* what;
        void (*change)();
        void (*before)() = nullptr;  // before the first frame
    };
    // Colour 0 of palette 0 drawn: no tile looks up an undrawn entry, so a
    // palette change colours the tiles straight into the kept lines.
    const auto opaque = [] { vramWrite(0x3F00, 0x0F); };
    const auto opaqueScrolled = [] {
        vramWrite(0x3F00, 0x0F);
        ppuRegisters.scrollX = 3;
        ppuRegisters.scrollY = 5;
    };
    const auto opaqueScrolledIntoTheTile = [] {
        // The drawn tile column (x 8-15) is cut by the left edge.
        vramWrite(0x3F00, 0x0F);
        ppuRegisters.scrollX = 10;
    };
    const auto opaqueClipped = [] {
        vramWrite(0x3F00, 0x0F);
        ppuRegisters.scrollX = 250;
        ppuRegisterWrite(0x2001, 0x1E);
    };
    const auto opaqueWithoutSprites = [] {
        vramWrite(0x3F00, 0x0F);
        ppuRegisters.scrollX = 3;
        ppuRegisterWrite(0x2001, 0x08);
    };
    const auto aColour = [] { vramWrite(0x3F01, 0x16); };
    // clang-format off
    const Case cases[] = {
        {"nothing", [] {}},
        {"a sprite put on lines that had none", [] { setSprite(1, 100, 2, 1, 60); }},
        {"sprite 0 moved below the picture", [] { setSprite(0, 239, 2, 0, 4); }},
        {"sprites hidden", [] { ppuRegisterWrite(0x2001, 0x08); }},
        {"the background hidden", [] { ppuRegisterWrite(0x2001, 0x10); }},
        {"both left clips on", [] { ppuRegisterWrite(0x2001, 0x1E); }},
        {"a background colour", [] { vramWrite(0x3F01, 0x16); }},
        {"colour 0 of palette 0: drawn everywhere", [] { vramWrite(0x3F00, 0x0F); }},
        {"a colour of an opaque picture", aColour, opaque},
        {"a colour of an opaque picture scrolled", aColour, opaqueScrolled},
        {"a colour of an opaque picture scrolled into the tile", aColour, opaqueScrolledIntoTheTile},
        {"a colour of an opaque picture under both left clips", aColour, opaqueClipped},
        {"a colour of an opaque picture without sprites", aColour, opaqueWithoutSprites},
        {"colour 0 of an opaque picture to 0: not drawn", [] { vramWrite(0x3F00, 0x00); }, opaqueScrolled},
        {"colour 0 to 0 without sprites", [] { vramWrite(0x3F00, 0x00); }, opaqueWithoutSprites},
        {"a sprite colour only", [] { vramWrite(0x3F11, 0x2C); }, opaque},
        {"a tile of row 3", [] { vramWrite(0x2000 + 3 * 32 + 9, 1); }},
        {"the scroll", [] { ppuRegisters.scrollX = 3; ppuRegisters.scrollY = 5; }},
        {"the layout: logical nametable 0 in the empty area", [] { setNametableLayout(NametableMirroring::singleUpper); }},
        {"CHR-ROM of blank tiles in place of the pattern tables", [] {
            std::fill(std::begin(ChrRom[0]), std::end(ChrRom[0]), 0);
            std::fill(std::begin(ChrRom[1]), std::end(ChrRom[1]), 0);
            ChrSlots[0] = 0;
            ChrSlots[1] = 1;
            chrRomBankCount = 1;
        }},
    };
    // clang-format on
    auto run = [&](const Case& c, bool wholeFrame) {
        SetUp();
        ppuRegisterWrite(0x2001, 0x18);
        if (c.before != nullptr) c.before();
        for (int32_t frame = 0; frame < 2; ++frame) {
            if (frame == 1) c.change();
            if (wholeFrame) {
                runVisibleLines();
            } else {
                for (int32_t line = 0; line < visibleLines; ++line) renderScanline(line);
            }
        }
        return pictureAndFlags();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(run(c, true) == run(c, false));
    }
}

}  // namespace
