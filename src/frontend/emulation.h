// Emulation start-up and the frame loop.
#pragma once

#include <cstdint>

#include "host/host_tools.h"
#include "ppu/ppu.h"

constexpr uint32_t skippedFrameCycles = visibleLines * lineCycles;  // 27120: the visible lines
constexpr uint32_t vblankCycles = 21 * lineCycles;                  // 2373: the vertical blank

extern int32_t frameCount;  // 0 before the loop; the first frame is 1
extern float startTime;     // secondsTimer before the first frame

class StateIo;
// frameCount in a state file; gives the file's value.
int32_t frameCountTransfer(StateIo& io);

// Tools' hooks around the frame loop (the runner, scripts, save states and
// recording); each is null when unused and costs one test per frame.
struct FrameHooks {
    void (*beforeLoop)();         // after start-up, before the first frame
    void (*beforeFrame)();        // frameCount already counts the new frame
    void (*beforeKeySampling)();  // the frame is run and presented
    void (*afterKeySampling)();   // KeyState refreshed, before the Esc test
    void (*afterReset)();         // the reset button was taken and the machine reset
};
extern FrameHooks frameHooks;

// The host's next request for the tools (takeHostRequest), none when no
// more are waiting; for frameHooks.afterKeySampling. A reset among them is
// kept for the frame loop, which resets the machine after the Esc test.
// When no tool takes the requests of a frame, the frame loop takes them
// there itself, for a reset alone.
HostRequest takeToolRequest();

// A tool presses the console's reset button (a script's ombrix.reset): the
// frame loop resets the machine at the end of this frame, as for the host's
// reset request.
void requestReset();

// Stops between two instructions inside one of the CPU's shares of the
// frame loop (the debugger's breakpoints and steps). A tool's trace hook
// (cpuTraceHook) calls stopCpuRun: the runCpu call running then ends once
// the instruction about to run is done, as if its budget were used up. The
// frame loop then puts the cycle balance back to the cycles run so far,
// calls `stopped` (which may put back what the tool changed for the stop),
// waits in waitWhileStopped (host_tools.h) while the tool keeps the
// machine stopped, and runs the rest of the share. A run without stops
// pays one test per share.
void stopCpuRun(void (*stopped)());

// The visible lines of a rendered frame, 0 to 239 in order, each with the
// CPU's share of the line run between its setup and its drawing.
void runVisibleLines();

// Runs frames until Esc is found held at the end of one.
void runEmulation();
