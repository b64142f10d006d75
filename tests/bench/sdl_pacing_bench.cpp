// Measures the window program's pacing: runs an image in the SDL window,
// as `ombrix` does, and after a second of warming up counts the emulated
// frames over the given wall time, then prints
//   frames=... seconds=... fps=... target=60.0988 error=...%
// and ends. The settings file is the usual one, so XDG_CONFIG_HOME chooses
// the pacing. The frames are sampled at the image's NMI, so the image must
// turn the NMI on (the demo does).
//   sdl_pacing_bench IMAGE [SECONDS] [program switches]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "frontend/emulation.h"
#include "frontend/program_entry.h"
#include "host/host.h"
#include "host/host_display.h"
#include "host/sdl/frame_pacing.h"

namespace {

double measuredSeconds = 10;
constexpr double warmUpSeconds = 1;
double warmUpEnd = -1;  // set at the first NMI
bool started = false;
int32_t firstFrame = 0;
double firstTime = 0;

void sample() {
    const double now = secondsTimer();
    if (warmUpEnd < 0) warmUpEnd = now + warmUpSeconds;
    if (!started) {
        if (now < warmUpEnd) return;
        started = true;
        firstFrame = frameCount;
        firstTime = now;
        return;
    }
    if (now - firstTime < measuredSeconds) return;
    const int32_t frames = frameCount - firstFrame;
    const double seconds = now - firstTime;
    const double fps = frames / seconds;
    std::printf("frames=%d seconds=%.3f fps=%.4f target=%.4f error=%+.3f%%\n", frames, seconds, fps,
                consoleFramesPerSecond, (fps / consoleFramesPerSecond - 1) * 100);
    std::fflush(stdout);
    endProgram(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sdl_pacing_bench IMAGE [SECONDS] [program switches]\n");
        return 2;
    }
    std::vector<std::string> arguments{argv[1]};
    if (argc >= 3) measuredSeconds = std::atof(argv[2]);
    for (int i = 3; i < argc; ++i) arguments.emplace_back(argv[i]);
    hostSetArguments(arguments);
    cpuNmiHook = sample;
    programEntry();
}
