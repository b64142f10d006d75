// One instruction as a person reads it in a trace: its bytes as the CPU
// decodes them and its mnemonic with the operand in 6502 assembler syntax.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for the longest text disassembleInstruction writes, with its NUL.
constexpr size_t disassemblyCapacity = 48;

// Writes the instruction at pc as "8D 00 20  STA $2000" into out. The
// bytes are read with cpuPeek, so nothing in the machine changes; the mode
// and instruction id come from the opcode rows. Returns the length written.
size_t disassembleInstruction(int32_t pc, char (&out)[disassemblyCapacity]);
