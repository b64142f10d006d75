#include "frontend/session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cart/cartridge.h"
#include "cart/key_state.h"
#include "cpu/cpu.h"
#include "frontend/battery.h"
#include "frontend/emulation.h"
#include "frontend/machine_state.h"
#include "frontend/movie.h"
#include "frontend/program_entry.h"
#include "frontend/rewind.h"
#include "frontend/save_state.h"
#include "frontend/video_output.h"
#include "host/host.h"
#include "ppu/ppu.h"

namespace {

// Where the machine of this session started, and its keys since then.
struct Session {
    bool fromState = false;
    std::string startState;  // the bytes of the state loaded last
    uint64_t startChecksum = 0;
    int32_t startFrame = 0;
    MovieRecording inputs;
    bool startLost = false;  // the start could not be noted: no movie until a load

    std::string moviePath;  // empty while not recording
    std::string movieStatePath;
    int32_t movieWrittenAt = 0;
};
Session session;

// The slot F5 and F7 act on, 1-9; slot 1 is the image's first slot file.
int32_t slot = 1;
constexpr int32_t slotCount = 9;

// The last frames, for the rewind key. 60 s of play at 120 frames a second
// of the demo take about 2 MB; the limit keeps a busier game under 64 MB.
RewindBuffer rewindBuffer;
constexpr size_t rewindByteLimit = size_t{48} << 20;
// The image's fingerprint for the states kept, known from the first until
// the buffer is forgotten (whenever the image or the machine's start changes).
uint64_t rewindFingerprint = 0;
bool rewindFingerprintKnown = false;

// The battery save of an image with the battery flag: "" for one without.
struct Battery {
    std::string path;
    std::string written;  // the bytes the file holds (as last read or written)
    double checkedAt = 0;
};
Battery battery;
constexpr double batteryWriteSeconds = 60;

// A movie being recorded is rewritten this often, so a crash loses little.
constexpr int32_t movieRewriteFrames = 600;

void say(const std::string& text) {
    printDiagnostic("ombrix: " + text);
}

// A failure: its line on standard error, and the same over the picture.
void complain(const std::string& text) {
    say(text);
    showMessage(text);
}

bool missingFile(const std::string& error) {
    return error.find(std::strerror(ENOENT)) != std::string::npos;
}

// The image file's name, usable inside a file name.
std::string imageName() {
    std::string name = imagePath.substr(imagePath.find_last_of('/') + 1);
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '_';
    }
    return name.empty() ? "image" : name;
}

bool writeMovie(std::string& error) {
    MovieHeader header;
    header.fingerprint = imageFingerprint();
    header.fromState = session.fromState;
    header.stateChecksum = session.startChecksum;
    header.statePath = session.fromState ? movieStateName(session.movieStatePath, session.moviePath) : "";
    session.movieWrittenAt = session.inputs.lastFrame;
    const int32_t end = session.inputs.lastFrame < 0 ? session.startFrame : session.inputs.lastFrame;
    return replaceFile(session.moviePath, movieText(header, session.inputs, end), error);
}

// `cause` is said with the path: "recording stopped<cause>: PATH (...)".
void stopRecording(const std::string& cause = "") {
    if (session.moviePath.empty()) return;
    std::string error;
    if (writeMovie(error)) {
        say("recording stopped" + cause + ": " + session.moviePath + " (frames " +
            std::to_string(session.startFrame + 1) + "-" + std::to_string(session.inputs.lastFrame) + ")");
        showMessage("Movie saved");
    } else {
        complain("cannot write the movie: " + session.moviePath + ": " + error);
    }
    session.moviePath.clear();
    session.movieStatePath.clear();
}

void startRecording() {
    std::string folder, path, error;
    if (session.startLost) {
        complain("cannot start a recording: the machine's start is not known since the reset; load a state first");
        return;
    }
    if (!userDataFolder("states", folder, error) ||
        !createNumberedFile(folder, imageName() + "-" + hashText(imageFingerprint()), ".movie", path, error)) {
        complain("cannot start a recording: " + error);
        return;
    }
    session.moviePath = path;
    if (session.fromState) {
        // A copy of the start beside the movie: the slot may be saved over.
        session.movieStatePath = path.substr(0, path.size() - 6) + ".start.state";
        if (!replaceFile(session.movieStatePath, session.startState, error)) {
            complain("cannot start a recording: " + session.movieStatePath + ": " + error);
            session.moviePath.clear();
            session.movieStatePath.clear();
            return;
        }
    }
    if (!writeMovie(error)) {
        complain("cannot start a recording: " + path + ": " + error);
        session.moviePath.clear();
        session.movieStatePath.clear();
        return;
    }
    say("recording to " + path);
    showMessage("Recording");
}

bool slotPath(int32_t number, std::string& path, std::string& error) {
    if (!sessionSlotPath(path, error)) return false;
    if (number > 1) path = path.substr(0, path.size() - 6) + "-" + std::to_string(number) + ".state";
    return true;
}

