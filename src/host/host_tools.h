// Host services for the tools around the machine (save states, movies, the
// runner, scripts, the session's keys): files, pictures of the page, the
// user's requests and diagnostics. The machine itself needs only host.h.
//
// A function marked [backend] is defined by each backend (host.h says which
// backends there are); every other one is defined once for all of them in
// the shared host code (ombrix_host_common).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// --- Requests --------------------------------------------------------------

// What the user asked for through keys the machine leaves free (by default
// F2, F5, F7 and F9 in the window, with the slot, rewind and drop keys),
// oldest first. The backend only reports them. The frame loop takes them
// at the end of a frame: it does a reset itself, and hands the others to
// the tools, which decide what they do (frontend/emulation.h,
// takeToolRequest). saveStateToNewSlot saves into the first empty slot;
// selectSlot1-9 choose the slot that saveState and loadState use; rewind
// comes once a frame while the rewind key is held; openImage asks for the
// image takeImageToOpen names. The page's requests are the numbers 1-4.
enum class HostRequest : int32_t {
    none,
    saveState,
    loadState,
    toggleRecording,
    reset,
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
// [backend] The oldest request, removed from the queue; none when nothing is
// waiting. Backends without such keys always answer none.
HostRequest takeHostRequest();

// The path of the image asked for (dropped on the window), once after
// HostRequest::openImage; "" when none waits.
std::string takeImageToOpen();

// How many frames back the rewind key reaches (the window's setting); 0
// where there is no rewind, so that nothing is kept for it.
int32_t rewindFrames();

// [backend] Called by the frame loop when a tool has stopped the machine
// between two instructions (stopCpuRun, frontend/emulation.h): returns when
// the tool lets it go on. The browser page sleeps here while its debugger
// holds the machine; the other backends return at once.
void waitWhileStopped();

// --- Messages --------------------------------------------------------------

// A short line over the picture for a moment, on backends that can show
// one (the window); never drawn into the pages, so never in screenshots.
// An empty text ends the one shown.
void showMessage(const std::string& text);

// --- Files -----------------------------------------------------------------
// Errors come back as text: the system's reason, without the path.
// readFileStart (host.h) is one of them.

// The folder a path lies in ("." for a bare name).
std::string folderOf(const std::string& path);
// The whole file, if it is a regular file (checked without waiting, so a
// FIFO, socket, device or folder is refused at once) of at most `limit` bytes.
bool readWholeFile(const std::string& path, size_t limit, std::string& contents, std::string& error);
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

// --- Pictures --------------------------------------------------------------

// Palette indices row by row, `pitch` apart, each shown as palette[index].
struct Picture {
    const uint8_t* indices = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;
    const uint8_t (*palette)[3] = nullptr;
};

// The visible page as the window shows it, at the window's size, valid
// until the window changes. False while no window is open.
bool visiblePagePicture(Picture& picture);

// --- Console and diagnostics -------------------------------------------------

// One line for the user on standard error, never onto the picture (what
// the tools around the machine report: states saved, recordings).
void printDiagnostic(const std::string& line);

// errno of the first console write (printText before the window) that
// failed; 0 while none has.
int consoleWriteError();
