// ombrix-headless: runs the program without a window. Runner options come
// first (see runner_options.h); the rest is the program's command line.
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/program_entry.h"
#include "host/headless/headless.h"
#include "runner/runner.h"
#include "runner/runner_options.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    RunnerOptions options;
    std::string error;
    if (!parseRunnerOptions(arguments, options, error)) {
        std::fprintf(stderr, "ombrix-headless: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(runnerHelpText, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("Ombrix %s\n", versionText);
        return 0;
    }
    headlessSetArguments(options.programArguments);
    if (!startRunner(options, error)) {
        std::fprintf(stderr, "ombrix-headless: %s\n", error.c_str());
        return 2;
    }
    // The trap brings the end of the program back here, where the runner can
    // still act on the final state before the process ends.
    headlessExitTrap = true;
    int32_t programCode = 0;
    bool stopped = false;
    try {
        programEntry();
    } catch (const HostExit& end) {
        programCode = end.code;
    } catch (const RunStopped&) {
        stopped = true;  // the reason is printed already
    }
    std::fflush(stdout);
    // An output the run could not write fails it, as a bad input does.
    const bool finished = finishRunner(error);
    if (!finished) std::fprintf(stderr, "ombrix-headless: %s\n", error.c_str());
    if (stopped || !finished) return 2;
    int32_t exitCode = 0;
    if (!checkRunOutcome(programCode, exitCode, error)) {
        std::fprintf(stderr, "ombrix-headless: %s\n", error.c_str());
        return 2;
    }
    return exitCode;
}