void saveSlot() {
    std::string path, error;
    const std::string name = "state " + std::to_string(slot);
    if (!slotPath(slot, path, error) || !saveMachineState(path, error)) {
        say("cannot save the state: " + error);
        showMessage("Cannot save " + name + ": " + error);
    } else {
        say("state saved to " + path + " (frame " + std::to_string(frameCount) + ")");
        showMessage("State " + std::to_string(slot) + " saved");
    }
}

// Shift+F5: the first slot without a file becomes the slot, and is saved.
void saveToNewSlot() {
    for (int32_t number = 1; number <= slotCount; ++number) {
        std::string path, error, contents;
        if (!slotPath(number, path, error)) {
            complain("cannot save the state: " + error);
            return;
        }
        if (!readWholeFile(path, 1 << 20, contents, error) && missingFile(error)) {
            slot = number;
            saveSlot();
            return;
        }
    }
    complain("all " + std::to_string(slotCount) + " slots hold states; nothing saved");
}

void forgetRewind() {
    rewindBuffer.clear();
    rewindFingerprintKnown = false;
}

void loadSlot() {
    std::string path, error, bytes;
    MachineStateInfo info;
    if (!slotPath(slot, path, error)) {
        complain("cannot load the state: " + error);
        return;
    }
    if (!readMachineState(path, bytes, info, error)) {
        say(error);
        showMessage(missingFile(error) ? "No state in slot " + std::to_string(slot) : error);
        return;
    }
    // A recording cannot go on across a load: it ends at this frame.
    if (info.fingerprint == imageFingerprint()) stopRecording();
    const int32_t framesBefore = frameCount;
    if (!applyMachineState(bytes, error)) {
        complain(path + ": " + error);
        return;
    }
    // The frames-per-second text divides the frame count by the time since
    // the start: move the start so that the rate shown stays what it was.
    const double now = secondsTimer();
    const double elapsed = now - static_cast<double>(startTime);
    if (framesBefore > 0 && elapsed > 0) {
        startTime = static_cast<float>(now - elapsed * frameCount / framesBefore);
    }
    session.fromState = true;
    session.startLost = false;
    session.startState = std::move(bytes);
    session.startChecksum = info.checksum;
    session.startFrame = frameCount;
    session.inputs = MovieRecording{};
    forgetRewind();
    say("state loaded from " + path + " (frame " + std::to_string(frameCount) + ")");
    showMessage("State " + std::to_string(slot) + " loaded");
}

// Rewind: back to an odd frame at least four before this one, so that the
// frame run next is drawn and the picture goes back at twice the speed it
// went forward. A recording ends there, and the keys noted since are
// forgotten: the next movie holds the play as it goes on from there.
void rewindStep() {
    if (rewindBuffer.empty()) return;
    int32_t target = frameCount - 4;
    if (target % 2 == 0) --target;
    while (rewindBuffer.newestFrame() > target && rewindBuffer.stepBack()) {
    }
    truncateMovieRecording(session.inputs, rewindBuffer.newestFrame());
    stopRecording(" by the rewind");
    std::string error;
    if (!applyMachineState(rewindBuffer.newest(), error)) {
        complain("cannot rewind: " + error);
        forgetRewind();
    }
}

void noteRewindFrame() {
    const int32_t frames = rewindFrames();
    rewindBuffer.setLimits(frames, rewindByteLimit);
    if (frames <= 0) return;
    if (!rewindFingerprintKnown) {
        rewindFingerprint = imageFingerprint();
        rewindFingerprintKnown = true;
    }
    rewindBuffer.push(encodeMachineState(rewindFingerprint), frameCount);
}

// Reads the battery save of an image with the battery flag into
// 0x6000-0x7FFF, as the image starts.
void startBattery() {
    battery = Battery{};
    if (!batteryBacked) return;
    std::string folder, error;
    if (!userDataFolder("saves", folder, error)) {
        complain("no battery save: " + error);
        return;
    }
    battery.path = folder + "/" + imageName() + "-" + hashText(imageFingerprint()) + ".sav";
    bool missing = false;
    if (!loadBatteryFile(battery.path, missing, error) && !missing) {
        // Never written over: what the file holds may still be wanted.
        complain(error + "; the game starts without it, and the file is left as it is");
        battery.path.clear();
        return;
    }
    battery.written = batteryRamBytes();
    battery.checkedAt = secondsTimer();
}

// Writes the battery save when its bytes changed since last written, or
// always when `always` (the endings of a game).
void writeBattery(bool always) {
    if (battery.path.empty()) return;
    std::string bytes = batteryRamBytes();
    if (!always && bytes == battery.written) return;
    std::string error;
    if (saveBatteryFile(battery.path, error)) {
        battery.written = std::move(bytes);
    } else {
        complain("cannot write the battery save: " + error);
    }
}

