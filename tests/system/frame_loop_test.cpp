// The frame loop: cycle budgets of odd and even frames and of the vertical
// blank, the NMI, presentation of even frames and the end on Esc.
#include <gtest/gtest.h>

#include <vector>

#include "cart/cartridge.h"
#include "cart/cpu_bus.h"
#include "cart/key_state.h"
#include "cpu/cpu.h"
#include "cpu/opcode_rows.h"
#include "frontend/emulation.h"
#include "frontend/machine_state.h"
#include "host/headless/headless.h"
#include "host/host_display.h"
#include "ppu/ppu.h"
#include "system/nop_image.h"

namespace {

int32_t escFrame;
int64_t executedCycles;
int32_t nmiCount;
std::vector<int32_t> nmiFrames;

int32_t escAtFrame(int32_t scanCode) {
    return scanCode == 1 && frameCount >= escFrame ? -1 : 0;
}
int32_t everyKeyHeld(int32_t) {
    return -1;
}

// Counts the base cycles of every instruction; the programs below use only
// instructions without extra cycles.
void countCycles() {
    executedCycles += opcodeRows[cpuPeek(cpuRegisters.PC)].baseCycles;
}
void countNmi() {
    ++nmiCount;
    nmiFrames.push_back(frameCount);
}

// A 32 KB image whose code starts with `prologue` at 0x8000 and continues
// with NOPs; NMI handler at 0xF000: NOPs as well.
void loadProgram(const std::vector<uint8_t>& prologue) {
    fixtures::loadNopImage(prologue, 0xF000);
    executedCycles = 0;
    nmiCount = 0;
    nmiFrames.clear();
    cpuTraceHook = countCycles;
    cpuNmiHook = countNmi;
}

void runUntilEscAt(int32_t frame) {
    escFrame = frame;
    headlessKeyScript = escAtFrame;
    runEmulation();
    headlessKeyScript = nullptr;
}

// The CPU time a run was given: executed cycles minus the carried balance.
int64_t budgetSpent() {
    return executedCycles - cpuRegisters.cycleBalance;
}

const std::vector<uint8_t> showBackground = {0xA9, 0x08, 0x8D, 0x01, 0x20};  // LDA #$08; STA $2001

TEST(FrameLoop, BudgetsWithBackgroundShown) {
    for (int32_t frames = 1; frames <= 4; ++frames) {
        loadProgram(showBackground);
        runUntilEscAt(frames);
        EXPECT_EQ(frameCount, frames);
        EXPECT_EQ(budgetSpent(), frames * (27120 + 2373)) << frames << " frames";
    }
}

TEST(FrameLoop, HiddenBackgroundGivesVisibleLinesNoTime) {
    for (int32_t frames = 1; frames <= 4; ++frames) {
        loadProgram({});
        runUntilEscAt(frames);
        const int32_t oddFrames = (frames + 1) / 2;
        EXPECT_EQ(budgetSpent(), oddFrames * 27120 + frames * 2373) << frames << " frames";
    }
}

TEST(FrameLoop, OnlyEvenFramesArePresented) {
    struct Case {
        int32_t frames;
        int32_t visiblePage;
        bool drawn;
    };
    // Frame 1 ends the loop before anything is drawn; Esc in frame 3 ends it
    // after one presented frame.
    const Case cases[] = {{1, 0, false}, {2, 1, true}, {3, 1, true}, {4, 0, true}};
    for (const Case& c : cases) {
        loadProgram(showBackground);
        Vram[0x3F00] = 0x16;  // every background pixel draws colour 0x16
        runUntilEscAt(c.frames);
        EXPECT_EQ(hostDisplay.visiblePage, c.visiblePage) << c.frames;
        EXPECT_EQ(pageRow(hostDisplay.visiblePage, 100)[100], c.drawn ? 0x16 : 0) << c.frames;
    }
}

TEST(FrameLoop, NmiEveryFrameOnceEnabled) {
    loadProgram({0xA9, 0x80, 0x8D, 0x00, 0x20});  // LDA #$80; STA $2000
    runUntilEscAt(4);
    EXPECT_EQ(nmiFrames, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(ppuRegisters.vblankFlag, 0);
}

TEST(FrameLoop, NmiEnabledDuringVblankWaitsForNextFrame) {
    // wait: BIT $2002; BPL wait; LDA #$80; STA $2000
    loadProgram({0x2C, 0x02, 0x20, 0x10, 0xFB, 0xA9, 0x80, 0x8D, 0x00, 0x20});
    cpuTraceHook = nullptr;  // the loop has taken branches
    runUntilEscAt(3);
    EXPECT_EQ(nmiFrames, (std::vector<int32_t>{2, 3}));
}

TEST(FrameLoop, KeyPressesAreDiscardedEveryFrame) {
    loadProgram({});
    escFrame = 2;
    headlessKeyScript = escAtFrame;
    headlessKeyPresses = {"a", "b", "\r"};
    runEmulation();
    headlessKeyScript = nullptr;
    EXPECT_TRUE(headlessKeyPresses.empty());
}

TEST(FrameLoop, KeyStateHoldsOnlyCodesBelow128) {
    loadProgram({});
    // Entries above 127 held before the first sampling, as a loaded state
    // may leave them: the sampling releases them.
    for (int32_t k = 128; k < 256; ++k) KeyState[k] = -1;
    headlessKeyScript = everyKeyHeld;  // Esc too: one frame
    runEmulation();
    headlessKeyScript = nullptr;
    EXPECT_EQ(frameCount, 1);
    for (int32_t k = 0; k < 128; ++k) EXPECT_EQ(KeyState[k], -1) << k;
    for (int32_t k = 128; k < 256; ++k) EXPECT_EQ(KeyState[k], 0) << k;
}

}  // namespace
