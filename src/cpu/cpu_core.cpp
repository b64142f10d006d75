// Register set, run loop, reset, NMI and the BRK/RTI interrupt frame.
#include "cpu/cpu.h"

#include "cart/cpu_bus.h"
#include "cpu/cpu_internal.h"

CpuRegisters cpuRegisters;

void (*cpuTraceHook)() = nullptr;
void (*cpuNmiHook)() = nullptr;

namespace {

// Far from both ends of the int32 range: one instruction moves PC by at
// most a few hundred.
constexpr int32_t pcFoldLimit = 0x7FFF0000;

}  // namespace

// Runs whole instructions until the balance reaches the budget; the
// overshoot stays in the balance and shortens the next call. The balance is
// kept in unsigned arithmetic so that the compare is unsigned as well.
void runCpu(uint32_t budget) {
    CpuRegisters& r = cpuRegisters;
    uint32_t executed = 0;  // instructions in this call, for the wait loops
    startWaitLoopWatch();
    while (static_cast<uint32_t>(r.cycleBalance) < budget) {
        if (cpuTraceHook) [[unlikely]] {
            cpuTraceHook();
        }
        // PC is not reduced to 16 bits, but a program that runs on and on
        // must not take it past the 32-bit range: near either end it moves
        // by a multiple of 0x10000, which changes no address the bus decodes.
        if (r.PC > pcFoldLimit || r.PC < -pcFoldLimit) [[unlikely]] {
            r.PC = (r.PC & 0xFFFF) + (r.PC > 0 ? 0x10000 : -0x10000);
        }
        const int32_t at = r.PC;
        r.opcode = cpuRead(at);
        r.PC = at + 1;
        // Base cycles first; page crossings and the like add while running.
        r.cycleBalance = static_cast<int32_t>(static_cast<uint32_t>(r.cycleBalance) +
                                              static_cast<uint32_t>(opcodeTable.baseCycles[r.opcode]));
        // The routine of the opcode's instruction id, with its mode.
        opcodeHandlers[r.opcode]();
        ++executed;
        // A jump back may close a wait loop (wait_loop.cpp).
        if (r.PC <= at) [[unlikely]] {
            noteBackwardJump(at, executed, budget);
        }
    }
    r.cycleBalance = static_cast<int32_t>(static_cast<uint32_t>(r.cycleBalance) - budget);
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
void cpuNmi() {
    if (cpuNmiHook) cpuNmiHook();
    CpuRegisters& r = cpuRegisters;
    pushWord(r.PC);
    pushByte(r.P);
    r.P |= flagInterrupt;
    r.PC = readWord(0xFFFA);
    r.cycleBalance += 7;
}

// The pushed P carries B only if P already held it; B and I are set in the
// register afterwards, so B stays set until PLP or RTI clears it.
void executeBrk() {
    CpuRegisters& r = cpuRegisters;
    r.PC += 1;  // the byte after BRK is skipped on return
    pushWord(r.PC);
    pushByte(r.P);
    r.P |= flagInterrupt | flagBreak;
    r.PC = readWord(0xFFFE);
}

// No +1 on the pulled address, unlike RTS.
void executeRti() {
    CpuRegisters& r = cpuRegisters;
    r.P = pullByte() | flagUnused;
    int32_t low = pullByte();
    int32_t high = pullByte();
    r.PC = low + 256 * high;
}