// A dropped image: a bad one is named and the game goes on; a good one
// ends this game (its battery save and movie written) and starts at
// power-on, its summary on the console.
void openImage(const std::string& path) {
    std::string problem;
    std::vector<std::string> summary;
    const std::string name = path.substr(path.find_last_of('/') + 1);
    if (!checkRomImage(path, problem)) {
        say(path + ": " + problem);
        showMessage(name + ": " + problem);
        return;
    }
    writeBattery(true);
    stopRecording();
    // Power-on: every component zeroed, the image loaded, the start-up
    // after the window opened run again; the window stays as it is.
    clearMachine();
    imagePath = path;
    if (!replaceRomImage(path, problem, summary)) {
        // Changed since it was checked: the machine runs with no image.
        complain(path + ": " + problem);
    }
    for (const std::string& line : summary) printDiagnostic(line);
    buildOpcodeTable();
    ppuRegisterWrite(0x2000, 0);
    ppuRegisterWrite(0x2001, 0);
    startTime = static_cast<float>(secondsTimer());
    session = Session{};
    slot = 1;
    forgetRewind();
    startBattery();
    say("opened " + path);
    showMessage(name);
}

// After a load, a new image or a slot's choice: the picture (with the
// message) shown at once, also while paused, where the window lets the
// frame end for these and waits again right after this picture.
void showPicture() {
    presentFrame(frameCount, startTime);
}

void endAtExit() {
    stopRecording();
    writeBattery(true);
}

void sessionBeforeLoop() {
    startBattery();
}

}  // namespace

bool sessionSlotPath(std::string& path, std::string& error) {
    std::string folder;
    if (!userDataFolder("states", folder, error)) return false;
    path = folder + "/" + imageName() + "-" + hashText(imageFingerprint()) + ".state";
    return true;
}

void sessionAfterKeySampling() {
    noteMovieFrame(session.inputs, frameCount, KeyState);
    bool rewinding = false;
    bool pictureChanged = false;
    for (HostRequest request = takeHostRequest(); request != HostRequest::none; request = takeHostRequest()) {
        switch (request) {
        case HostRequest::saveState: saveSlot(); continue;
        case HostRequest::saveStateToNewSlot: saveToNewSlot(); continue;
        case HostRequest::loadState: loadSlot(); break;
        case HostRequest::toggleRecording:
            if (session.moviePath.empty()) {
                startRecording();
            } else {
                stopRecording();
            }
            continue;
        case HostRequest::rewind: rewinding = true; continue;
        case HostRequest::openImage: {
            const std::string path = takeImageToOpen();
            if (!path.empty()) openImage(path);
            break;
        }
        case HostRequest::none: continue;
        default:
            slot = static_cast<int32_t>(request) - static_cast<int32_t>(HostRequest::selectSlot1) + 1;
            showMessage("Slot " + std::to_string(slot));
            break;
        }
        pictureChanged = true;
    }
    if (rewinding) {
        rewindStep();
    } else {
        noteRewindFrame();
    }
    if (pictureChanged) showPicture();
    if (!battery.path.empty() && secondsTimer() - battery.checkedAt >= batteryWriteSeconds) {
        battery.checkedAt = secondsTimer();
        writeBattery(false);
    }
    // Esc ends the program after this frame: so does the movie, and the
    // battery save is written.
    if (KeyState[1] != 0) writeBattery(true);
    if (session.moviePath.empty()) return;
    // Esc ends the program after this frame: so does the movie.
    if (KeyState[escScanCode] != 0) {
        stopRecording();
    } else if (movieWindowCount(session.inputs) >= movieWindowLimit) {
        stopRecording(" at the most windows a movie holds");
    } else if (frameCount - session.movieWrittenAt >= movieRewriteFrames) {
        std::string error;
        if (!writeMovie(error)) say("cannot write the movie: " + session.moviePath + ": " + error);
    }
}

// The machine was reset: a movie holds keys only and cannot replay that, so
// a recording ends, and the session starts again from the machine as the
// reset left it (a later movie begins from a copy of it, as after a load).
void sessionAfterReset() {
    stopRecording(" by the reset");
    showMessage("Reset");
    forgetRewind();
    std::string bytes = encodeMachineState();
    MachineStateInfo info;
    std::string error;
    session.inputs = MovieRecording{};
    session.startLost = !checkMachineState(bytes, info, error);
    if (session.startLost) {
        say("cannot note the machine after the reset: " + error);
        return;
    }
    session.fromState = true;
    session.startState = std::move(bytes);
    session.startChecksum = info.checksum;
    session.startFrame = frameCount;
    noteRewindFrame();
}

void startSession() {
    frameHooks.beforeLoop = sessionBeforeLoop;
    frameHooks.afterKeySampling = sessionAfterKeySampling;
    frameHooks.afterReset = sessionAfterReset;
    static bool registered = false;
    if (!registered) registered = std::atexit(endAtExit) == 0;
}

void endSession() {
    stopRecording();
    writeBattery(true);
    session = Session{};
    slot = 1;
    forgetRewind();
    battery = Battery{};
}
