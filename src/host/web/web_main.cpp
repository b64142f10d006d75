// The page's program: the page passes the runner's options (a scripted run)
// or none, then "--" and the program's own command line. A scripted run uses
// the runner itself: its key script, its hash writer and its end reports.
#include <emscripten.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/emulation.h"
#include "frontend/program_entry.h"
#include "host/host.h"
#include "host/host_display.h"
#include "host/web/web_host.h"
#include "runner/runner.h"
#include "runner/runner_options.h"

// The frames run so far: the page records them when a run ends.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t ombrixFrameCount() {
    return frameCount;
}

namespace {

void finishScriptedRun() {
    std::string error;
    std::fflush(stdout);
    if (!finishRunner(error)) std::fprintf(stderr, "scripted run: %s\n", error.c_str());
}

}  // namespace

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
    }
    programEntry();
}
