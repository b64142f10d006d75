// Register set, run loop, reset and NMI. The instructions themselves, BRK
// and RTI among them, run in runInstructions (instructions.cpp).
#include "cpu/cpu.h"

#include <algorithm>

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
    // A call that goes on with a settled wait loop, nothing about it
    // changed, is counted at once (its cycles too, for a watch's tools);
    // it runs no instruction, so the wait-loop watch is left to the next
    // call that does.
    if (!carrySettledLoop(budget)) {
        startWaitLoopWatch();
        runInstructions(budget);
    }
    cpuRegisters.cycleBalance = static_cast<int32_t>(static_cast<uint32_t>(cpuRegisters.cycleBalance) - budget);
}

ExecWatchMap execWatchMap;

namespace {

void makeExecWatchMap(const CpuWatch* watch) {
    ExecWatchMap& map = execWatchMap;
    map = ExecWatchMap{};
    if (watch == nullptr || (watch->kindsUsed & watchExec) == 0) return;
    for (int32_t address = 0; address < 0x10000; ++address) {
        if ((watch->kinds[address] & watchExec) == 0) continue;
        map.bits[address >> 6] |= uint64_t{1} << (address & 63);
        map.words[address >> 10] |= static_cast<uint16_t>(1u << ((address >> 6) & 15));
        map.blocks |= uint64_t{1} << (address >> 10);
    }
}

// The run of clear bits around bit `at` (clear) of a mask of `size` bits:
// from one past the nearest set bit below it (or 0) to the nearest set bit
// above it (or size).
struct ClearRun {
    int32_t first, end;
};
ClearRun clearRunAround(uint64_t mask, int32_t at, int32_t size) {
    const uint64_t below = mask & ((uint64_t{1} << at) - 1);
    const uint64_t above = at + 1 < 64 ? mask >> (at + 1) : 0;
    return {below != 0 ? 64 - __builtin_clzll(below) : 0, above != 0 ? at + 1 + __builtin_ctzll(above) : size};
}

}  // namespace

// In constant time, at three sizes: the run of 1 KB blocks without a
// watched address around pc's block, or within its block the run of
// 64-byte words without one, or within its word the run of addresses
// between watched ones. Not always the longest run; a fetch past it opens
// the window again.
ClippedWindow clipWindowToExecWatch(int32_t pc, int32_t start, int32_t end) {
    const ExecWatchMap& map = execWatchMap;
    if (pc < start || pc >= end) return {start, 0};
    const int32_t block = pc >> 10;
    const int32_t word = (pc >> 6) & 15;
    int32_t first = 0;
    int32_t last = 0;
    if (((map.blocks >> block) & 1) == 0) {
        const ClearRun run = clearRunAround(map.blocks, block, 64);
        first = run.first << 10;
        last = run.end << 10;
    } else if (((map.words[block] >> word) & 1) == 0) {
        const ClearRun run = clearRunAround(map.words[block], word, 16);
        first = (block << 10) + (run.first << 6);
        last = (block << 10) + (run.end << 6);
    } else {
        const uint64_t bits = map.bits[pc >> 6];
        if (((bits >> (pc & 63)) & 1) != 0) return {pc, 0};
        const ClearRun run = clearRunAround(bits, pc & 63, 64);
        first = (pc & ~63) + run.first;
        last = (pc & ~63) + run.end;
    }
    first = std::max(first, start);
    last = std::min(last, end);
    return {first, static_cast<uint32_t>(last - first)};
}

// The run loop is chosen here, once, not at each runCpu call. The run
// loops read their watch from watchInUse, which stays valid after a watch
// is taken away within a call.
void setCpuWatch(const CpuWatch* watch) {
    cpuWatch = watch;
    if (watch != nullptr) watchInUse = watch;
    makeExecWatchMap(watch);
    codeWindow.end = 0;  // opened for the old watch's clipping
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
    Bus::pushWord(s, programCounter(s));
    Bus::push(s, statusRegister(s));
    s.P |= flagInterrupt;
    setProgramCounter(s, Bus::readWord(s, 0xFFFA));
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
        accessPosition = codePosition(cpuRegisters.PC);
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
