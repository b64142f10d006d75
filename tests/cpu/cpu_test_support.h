// Helpers for the CPU tests: a clean machine, byte placement on the real
// bus, flag sets written as letters, and single-instruction cases.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "cart/cartridge.h"
#include "cart/cpu_bus.h"
#include "cpu/cpu.h"
#include "frontend/machine_state.h"

// The Z and N rule on the public registers, as a reference: Z when the
// value is 0, N from its bit 7; no other flag changes.
inline void setZeroNegative(int32_t value) {
    int32_t p = cpuRegisters.P & ~(flagZero | flagNegative);
    if (value == 0) p |= flagZero;
    if (value & 0x80) p |= flagNegative;
    cpuRegisters.P = p;
}

// Bit 5 is always set; letters add N V B D I Z C.
constexpr int32_t flags(const char* letters) {
    int32_t p = 0x20;
    for (const char* c = letters; *c; ++c) {
        switch (*c) {
        case 'N': p |= 0x80; break;
        case 'V': p |= 0x40; break;
        case 'B': p |= 0x10; break;
        case 'D': p |= 0x08; break;
        case 'I': p |= 0x04; break;
        case 'Z': p |= 0x02; break;
        case 'C': p |= 0x01; break;
        default: break;
        }
    }
    return p;
}

// Zeroed machine with the opcode table filled; PRG unit 0 appears in all
// four slots, so ROM byte a lives at PrgRom[0][a & 0x1FFF].
inline void freshMachine() {
    clearMachineState();
    buildOpcodeTable();
}

// Places bytes as the CPU will see them: work RAM (folded to 2 KB), plain
// memory 0x4000-0x7FFF, or PRG unit 0 for 0x8000-0xFFFF.
inline void poke(int32_t address, std::initializer_list<int32_t> bytes) {
    for (int32_t byte : bytes) {
        if (address >= 0x8000) {
            PrgRom[0][address & 0x1FFF] = byte;
        } else if (address < 0x2000) {
            CpuMemory[address & 0x7FF] = byte;
        } else {
            CpuMemory[address] = byte;
        }
        ++address;
    }
}

inline void poke(int32_t address, const std::vector<int32_t>& bytes) {
    for (int32_t byte : bytes) {
        poke(address++, {byte});
    }
}

// The byte at an address as stored, without the side effects of a read.
inline int32_t ram(int32_t address) {
    return cpuPeek(address);
}

inline void setVector(int32_t vectorAddress, int32_t target) {
    poke(vectorAddress, {target & 0xFF, target >> 8});
}

// Runs exactly one instruction through runCpu and returns its cycles.
inline int32_t stepInstruction() {
    cpuRegisters.cycleBalance = 0;
    runCpu(1);
    return cpuRegisters.cycleBalance + 1;
}

struct Registers {
    int32_t A = 0;
    int32_t X = 0;
    int32_t Y = 0;
    int32_t P = 0x20;
    int32_t S = 0xFF;
};

inline void setRegisters(const Registers& regs) {
    cpuRegisters.A = regs.A;
    cpuRegisters.X = regs.X;
    cpuRegisters.Y = regs.Y;
    cpuRegisters.P = regs.P;
    cpuRegisters.S = regs.S;
}

using MemoryBytes = std::vector<std::pair<int32_t, int32_t>>;

// One instruction placed at 0x0200 and run once. Registers left out of
// `after` are expected at their defaults (0, P = 0x20, S = 0xFF).
struct InstructionCase {
    const char* name = "";
    std::vector<int32_t> code = {};
    Registers before = {};
    MemoryBytes memoryBefore = {};
    Registers after = {};
    int32_t pc = 0;
    int32_t cycles = 0;
    MemoryBytes memoryAfter = {};
};

constexpr int32_t caseOrigin = 0x0200;

inline void runInstructionCase(const InstructionCase& c) {
    SCOPED_TRACE(c.name);
    freshMachine();
    for (const auto& [address, value] : c.memoryBefore) poke(address, {value});
    poke(caseOrigin, c.code);
    setRegisters(c.before);
    cpuRegisters.PC = caseOrigin;

    const int32_t cycles = stepInstruction();

    EXPECT_EQ(cpuRegisters.A, c.after.A) << "A";
    EXPECT_EQ(cpuRegisters.X, c.after.X) << "X";
    EXPECT_EQ(cpuRegisters.Y, c.after.Y) << "Y";
    EXPECT_EQ(cpuRegisters.P, c.after.P) << "P";
    EXPECT_EQ(cpuRegisters.S, c.after.S) << "S";
    EXPECT_EQ(cpuRegisters.PC, c.pc) << "PC";
    EXPECT_EQ(cycles, c.cycles) << "cycles";
    for (const auto& [address, value] : c.memoryAfter) {
        EXPECT_EQ(ram(address), value) << "memory at " << std::hex << address;
    }
}

inline void runInstructionCases(const std::vector<InstructionCase>& cases) {
    for (const InstructionCase& c : cases) runInstructionCase(c);
}

// Runs runCpu in line-sized budgets until PC rests on `haltAddress` (a
// JMP to itself); false if it never gets there.
inline bool runUntilHalt(int32_t haltAddress, int32_t maxCalls = 10000) {
    for (int32_t call = 0; call < maxCalls; ++call) {
        if (cpuRegisters.PC == haltAddress) return true;
        runCpu(113);
    }
    return cpuRegisters.PC == haltAddress;
}
