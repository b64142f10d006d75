// PC is never reduced to 16 bits, yet a program that keeps running forward
// (or branching backward) must not overflow it.
#include <gtest/gtest.h>

#include "cart/cartridge.h"
#include "cart/cpu_bus.h"
#include "cpu/cpu.h"
#include "frontend/machine_state.h"

namespace {

void nopEverywhere() {
    clearMachineState();
    prgRomBankCount = 2;
    for (int32_t unit = 0; unit < 4; ++unit)
        for (int32_t i = 0; i < prgUnitSize; ++i) PrgRom[unit][i] = 0xEA;
    for (int32_t slot = 0; slot < 4; ++slot) PrgSlots[slot] = slot;
    prgSlotsChanged();
    for (int32_t i = 0; i < 0x800; ++i) CpuMemory[i] = 0xEA;  // past 0xFFFF the bus reads RAM
    buildOpcodeTable();
}

TEST(ProgramCounter, RunsPastSixteenBitsUnreduced) {
    nopEverywhere();
    cpuRegisters.PC = 0xFFFE;
    runCpu(8);  // four NOPs
    EXPECT_EQ(cpuRegisters.PC, 0x10002);
}

TEST(ProgramCounter, StaysInRangeNearTheIntegerLimits) {
    struct Case {
        int32_t start;
        int32_t afterLow16;
    };
    const Case cases[] = {{0x7FFFFFF0, 0xFFF0}, {0x7FFF0001, 0x0001}, {-0x7FFFFFF0, 0x0010}};
    for (const Case& c : cases) {
        nopEverywhere();
        cpuRegisters.PC = c.start;
        runCpu(2 * 0x40);  // 64 NOPs
        EXPECT_EQ(cpuRegisters.PC & 0xFFFF, (c.afterLow16 + 0x40) & 0xFFFF) << c.start;
        EXPECT_LE(cpuRegisters.PC, 0x7FFF0000 + 0x40);
        EXPECT_GE(cpuRegisters.PC, -0x7FFF0000 - 0x40);
    }
}

}  // namespace
