// Names of the instruction ids and addressing modes, and the stack and word
// helpers shared by the CPU's own source files. Outside src/cpu only the
// runner's disassembler uses it, for the names of ids and modes.
#pragma once

#include <array>
#include <cstdint>

#include "cart/cpu_bus.h"
#include "cpu/cpu.h"

// Instruction ids in the order of first appearance in the opcode map.
// The accumulator forms of the shifts, INC and DEC are ids of their own.
// clang-format off
enum class InstructionId : int32_t {
    BRK = 0, ORA, NOP, TSB, ASL, PHP, ASL_A, BPL, TRB, CLC,       //  0- 9
    INC_A, JSR, AND, BIT, ROL, PLP, ROL_A, BMI, SEC, DEC_A,       // 10-19
    RTI, EOR, LSR, PHA, LSR_A, JMP, BVC, CLI, PHY, RTS,           // 20-29
    ADC, STZ, ROR, PLA, ROR_A, BVS, SEI, PLY, BRA, STA,           // 30-39
    STY, STX, DEY, TXA, BCC, TYA, TXS, LDY, LDA, LDX,             // 40-49
    TAY, TAX, BCS, CLV, TSX, CPY, CMP, DEC, INY, DEX,             // 50-59
    BNE, CLD, PHX, CPX, SBC, INC, INX, BEQ, SED, PLX,             // 60-69
};
// clang-format on

// Addressing modes, numbered in the same first-appearance order.
enum class AddressingMode : int32_t {
    Implied = 0,   // none: implied or accumulator
    ZpIndirectX,   // (zp,X)
    ZeroPage,      // zp
    Immediate,     // #imm
    Absolute,      // abs
    Relative,      // rel
    ZpIndirectY,   // (zp),Y
    ZpIndirect,    // (zp)
    ZeroPageX,     // zp,X
    AbsoluteY,     // abs,Y
    AbsoluteX,     // abs,X
    AbsIndirect,   // (abs), JMP only
    AbsIndirectX,  // (abs,X), JMP only
    ZeroPageY,     // zp,Y
};

// The stack lives in page 1; S wraps within it without any check. S only
// ever holds 0-255 (every change masks it or copies X), so the mask below
// changes no address; it shows the compiler that a push is a work RAM store.
inline void pushByte(int32_t value) {
    cpuWrite(0x0100 + (cpuRegisters.S & 0xFF), value & 0xFF);
    cpuRegisters.S = (cpuRegisters.S - 1) & 0xFF;
}

inline int32_t pullByte() {
    cpuRegisters.S = (cpuRegisters.S + 1) & 0xFF;
    return cpuRead(0x0100 + cpuRegisters.S);
}

// Little-endian word, low byte read first. The address is not wrapped.
inline int32_t readWord(int32_t address) {
    int32_t low = cpuRead(address);
    int32_t high = cpuRead(address + 1);
    return low + 256 * high;
}

// High byte, then low byte: the order of JSR, BRK and NMI.
inline void pushWord(int32_t value) {
    pushByte((value >> 8) & 0xFF);
    pushByte(value & 0xFF);
}

// The BRK/RTI frame, run by the routines of BRK and RTI.
void executeBrk();
void executeRti();

// The run loop's dispatch: one handler per opcode, each running that
// opcode's routine with its addressing mode, generated at compile time from
// the opcode listing (opcode_rows.h), the rows buildOpcodeTable copies into
// the OpcodeTable (instructions.cpp).
using OpcodeHandler = void (*)();
extern std::array<OpcodeHandler, 256> opcodeHandlers;

// Wait loops (wait_loop.cpp): the run loop starts the watch at each call and
// reports every instruction at `from` that sent PC back to or below itself;
// a settled wait loop then has its remaining passes counted at once.
void startWaitLoopWatch();
void noteBackwardJump(int32_t from, uint32_t executed, uint32_t budget);
