#include "frontend/session.h"

#include <cstdio>
#include <cstdlib>

#include "cart/key_state.h"
#include "frontend/emulation.h"
#include "frontend/movie.h"
#include "frontend/program_entry.h"
#include "frontend/save_state.h"
#include "host/host.h"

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

// A movie being recorded is rewritten this often, so a crash loses little.
constexpr int32_t movieRewriteFrames = 600;

void say(const std::string& text) {
    printDiagnostic("ombrix: " + text);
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
    } else {
        say("cannot write the movie: " + session.moviePath + ": " + error);
    }
    session.moviePath.clear();
    session.movieStatePath.clear();
}

void startRecording() {
    std::string folder, path, error;
    if (session.startLost) {
        say("cannot start a recording: the machine's start is not known since the reset; load a state first");
        return;
    }
    if (!userDataFolder("states", folder, error) ||
        !createNumberedFile(folder, imageName() + "-" + hashText(imageFingerprint()), ".movie", path, error)) {
        say("cannot start a recording: " + error);
        return;
    }
    session.moviePath = path;
    if (session.fromState) {
        // A copy of the start beside the movie: the slot may be saved over.
        session.movieStatePath = path.substr(0, path.size() - 6) + ".start.state";
        if (!replaceFile(session.movieStatePath, session.startState, error)) {
            say("cannot start a recording: " + session.movieStatePath + ": " + error);
            session.moviePath.clear();
            session.movieStatePath.clear();
            return;
        }
    }
    if (!writeMovie(error)) {
        say("cannot start a recording: " + path + ": " + error);
        session.moviePath.clear();
        session.movieStatePath.clear();
        return;
    }
    say("recording to " + path);
}

void saveSlot() {
    std::string path, error;
    if (!sessionSlotPath(path, error)) {
        say("cannot save the state: " + error);
    } else if (!saveMachineState(path, error)) {
        say("cannot save the state: " + error);
    } else {
        say("state saved to " + path + " (frame " + std::to_string(frameCount) + ")");
    }
}

void loadSlot() {
    std::string path, error, bytes;
    MachineStateInfo info;
    if (!sessionSlotPath(path, error)) {
        say("cannot load the state: " + error);
        return;
    }
    if (!readMachineState(path, bytes, info, error)) {
        say(error);
        return;
    }
    // A recording cannot go on across a load: it ends at this frame.
    if (info.fingerprint == imageFingerprint()) stopRecording();
    const int32_t framesBefore = frameCount;
    if (!applyMachineState(bytes, error)) {
        say(path + ": " + error);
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
    say("state loaded from " + path + " (frame " + std::to_string(frameCount) + ")");
}

void endAtExit() {
    stopRecording();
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
    for (HostRequest request = takeHostRequest(); request != HostRequest::none; request = takeHostRequest()) {
        switch (request) {
        case HostRequest::saveState: saveSlot(); break;
        case HostRequest::loadState: loadSlot(); break;
        case HostRequest::toggleRecording:
            if (session.moviePath.empty()) {
                startRecording();
            } else {
                stopRecording();
            }
            break;
        case HostRequest::none: break;
        }
    }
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
}

void startSession() {
    frameHooks.afterKeySampling = sessionAfterKeySampling;
    frameHooks.afterReset = sessionAfterReset;
    static bool registered = false;
    if (!registered) registered = std::atexit(endAtExit) == 0;
}

void endSession() {
    stopRecording();
    session = Session{};
}
