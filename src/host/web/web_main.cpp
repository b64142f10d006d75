// The page's program: the page passes the runner's options (a scripted run)
// or none, then "--" and the program's own command line. A scripted run uses
// the runner itself: its key script, its hash writer and its end reports.
// Any other run is a session as in the window: save states and movies in
// the program's own file system, which the page keeps in its storage.
#include <emscripten.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/emulation.h"
#include "frontend/program_entry.h"
#include "frontend/save_state.h"
#include "frontend/session.h"
#include "host/host.h"
#include "host/host_display.h"
#include "host/scripted_host.h"
#include "host/web/web_host.h"
#include "runner/runner.h"
#include "runner/runner_options.h"

// The frames run so far: the page records them when a run ends.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t ombrixFrameCount() {
    return frameCount;
}

namespace {

std::string frameHashes;   // "FRAME HASH" lines, as the runner's --hashes writes them
std::string droppedState;  // a state file the page wrote, to be loaded at the end of the frame

void noteFrameHash() {
    char line[40];
    std::snprintf(line, sizeof line, "%" PRId32 " %016" PRIx64 "\n", frameCount, frameBufferHash());
    frameHashes += line;
}

// A state file given to the page (dropped or chosen): refused with the
// reader's message when it is damaged or made for another image, the game
// going on; otherwise it becomes the slot's file and is loaded as F7 loads.
void loadDroppedState() {
    const std::string path = droppedState;
    droppedState.clear();
    std::string bytes, error, slot;
    MachineStateInfo info;
    if (!readMachineState(path, bytes, info, error)) {
        printDiagnostic("ombrix: " + error);
    } else if (info.fingerprint != imageFingerprint()) {
        applyMachineState(bytes, error);  // refuses it, naming both images, and changes nothing
        printDiagnostic("ombrix: " + path + ": " + error);
    } else if (!sessionSlotPath(slot, error) || !replaceFile(slot, bytes, error)) {
        printDiagnostic("ombrix: cannot load the state: " + error);
    } else {
        webQueueRequest(HostRequest::loadState);
    }
}

void afterKeySampling() {
    webInFrameHook = true;
    if (!droppedState.empty()) loadDroppedState();
    sessionAfterKeySampling();
    webInFrameHook = false;
}

void finishScriptedRun() {
    std::string error;
    std::fflush(stdout);
    if (!finishRunner(error)) std::fprintf(stderr, "scripted run: %s\n", error.c_str());
}

}  // namespace

// The page asks for the frame hashes of a run that is not scripted (its
// tests compare them with the native runner's); none are kept otherwise.
extern "C" EMSCRIPTEN_KEEPALIVE void ombrixKeepFrameHashes() {
    headlessRetraceHook = noteFrameHash;
}
extern "C" EMSCRIPTEN_KEEPALIVE const char* ombrixFrameHashes() {
    return frameHashes.c_str();
}

// The loaded image's fingerprint as 16 hex digits, which the page keys its
// stored states by, and the session's slot file in the program's files.
extern "C" EMSCRIPTEN_KEEPALIVE const char* ombrixFingerprint() {
    static std::string text;
    text = hashText(imageFingerprint());
    return text.c_str();
}
extern "C" EMSCRIPTEN_KEEPALIVE const char* ombrixSlotPath() {
    static std::string path;
    std::string error;
    if (!sessionSlotPath(path, error)) path.clear();
    return path.c_str();
}

// Loads the state file at `path` at the end of the frame (see loadDroppedState).
extern "C" EMSCRIPTEN_KEEPALIVE void ombrixLoadStateFile(const char* path) {
    droppedState = path;
}

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    RunnerOptions options;
    std::string error;
    if (!parseRunnerOptions(arguments, options, error)) {
        std::fprintf(stderr, "scripted run: %s\n", error.c_str());
        endProgram(2);
    }
    hostSetArguments(options.programArguments);
    webScriptedRun = !arguments.empty() && arguments.front() != "--";
    if (webScriptedRun) {
        if (!startRunner(options, error)) {
            std::fprintf(stderr, "scripted run: %s\n", error.c_str());
            endProgram(2);
        }
        webBeforeEnd = finishScriptedRun;
    } else {
        startSession();
        frameHooks.afterKeySampling = afterKeySampling;
    }
    programEntry();
}
