// The display state every host backend shares: two pages of 8-bit palette
// indices the size of the window, the 256-entry palette, the text cursor and
// the window title, and the services the backends build on. Backends
// present from it. The machine sees it only through host.h, the tools only
// through host_tools.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

struct HostDisplay {
    bool windowOpen = false;
    int32_t width = 0;  // window size in pixels, 0 before openWindow
    int32_t height = 0;
    uint8_t* pages[2] = {};  // width * height indices each, row by row
    int32_t workPage = 0;
    int32_t visiblePage = 0;
    uint8_t paletteRgb[256][3] = {};  // entries never set stay black
    uint32_t paletteArgb[256] = {};   // the same colours as 0xAARRGGBB, alpha 0xFF
    int64_t textRow = 1;              // 1-based cell of the next printText
    int64_t textColumn = 1;
    std::string title;
    std::string message;       // showMessage's line, "" when none
    double messageTime = 0;    // secondsTimer when it was given
    std::string imageToOpen;   // the path takeImageToOpen gives next
    int32_t rewindFrames = 0;  // what rewindFrames answers
    // A page whose picture is still the small one drawSampledPicture was
    // given; it is made at full size when the page is first read.
    bool pictureWaiting[2] = {};
};

extern HostDisplay hostDisplay;

// Makes the page's waiting sampled picture at full size.
void hostMakeSampledPage(int32_t page);

// Whether pages are made from sampled pictures with byte shuffles (the
// default where the processor has SSSE3) or a column at a time, so that
// tests check both on any machine; false, with nothing changed, when the
// shuffles are asked for and missing.
bool hostChooseShuffledSampling(bool shuffled);

// A page's picture while it waits to be made at full size: its rows of 256
// indices, `pitch` bytes apart, and for each page column and row from 1 up
// the picture's column and row shown there.
struct SampledPicture {
    const uint8_t* rows = nullptr;
    int32_t pitch = 0;
    const int32_t* columnOf = nullptr;
    const int32_t* rowOf = nullptr;
};

// False when the page holds its pixels already (no picture waits).
bool waitingSampledPicture(int32_t page, SampledPicture& picture);

// Row y of a page as it is stored, a waiting picture not made: its column
// 0, and row 0 whole, are the page's own pixels all the same.
inline const uint8_t* storedPageRow(int32_t page, int32_t y) {
    return hostDisplay.pages[page & 1] + static_cast<size_t>(y) * static_cast<size_t>(hostDisplay.width);
}

// Row y (0 <= y < hostDisplay.height) of a page, hostDisplay.width bytes;
// the rows after it follow, so row 0 gives the whole page.
inline const uint8_t* pageRow(int32_t page, int32_t y) {
    if (hostDisplay.pictureWaiting[page & 1]) hostMakeSampledPage(page & 1);
    return storedPageRow(page, y);
}

// The 8 x 8 glyph of a character: 8 rows, bit 7 is the leftmost pixel.
// Characters outside 32-126 share a hollow box.
const uint8_t* fontGlyph(uint8_t character);

// --- Services for the backends ------------------------------------------

// The program's command line, without the program name.
void hostSetArguments(std::vector<std::string> arguments);

// Checks the size and allocates both pages filled with entry 0. On a size
// that cannot be opened it prints "Could not open the window: <reason>" and
// ends the program with code 0. Returns only on success.
void hostOpenPages(int32_t width, int32_t height);

// Prints "Could not open the window: <reason>" and ends with code 0.
[[noreturn]] void hostWindowFailure(const std::string& reason);

// Takes the page numbers; a value other than 0 or 1 leaves that page as it is.
void hostSelectPages(int32_t workPage, int32_t visiblePage);

// Writes text to stdout and flushes it; while hostConsoleCapture is set,
// appends it there instead.
void hostConsoleWrite(const std::string& text);

// Where console text goes instead of stdout; nullptr: stdout. For tests
// that read what the program printed.
extern std::string* hostConsoleCapture;

// Where printDiagnostic's lines go instead of stderr (each with its line
// break); nullptr: stderr. For tests.
extern std::string* hostDiagnosticCapture;

// Frees the pages and returns the display (window flag, pages, palette,
// cursor, title) to its start state. For tests that begin each case afresh.
void hostResetDisplay();
