// ombrix-headless: runs the program without a window. Runner options come
// first (see runner_options.h); the rest is the program's command line.
#include <cerrno>
#include <cstdio>
#include <cstring>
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
    if (options.help || options.version) {
        errno = 0;
        if (options.help) {
            std::fputs(runnerHelpText, stdout);
        } else {
            std::printf("Ombrix %s\n", versionText);
        }
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "ombrix-headless: cannot write standard output: %s\n",
                         errno != 0 ? std::strerror(errno) : "write error");
            return 2;
        }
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
        stopped = !endRun();
    } catch (const RunStopped&) {
        stopped = true;  // the reason is printed already
    }
    std::fflush(stdout);
    // One line for the first failure: a stopped run has printed its own.
    const bool finished = finishRunner(error);
    if (stopped) return 2;
    if (!finished) {
        std::fprintf(stderr, "ombrix-headless: %s\n", error.c_str());
        return 2;
    }
    int32_t exitCode = 0;
    if (!checkRunOutcome(programCode, exitCode, error)) {
        std::fprintf(stderr, "ombrix-headless: %s\n", error.c_str());
        return 2;
    }
    return exitCode;
}
