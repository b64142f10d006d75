// The debugger's stops against what the machine does without them: the
// accesses it works out before an instruction are those the CPU's access
// watch hears while it runs; a stop stands exactly before its instruction,
// steps go as the trace does, and a run with stops and breakpoints shows
// the pictures of one without.
#include "debug/debugger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cart/cpu_bus.h"
#include "cpu/cpu.h"
#include "system/whole_machine_support.h"

namespace {

constexpr int32_t start = 0x1C, right = 0x4D;

std::string demoImage() {
    const std::string image = OMBRIX_DEMO_ROM;
    if (!image.empty() && std::filesystem::exists(image)) return image;
    if (std::getenv("CI") != nullptr) ADD_FAILURE() << image << " not built";
    return "";
}

struct Registers {
    int32_t frame, PC, A, X, Y, P, S, cycles;
    bool operator==(const Registers&) const = default;
};

Registers registersNow() {
    const CpuRegisters& r = cpuRegisters;
    return {frameCount, r.PC, r.A, r.X, r.Y, r.P, r.S, r.cycleBalance};
}

std::string describe(const Registers& r) {
    char text[96];
    std::snprintf(text, sizeof text, "F:%d PC:%04X A:%02X X:%02X Y:%02X P:%02X S:%02X CB:%d", r.frame, r.PC, r.A, r.X,
                  r.Y, r.P, r.S, r.cycles);
    return text;
}

// What a run saw: the pictures, the instructions of the traced frames and
// the stops with the registers at each.
struct Seen {
    std::vector<uint64_t> pictures;
    std::vector<Registers> traced;
    std::vector<Registers> stops;
    std::vector<StopInfo> infos;
    std::string mismatch;
    uint64_t checked = 0;
};
Seen seen;
int32_t tracedFrame = 0;

int32_t stepsLeft = 0;  // steps the stop hook still makes

void recordPicture() {
    seen.pictures.push_back(frameBufferHash());
}

void traceHook() {
    if (frameCount == tracedFrame) seen.traced.push_back(registersNow());
}

void runDemo(int32_t frames, bool traced) {
    seen = Seen{};
    clearMachineState();
    headlessReset();
    loadRomImage(demoImage());
    cpuTraceHook = traced ? traceHook : nullptr;
    fixtures::heldButtons = {{20, 30, start}, {40, 100, right}};
    fixtures::lastFrame = frames;
    headlessKeyScript = fixtures::scriptedKeys;
    headlessRetraceHook = recordPicture;
    runEmulation();
    clearDebugger();
    cpuTraceHook = nullptr;
    headlessReset();
}

// The accesses worked out before each instruction against those the access
// watch hears while it runs: the same kinds and addresses in the same order,
// and the same values where memory holds them (not the ports).
std::vector<DebugAccess> expected, heard;
bool afterNmi = false;  // what was heard since are the NMI's pushes and vector reads
void compareAccesses() {
    if (afterNmi) {
        afterNmi = false;
        heard.clear();
        return;
    }
    bool same = expected.size() == heard.size();
    for (size_t i = 0; same && i < heard.size(); ++i) {
        const DebugAccess& e = expected[i];
        const DebugAccess& h = heard[i];
        const bool port = h.address >= 0x2000 && h.address < 0x6000;
        same = e.kind == h.kind && e.address == h.address && (port || e.value == h.value);
    }
    if (!same && seen.mismatch.empty()) {
        seen.mismatch = "frame " + std::to_string(frameCount) + ", an instruction at " +
                        std::to_string(cpuRegisters.PC) + ": worked out " + std::to_string(expected.size()) +
                        " accesses, heard " + std::to_string(heard.size());
    }
    ++seen.checked;
    heard.clear();
}

void accessHandler(const AccessEvent& event) {
    if (event.kind == AccessKind::exec) {
        compareAccesses();
        DebugAccess out[maxInstructionAccesses];
        expected.assign(out, out + nextAccesses(out));
        return;
    }
    heard.push_back({event.kind, event.address, event.value});
}

// The NMI's own accesses are no instruction's.
void nmiHook() {
    compareAccesses();
    afterNmi = true;
}

TEST(Debugger, WorksOutTheAccessesTheWatchHears) {
    if (demoImage().empty()) GTEST_SKIP() << "demo not built";
    clearMachineState();
    headlessReset();
    loadRomImage(demoImage());
    setAccessHandler(accessHandler);
    for (AccessKind kind : {AccessKind::exec, AccessKind::read, AccessKind::write})
        addAccessCallback(kind, 0, 0xFFFF, 0);
    cpuNmiHook = nmiHook;
    fixtures::heldButtons = {{20, 30, start}, {40, 200, right}};
    fixtures::lastFrame = 400;
    headlessKeyScript = fixtures::scriptedKeys;
    runEmulation();
    compareAccesses();
    cpuNmiHook = nullptr;
    clearAccessCallbacks();
    setAccessHandler(nullptr);
    headlessReset();
    EXPECT_GT(seen.checked, 100000u);
    EXPECT_EQ(seen.mismatch, "");
}

// An exec breakpoint on the NMI handler stops before its first instruction
// in every frame with an NMI; 200 steps from there go as the trace of that
// frame does; the pictures are those of a run without the debugger.
TEST(Debugger, StopsBeforeTheBreakpointAndStepsAsTheTraceGoes) {
    if (demoImage().empty()) GTEST_SKIP() << "demo not built";
    tracedFrame = 0;
    runDemo(60, false);
    const std::vector<uint64_t> plain = seen.pictures;

    const int32_t vector = cpuPeek(0xFFFA) + 256 * cpuPeek(0xFFFB);
    tracedFrame = 50;
    runDemo(60, true);
    const std::vector<Registers> trace = seen.traced;

    clearMachineState();
    headlessReset();
    loadRomImage(demoImage());
    const int32_t nmi = cpuPeek(0xFFFA) + 256 * cpuPeek(0xFFFB);
    ASSERT_EQ(nmi, vector);
    // The stop hook steps 200 times from the breakpoint's stop in frame 50.
    stepsLeft = 0;
    addBreakpoint(AccessKind::exec, nmi, nmi);
    seen = Seen{};
    fixtures::heldButtons = {{20, 30, start}, {40, 100, right}};
    fixtures::lastFrame = 60;
    headlessKeyScript = fixtures::scriptedKeys;
    headlessRetraceHook = recordPicture;
    headlessStopHook = [] {
        seen.stops.push_back(registersNow());
        seen.infos.push_back(lastStop());
        if (lastStop().reason == StopReason::breakpoint && frameCount == 50) stepsLeft = 200;
        if (stepsLeft > 0) {
            --stepsLeft;
            goOn(GoOn::instruction);
        } else {
            goOn(GoOn::run);
        }
    };
    runEmulation();
    clearDebugger();
    headlessReset();

    EXPECT_TRUE(seen.pictures == plain);
    size_t breaks = 0, firstStep = 0;
    for (size_t i = 0; i < seen.infos.size(); ++i) {
        if (seen.infos[i].reason != StopReason::breakpoint) continue;
        ++breaks;
        EXPECT_EQ(seen.infos[i].pc, nmi);
        EXPECT_EQ(seen.stops[i].PC, nmi);
        if (seen.stops[i].frame == 50) firstStep = i;
    }
    EXPECT_GE(breaks, 55u);
    ASSERT_GT(firstStep, 0u);
    // The trace of frame 50 from the NMI handler's first instruction on.
    size_t at = 0;
    while (at < trace.size() && trace[at].PC != nmi) ++at;
    ASSERT_LT(at + 200, trace.size());
    for (size_t step = 0; step <= 200; ++step) {
        const StopInfo& info = seen.infos[firstStep + step];
        EXPECT_EQ(info.reason, step == 0 ? StopReason::breakpoint : StopReason::step);
        ASSERT_EQ(describe(seen.stops[firstStep + step]), describe(trace[at + step])) << "step " << step;
    }
}

// Whether the byte held the value a write breakpoint named, after the step
// over its instruction; and that value until then.
std::vector<int32_t> writtenAfter;
int32_t pendingValue = -1;

// A write breakpoint on the ghost's position stops before the instruction
// that writes it, naming the value; after going on the byte holds it. A
// frame step stops at the first instruction of the next frame.
TEST(Debugger, WriteBreakpointsAndFrameSteps) {
    if (demoImage().empty()) GTEST_SKIP() << "demo not built";
    runDemo(120, false);
    const std::vector<uint64_t> plain = seen.pictures;

    writtenAfter.clear();
    seen = Seen{};
    clearMachineState();
    headlessReset();
    loadRomImage(demoImage());
    const int64_t id = addBreakpoint(AccessKind::write, 0x0003, 0x0003);
    fixtures::heldButtons = {{20, 30, start}, {40, 100, right}};
    fixtures::lastFrame = 120;
    headlessKeyScript = fixtures::scriptedKeys;
    headlessRetraceHook = recordPicture;
    headlessStopHook = [] {
        const StopInfo& info = lastStop();
        seen.infos.push_back(info);
        seen.stops.push_back(registersNow());
        if (pendingValue >= 0) {
            writtenAfter.push_back(cpuPeek(0x0003) == pendingValue ? 1 : 0);
            pendingValue = -1;
        }
        if (info.reason == StopReason::breakpoint) {
            pendingValue = info.value;
            goOn(GoOn::instruction);
        } else if (frameCount == 90 && info.reason == StopReason::step) {
            goOn(GoOn::frame);
        } else {
            goOn(GoOn::run);
        }
    };
    runEmulation();
    EXPECT_TRUE(removeBreakpoint(id));
    EXPECT_FALSE(removeBreakpoint(id));
    clearDebugger();
    headlessReset();

    EXPECT_TRUE(seen.pictures == plain);
    size_t writes = 0, frames = 0;
    for (size_t i = 0; i < seen.infos.size(); ++i) {
        const StopInfo& info = seen.infos[i];
        if (info.reason == StopReason::breakpoint) {
            ++writes;
            EXPECT_EQ(info.kind, AccessKind::write);
            EXPECT_EQ(info.address, 3);
            EXPECT_EQ(info.pc, seen.stops[i].PC);
        }
        if (info.reason == StopReason::frame) {
            ++frames;
            EXPECT_EQ(seen.stops[i].frame, seen.stops[i - 1].frame + 1);
        }
    }
    EXPECT_GE(writes, 60u);
    EXPECT_GE(frames, 1u);
    ASSERT_EQ(writtenAfter.size(), writes);
    for (int32_t ok : writtenAfter) EXPECT_EQ(ok, 1);
}

}  // namespace

