// Host services the machine needs: the display, the keys, the console, the
// time and the end of the process (and the one read of the image file).
// What the tools around the machine need besides (files, pictures, the
// user's requests, diagnostics) is in host_tools.h.
//
// Four backends implement these free functions: SDL2 (a real window and
// keyboard), headless (off-screen pages, scripted keys, no waiting), web (a
// browser page's canvas, console panel and key events) and libretro.
// Exactly one backend is linked into each executable. A function marked
// [backend] is defined by each backend; every other one is defined once for
// all of them in the shared host code (ombrix_host_common: host_display.cpp,
// host_files.cpp), over the pages of host_display.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// --- Console ---------------------------------------------------------------

// index >= 1: that argument after the program name ("" past the last);
// -1: all arguments joined by single blanks ("" when there are none).
std::string commandArgument(int32_t index);

// Before openWindow: console output. Afterwards: opaque 8 x 8 cells on the
// work page at the text cursor, palette entry 15 on entry 0.
void printText(const std::string& text, bool endOfLine);

// 1-based text cell; (1, 1) is the top-left cell.
void locateText(int32_t row, int32_t column);

// --- Display ---------------------------------------------------------------

// [backend] The window bears this title, also when set before openWindow.
void setWindowTitle(const std::string& title);

// [backend] A window (not full screen) of width x height with two pages of
// 8-bit palette indices, both filled with entry 0. A size that cannot be
// opened prints "Could not open the window: <reason>" and ends the program.
void openWindow(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t pages);

void setPaletteEntry(int32_t index, int32_t red, int32_t green, int32_t blue);
// [backend] Drawing goes to the work page; the visible page is shown.
void setPages(int32_t workPage, int32_t visiblePage);

// One pixel of the work page; positions outside the window are ignored.
void plotPixel(int32_t x, int32_t y, int32_t paletteIndex);

// The work page a row at a time, for pictures written whole: row y of the
// page, pageWidth() palette indices, where plotPixel(x, y, i) would store i
// at [x]. nullptr before openWindow and for rows outside the page.
uint8_t* workPageRow(int32_t y);
// The size of the pages: that of the window, 0 x 0 before openWindow.
int32_t pageWidth();
int32_t pageHeight();

// Pictures point-sampled from one of 256 x 241 palette indices, for pages
// of another size. setPageSampling gives, for each page column x and row y
// (entries 1 to pageWidth() - 1 and pageHeight() - 1 are used), the
// picture's column (0-255) and row (0-240) shown there. For each picture,
// the rows of sampledPictureRow (256 indices each) are filled and
// drawSampledPicture is called: the work page then holds what
// plotPixel(x, y, picture[rows[y]][columns[x]]) would have stored for
// 1 <= x < width and 1 <= y < height, column 0 and row 0 unchanged. Until
// that call the work page reads as a mix of the old and the new picture.
// The page is made at full size only when it is read or drawn on, so a
// picture no one looks at costs no more than its 256 x 241 indices.
void setPageSampling(const int32_t* columns, const int32_t* rows);
uint8_t* sampledPictureRow(int32_t row);
void drawSampledPicture();

// [backend] Returns when the display's next vertical retrace begins.
void waitVerticalRetrace();

// --- Keys ------------------------------------------------------------------

// [backend] PC set-1 scan code: -1 while held, 0 otherwise; always 0 above 127.
int32_t isKeyHeld(int32_t scanCode);

// [backend] The keyboard as the frame loop samples it once a frame:
// held[k] = isKeyHeld(k) for every scan code 0-127, asked from 0 up.
void sampleKeys(int8_t* held);

// sampleKeys for a backend with nothing faster: isKeyHeld asked for each
// scan code in turn.
inline void sampleKeysOneByOne(int8_t* held) {
    for (int32_t k = 0; k < 128; ++k) held[k] = static_cast<int8_t>(isKeyHeld(k));
}

// The set-1 scan code of Esc, which ends the frame loop.
constexpr int32_t escScanCode = 0x01;

// [backend] The oldest waiting key press as text (removed from the queue),
// or "".
std::string pollKeyPress();

// --- Time and end ----------------------------------------------------------

// Seconds from a fixed origin, monotonic.
double secondsTimer();

// [backend] Closes the window and ends the process with the code.
[[noreturn]] void endProgram(int32_t exitCode);

// --- The image file ----------------------------------------------------------

// The file's first `limit` bytes (all of a shorter one), if it is a regular
// file (checked without waiting, so a FIFO, socket, device or folder is
// refused at once); errors come back as text, the system's reason without
// the path.
bool readFileStart(const std::string& path, size_t limit, std::string& contents, std::string& error);
