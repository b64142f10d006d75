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

// The cycle budgets of the runCpu calls that ended with a watch set (see
// below): with the cycle balance, the cycles run while one was (for
// tools; a run without a watch does not count them).
extern uint64_t cpuCyclesRun;

// An access watch for tools (breakpoints, memory callbacks). kinds holds,
// per CPU address, the kinds watched there; each watched access calls the
// matching function with cpuRegisters as they stand at that moment:
// - exec(pc): before the instruction's fetch (after cpuTraceHook);
// - read(address, value): after a read through the bus, by an instruction
//   or an NMI (pointers, operands, stack pulls, vectors); an instruction's
//   own bytes are seen by exec instead;
// - write(address, value): before a write through the bus (stack pushes,
//   sprite DMA's port and the mapper's writes among them).
// Addresses are those the CPU puts on the bus, reduced to 0x0000-0xFFFF
// (a write above 0xFFFF, which the bus ignores, is not seen). kindsUsed is
// the union of all kinds: setCpuWatch picks the run loop that checks those
// kinds only, so that a run without a watch checks nothing.
// The functions may read the machine but change nothing of it. A build
// configured with OMBRIX_ACCESS_WATCH off (the browser's, for now) has no
// watched run loops: a watch set there is never consulted.
enum CpuWatchKind : uint8_t {
    watchExec = 1,
    watchRead = 2,
    watchWrite = 4,
    // In kindsUsed only: some read or write watch lies in the stack page
    // 0x0100-0x01FF (the loops for watches elsewhere check no push or pull).
    watchStack = 8,
};
struct CpuWatch {
    uint8_t kinds[0x10000];
    uint8_t kindsUsed;
    void (*exec)(int32_t pc);
    void (*read)(int32_t address, int32_t value);
    void (*write)(int32_t address, int32_t value);
};
// Within a read or write function of the watch: the address of the
// instruction that makes the access (for an NMI's, the PC it interrupts).
extern int32_t cpuAccessInstruction;
// The watch in use, or null; set it through setCpuWatch. It must stay
// valid until the end of the run. A change of its tables takes effect at
// once; call setCpuWatch again after a change of kindsUsed, which takes
// effect at the next runCpu call.
extern const CpuWatch* cpuWatch;
void setCpuWatch(const CpuWatch* watch);