namespace {

// A read breakpoint on the demo's NMI counter (0x0000) stops before the
// instructions that read it, with the byte they find there; a pause asked
// for between frames stops before the next instruction. Neither changes
// the pictures.
TEST(Debugger, ReadBreakpointsAndPauses) {
    if (demoImage().empty()) GTEST_SKIP() << "demo not built";
    runDemo(40, false);
    const std::vector<uint64_t> plain = seen.pictures;

    seen = Seen{};
    clearMachineState();
    headlessReset();
    loadRomImage(demoImage());
    addBreakpoint(AccessKind::read, 0x0000, 0x0000);
    fixtures::heldButtons = {{20, 30, start}, {40, 100, right}};
    fixtures::lastFrame = 40;
    headlessKeyScript = fixtures::scriptedKeys;
    headlessRetraceHook = [] {
        recordPicture();
        if (frameCount == 20) requestPause();
    };
    headlessStopHook = [] {
        seen.infos.push_back(lastStop());
        seen.stops.push_back(registersNow());
        DebugAccess accesses[maxInstructionAccesses];
        const int32_t count = nextAccesses(accesses);
        const StopInfo& info = lastStop();
        bool reads = false;
        for (int32_t i = 0; i < count; ++i)
            reads = reads || (accesses[i].kind == AccessKind::read && accesses[i].address == 0);
        if (info.reason == StopReason::breakpoint &&
            (!reads || info.value != cpuPeek(0) || info.pc != cpuRegisters.PC)) {
            seen.mismatch = "a read stop at " + std::to_string(info.pc) + " in frame " + std::to_string(frameCount);
        }
        goOn(GoOn::run);
    };
    runEmulation();
    clearDebugger();
    headlessReset();

    EXPECT_TRUE(seen.pictures == plain);
    EXPECT_EQ(seen.mismatch, "");
    size_t reads = 0, pauses = 0;
    for (size_t i = 0; i < seen.infos.size(); ++i) {
        if (seen.infos[i].reason == StopReason::breakpoint) ++reads;
        if (seen.infos[i].reason == StopReason::pause) {
            ++pauses;
            EXPECT_EQ(seen.stops[i].frame, 21);
        }
    }
    EXPECT_GE(reads, 40u);
    EXPECT_EQ(pauses, 1u);
}

}  // namespace
