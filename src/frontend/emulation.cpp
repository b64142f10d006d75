// Emulation start-up and the frame loop. Odd frames run the CPU in one
// piece; even frames are rendered line by line and presented.
#include "frontend/emulation.h"

#include "cart/key_state.h"
#include "cpu/cpu.h"
#include "frontend/video_output.h"
#include "host/host.h"
#include "host/host_tools.h"
#include "ppu/ppu.h"
#include "state/state_io.h"

int32_t frameCount;
float startTime;
FrameHooks frameHooks;

namespace {

// The stop a trace hook asked for in the current share (stopCpuRun), and
// what the balance carries meanwhile: enough to end any budget.
void (*cpuStopped)() = nullptr;
constexpr uint32_t stopOffset = 0x40000000;

bool resetAsked = false;     // a reset was among the requests of this frame
bool requestsTaken = false;  // a tool took the requests of this frame

// The console's reset button: the CPU reset sequence and the PPU's control
// and mask registers cleared, as at start-up; memory, VRAM, the cartridge's
// banks and the frame count are kept.
void resetConsole() {
    cpuReset();
    ppuRegisterWrite(0x2000, 0);
    ppuRegisterWrite(0x2001, 0);
}

// The rest of a share after a stop, and of any stop within it.
[[gnu::noinline]] void finishStoppedShare(uint32_t budget) {
    while (cpuStopped != nullptr) {
        CpuRegisters& r = cpuRegisters;
        r.cycleBalance = static_cast<int32_t>(static_cast<uint32_t>(r.cycleBalance) + budget - stopOffset);
        void (*const stopped)() = cpuStopped;
        cpuStopped = nullptr;
        stopped();
        waitWhileStopped();
        runCpu(budget);
    }
}

// One share of the CPU's time in the frame loop.
[[gnu::always_inline]] inline void runShare(uint32_t budget) {
    runCpu(budget);
    if (cpuStopped != nullptr) [[unlikely]] {
        finishStoppedShare(budget);
    }
}

}  // namespace

void stopCpuRun(void (*stopped)()) {
    cpuStopped = stopped;
    cpuRegisters.cycleBalance = static_cast<int32_t>(static_cast<uint32_t>(cpuRegisters.cycleBalance) + stopOffset);
}

HostRequest takeToolRequest() {
    requestsTaken = true;
    HostRequest request = takeHostRequest();
    while (request == HostRequest::reset) {
        resetAsked = true;
        request = takeHostRequest();
    }
    return request;
}

void requestReset() {
    resetAsked = true;
}

// The CPU runs its share only where the background pass does: a line with
// the background hidden gives it no time.
void runVisibleLines() {
    startVisibleLines();
    for (int32_t line = 0; line < visibleLines; ++line) {
        const VisibleLine setup = setUpVisibleLine(line);
        if (setup.background) runShare(lineCycles);
        finishVisibleLine(line, setup);
    }
}

// Kept out of the program entry: its caller ends the process, and code
// inlined there would be compiled as code that runs once.
[[gnu::noinline]] void runEmulation() {
    openVideo();
    buildOpcodeTable();
    ppuRegisterWrite(0x2000, 0);
    ppuRegisterWrite(0x2001, 0);
    startPaging();
    startTime = static_cast<float>(secondsTimer());
    resetAsked = false;
    requestsTaken = false;

    if (frameHooks.beforeLoop) frameHooks.beforeLoop();
    for (;;) {
        // A 32-bit count that wraps, defined even after 2^31 frames.
        frameCount = static_cast<int32_t>(static_cast<uint32_t>(frameCount) + 1u);
        if (frameHooks.beforeFrame) frameHooks.beforeFrame();
        const bool rendered = (frameCount % 2) == 0;
        if (rendered) {
            runVisibleLines();
        } else {
            runShare(skippedFrameCycles);
        }

        ppuRegisters.vblankFlag = 1;
        if (ppuRegisters.nmiEnabled != 0) cpuNmi();
        runShare(vblankCycles);
        ppuRegisters.vblankFlag = 0;

        if (rendered) presentDrawnFrame(frameCount, startTime);

        if (frameHooks.beforeKeySampling) frameHooks.beforeKeySampling();
        // isKeyHeld is 0 above scan code 127 on every host (host.h), so
        // those entries are set without asking it.
        sampleKeys(KeyState);
        for (int32_t k = 128; k < 256; ++k) KeyState[k] = 0;
        while (!pollKeyPress().empty()) {
        }
        if (frameHooks.afterKeySampling) frameHooks.afterKeySampling();
        if (KeyState[escScanCode] != 0) return;
        // With no tool taking them, the requests matter only for a reset.
        if (!requestsTaken) {
            while (takeToolRequest() != HostRequest::none) {
            }
        }
        requestsTaken = false;
        if (resetAsked) {
            resetAsked = false;
            resetConsole();
            if (frameHooks.afterReset) frameHooks.afterReset();
        }
    }
}

// A loaded machine keeps room to run: from the highest frame count a state
// may hold, 2^30 more frames (more than 200 days) fit the 32-bit count, so
// any --frames a run takes is reached without overflow.
constexpr int32_t stateFrameLimit = 1 << 30;

int32_t frameCountTransfer(StateIo& io) {
    const int32_t value = io.word(frameCount);
    io.inRange("frame count", value, 0, stateFrameLimit);
    return value;
}
