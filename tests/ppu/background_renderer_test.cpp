#include <gtest/gtest.h>

#include <vector>

#include "ppu_test_support.h"

namespace {

constexpr int32_t kept = 7;  // frame-buffer value the pass must leave alone

class BackgroundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        startMachineWithIdleCpu();
        setNametableLayout(NametableMirroring::fourScreen);
    }

    void drawLine(int32_t line) {
        fillFrameLine(line, kept);
        renderBackgroundLine(line);
    }

    // Draws the line over `kept` (or, onFill, through the pass for a line
    // of lineFill) and gives the first column that differs from the full
    // lookup per pixel; -1 when none does.
    int32_t firstDifferenceFromFullLookup(int32_t line, bool onFill);
};

TEST_F(BackgroundTest, PatternPixelDecodesBothPlanes) {
    struct Case {
        int32_t low, high, column, expected;
    };
    // clang-format off
    const Case cases[] = {
        {0x80, 0x01, 0, 1}, {0x80, 0x01, 7, 2}, {0x80, 0x01, 1, 0},
        {0x80, 0x01, 6, 0}, {0x10, 0x10, 3, 3}, {0x01, 0x80, 0, 2},
        {0x01, 0x80, 7, 1}, {0xFF, 0xFF, -1, 0}, {0xFF, 0xFF, 8, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        Vram[0x0123] = c.low;
        Vram[0x012B] = c.high;
        EXPECT_EQ(patternPixel(0x0123, c.column), c.expected) << c.low << " " << c.high << " " << c.column;
    }
    // Columns 1-6 of 0x80/0x01 are all 0.
    Vram[0x0123] = 0x80;
    Vram[0x012B] = 0x01;
    for (int32_t column = 1; column <= 6; ++column) {
        EXPECT_EQ(patternPixel(0x0123, column), 0);
    }
}

TEST_F(BackgroundTest, PatternPixelReadsChrRomWhenPresent) {
    chrRomBankCount = 1;
    ChrSlots[1] = 4;
    ChrRom[4][0x020] = 0x40;
    ChrRom[4][0x028] = 0x40;
    Vram[0x1020] = 0xFF;
    EXPECT_EQ(patternPixel(0x1020, 1), 3);
    EXPECT_EQ(patternPixel(0x1020, 0), 0);
}

// One marker pixel in one nametable; each nametable has its own palette
// through its attribute bytes, so the drawn colour tells which one was read.
struct MarkerCase {
    const char* what;
    int32_t base;  // 0x2000 bits 1-0
    int32_t scrollX, scrollY;
    int32_t nametable;  // 0-3: area 0x2000 + 0x400 x nametable holding the marker
    int32_t tileRow, tileColumn, pixelRow, pixelColumn;
    int32_t line, x;  // where it must show, and nowhere else on that line
};

TEST_F(BackgroundTest, ScrolledPixelsComeFromTheRightNametable) {
    // clang-format off
    const MarkerCase cases[] = {
        {"origin", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"tile column and row", 0, 0, 0, 0, 5, 17, 3, 6, 43, 142},
        {"last visible pixel", 0, 0, 0, 0, 29, 31, 7, 7, 239, 255},
        {"scroll 3: column 0 is tile pixel 3", 0, 3, 0, 0, 0, 0, 0, 3, 0, 0},
        {"scroll 3: right neighbour from column 253", 0, 3, 0, 1, 0, 0, 0, 0, 0, 253},
        {"scroll 3: right neighbour at column 255", 0, 3, 0, 1, 0, 0, 2, 2, 2, 255},
        {"scroll 16: last row of the first nametable", 0, 0, 16, 0, 29, 0, 7, 0, 223, 0},
        {"scroll 16: lower neighbour from line 224", 0, 0, 16, 2, 0, 0, 0, 0, 224, 0},
        {"scroll 16: lower neighbour at line 239", 0, 0, 16, 2, 1, 4, 7, 1, 239, 33},
        {"both scrolls: diagonal neighbour", 0, 3, 16, 3, 0, 0, 0, 0, 224, 253},
        {"base 1", 1, 0, 0, 1, 2, 2, 0, 0, 16, 16},
        {"base 3", 3, 0, 0, 3, 0, 1, 0, 0, 0, 8},
        {"base 1 wraps right to 0", 1, 3, 0, 0, 0, 0, 0, 0, 0, 253},
        {"base 2 wraps down to 0", 2, 0, 16, 0, 0, 0, 0, 0, 224, 0},
        {"base 3 wraps both to 0", 3, 8, 16, 0, 0, 0, 0, 0, 224, 248},
        {"scroll 255: column 1 is the right neighbour", 0, 255, 0, 1, 0, 0, 0, 0, 0, 1},
        {"scroll y 250 on line 0", 0, 0, 250, 2, 1, 0, 2, 0, 0, 0},
    };
    // clang-format on
    for (const MarkerCase& c : cases) {
        startMachineWithIdleCpu();
        setNametableLayout(NametableMirroring::fourScreen);
        for (int32_t n = 0; n < 4; ++n) {
            for (int32_t i = 0; i < 64; ++i) {
                Vram[0x2000 + 0x400 * n + 0x3C0 + i] = 0x55 * n;  // palette n everywhere
            }
            Vram[0x3F00 + 4 * n + 1] = 0x30 + n;
        }
        const int32_t marker = 0x2000 + 0x400 * c.nametable + c.tileRow * 32 + c.tileColumn;
        Vram[marker] = 1;
        setPatternRow(0x0000, 1, c.pixelRow, 0x80 >> c.pixelColumn, 0);
        ppuRegisterWrite(0x2000, c.base);
        ppuRegisters.scrollX = c.scrollX;
        ppuRegisters.scrollY = c.scrollY;

        drawLine(c.line);

        EXPECT_EQ(FrameBuffer[c.line][c.x], 0x30 + c.nametable) << c.what;
        int32_t drawn = 0;
        for (int32_t x = 0; x < 256; ++x) {
            drawn += FrameBuffer[c.line][x] != kept;
        }
        EXPECT_EQ(drawn, 1) << c.what;
    }
}

TEST_F(BackgroundTest, MirroredLayoutFindsTheSameAreaAgain) {
    // Horizontal layout: logical nametables 0 and 1 are both at 0x2000, so
    // with scroll 3 a marker at tile pixel 0 reappears at column 253.
    setNametableLayout(NametableMirroring::horizontal);
    Vram[0x3F01] = 0x2A;
    Vram[0x2000] = 1;
    setPatternRow(0x0000, 1, 0, 0x90, 0);  // tile pixels 0 and 3
    ppuRegisters.scrollX = 3;
    drawLine(0);
    EXPECT_EQ(FrameBuffer[0][0], 0x2A);    // pixel 3 of the first pass over the area
    EXPECT_EQ(FrameBuffer[0][253], 0x2A);  // pixel 0, through entry 1
    EXPECT_EQ(FrameBuffer[0][1], kept);
}

TEST_F(BackgroundTest, NoScrollDrawsTileColumnsInOrder) {
    // Tile column c holds tile c + 1, whose row 0 shows pixel value 1 in
    // the tile column c mod 8 only.
    for (int32_t c = 0; c < 32; ++c) {
        Vram[0x2000 + c] = c + 1;
        setPatternRow(0x0000, c + 1, 0, 0x80 >> (c % 8), 0);
    }
    Vram[0x3F01] = 0x16;
    drawLine(0);
    for (int32_t x = 0; x < 256; ++x) {
        const bool marked = x % 8 == (x / 8) % 8;
        EXPECT_EQ(FrameBuffer[0][x], marked ? 0x16 : kept) << x;
    }
}

TEST_F(BackgroundTest, AttributeQuadrantsChooseThePalette) {
    setSolidTile(0x0000, 2, 0xFF, 0x00);  // pixel value 1 everywhere
    for (int32_t i = 0; i < 960; ++i) {
        Vram[0x2000 + i] = 2;
    }
    for (int32_t p = 0; p < 4; ++p) {
        Vram[0x3F00 + 4 * p + 1] = 0x40 + p;
    }
    Vram[0x23C0] = 0xE4;          // block row 0, block column 0: 3 2 1 0 from bit 7
    Vram[0x23C0 + 8 + 2] = 0x1B;  // block row 1, block column 2: 0 1 2 3 from bit 7

    struct Case {
        int32_t line, x, palette;
    };
    // clang-format off
    const Case cases[] = {
        {15, 15, 0}, {15, 16, 1}, {16, 15, 2}, {16, 16, 3},
        {0, 0, 0}, {31, 31, 3}, {0, 32, 0},
        {32 + 5, 64 + 5, 3}, {32 + 5, 64 + 20, 2},
        {32 + 20, 64 + 5, 1}, {32 + 20, 64 + 20, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        drawLine(c.line);
        EXPECT_EQ(FrameBuffer[c.line][c.x], 0x40 + c.palette) << c.line << "," << c.x;
    }
}

TEST_F(BackgroundTest, ColourByteDecidesWhatIsDrawn) {
    // Tile 3 row 0: pixel values 0, 1, 2, 3 in columns 0-1, 2-3, 4-5, 6-7.
    setPatternRow(0x0000, 3, 0, 0x33, 0x0F);
    for (int32_t i = 0; i < 32; ++i) {
        Vram[0x2000 + i] = 3;
    }
    Vram[0x23C0 + 1] = 0x01;  // block column 1 (x 32-63): palette 1
    Vram[0x3F00] = 0x00;      // palette 0, pixel 0: not drawn
    Vram[0x3F01] = 0x9A;      // above 63: drawn as stored
    Vram[0x3F02] = 0x00;      // pixel value 2 with a zero byte: not drawn
    Vram[0x3F03] = 0xFF;
    Vram[0x3F04] = 0x21;  // palette 1, pixel 0: its own entry, drawn
    Vram[0x3F05] = 0x01;
    Vram[0x3F10] = 0x3C;  // sprite entries play no part

    drawLine(0);
    const int32_t palette0[8] = {kept, kept, 0x9A, 0x9A, kept, kept, 0xFF, 0xFF};
    const int32_t palette1[8] = {0x21, 0x21, 0x01, 0x01, kept, kept, kept, kept};
    for (int32_t c = 0; c < 8; ++c) {
        EXPECT_EQ(FrameBuffer[0][c], palette0[c]) << c;
        EXPECT_EQ(FrameBuffer[0][32 + c], palette1[c]) << c;
    }
}

TEST_F(BackgroundTest, LeftClipKeepsColumnsZeroToSeven) {
    setSolidTile(0x0000, 0, 0xFF, 0xFF);  // pixel value 3 everywhere
    Vram[0x3F03] = 0x2C;
    ppuRegisterWrite(0x2001, 0x0A);
    fillFrameLine(100, kept);
    renderScanline(100);
    for (int32_t x = 0; x < 256; ++x) {
        EXPECT_EQ(FrameBuffer[100][x], x < 8 ? kept : 0x2C) << x;
    }
    // The CPU still had its share of the line.
    EXPECT_GT(CpuMemory[idleCounter], 0);
}

TEST_F(BackgroundTest, PatternBaseAndChrRomChooseTheTile) {
    chrRomBankCount = 1;
    ChrSlots[0] = 0;
    ChrSlots[1] = 1;
    ChrRom[1][5 * 16 + 6] = 0x80;      // tile 5, row 6 of the table at 0x1000
    Vram[0x1000 + 5 * 16 + 6] = 0xFF;  // hidden behind CHR-ROM
    ChrRom[0][5 * 16 + 6] = 0xFF;      // the other table
    Vram[0x2000 + 32 * 1 + 2] = 5;     // tile row 1, column 2
    Vram[0x3F01] = 0x11;
    ppuRegisterWrite(0x2000, 0x10);
    drawLine(14);
    EXPECT_EQ(FrameBuffer[14][16], 0x11);
    for (int32_t x = 17; x < 24; ++x) {
        EXPECT_EQ(FrameBuffer[14][x], kept) << x;
    }
}

// The pass pixel by pixel, every lookup in full through vramRead: the rule
// the tile-wise pass must give, for columns x to 255 of the line.
void drawPixelsInFull(int32_t* row, int32_t line, int32_t x) {
    const PpuRegisters& regs = ppuRegisters;
    for (; x <= 255; ++x) {
        // Scrolled position; past the right or bottom edge of the base
        // nametable it continues in the horizontal or vertical neighbour.
        int32_t n = regs.baseNametable;
        int32_t e = x + regs.scrollX;
        int32_t g = line + regs.scrollY;
        if (e > 255) {
            e -= 256;
            n ^= 1;
        }
        if (g > 239) {
            g -= 240;
            n ^= 2;
        }
        const int32_t base = NametableLayout[n];
        const int32_t tile = vramRead(base + (g / 8) * 32 + (e / 8));
        const int32_t pixel = patternPixel(tile * 16 + regs.backgroundPatternBase + (g % 8), e % 8);
        const int32_t attribute = vramRead(base + 0x3C0 + (g / 32) * 8 + (e / 32));
        // Two bits per 16 x 16 quadrant of the 32 x 32 block: top-left in
        // bits 1-0, top-right 3-2, bottom-left 5-4, bottom-right 7-6.
        const int32_t shift = ((e % 32) >= 16 ? 2 : 0) + ((g % 32) >= 16 ? 4 : 0);
        const int32_t palette = (attribute >> shift) & 3;
        const int32_t colour = vramRead(0x3F00 + 4 * palette + pixel);
        // A colour byte of 0 is not drawn, whatever pixel value led to it.
        if (colour > 0) {
            row[x] = colour;
        }
    }
}

struct ScrollCase {
    int32_t scrollX, scrollY;
    bool clip;
    int32_t baseNametable;
    NametableMirroring layout;
    int32_t patternBase;  // 0x2000 bit 4
};

std::vector<ScrollCase> scrollCases() {
    using enum NametableMirroring;
    // clang-format off
    std::vector<ScrollCase> cases = {
        {0, 0, false, 0, fourScreen, 0},        {3, 0, false, 0, fourScreen, 0},
        {0, 16, false, 0, fourScreen, 0},       {3, 16, false, 3, fourScreen, 0x1000},
        {255, 0, false, 1, fourScreen, 0},      {0, 255, false, 2, fourScreen, 0},
        {128, 239, false, 1, vertical, 0},      {128, 240, false, 2, horizontal, 0x1000},
        {7, 9, true, 0, vertical, 0},           {8, 200, true, 3, horizontal, 0},
        {247, 17, true, 1, fourScreen, 0},      {100, 100, true, 2, singleLower, 0x1000},
        {200, 50, false, 3, singleUpper, 0},    {1, 1, true, 0, fourScreen, 0},
    };
    // clang-format on
    // The left clip with a scroll of 248-255: the first column drawn
    // already lies in the horizontal neighbour.
    const NametableMirroring layouts[] = {singleLower, singleUpper, vertical, horizontal, fourScreen};
    for (int32_t x = 248; x <= 255; ++x) {
        cases.push_back({x, (37 * x) % 256, true, x % 4, layouts[x % 5], (x % 2) * 0x1000});
    }
    return cases;
}

int32_t BackgroundTest::firstDifferenceFromFullLookup(int32_t line, bool onFill) {
    int32_t expected[256];
    for (int32_t& element : expected) element = onFill ? lineFill : kept;
    drawPixelsInFull(expected, line, 0);
    if (onFill) {
        fillFrameLine(line, lineFill);
        renderBackgroundLineOnFill(line);
    } else {
        drawLine(line);
    }
    for (int32_t x = 0; x < 256; ++x) {
        if (FrameBuffer[line][x] != expected[x]) return x;
    }
    return -1;
}

TEST_F(BackgroundTest, EveryScrollClipAndLayoutGivesTheFullLookupPerPixel) {
    // Noise in the pattern tables, the nametables and the palette, with
    // some colour bytes 0 that must not be drawn.
    uint32_t noise = 99;
    auto next = [&noise] {
        noise = noise * 1103515245u + 12345u;
        return static_cast<int32_t>(noise >> 24);
    };
    for (int32_t address = 0; address < 0x3000; ++address) Vram[address] = next();
    for (int32_t i = 0; i < 16; ++i) Vram[0x3F00 + i] = i % 5 == 0 ? 0 : next();

    const int32_t lines[] = {0, 1, 8, 100, 223, 224, 239};
    for (const ScrollCase& c : scrollCases()) {
        setNametableLayout(c.layout);
        ppuRegisterWrite(0x2000, c.baseNametable | (c.patternBase != 0 ? 0x10 : 0));
        ppuRegisterWrite(0x2001, c.clip ? 0x0A : 0x08);
        ppuRegisters.scrollX = c.scrollX;
        ppuRegisters.scrollY = c.scrollY;
        for (int32_t line : lines) {
            // On any line, and on a line of lineFill through the pass for one.
            for (const bool onFill : {false, true}) {
                int32_t expected[256];
                for (int32_t& element : expected) element = onFill ? lineFill : kept;
                drawPixelsInFull(expected, line, c.clip ? 8 : 0);

                if (onFill) {
                    fillFrameLine(line, lineFill);
                    renderBackgroundLineOnFill(line);
                } else {
                    drawLine(line);
                }

                int32_t firstDifference = -1;
                for (int32_t x = 0; x < 256 && firstDifference < 0; ++x) {
                    if (FrameBuffer[line][x] != expected[x]) firstDifference = x;
                }
                ASSERT_EQ(firstDifference, -1)
                    << "scroll " << c.scrollX << "," << c.scrollY << (c.clip ? " clipped" : "") << " base "
                    << c.baseNametable << " layout " << static_cast<int32_t>(c.layout) << " pattern base "
                    << c.patternBase << " line " << line << (onFill ? " on fill" : "");
            }
        }
    }
}

// The pass keeps each nametable line's picture from one call to the next;
// every change to what the picture is made of must show on the next call.
TEST_F(BackgroundTest, KeptLinePicturesFollowEveryChange) {
    uint32_t noise = 7;
    auto next = [&noise] {
        noise = noise * 1103515245u + 12345u;
        return static_cast<int32_t>(noise >> 24);
    };
    for (int32_t address = 0; address < 0x3000; ++address) Vram[address] = next();
    for (int32_t i = 0; i < 16; ++i) Vram[0x3F00 + i] = i % 6 == 0 ? 0 : next();
    for (int32_t i = 0; i < 0x1000; ++i) {
        ChrRom[0][i] = next();
        ChrRom[1][i] = next();
    }
    ppuRegisters.scrollX = 5;
    ppuRegisters.scrollY = 3;
    constexpr int32_t line = 20;  // nametable row 23: tile row 2, attribute row 0

    struct Change {
        const char* what;
        void (*apply)();
    };
    // clang-format off
    const Change changes[] = {
        {"nothing", [] {}},
        {"a tile byte", [] { Vram[0x2000 + 2 * 32 + 7] ^= 0x21; }},
        {"one of the last four tile bytes of the row", [] { Vram[0x2000 + 2 * 32 + 30] ^= 0x21; }},
        {"an attribute byte", [] { Vram[0x23C0 + 3] ^= 0xFF; }},
        {"a colour byte", [] { Vram[0x3F05] = Vram[0x3F05] == 0 ? 0x15 : 0; }},
        {"colour 0 of a palette", [] { Vram[0x3F08] = Vram[0x3F08] == 0 ? 0x2D : 0; }},
        // A game that cycles or fades one entry changes only that one.
        {"the last colour of each palette", [] {
            for (const int32_t address : {0x3F03, 0x3F07, 0x3F0B, 0x3F0F}) Vram[address] = (Vram[address] + 0x11) & 0x3F;
        }},
        {"the attribute bytes of the row, all to palette 3", [] {
            for (int32_t i = 0; i < 8; ++i) Vram[0x23C0 + i] = 0xFF;
        }},
        {"the right half of them back to 0", [] {
            for (int32_t i = 4; i < 8; ++i) Vram[0x23C0 + i] = 0;
        }},
        {"all of them back to 0: palette 0", [] {
            for (int32_t i = 0; i < 4; ++i) Vram[0x23C0 + i] = 0;
        }},
        {"a pattern byte through vramWrite", [] {
            const int32_t address = (Vram[0x2000 + 2 * 32 + 7] & 0xFF) * 16 + 23 % 8;
            vramWrite(address, Vram[address] ^ 0x5A);
        }},
        {"the pattern table", [] { ppuRegisterWrite(0x2000, 0x10); }},
        {"a pattern byte of that table through vramWrite", [] {
            const int32_t address = 0x1000 + (Vram[0x2000 + 2 * 32 + 7] & 0xFF) * 16 + 23 % 8;
            vramWrite(address, Vram[address] ^ 0x5A);
        }},
        {"back to the first pattern table", [] { ppuRegisterWrite(0x2000, 0x00); }},
        {"a pattern byte written directly, then dropped", [] {
            for (int32_t i = 0; i < 0x1000; ++i) Vram[i] ^= 0x81;
            invalidateRenderCaches();
        }},
        {"CHR-ROM in place of Vram", [] { chrRomBankCount = 2; }},
        {"another CHR unit", [] { ChrSlots[0] = 1; }},
        {"the layout", [] { setNametableLayout(NametableMirroring::vertical); }},
    };
    // clang-format on
    for (const Change& change : changes) {
        change.apply();
        // Made anew, kept, then drawn on a line of lineFill (the picture's
        // form with the fill in place of 0, made once it is needed).
        for (int32_t pass = 0; pass < 3; ++pass) {
            ASSERT_EQ(firstDifferenceFromFullLookup(line, pass == 2), -1) << change.what << ", pass " << pass;
        }
    }
}

// A kept picture is drawn again only where a change reaches it: a pattern
// write to the table half it uses, to a tile and row it shows; a palette
// entry its pixels look up; the attribute bits its tiles take. Each change
// below must show on the line (a full lookup per pixel is the reference),
// also after changes that reach nothing on it.
TEST_F(BackgroundTest, KeptLinePicturesRedrawWhatAChangeReaches) {
    constexpr int32_t line = 58;  // nametable row 58: tile row 7, pattern row 2, attribute row 1, lower half
    // Tiles 1 and 2 in turn along the row; tile 1's row 2 shows pixel
    // values 1 and 3, tile 2's values 0 and 2. Palettes 0 and 1 on the left
    // half of the row, 2 and 3 on the right.
    for (int32_t t = 0; t < 32; ++t) Vram[0x2000 + 7 * 32 + t] = 1 + t % 2;
    setPatternRow(0x0000, 1, 2, 0xFF, 0x0F);
    setPatternRow(0x0000, 2, 2, 0x00, 0x3C);
    for (int32_t i = 0; i < 8; ++i) Vram[0x23C0 + 8 + i] = i < 4 ? 0x40 : 0xE0;
    for (int32_t i = 0; i < 16; ++i) Vram[0x3F00 + i] = 0x10 + i;

    struct Change {
        const char* what;
        void (*apply)();
    };
    // clang-format off
    const Change changes[] = {
        {"nothing", [] {}},
        {"a pattern byte of the other table", [] { vramWrite(0x1000 + 1 * 16 + 2, 0x55); }},
        {"a pattern byte of a tile nothing shows", [] { vramWrite(0x0000 + 9 * 16 + 2, 0x55); }},
        {"a row of tile 1 the line does not show", [] { vramWrite(0x0000 + 1 * 16 + 3, 0x55); }},
        {"a pattern byte written with the value it holds", [] { vramWrite(0x0000 + 1 * 16 + 2, 0xFF); }},
        {"the row of tile 1 the line shows, plane 0", [] { vramWrite(0x0000 + 1 * 16 + 2, 0xA5); }},
        {"the row of tile 2 the line shows, plane 1", [] { vramWrite(0x0000 + 2 * 16 + 2 + 8, 0xC3); }},
        {"an entry no pixel of the line looks up", [] { vramWrite(0x3F00 + 4 * 3 + 3, 0x2C); }},
        {"colour 0 of palette 1", [] { vramWrite(0x3F04, 0x21); }},
        {"colour 2 of palette 2", [] { vramWrite(0x3F0A, 0x31); }},
        {"colour 1 of palette 0 to 0: not drawn", [] { vramWrite(0x3F01, 0x00); }},
        {"colour 1 of palette 0 back", [] { vramWrite(0x3F01, 0x22); }},
        {"colour 2 of palette 2 to 0: not drawn", [] { vramWrite(0x3F0A, 0x00); }},
        {"colour 2 of palette 2 back", [] { vramWrite(0x3F0A, 0x31); }},
        {"colour 1 of palette 3", [] { vramWrite(0x3F0D, 0x2B); }},
        // A tile drawn again and tiles coloured again on the same line.
        {"a tile byte and a colour other tiles look up, together", [] {
            Vram[0x2000 + 7 * 32 + 4] = 2;
            vramWrite(0x3F03, 0x2A);
        }},
        {"a colour the new tile looks up", [] { vramWrite(0x3F02, 0x1B); }},
        {"attribute bits of the upper half only", [] { Vram[0x23C0 + 8 + 1] ^= 0x0F; }},
        {"attribute bits of a right pair", [] { Vram[0x23C0 + 8 + 2] ^= 0xC0; }},
        {"attribute bits of a left pair", [] { Vram[0x23C0 + 8 + 6] ^= 0x30; }},
        {"a tile byte at the end of the row", [] { Vram[0x2000 + 7 * 32 + 31] = 2; }},
        // Pattern writes are looked at per group of eight tiles (1 and 2 are
        // in the first, 12 in the second) before per tile.
        {"tile 12, of another group, in column 5", [] {
            setPatternRow(0x0000, 12, 2, 0x3C, 0x66);
            Vram[0x2000 + 7 * 32 + 5] = 12;
        }},
        {"a tile of the first group in column 8", [] { Vram[0x2000 + 7 * 32 + 8] = 2; }},
        {"the row of tile 12 the line shows", [] { vramWrite(0x0000 + 12 * 16 + 2, 0x99); }},
        {"a row of tile 12 the line does not show", [] { vramWrite(0x0000 + 12 * 16 + 5, 0x99); }},
        {"the second table, then a byte of it the line shows", [] {
            ppuRegisterWrite(0x2000, 0x10);
            vramWrite(0x1000 + 1 * 16 + 2, 0x3C);
        }},
        {"a byte of the first table, which the line no longer uses", [] { vramWrite(0x0000 + 1 * 16 + 2, 0x81); }},
        {"back to the first table", [] { ppuRegisterWrite(0x2000, 0x00); }},
    };
    // clang-format on
    for (const Change& change : changes) {
        change.apply();
        for (const bool onFill : {false, true}) {
            ASSERT_EQ(firstDifferenceFromFullLookup(line, onFill), -1) << change.what << (onFill ? ", on fill" : "");
        }
    }
}

TEST_F(BackgroundTest, LineBufferOfOtherLinesIsUntouched) {
    setSolidTile(0x0000, 0, 0xFF, 0x00);
    Vram[0x3F01] = 0x05;
    fillFrameLine(49, kept);
    fillFrameLine(51, kept);
    drawLine(50);
    for (int32_t x = 0; x < 256; ++x) {
        EXPECT_EQ(FrameBuffer[49][x], kept);
        EXPECT_EQ(FrameBuffer[50][x], 0x05);
        EXPECT_EQ(FrameBuffer[51][x], kept);
    }
}

}  // namespace
