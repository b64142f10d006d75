// Pages, palette, pixels, text cells and the size check of the shared host
// display, driven through the headless backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <vector>

#include "host/headless/headless.h"
#include "host/host.h"
#include "host/host_display.h"
#include "support/console_capture.h"

namespace {

// hostDisplay is global and outlives a test, so it is reset on both sides: each test starts
// without a window, and tests outside this fixture inherit nothing from it.
class HostDisplayTest : public ::testing::Test {
  protected:
    void SetUp() override { headlessReset(); }
    void TearDown() override { headlessReset(); }
};

// Checks no range itself: the window must be open and the position inside it.
uint8_t pixel(int32_t page, int32_t x, int32_t y) {
    return pageRow(page, y)[x];
}

int countNonZero(int32_t page) {
    int count = 0;
    for (int32_t y = 0; y < hostDisplay.height; ++y) {
        for (int32_t x = 0; x < hostDisplay.width; ++x) {
            count += pixel(page, x, y) != 0;
        }
    }
    return count;
}

// The cell at pixel (left, top) of the page shows the glyph: entry 15 where
// its bits are set, entry 0 elsewhere.
void expectCell(int32_t page, int32_t left, int32_t top, char character) {
    const uint8_t* glyph = fontGlyph(static_cast<uint8_t>(character));
    for (int32_t row = 0; row < 8; ++row) {
        for (int32_t column = 0; column < 8; ++column) {
            // Bit 7 of a glyph byte is the leftmost column, so a row byte of 0x40 lights column 1
            // alone.
            const uint8_t expected = ((glyph[row] >> (7 - column)) & 1) ? 15 : 0;
            // A failed ASSERT leaves only this helper, not the calling test, which goes on with
            // its next check.
            ASSERT_EQ(pixel(page, left + column, top + row), expected)
                << "'" << character << "' at cell pixel (" << column << ", " << row << ")";
        }
    }
}

// Equals countNonZero for a page that started at entry 0 and holds just this text in cells that
// neither overlap nor are clipped.
int glyphBits(const std::string& text) {
    int bits = 0;
    for (char c : text) {
        for (int row = 0; row < 8; ++row) {
            bits += __builtin_popcount(fontGlyph(static_cast<uint8_t>(c))[row]);
        }
    }
    return bits;
}

void fillPage(int32_t page, uint8_t index) {
    for (int32_t y = 0; y < hostDisplay.height; ++y) {
        for (int32_t x = 0; x < hostDisplay.width; ++x) {
            // Writes through the read pointer so that either page can be filled, whichever is the
            // work page, and the text cursor is not involved.
            const_cast<uint8_t*>(pageRow(page, y))[x] = index;
        }
    }
}

TEST_F(HostDisplayTest, OpenWindowGivesTwoSeparatePagesOfEntryZero) {
    openWindow(7, 5, 8, 2);
    EXPECT_TRUE(hostDisplay.windowOpen);
    EXPECT_EQ(hostDisplay.width, 7);
    EXPECT_EQ(hostDisplay.height, 5);
    EXPECT_EQ(countNonZero(0), 0);
    EXPECT_EQ(countNonZero(1), 0);
    setPages(1, 0);
    plotPixel(6, 4, 9);
    EXPECT_EQ(pixel(1, 6, 4), 9);
    EXPECT_EQ(countNonZero(0), 0);
}

TEST_F(HostDisplayTest, PlotPixelIgnoresPositionsOutsideTheWindow) {
    openWindow(4, 3, 8, 2);
    // The first four lie one step past each edge. Were rows stored end to end, an unchecked (4, 0)
    // would land on (0, 1), which is why whole pages are counted afterwards. The INT_MIN and
    // INT_MAX positions would overflow an offset computed before the check.
    const int32_t outside[][2] = {{-1, 0}, {0, -1},      {4, 0},       {0, 3},
                                  {4, 3},  {INT_MIN, 0}, {0, INT_MAX}, {INT_MAX, INT_MIN}};
    for (const auto& position : outside) {
        plotPixel(position[0], position[1], 5);
    }
    EXPECT_EQ(countNonZero(0), 0);
    EXPECT_EQ(countNonZero(1), 0);
    plotPixel(0, 0, 1);
    plotPixel(3, 2, 2);
    EXPECT_EQ(pixel(0, 0, 0), 1);
    EXPECT_EQ(pixel(0, 3, 2), 2);
    EXPECT_EQ(countNonZero(0), 2);
}

TEST_F(HostDisplayTest, PlotPixelBeforeTheWindowDoesNothing) {
    plotPixel(0, 0, 1);
    EXPECT_FALSE(hostDisplay.windowOpen);
    EXPECT_EQ(hostDisplay.pages[0], nullptr);
}

TEST_F(HostDisplayTest, WorkPageRowWritesTheWorkPage) {
    openWindow(3, 2, 8, 2);
    setPages(1, 0);
    workPageRow(1)[2] = 44;
    EXPECT_EQ(pixel(1, 2, 1), 44);
    EXPECT_EQ(countNonZero(0), 0);
}

// A sampled picture reads as the pixels plotPixel would have plotted, with
// column 0 and row 0 as they were, on pages wider and narrower than the
// picture (columns sixteen apart at most are shuffled, the rest taken one
// by one), and a second picture drawn over one not yet read replaces it.
TEST_F(HostDisplayTest, SampledPictureReadsAsPlottedPixels) {
    struct Case {
        int32_t width, height;
        double scale;  // column = x / scale, or every 37th column when 0
    };
    // Scale 7.5 repeats each picture column seven or eight times, 0.5 skips every second one (x =
    // 127 reads column 254), and 0 jumps about: x = 6, 7 read columns 222 and 3.
    const Case cases[] = {{1920, 9, 7.5}, {768, 5, 3},   {300, 4, 300.0 / 256}, {17, 3, 1},
                          {16, 3, 1},     {128, 4, 0.5}, {300, 3, 0},           {1, 1, 1}};
    // Both ways of making the page: byte shuffles and a column at a time.
    for (const bool shuffled : {true, false}) {
        if (!hostChooseShuffledSampling(shuffled)) continue;  // no SSSE3 here
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + (shuffled ? ", shuffled" : ""));
            headlessReset();
            openWindow(c.width, c.height, 8, 2);
            // Entry 7 marks what the picture leaves alone: row 0 and column 0 of the work page,
            // and the whole visible page.
            fillPage(0, 7);
            fillPage(1, 7);
            std::vector<int32_t> columns(c.width), rows(c.height);
            // Starts at 1 because position 0 is not drawn. It is the position that counts, not the
            // table value: at scale 7.5, x = 1 also reads picture column 0 and is drawn.
            for (int32_t x = 1; x < c.width; ++x)
                columns[x] = c.scale > 0 ? std::min(255, static_cast<int32_t>(x / c.scale)) : x * 37 % 256;
            // Rows are out of order but stay within 0 to 240: y = 1 to 5 read rows 53, 107, 160,
            // 214 and 26.
            for (int32_t y = 1; y < c.height; ++y) rows[y] = (y * 53 + y / 2) % 241;
            setPageSampling(columns.data(), rows.data());
            setPages(1, 0);
            // No page is read between the two draws, so the first picture is still waiting when
            // the second replaces it. At picture row 53, column 10 the first holds 83 and the
            // second 136; only the second may show.
            for (const int32_t seed : {1, 2}) {
                for (int32_t row = 0; row < 241; ++row)
                    for (int32_t column = 0; column < 256; ++column)
                        sampledPictureRow(row)[column] = static_cast<uint8_t>(row * seed + column * 3);
                drawSampledPicture();
            }
            for (int32_t y = 0; y < c.height; ++y) {
                for (int32_t x = 0; x < c.width; ++x) {
                    // The mask repeats the wrap of the uint8_t cast that filled the picture.
                    const int32_t expected = x == 0 || y == 0 ? 7 : (rows[y] * 2 + columns[x] * 3) & 0xFF;
                    ASSERT_EQ(pixel(1, x, y), expected) << x << "," << y;
                    ASSERT_EQ(pixel(0, x, y), 7) << "the visible page " << x << "," << y;
                }
            }
        }
    }
    hostChooseShuffledSampling(true);  // back to the default
}

