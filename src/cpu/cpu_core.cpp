// Register set, run loop, reset and NMI. The instructions themselves, BRK
// and RTI among them, run in runInstructions (instructions.cpp).
#include "cpu/cpu.h"

#include "cart/cpu_bus.h"
#include "cpu/cpu_internal.h"

CpuRegisters cpuRegisters;

void (*cpuTraceHook)() = nullptr;
void (*cpuNmiHook)() = nullptr;
uint64_t cpuCyclesRun = 0;
const CpuWatch* cpuWatch = nullptr;
const CpuWatch* watchInUse = nullptr;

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

// Taken between runCpu calls whatever I says; D is left as it was. The
// handler's first instruction runs in the next call, shortened by 7 cycles.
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

void cpuNmi() {
    if (cpuNmiHook) cpuNmiHook();
    // Its pushes and vector reads are seen by a watch as well.
    if (cpuWatch != nullptr) {
        watchInUse = cpuWatch;
        takeNmi<WatchedBus<watchRead | watchWrite | watchStack>>();
    } else {
        takeNmi<PlainBus>();
    }
}
