// The 65C02-style CPU core: registers, run loop, reset, NMI, the opcode
// table, addressing modes and instruction routines.
#pragma once

#include <cstdint>

struct CpuRegisters {
    int32_t A, X, Y;
    int32_t P;                 // N V 1 B D I Z C; bit 5 is always 1
    int32_t S;                 // next free stack byte at 0x0100 + S
    int32_t PC;                // never reduced modulo 0x10000
    int32_t effectiveAddress;  // operand address; signed offset for branches
    int32_t opcode;
    int32_t cycleBalance;  // cycles run but not yet consumed by a budget
};
extern CpuRegisters cpuRegisters;

enum StatusFlag : int32_t {
    flagCarry = 0x01,
    flagZero = 0x02,
    flagInterrupt = 0x04,
    flagDecimal = 0x08,
    flagBreak = 0x10,
    flagUnused = 0x20,
    flagOverflow = 0x40,
    flagNegative = 0x80,
};

// The opcode table is the compile-time listing opcodeRows (opcode_rows.h):
// an instruction id, an addressing mode and base cycles per opcode, which
// the run loop, the wait-loop watch and the disassembler read. Start-up
// calls buildOpcodeTable, which has nothing to fill and ends, as always,
// with cpuReset.
void buildOpcodeTable();

void runCpu(uint32_t budget);

class StateIo;
// The registers in a state file (state/state_io.h).
void cpuTransfer(StateIo& io);
void cpuReset();
void cpuNmi();

// Trace hooks for tools; null when off. cpuTraceHook runs just before each
// opcode fetch, cpuNmiHook when cpuNmi starts, before its pushes.
extern void (*cpuTraceHook)();
extern void (*cpuNmiHook)();