// Drawing on a page whose picture waits draws over the picture.
TEST_F(HostDisplayTest, PixelsAndTextOverASampledPictureGoOnTop) {
    openWindow(512, 480, 8, 2);
    std::vector<int32_t> columns(512), rows(480);
    // Doubles the picture: x = 511 reads column 255 and y = 479 reads row 239.
    for (int32_t x = 1; x < 512; ++x) columns[x] = x / 2;
    for (int32_t y = 1; y < 480; ++y) rows[y] = y / 2;
    setPageSampling(columns.data(), rows.data());
    for (int32_t row = 0; row < 241; ++row)
        for (int32_t column = 0; column < 256; ++column) sampledPictureRow(row)[column] = 0x21;
    drawSampledPicture();
    plotPixel(100, 100, 3);
    EXPECT_EQ(pixel(0, 100, 100), 3);
    EXPECT_EQ(pixel(0, 101, 100), 0x21);
    // Only column 0 changes; the other columns still hold 0x21 from the first fill. Pixel x = 1
    // reads column 0 (1 / 2) and so turns 0x22, while x = 100 reads column 50 and goes back to
    // 0x21, covering the plotted 3.
    for (int32_t row = 0; row < 241; ++row) sampledPictureRow(row)[0] = 0x22;
    drawSampledPicture();
    printText("A", false);
    expectCell(0, 0, 0, 'A');
    // Row 9 lies just below the text cell, which covers rows 0 to 7.
    EXPECT_EQ(pixel(0, 1, 9), 0x22);
    EXPECT_EQ(pixel(0, 100, 100), 0x21);
}

