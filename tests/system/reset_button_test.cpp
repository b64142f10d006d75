// The console's reset button as a backend presses it: the frame loop resets
// the CPU and clears the PPU's control and mask registers at the end of the
// frame, and keeps memory and the frame count. The reset is one of the
// host's requests: the tools never see it, and the frame loop finds it
// whether a tool takes the frame's requests or none does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cart/cartridge.h"
#include "cart/cpu_bus.h"
#include "cpu/cpu.h"
#include "frontend/emulation.h"
#include "frontend/machine_state.h"
#include "host/headless/headless.h"
#include "host/host.h"
#include "host/host_display.h"
#include "ppu/ppu.h"
#include "system/nop_image.h"

namespace {

int32_t resetFrame;
std::vector<int32_t> nmiFrames;

void pressResetAtFrame() {
    if (frameCount == resetFrame) headlessHostRequests.push_back(HostRequest::reset);
}
void countNmi() {
    nmiFrames.push_back(frameCount);
}
int32_t escAtFrame20(int32_t scanCode) {
    return scanCode == 1 && frameCount >= 20 ? 1 : 0;
}

// 0x8000: INC $10; LDA $10; CMP #1; BNE +5; LDA #$80; STA $2000; loop: JMP loop.
// The first run from reset turns the NMI on; a run after a reset leaves it
// off. The NMI handler at 0x9000: INC $11; RTI.
void loadResetProgram() {
    fixtures::loadNopImage(
        {0xEE, 0x10, 0x00, 0xAD, 0x10, 0x00, 0xC9, 0x01, 0xD0, 0x05, 0xA9, 0x80, 0x8D, 0x00, 0x20, 0x4C, 0x0F, 0x80},
        0x9000);
    const std::vector<uint8_t> nmi = {0xEE, 0x11, 0x00, 0x40};
    for (size_t i = 0; i < nmi.size(); ++i) PrgRom[0][0x1000 + i] = nmi[i];
    nmiFrames.clear();
    cpuNmiHook = countNmi;
}

TEST(ResetButton, ResetsTheCpuAtTheEndOfTheFrameAndKeepsMemory) {
    struct Case {
        int32_t resetFrame;  // 0: never pressed
        int32_t resets;      // runs of the reset code seen in RAM
        int32_t lastNmiFrame;
    };
    // Pressed in frame 10 (rendered) or 11 (not rendered): the NMIs stop from
    // the next frame on, since the reset cleared the control register.
    const Case cases[] = {{0, 1, 20}, {10, 2, 10}, {11, 2, 11}};
    for (const Case& c : cases) {
        loadResetProgram();
        resetFrame = c.resetFrame;
        headlessRetraceHook = nullptr;
        headlessKeyScript = escAtFrame20;
        if (c.resetFrame % 2 == 0) {
            headlessRetraceHook = pressResetAtFrame;
        } else {
            // An odd frame has no retrace wait: press it from the NMI instead.
            cpuNmiHook = [] {
                countNmi();
                pressResetAtFrame();
            };
        }
        runEmulation();
        headlessKeyScript = headlessDefaultKeyScript;
        headlessRetraceHook = nullptr;
        cpuNmiHook = nullptr;
        EXPECT_EQ(frameCount, 20) << c.resetFrame;
        EXPECT_EQ(cpuPeek(0x10), c.resets) << c.resetFrame;
        EXPECT_EQ(static_cast<int32_t>(nmiFrames.size()), c.lastNmiFrame) << c.resetFrame;
        EXPECT_EQ(cpuPeek(0x11), c.lastNmiFrame) << c.resetFrame;  // work RAM kept
        EXPECT_EQ(ppuRegisters.nmiEnabled, c.resetFrame == 0 ? 1 : 0) << c.resetFrame;
        EXPECT_EQ(takeHostRequest(), HostRequest::none) << "the request is taken once";
    }
}

// The requests of one frame, queued before it ends, as the tools and the
// frame loop see them.
std::vector<HostRequest> toolSaw;
int32_t resets;
void toolTakesRequests() {
    for (HostRequest request = takeToolRequest(); request != HostRequest::none; request = takeToolRequest()) {
        toolSaw.push_back(request);
    }
}
void queueAtFrame3() {
    using enum HostRequest;
    if (frameCount == 2) headlessHostRequests.insert(headlessHostRequests.end(), {saveState, reset, loadState, reset});
}
int32_t escAtFrame6(int32_t scanCode) {
    return scanCode == 1 && frameCount >= 6 ? 1 : 0;
}

TEST(ResetButton, IsTheFrameLoopsRequestWhetherAToolTakesTheRequestsOrNone) {
    using enum HostRequest;
    struct Case {
        bool toolListens;
        std::vector<HostRequest> toolSees;
    };
    const Case cases[] = {{true, {saveState, loadState}}, {false, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toolListens ? "a tool takes the requests" : "no tool takes them");
        fixtures::loadNopImage({0x4C, 0x00, 0x80}, 0x8000);  // JMP $8000
        toolSaw.clear();
        resets = 0;
        headlessKeyScript = escAtFrame6;
        headlessRetraceHook = queueAtFrame3;
        frameHooks.afterKeySampling = c.toolListens ? toolTakesRequests : nullptr;
        frameHooks.afterReset = [] { resets += 1; };
        runEmulation();
        frameHooks = FrameHooks{};
        headlessKeyScript = headlessDefaultKeyScript;
        headlessRetraceHook = nullptr;
        EXPECT_EQ(toolSaw, c.toolSees);
        EXPECT_EQ(resets, 1) << "two resets asked in one frame reset once, at its end";
        EXPECT_EQ(takeHostRequest(), none) << "nothing is left waiting";
    }
}

}  // namespace
