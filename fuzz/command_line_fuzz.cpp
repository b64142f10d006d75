// Fuzz target: arbitrary command lines through the argument check, the
// switch scan, the number reading and the opening of the window at the
// requested size. The input is split into arguments at each newline.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/emulation.h"
#include "frontend/program_entry.h"
#include "frontend/video_output.h"
#include "frontend/video_output_internal.h"
#include "fuzz_support.h"
#include "host/host.h"
#include "host/host_display.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::silenceConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            arguments.emplace_back();
        } else {
            arguments.back() += static_cast<char>(data[i]);
        }
    }
    if (size == 0) arguments.clear();

    // Only the command-line values and the display need to start afresh.
    imagePath.clear();
    requestedWidth = 0;
    requestedHeight = 0;
    showFps = false;
    headlessReset();
    headlessExitTrap = true;
    headlessSetArguments(arguments);
    for (const std::string& argument : arguments) readNumber(argument);

    const std::string joined = commandArgument(-1);
    if (joined.empty() || joined == "-?") {
        // Usage text or option list: the program ends before any file.
        try {
            programEntry();
        } catch (const HostExit& end) {
            if (end.code != 0) std::abort();
        }
        return 0;
    }

    // The image path is never opened here; the switches go on to the
    // window, which either opens or ends the program with one message.
    imagePath = commandArgument(1);
    scanSwitches();
    try {
        openVideo();
    } catch (const HostExit& end) {
        if (end.code != 0) std::abort();
        if (hostDisplay.windowOpen) std::abort();
        return 0;
    }
    if (windowWidth < 1 || windowHeight < 1 || hostDisplay.width != windowWidth) std::abort();
    // Small windows are also drawn once, which exercises the mapping of
    // window pixels to FrameBuffer elements for odd scales.
    if (static_cast<int64_t>(windowWidth) * windowHeight <= 16384) {
        startPaging();
        presentFrame(2, startTime);
    }
    headlessReset();
    return 0;
}