TEST_F(HostDisplayTest, SetPagesTakesOnlyPageNumbersZeroAndOne) {
    openWindow(2, 2, 8, 2);
    struct Case {
        int32_t work, visible, expectedWork, expectedVisible;
    };
    // The cases build on each other, since nothing is reset between them. A bad number leaves that
    // page as the case before set it, while the other argument still takes effect: after {0, 1},
    // {2, -1} changes nothing, and {1, 7} moves only the work page.
    const Case cases[] = {{1, 0, 1, 0}, {0, 1, 0, 1}, {2, -1, 0, 1}, {1, 7, 1, 1}, {-3, 0, 1, 0}};
    for (const Case& c : cases) {
        setPages(c.work, c.visible);
        EXPECT_EQ(hostDisplay.workPage, c.expectedWork) << c.work << "," << c.visible;
        EXPECT_EQ(hostDisplay.visiblePage, c.expectedVisible) << c.work << "," << c.visible;
    }
}

TEST_F(HostDisplayTest, PaletteEntriesStartBlackAndKeepTheirColour) {
    for (int i = 0; i < 256; ++i) {
        // The mask drops the alpha byte, so only the colour has to be black.
        ASSERT_EQ(hostDisplay.paletteArgb[i] & 0xFFFFFFu, 0u) << i;
    }
    setPaletteEntry(64, 1, 2, 3);
    // Components are clamped, not wrapped: 300 becomes 255 and -5 becomes 0, giving 0xFFFF00FF.
    setPaletteEntry(255, 300, -5, 255);
    // Indexes outside 0 to 255 are ignored. Entry 0 is checked below because 256 cut to a byte
    // would land there.
    setPaletteEntry(-1, 9, 9, 9);
    setPaletteEntry(256, 9, 9, 9);
    EXPECT_EQ(hostDisplay.paletteRgb[64][0], 1);
    EXPECT_EQ(hostDisplay.paletteRgb[64][1], 2);
    EXPECT_EQ(hostDisplay.paletteRgb[64][2], 3);
    EXPECT_EQ(hostDisplay.paletteArgb[64], 0xFF010203u);
    EXPECT_EQ(hostDisplay.paletteArgb[255], 0xFFFF00FFu);
    EXPECT_EQ(hostDisplay.paletteArgb[0] & 0xFFFFFFu, 0u);
}

