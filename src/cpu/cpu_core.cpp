// Register set, run loop, reset and NMI. The instructions themselves, BRK
// and RTI among them, run in runInstructions (instructions.cpp).
#include "cpu/cpu.h"

#include "cart/cpu_bus.h"
#include "cpu/cpu_internal.h"
#include "state/state_io.h"

CpuRegisters cpuRegisters;

void (*cpuTraceHook)() = nullptr;
void (*cpuNmiHook)() = nullptr;
uint64_t cpuCyclesRun = 0;
const CpuWatch* cpuWatch = nullptr;
const CpuWatch* watchInUse = nullptr;
int32_t cpuAccessInstruction = 0;

// Runs whole instructions until the balance reaches the budget; the
// overshoot stays in the balance and shortens the next call. The balance is
// kept in unsigned arithmetic so that the compare is unsigned as well.
void runCpu(uint32_t budget) {
    startWaitLoopWatch();
    runInstructions(budget);
    cpuRegisters.cycleBalance = static_cast<int32_t>(static_cast<uint32_t>(cpuRegisters.cycleBalance) - budget);
}

// The run loop is chosen here, once, not at each runCpu call. The run
// loops read their watch from watchInUse, which stays valid after a watch
// is taken away within a call.
void setCpuWatch(const CpuWatch* watch) {
    cpuWatch = watch;
    if (watch != nullptr) watchInUse = watch;
    runInstructions = runLoopFor(watch);
}

// Unlike the 6502, reset leaves I clear and S at 0xFF, pushes nothing and
// charges no cycles.
void cpuReset() {
    CpuRegisters& r = cpuRegisters;
    r.cycleBalance = 0;
    r.A = 0;
    r.X = 0;
    r.Y = 0;
    r.P = flagUnused;
    r.S = 0xFF;
    r.PC = readWord(0xFFFC);
}

namespace {

template <typename Bus>
void takeNmi() {
    CpuState s = loadCpuState();
    Bus::pushWord(s, s.PC);
    Bus::push(s, statusRegister(s));
    s.P |= flagInterrupt;
    s.PC = Bus::readWord(s, 0xFFFA);
    s.cycleBalance += 7;
    storeCpuState(s);
}

}  // namespace

// Taken between runCpu calls whatever I says; D is left as it was. The
// handler's first instruction runs in the next call, shortened by 7 cycles.
void cpuNmi() {
    if (cpuNmiHook) cpuNmiHook();
        // Its pushes and vector reads are seen by a watch as well.
#if OMBRIX_ACCESS_WATCH
    if (cpuWatch != nullptr) {
        watchInUse = cpuWatch;
        cpuAccessInstruction = cpuRegisters.PC;
        takeNmi<WatchedBus<watchRead | watchWrite | watchStack>>();
        return;
    }
#endif
    takeNmi<PlainBus>();
}

void cpuTransfer(StateIo& io) {
    CpuRegisters& r = cpuRegisters;
    // PC is never reduced to 16 bits, but the run loop folds it back once
    // it passes 0x7FFF0000 either way; one instruction moves it by at most a
    // few hundred.
    constexpr int32_t pcLimit = 0x7FFF0000 + 0x1000;
    io.inRange("A", io.word(r.A), 0, 255);
    io.inRange("X", io.word(r.X), 0, 255);
    io.inRange("Y", io.word(r.Y), 0, 255);
    io.inRange("P", io.word(r.P), 0, 255);
    io.inRange("S", io.word(r.S), 0, 255);
    io.inRange("PC", io.word(r.PC), -pcLimit, pcLimit);
    io.word(r.effectiveAddress);
    io.inRange("opcode", io.word(r.opcode), 0, 255);
    io.inRange("cycle balance", io.word(r.cycleBalance), 0, 255);
}
