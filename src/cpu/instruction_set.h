// The instruction set as the CPU decodes it: instruction ids with their
// mnemonics, addressing modes, and the rules the CPU, the wait-loop watch
// and the disassembler share (which ids run no routine, how many operand
// bytes an instruction takes, where a branch goes).
#pragma once

#include <cstdint>

// Instruction ids in the order of first appearance in the opcode map, each
// with its mnemonic. The accumulator forms of the shifts, INC and DEC are
// ids of their own and share the mnemonic of the memory form.
// clang-format off
#define OMBRIX_INSTRUCTIONS(INSTRUCTION) \
    INSTRUCTION(BRK, "BRK") INSTRUCTION(ORA, "ORA") INSTRUCTION(NOP, "NOP") INSTRUCTION(TSB, "TSB")          /*  0- 3 */ \
    INSTRUCTION(ASL, "ASL") INSTRUCTION(PHP, "PHP") INSTRUCTION(ASL_A, "ASL") INSTRUCTION(BPL, "BPL")        /*  4- 7 */ \
    INSTRUCTION(TRB, "TRB") INSTRUCTION(CLC, "CLC") INSTRUCTION(INC_A, "INC") INSTRUCTION(JSR, "JSR")        /*  8-11 */ \
    INSTRUCTION(AND, "AND") INSTRUCTION(BIT, "BIT") INSTRUCTION(ROL, "ROL") INSTRUCTION(PLP, "PLP")          /* 12-15 */ \
    INSTRUCTION(ROL_A, "ROL") INSTRUCTION(BMI, "BMI") INSTRUCTION(SEC, "SEC") INSTRUCTION(DEC_A, "DEC")      /* 16-19 */ \
    INSTRUCTION(RTI, "RTI") INSTRUCTION(EOR, "EOR") INSTRUCTION(LSR, "LSR") INSTRUCTION(PHA, "PHA")          /* 20-23 */ \
    INSTRUCTION(LSR_A, "LSR") INSTRUCTION(JMP, "JMP") INSTRUCTION(BVC, "BVC") INSTRUCTION(CLI, "CLI")        /* 24-27 */ \
    INSTRUCTION(PHY, "PHY") INSTRUCTION(RTS, "RTS") INSTRUCTION(ADC, "ADC") INSTRUCTION(STZ, "STZ")          /* 28-31 */ \
    INSTRUCTION(ROR, "ROR") INSTRUCTION(PLA, "PLA") INSTRUCTION(ROR_A, "ROR") INSTRUCTION(BVS, "BVS")        /* 32-35 */ \
    INSTRUCTION(SEI, "SEI") INSTRUCTION(PLY, "PLY") INSTRUCTION(BRA, "BRA") INSTRUCTION(STA, "STA")          /* 36-39 */ \
    INSTRUCTION(STY, "STY") INSTRUCTION(STX, "STX") INSTRUCTION(DEY, "DEY") INSTRUCTION(TXA, "TXA")          /* 40-43 */ \
    INSTRUCTION(BCC, "BCC") INSTRUCTION(TYA, "TYA") INSTRUCTION(TXS, "TXS") INSTRUCTION(LDY, "LDY")          /* 44-47 */ \
    INSTRUCTION(LDA, "LDA") INSTRUCTION(LDX, "LDX") INSTRUCTION(TAY, "TAY") INSTRUCTION(TAX, "TAX")          /* 48-51 */ \
    INSTRUCTION(BCS, "BCS") INSTRUCTION(CLV, "CLV") INSTRUCTION(TSX, "TSX") INSTRUCTION(CPY, "CPY")          /* 52-55 */ \
    INSTRUCTION(CMP, "CMP") INSTRUCTION(DEC, "DEC") INSTRUCTION(INY, "INY") INSTRUCTION(DEX, "DEX")          /* 56-59 */ \
    INSTRUCTION(BNE, "BNE") INSTRUCTION(CLD, "CLD") INSTRUCTION(PHX, "PHX") INSTRUCTION(CPX, "CPX")          /* 60-63 */ \
    INSTRUCTION(SBC, "SBC") INSTRUCTION(INC, "INC") INSTRUCTION(INX, "INX") INSTRUCTION(BEQ, "BEQ")          /* 64-67 */ \
    INSTRUCTION(SED, "SED") INSTRUCTION(PLX, "PLX")                                                          /* 68-69 */
// clang-format on

#define OMBRIX_INSTRUCTION_ID(id, name) id,
enum class InstructionId : int32_t { OMBRIX_INSTRUCTIONS(OMBRIX_INSTRUCTION_ID) };
#undef OMBRIX_INSTRUCTION_ID

#define OMBRIX_INSTRUCTION_NAME(id, name) name,
inline constexpr const char* instructionMnemonics[] = {OMBRIX_INSTRUCTIONS(OMBRIX_INSTRUCTION_NAME)};
#undef OMBRIX_INSTRUCTION_NAME

constexpr int32_t instructionIdCount = sizeof instructionMnemonics / sizeof instructionMnemonics[0];

// The mnemonic of an id; "???" for a number that is no id.
constexpr const char* mnemonicOf(InstructionId id) {
    const auto number = static_cast<int32_t>(id);
    return number >= 0 && number < instructionIdCount ? instructionMnemonics[number] : "???";
}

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

// The conditional branches and BRA: a signed offset from the byte after.
constexpr bool isBranch(InstructionId id) {
    using enum InstructionId;
    switch (id) {
    case BPL:
    case BMI:
    case BVC:
    case BVS:
    case BCC:
    case BCS:
    case BNE:
    case BEQ:
    case BRA: return true;
    default: return false;
    }
}

// Where a branch at pc with offset byte `offset` (0-255) goes: the address
// after the offset byte plus the offset as a signed byte.
constexpr int32_t branchTarget(int32_t pc, int32_t offset) {
    return pc + 2 + (offset < 0x80 ? offset : offset - 256);
}

// NOP (and every undefined opcode), TSB, TRB and STZ run no routine: they
// cost their base cycles, read no operand, and PC stays one past the
// opcode whatever their mode.
constexpr bool runsNoRoutine(InstructionId id) {
    using enum InstructionId;
    return id == NOP || id == TSB || id == TRB || id == STZ;
}

// The bytes after the opcode that a mode's operand takes.
// The instructions that can close a wait loop: a branch back, or an
// absolute JMP back. BRK, JSR, RTS, RTI and the indirect JMPs never can.
constexpr bool canCloseWaitLoop(InstructionId id, AddressingMode mode) {
    return (isBranch(id) && mode == AddressingMode::Relative) ||
           (id == InstructionId::JMP && mode == AddressingMode::Absolute);
}

constexpr int32_t operandLength(AddressingMode mode) {
    switch (mode) {
    case AddressingMode::Implied: return 0;
    case AddressingMode::Absolute:
    case AddressingMode::AbsoluteX:
    case AddressingMode::AbsoluteY:
    case AddressingMode::AbsIndirect:
    case AddressingMode::AbsIndirectX: return 2;
    default: return 1;
    }
}

// The operand bytes an instruction takes as this CPU decodes it: none for
// those that run no routine, its mode's otherwise.
constexpr int32_t operandBytes(InstructionId id, AddressingMode mode) {
    return runsNoRoutine(id) ? 0 : operandLength(mode);
}