TEST_F(HostDisplayTest, TextCellsAreOpaqueForegroundFifteenOnEntryZero) {
    openWindow(32, 24, 8, 2);
    // On a page of entry 0 a transparent cell would look the same as an opaque one; over 7 the
    // background has to be written.
    fillPage(0, 7);
    printText("A ", false);
    expectCell(0, 0, 0, 'A');
    expectCell(0, 8, 0, ' ');
    EXPECT_EQ(pixel(0, 16, 0), 7);  // the next cell is untouched
    EXPECT_EQ(pixel(0, 0, 8), 7);
}

TEST_F(HostDisplayTest, TextStartsAtTheCursorAndEndOfLineMovesToTheNextRow) {
    openWindow(64, 40, 8, 2);
    // Row comes first, then column, both counted from 1: (2, 3) puts the cell at x = (3 - 1) * 8 =
    // 16, y = (2 - 1) * 8 = 8.
    locateText(2, 3);
    printText("B", true);
    expectCell(0, 16, 8, 'B');
    // The cursor goes from row 3 to row 4, so "C" lands at pixel row (4 - 1) * 8 = 24.
    printText("", true);  // a blank line draws nothing
    printText("C", false);
    printText("D", false);
    expectCell(0, 0, 24, 'C');  // row 3 was left blank
    expectCell(0, 8, 24, 'D');
    EXPECT_EQ(countNonZero(0), glyphBits("BCD"));  // nothing else was drawn
    locateText(1, 1);
    printText("E", false);
    expectCell(0, 0, 0, 'E');
}

TEST_F(HostDisplayTest, TextGoesToTheWorkPage) {
    openWindow(16, 8, 8, 2);
    setPages(1, 0);
    printText("X", false);
    expectCell(1, 0, 0, 'X');
    EXPECT_EQ(countNonZero(0), 0);
}

TEST_F(HostDisplayTest, TextWrapsAfterTheLastWholeCell) {
    openWindow(36, 16, 8, 2);  // four whole cells a row
    printText("ABCDE", false);
    expectCell(0, 24, 0, 'D');
    expectCell(0, 0, 8, 'E');
    // 36 pixels leave 4 after the fourth cell; no part of a fifth glyph is drawn there.
    EXPECT_EQ(pixel(0, 32, 0), 0);
}

TEST_F(HostDisplayTest, TextOutsideTheWindowIsClipped) {
    openWindow(12, 10, 8, 2);
    const int32_t cursors[][2] = {
        {2, 1}, {2, 2}, {0, 0}, {-5, 1}, {1000000, 1}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}, {1, INT_MAX}};
    for (const auto& cursor : cursors) {
        locateText(cursor[0], cursor[1]);
        printText("WW", true);
    }
    // Row 2 starts at pixel row 8: only its top two pixel rows are visible.
    const uint8_t* w = fontGlyph('W');
    for (int column = 0; column < 8; ++column) {
        EXPECT_EQ(pixel(0, column, 8), ((w[0] >> (7 - column)) & 1) ? 15 : 0);
    }
}

TEST_F(HostDisplayTest, CharactersOutsidePrintableAsciiDrawTheBoxGlyph) {
    openWindow(24, 8, 8, 2);
    // 0xC8 is negative where char is signed, so it also covers glyph lookup by a byte above 127.
    printText(std::string("\x01\x7F\xC8", 3), false);
    for (int i = 0; i < 3; ++i) {
        expectCell(0, i * 8, 0, '\x7F');
    }
    // Without this, a blank box glyph would match an untouched page.
    EXPECT_NE(countNonZero(0), 0);
}

