// Host services: the only door from the emulator to the operating system.
// Three backends implement these free functions: SDL2 (a real window and
// keyboard), headless (off-screen pages, scripted keys, no waiting) and web
// (a browser page's canvas, console panel and key events).
// Exactly one backend is linked into each executable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// index >= 1: that argument after the program name ("" past the last);
// -1: all arguments joined by single blanks ("" when there are none).
std::string commandArgument(int32_t index);

// Before openWindow: console output. Afterwards: opaque 8 x 8 cells on the
// work page at the text cursor, palette entry 15 on entry 0.
void printText(const std::string& text, bool endOfLine);

void setWindowTitle(const std::string& title);

// A window (not full screen) of width x height with two pages of 8-bit
// palette indices, both filled with entry 0. A size that cannot be opened
// prints "Could not open the window: <reason>" and ends the program.
void openWindow(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t pages);

void setPaletteEntry(int32_t index, int32_t red, int32_t green, int32_t blue);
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

// 1-based text cell; (1, 1) is the top-left cell.
void locateText(int32_t row, int32_t column);

void waitVerticalRetrace();

// PC set-1 scan code: -1 while held, 0 otherwise; always 0 above 127.
int32_t isKeyHeld(int32_t scanCode);

// The set-1 scan code of Esc, which ends the frame loop.
constexpr int32_t escScanCode = 0x01;

// The oldest waiting key press as text (removed from the queue), or "".
std::string pollKeyPress();

// Seconds from a fixed origin, monotonic.
double secondsTimer();

// True once after the player pressed the console's reset button (a key of
// the window); false otherwise. The frame loop asks at the end of a frame
// and resets the machine itself; tools hear of it through frameHooks.
bool takeResetRequest();

// What the user asked for through keys the machine leaves free (by default
// F5, F7 and F9 in the window), oldest first; none when nothing is waiting.
// The backend only reports them: the frame loop's tools decide what they
// do. Backends without such keys always answer none.
// saveStateToNewSlot saves into the first empty slot; selectSlot1-9 choose
// the slot that saveState and loadState use; rewind comes once a frame while
// the rewind key is held; openImage asks for the image takeImageToOpen names.
enum class HostRequest : int32_t {
    none,
    saveState,
    loadState,
    toggleRecording,
    saveStateToNewSlot,
    rewind,
    openImage,
    selectSlot1,
    selectSlot2,
    selectSlot3,
    selectSlot4,
    selectSlot5,
    selectSlot6,
    selectSlot7,
    selectSlot8,
    selectSlot9,
};
HostRequest takeHostRequest();

// The path of the image asked for (dropped on the window), once after
// HostRequest::openImage; "" when none waits.
std::string takeImageToOpen();

// How many frames back the rewind key reaches (the window's setting); 0
// where there is no rewind, so that nothing is kept for it.
int32_t rewindFrames();

// A short line over the picture for a moment, on backends that can show
// one (the window); never drawn into the pages, so never in screenshots.
// An empty text ends the one shown.
void showMessage(const std::string& text);

// Files for the tools around the machine (saved states, movies). Errors
// come back as text: the system's reason, without the path.

// The folder a path lies in ("." for a bare name).
std::string folderOf(const std::string& path);
// The whole file, if it is a regular file (checked without waiting, so a
// FIFO, socket, device or folder is refused at once) of at most `limit` bytes.
bool readWholeFile(const std::string& path, size_t limit, std::string& contents, std::string& error);
// The same checks; the file's first `limit` bytes (all of a shorter one).
bool readFileStart(const std::string& path, size_t limit, std::string& contents, std::string& error);
// The one way to write a file that replaces another. Symbolic links are
// followed: the file they name is replaced and they stay. A target that is
// there and is not a regular file (a device, FIFO, socket or folder) is
// refused. The new contents go to an unnamed file in the target's folder,
// flushed to disk, then named and renamed over the target: at any moment,
// a crash or kill included, the target holds the old contents or the new,
// and no temporary file stays (one named in the instant before the rename
// by a process killed then is removed by the next replacement).
bool replaceFile(const std::string& path, const std::string& contents, std::string& error);
// Whether replaceFile could write there, found without writing: false with
// the reason for a target that is not a regular file, a missing folder, a
// path with a NUL byte or a folder that cannot be written.
bool checkReplaceable(const std::string& path, std::string& error);
// Creates a new empty file folder/stem-N.extension for the lowest free N
// from 1 (never one that exists) and gives its path.
bool createNumberedFile(const std::string& folder, const std::string& stem, const std::string& extension,
                        std::string& path, std::string& error);
// $XDG_DATA_HOME/ombrix/<subfolder>, by default ~/.local/share/ombrix/<subfolder>;
// created when missing.
bool userDataFolder(const std::string& subfolder, std::string& folder, std::string& error);
// The path made absolute against the working folder ("" stays "").
std::string absolutePath(const std::string& path);

// One line for the user on standard error, never onto the picture (what
// the tools around the machine report: states saved, recordings).
void printDiagnostic(const std::string& line);

// Closes the window and ends the process with the code.
[[noreturn]] void endProgram(int32_t exitCode);
