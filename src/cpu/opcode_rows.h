// The opcode map: one row per opcode 0x00-0xFF, giving the instruction id,
// the addressing mode and the base cycle count charged at the fetch.
//
// The map is that of the 65C02 without its bit-manipulation additions.
// Every undefined opcode is an explicit NOP row: one byte, two cycles, also
// where other 6502-family chips give it operand bytes. Base counts that
// differ from the published ones are deliberate: immediate forms other than
// BIT #imm cost 3, the zero-page stores 2, the (zp) forms 3, TSB/TRB zp 3
// and abs 4, BRA 2 (plus 1 for its always-taken branch) and JMP (abs) 5.
//
// Compile-time data: the run loop's handlers are generated from the rows
// (instructions.cpp), and the wait-loop watch and the disassembler read
// them.
#pragma once

#include <cstdint>

#include "cpu/instruction_set.h"

struct OpcodeRow {
    int32_t opcode;
    InstructionId id;
    AddressingMode mode;
    int32_t baseCycles;
};

namespace opcode_listing {

using enum InstructionId;
using enum AddressingMode;

inline constexpr OpcodeRow opcodeRows[256] = {
    // op   id     mode          cycles
    {0x00, BRK, Implied, 7},      // BRK
    {0x01, ORA, ZpIndirectX, 6},  // ORA (zp,X)
    {0x02, NOP, Implied, 2},      // undefined
    {0x03, NOP, Implied, 2},      // undefined
    {0x04, TSB, ZeroPage, 3},     // TSB zp
    {0x05, ORA, ZeroPage, 3},     // ORA zp
    {0x06, ASL, ZeroPage, 5},     // ASL zp
    {0x07, NOP, Implied, 2},      // undefined
    {0x08, PHP, Implied, 3},      // PHP
    {0x09, ORA, Immediate, 3},    // ORA #imm
    {0x0A, ASL_A, Implied, 2},    // ASL A
    {0x0B, NOP, Implied, 2},      // undefined
    {0x0C, TSB, Absolute, 4},     // TSB abs
    {0x0D, ORA, Absolute, 4},     // ORA abs
    {0x0E, ASL, Absolute, 6},     // ASL abs
    {0x0F, NOP, Implied, 2},      // undefined

    {0x10, BPL, Relative, 2},     // BPL rel
    {0x11, ORA, ZpIndirectY, 5},  // ORA (zp),Y
    {0x12, ORA, ZpIndirect, 3},   // ORA (zp)
    {0x13, NOP, Implied, 2},      // undefined
    {0x14, TRB, ZeroPage, 3},     // TRB zp
    {0x15, ORA, ZeroPageX, 4},    // ORA zp,X
    {0x16, ASL, ZeroPageX, 6},    // ASL zp,X
    {0x17, NOP, Implied, 2},      // undefined
    {0x18, CLC, Implied, 2},      // CLC
    {0x19, ORA, AbsoluteY, 4},    // ORA abs,Y
    {0x1A, INC_A, Implied, 2},    // INC A
    {0x1B, NOP, Implied, 2},      // undefined
    {0x1C, TRB, Absolute, 4},     // TRB abs
    {0x1D, ORA, AbsoluteX, 4},    // ORA abs,X
    {0x1E, ASL, AbsoluteX, 7},    // ASL abs,X
    {0x1F, NOP, Implied, 2},      // undefined

    {0x20, JSR, Absolute, 6},     // JSR abs
    {0x21, AND, ZpIndirectX, 6},  // AND (zp,X)
    {0x22, NOP, Implied, 2},      // undefined
    {0x23, NOP, Implied, 2},      // undefined
    {0x24, BIT, ZeroPage, 3},     // BIT zp
    {0x25, AND, ZeroPage, 3},     // AND zp
    {0x26, ROL, ZeroPage, 5},     // ROL zp
    {0x27, NOP, Implied, 2},      // undefined
    {0x28, PLP, Implied, 4},      // PLP
    {0x29, AND, Immediate, 3},    // AND #imm
    {0x2A, ROL_A, Implied, 2},    // ROL A
    {0x2B, NOP, Implied, 2},      // undefined
    {0x2C, BIT, Absolute, 4},     // BIT abs
    {0x2D, AND, Absolute, 4},     // AND abs
    {0x2E, ROL, Absolute, 6},     // ROL abs
    {0x2F, NOP, Implied, 2},      // undefined

    {0x30, BMI, Relative, 2},     // BMI rel
    {0x31, AND, ZpIndirectY, 5},  // AND (zp),Y
    {0x32, AND, ZpIndirect, 3},   // AND (zp)
    {0x33, NOP, Implied, 2},      // undefined
    {0x34, BIT, ZeroPageX, 4},    // BIT zp,X
    {0x35, AND, ZeroPageX, 4},    // AND zp,X
    {0x36, ROL, ZeroPageX, 6},    // ROL zp,X
    {0x37, NOP, Implied, 2},      // undefined
    {0x38, SEC, Implied, 2},      // SEC
    {0x39, AND, AbsoluteY, 4},    // AND abs,Y
    {0x3A, DEC_A, Implied, 2},    // DEC A
    {0x3B, NOP, Implied, 2},      // undefined
    {0x3C, BIT, AbsoluteX, 4},    // BIT abs,X
    {0x3D, AND, AbsoluteX, 4},    // AND abs,X
    {0x3E, ROL, AbsoluteX, 7},    // ROL abs,X
    {0x3F, NOP, Implied, 2},      // undefined

    {0x40, RTI, Implied, 6},      // RTI
    {0x41, EOR, ZpIndirectX, 6},  // EOR (zp,X)
    {0x42, NOP, Implied, 2},      // undefined
    {0x43, NOP, Implied, 2},      // undefined
    {0x44, NOP, Implied, 2},      // undefined
    {0x45, EOR, ZeroPage, 3},     // EOR zp
    {0x46, LSR, ZeroPage, 5},     // LSR zp
    {0x47, NOP, Implied, 2},      // undefined
    {0x48, PHA, Implied, 3},      // PHA
    {0x49, EOR, Immediate, 3},    // EOR #imm
    {0x4A, LSR_A, Implied, 2},    // LSR A
    {0x4B, NOP, Implied, 2},      // undefined
    {0x4C, JMP, Absolute, 3},     // JMP abs
    {0x4D, EOR, Absolute, 4},     // EOR abs
    {0x4E, LSR, Absolute, 6},     // LSR abs
    {0x4F, NOP, Implied, 2},      // undefined

    {0x50, BVC, Relative, 2},     // BVC rel
    {0x51, EOR, ZpIndirectY, 5},  // EOR (zp),Y
    {0x52, EOR, ZpIndirect, 3},   // EOR (zp)
    {0x53, NOP, Implied, 2},      // undefined
    {0x54, NOP, Implied, 2},      // undefined
    {0x55, EOR, ZeroPageX, 4},    // EOR zp,X
    {0x56, LSR, ZeroPageX, 6},    // LSR zp,X
    {0x57, NOP, Implied, 2},      // undefined
    {0x58, CLI, Implied, 2},      // CLI
    {0x59, EOR, AbsoluteY, 4},    // EOR abs,Y
    {0x5A, PHY, Implied, 3},      // PHY
    {0x5B, NOP, Implied, 2},      // undefined
    {0x5C, NOP, Implied, 2},      // undefined
    {0x5D, EOR, AbsoluteX, 4},    // EOR abs,X
    {0x5E, LSR, AbsoluteX, 7},    // LSR abs,X
    {0x5F, NOP, Implied, 2},      // undefined

    {0x60, RTS, Implied, 6},      // RTS
    {0x61, ADC, ZpIndirectX, 6},  // ADC (zp,X)
    {0x62, NOP, Implied, 2},      // undefined
    {0x63, NOP, Implied, 2},      // undefined
    {0x64, STZ, ZeroPage, 3},     // STZ zp
    {0x65, ADC, ZeroPage, 3},     // ADC zp
    {0x66, ROR, ZeroPage, 5},     // ROR zp
    {0x67, NOP, Implied, 2},      // undefined
    {0x68, PLA, Implied, 4},      // PLA
    {0x69, ADC, Immediate, 3},    // ADC #imm
    {0x6A, ROR_A, Implied, 2},    // ROR A
    {0x6B, NOP, Implied, 2},      // undefined
    {0x6C, JMP, AbsIndirect, 5},  // JMP (abs)
    {0x6D, ADC, Absolute, 4},     // ADC abs
    {0x6E, ROR, Absolute, 6},     // ROR abs
    {0x6F, NOP, Implied, 2},      // undefined

    {0x70, BVS, Relative, 2},      // BVS rel
    {0x71, ADC, ZpIndirectY, 5},   // ADC (zp),Y
    {0x72, ADC, ZpIndirect, 3},    // ADC (zp)
    {0x73, NOP, Implied, 2},       // undefined
    {0x74, STZ, ZeroPageX, 4},     // STZ zp,X
    {0x75, ADC, ZeroPageX, 4},     // ADC zp,X
    {0x76, ROR, ZeroPageX, 6},     // ROR zp,X
    {0x77, NOP, Implied, 2},       // undefined
    {0x78, SEI, Implied, 2},       // SEI
    {0x79, ADC, AbsoluteY, 4},     // ADC abs,Y
    {0x7A, PLY, Implied, 4},       // PLY
    {0x7B, NOP, Implied, 2},       // undefined
    {0x7C, JMP, AbsIndirectX, 6},  // JMP (abs,X)
    {0x7D, ADC, AbsoluteX, 4},     // ADC abs,X
    {0x7E, ROR, AbsoluteX, 7},     // ROR abs,X
    {0x7F, NOP, Implied, 2},       // undefined

    {0x80, BRA, Relative, 2},     // BRA rel
    {0x81, STA, ZpIndirectX, 6},  // STA (zp,X)
    {0x82, NOP, Implied, 2},      // undefined
    {0x83, NOP, Implied, 2},      // undefined
    {0x84, STY, ZeroPage, 2},     // STY zp
    {0x85, STA, ZeroPage, 2},     // STA zp
    {0x86, STX, ZeroPage, 2},     // STX zp
    {0x87, NOP, Implied, 2},      // undefined
    {0x88, DEY, Implied, 2},      // DEY
    {0x89, BIT, Immediate, 2},    // BIT #imm
    {0x8A, TXA, Implied, 2},      // TXA
    {0x8B, NOP, Implied, 2},      // undefined
    {0x8C, STY, Absolute, 4},     // STY abs
    {0x8D, STA, Absolute, 4},     // STA abs
    {0x8E, STX, Absolute, 4},     // STX abs
    {0x8F, NOP, Implied, 2},      // undefined

    {0x90, BCC, Relative, 2},     // BCC rel
    {0x91, STA, ZpIndirectY, 6},  // STA (zp),Y
    {0x92, STA, ZpIndirect, 3},   // STA (zp)
    {0x93, NOP, Implied, 2},      // undefined
    {0x94, STY, ZeroPageX, 4},    // STY zp,X
    {0x95, STA, ZeroPageX, 4},    // STA zp,X
    {0x96, STX, ZeroPageY, 4},    // STX zp,Y
    {0x97, NOP, Implied, 2},      // undefined
    {0x98, TYA, Implied, 2},      // TYA
    {0x99, STA, AbsoluteY, 5},    // STA abs,Y
    {0x9A, TXS, Implied, 2},      // TXS
    {0x9B, NOP, Implied, 2},      // undefined
    {0x9C, STZ, Absolute, 4},     // STZ abs
    {0x9D, STA, AbsoluteX, 5},    // STA abs,X
    {0x9E, STZ, AbsoluteX, 5},    // STZ abs,X
    {0x9F, NOP, Implied, 2},      // undefined

    {0xA0, LDY, Immediate, 3},    // LDY #imm
    {0xA1, LDA, ZpIndirectX, 6},  // LDA (zp,X)
    {0xA2, LDX, Immediate, 3},    // LDX #imm
    {0xA3, NOP, Implied, 2},      // undefined
    {0xA4, LDY, ZeroPage, 3},     // LDY zp
    {0xA5, LDA, ZeroPage, 3},     // LDA zp
    {0xA6, LDX, ZeroPage, 3},     // LDX zp
    {0xA7, NOP, Implied, 2},      // undefined
    {0xA8, TAY, Implied, 2},      // TAY
    {0xA9, LDA, Immediate, 3},    // LDA #imm
    {0xAA, TAX, Implied, 2},      // TAX
    {0xAB, NOP, Implied, 2},      // undefined
    {0xAC, LDY, Absolute, 4},     // LDY abs
    {0xAD, LDA, Absolute, 4},     // LDA abs
    {0xAE, LDX, Absolute, 4},     // LDX abs
    {0xAF, NOP, Implied, 2},      // undefined

    {0xB0, BCS, Relative, 2},     // BCS rel
    {0xB1, LDA, ZpIndirectY, 5},  // LDA (zp),Y
    {0xB2, LDA, ZpIndirect, 3},   // LDA (zp)
    {0xB3, NOP, Implied, 2},      // undefined
    {0xB4, LDY, ZeroPageX, 4},    // LDY zp,X
    {0xB5, LDA, ZeroPageX, 4},    // LDA zp,X
    {0xB6, LDX, ZeroPageY, 4},    // LDX zp,Y
    {0xB7, NOP, Implied, 2},      // undefined
    {0xB8, CLV, Implied, 2},      // CLV
    {0xB9, LDA, AbsoluteY, 4},    // LDA abs,Y
    {0xBA, TSX, Implied, 2},      // TSX
    {0xBB, NOP, Implied, 2},      // undefined
    {0xBC, LDY, AbsoluteX, 4},    // LDY abs,X
    {0xBD, LDA, AbsoluteX, 4},    // LDA abs,X
    {0xBE, LDX, AbsoluteY, 4},    // LDX abs,Y
    {0xBF, NOP, Implied, 2},      // undefined

    {0xC0, CPY, Immediate, 3},    // CPY #imm
    {0xC1, CMP, ZpIndirectX, 6},  // CMP (zp,X)
    {0xC2, NOP, Implied, 2},      // undefined
    {0xC3, NOP, Implied, 2},      // undefined
    {0xC4, CPY, ZeroPage, 3},     // CPY zp
    {0xC5, CMP, ZeroPage, 3},     // CMP zp
    {0xC6, DEC, ZeroPage, 5},     // DEC zp
    {0xC7, NOP, Implied, 2},      // undefined
    {0xC8, INY, Implied, 2},      // INY
    {0xC9, CMP, Immediate, 3},    // CMP #imm
    {0xCA, DEX, Implied, 2},      // DEX
    {0xCB, NOP, Implied, 2},      // undefined
    {0xCC, CPY, Absolute, 4},     // CPY abs
    {0xCD, CMP, Absolute, 4},     // CMP abs
    {0xCE, DEC, Absolute, 6},     // DEC abs
    {0xCF, NOP, Implied, 2},      // undefined

    {0xD0, BNE, Relative, 2},     // BNE rel
    {0xD1, CMP, ZpIndirectY, 5},  // CMP (zp),Y
    {0xD2, CMP, ZpIndirect, 3},   // CMP (zp)
    {0xD3, NOP, Implied, 2},      // undefined
    {0xD4, NOP, Implied, 2},      // undefined
    {0xD5, CMP, ZeroPageX, 4},    // CMP zp,X
    {0xD6, DEC, ZeroPageX, 6},    // DEC zp,X
    {0xD7, NOP, Implied, 2},      // undefined
    {0xD8, CLD, Implied, 2},      // CLD
    {0xD9, CMP, AbsoluteY, 4},    // CMP abs,Y
    {0xDA, PHX, Implied, 3},      // PHX
    {0xDB, NOP, Implied, 2},      // undefined
    {0xDC, NOP, Implied, 2},      // undefined
    {0xDD, CMP, AbsoluteX, 4},    // CMP abs,X
    {0xDE, DEC, AbsoluteX, 7},    // DEC abs,X
    {0xDF, NOP, Implied, 2},      // undefined

    {0xE0, CPX, Immediate, 3},    // CPX #imm
    {0xE1, SBC, ZpIndirectX, 6},  // SBC (zp,X)
    {0xE2, NOP, Implied, 2},      // undefined
    {0xE3, NOP, Implied, 2},      // undefined
    {0xE4, CPX, ZeroPage, 3},     // CPX zp
    {0xE5, SBC, ZeroPage, 3},     // SBC zp
    {0xE6, INC, ZeroPage, 5},     // INC zp
    {0xE7, NOP, Implied, 2},      // undefined
    {0xE8, INX, Implied, 2},      // INX
    {0xE9, SBC, Immediate, 3},    // SBC #imm
    {0xEA, NOP, Implied, 2},      // NOP
    {0xEB, NOP, Implied, 2},      // undefined
    {0xEC, CPX, Absolute, 4},     // CPX abs
    {0xED, SBC, Absolute, 4},     // SBC abs
    {0xEE, INC, Absolute, 6},     // INC abs
    {0xEF, NOP, Implied, 2},      // undefined

    {0xF0, BEQ, Relative, 2},     // BEQ rel
    {0xF1, SBC, ZpIndirectY, 5},  // SBC (zp),Y
    {0xF2, SBC, ZpIndirect, 3},   // SBC (zp)
    {0xF3, NOP, Implied, 2},      // undefined
    {0xF4, NOP, Implied, 2},      // undefined
    {0xF5, SBC, ZeroPageX, 4},    // SBC zp,X
    {0xF6, INC, ZeroPageX, 6},    // INC zp,X
    {0xF7, NOP, Implied, 2},      // undefined
    {0xF8, SED, Implied, 2},      // SED
    {0xF9, SBC, AbsoluteY, 4},    // SBC abs,Y
    {0xFA, PLX, Implied, 4},      // PLX
    {0xFB, NOP, Implied, 2},      // undefined
    {0xFC, NOP, Implied, 2},      // undefined
    {0xFD, SBC, AbsoluteX, 4},    // SBC abs,X
    {0xFE, INC, AbsoluteX, 7},    // INC abs,X
    {0xFF, NOP, Implied, 2},      // undefined
};

// Each row must sit at the index of its own opcode.
constexpr bool rowsInOpcodeOrder() {
    for (int32_t i = 0; i < 256; ++i) {
        if (opcodeRows[i].opcode != i) return false;
    }
    return true;
}
static_assert(rowsInOpcodeOrder(), "opcode rows out of order");

}  // namespace opcode_listing

using opcode_listing::opcodeRows;