TEST(HostFont, PrintableGlyphsAreDistinctVisibleAndStayInsideTheirColumns) {
    std::set<std::vector<uint8_t>> seen;
    for (int c = 32; c <= 126; ++c) {
        const uint8_t* glyph = fontGlyph(static_cast<uint8_t>(c));
        std::vector<uint8_t> rows(glyph, glyph + 8);
        EXPECT_TRUE(seen.insert(rows).second) << "glyph of '" << char(c) << "' repeats another";
        int bits = 0;
        for (uint8_t row : rows) {
            bits += __builtin_popcount(row);
            // 0x83 is bits 7, 1 and 0, that is columns 0, 6 and 7. Glyphs keep to columns 1 to 5,
            // so neighbouring characters stay apart.
            EXPECT_EQ(row & 0x83, 0) << "glyph of '" << char(c) << "' touches the cell gap";
        }
        EXPECT_EQ(bits == 0, c == ' ') << "'" << char(c) << "'";
    }
}

TEST_F(HostDisplayTest, TextBeforeTheWindowGoesToTheConsole) {
    fixtures::ConsoleCapture console;
    printText("abc", false);
    printText("d", true);
    printText("", true);
    EXPECT_EQ(console.text(), "abcd\n\n");
    EXPECT_EQ(hostDisplay.pages[0], nullptr);
}

TEST_F(HostDisplayTest, SizesOutsideOneTo16384EndTheProgramWithOneLine) {
    const int32_t sizes[][2] = {{0, 240}, {256, 0}, {-1, 10}, {16385, 1}, {1, 16385}, {INT_MIN, 5}, {5, INT_MAX}};
    for (const auto& size : sizes) {
        fixtures::ConsoleCapture console;
        // Stays -1 if openWindow returns instead of throwing HostExit, so a size wrongly accepted
        // fails the check for code 0.
        int32_t code = -1;
        try {
            openWindow(size[0], size[1], 8, 2);
        } catch (const HostExit& end) {
            code = end.code;
        }
        const std::string output = console.text();
        EXPECT_EQ(code, 0) << size[0] << " x " << size[1];
        EXPECT_EQ(output.rfind("Could not open the window: ", 0), 0u) << output;
        // The first newline is also the last character, so exactly one line was printed.
        EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
        EXPECT_FALSE(hostDisplay.windowOpen);
    }
}

TEST_F(HostDisplayTest, SizesAtTheLimitsOpen) {
    const int32_t sizes[][2] = {{1, 1}, {16384, 1}, {1, 16384}};
    for (const auto& size : sizes) {
        openWindow(size[0], size[1], 8, 2);
        EXPECT_TRUE(hostDisplay.windowOpen);
        EXPECT_EQ(hostDisplay.width, size[0]);
        // The far corner is the highest position of the page, so it shows that the full size is
        // usable.
        plotPixel(size[0] - 1, size[1] - 1, 3);
        EXPECT_EQ(pixel(0, size[0] - 1, size[1] - 1), 3);
        headlessReset();
    }
}

TEST(HostCommandLine, ArgumentsByIndexAndJoined) {
    struct Case {
        std::vector<std::string> arguments;
        std::string joined, first, second;
    };
    // clang-format off
  const Case cases[] = {
      {{}, "", "", ""},
      {{"game.nes"}, "game.nes", "game.nes", ""},
      {{"-?"}, "-?", "-?", ""},
      {{"game.nes", "-res", "800x600"}, "game.nes -res 800x600", "game.nes", "-res"},
      {{"a", "", "b"}, "a  b", "a", ""},
      {{""}, "", "", ""},
      {{"with blank", "x"}, "with blank x", "with blank", "x"},
  };
    // clang-format on
    for (const Case& c : cases) {
        headlessSetArguments(c.arguments);
        // Index -1 gives all arguments joined by blanks. An empty argument keeps its separators,
        // hence the two blanks in "a  b".
        EXPECT_EQ(commandArgument(-1), c.joined);
        EXPECT_EQ(commandArgument(1), c.first);
        EXPECT_EQ(commandArgument(2), c.second);
        // The first index past the end; with no arguments this is 1.
        EXPECT_EQ(commandArgument(static_cast<int32_t>(c.arguments.size()) + 1), "");
        EXPECT_EQ(commandArgument(0), "");
        EXPECT_EQ(commandArgument(-2), "");
        EXPECT_EQ(commandArgument(INT_MAX), "");
    }
    // The argument list is global, so later tests must not find the last case in it.
    headlessSetArguments({});
}

}  // namespace
