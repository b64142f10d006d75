#include "runner/disassembler.h"

#include <cinttypes>
#include <cstdio>

#include "cart/cpu_bus.h"
#include "cpu/cpu.h"
#include "cpu/cpu_internal.h"

namespace {

// Mnemonics by instruction id, in the ids' order. The accumulator forms
// share the name of their memory forms and show the operand "A".
// clang-format off
constexpr const char* mnemonics[] = {
    "BRK", "ORA", "NOP", "TSB", "ASL", "PHP", "ASL", "BPL", "TRB", "CLC",  //  0- 9
    "INC", "JSR", "AND", "BIT", "ROL", "PLP", "ROL", "BMI", "SEC", "DEC",  // 10-19
    "RTI", "EOR", "LSR", "PHA", "LSR", "JMP", "BVC", "CLI", "PHY", "RTS",  // 20-29
    "ADC", "STZ", "ROR", "PLA", "ROR", "BVS", "SEI", "PLY", "BRA", "STA",  // 30-39
    "STY", "STX", "DEY", "TXA", "BCC", "TYA", "TXS", "LDY", "LDA", "LDX",  // 40-49
    "TAY", "TAX", "BCS", "CLV", "TSX", "CPY", "CMP", "DEC", "INY", "DEX",  // 50-59
    "BNE", "CLD", "PHX", "CPX", "SBC", "INC", "INX", "BEQ", "SED", "PLX",  // 60-69
};
// clang-format on
constexpr int32_t mnemonicCount = sizeof mnemonics / sizeof mnemonics[0];
static_assert(mnemonicCount == static_cast<int32_t>(InstructionId::PLX) + 1);

constexpr int32_t nopOpcode = 0xEA;

bool isAccumulatorForm(InstructionId id) {
    return id == InstructionId::ASL_A || id == InstructionId::ROL_A || id == InstructionId::LSR_A ||
           id == InstructionId::ROR_A || id == InstructionId::INC_A || id == InstructionId::DEC_A;
}

// Operand bytes after the opcode as this CPU decodes them. NOP and the
// undefined opcodes, TSB, TRB and STZ run no routine, so nothing reads
// their mode's operand: PC stays one past the opcode and the bytes after it
// are fetched as opcodes. Every other instruction takes what its mode reads.
int32_t operandLength(InstructionId id, AddressingMode mode) {
    if (id == InstructionId::NOP || id == InstructionId::TSB || id == InstructionId::TRB || id == InstructionId::STZ) {
        return 0;
    }
    return ::operandLength(mode);
}

}  // namespace

size_t disassembleInstruction(int32_t pc, char (&out)[disassemblyCapacity]) {
    const int32_t opcode = cpuPeek(pc);
    const auto id = static_cast<InstructionId>(opcodeTable.instructionId[opcode]);
    const auto mode = static_cast<AddressingMode>(opcodeTable.addressingMode[opcode]);
    const int32_t length = operandLength(id, mode);
    const int32_t low = length >= 1 ? cpuPeek(pc + 1) : 0;
    const int32_t high = length >= 2 ? cpuPeek(pc + 2) : 0;
    const int32_t word = low | (high << 8);

    const int32_t idNumber = static_cast<int32_t>(id);
    const char* name = idNumber >= 0 && idNumber < mnemonicCount ? mnemonics[idNumber] : "???";
    // Id 2 is NOP and every undefined opcode; only 0xEA is the real NOP.
    if (id == InstructionId::NOP && opcode != nopOpcode) name = "???";

    char bytes[12];
    if (length == 0) {
        std::snprintf(bytes, sizeof bytes, "%02" PRIX32, opcode);
    } else if (length == 1) {
        std::snprintf(bytes, sizeof bytes, "%02" PRIX32 " %02" PRIX32, opcode, low);
    } else {
        std::snprintf(bytes, sizeof bytes, "%02" PRIX32 " %02" PRIX32 " %02" PRIX32, opcode, low, high);
    }

    // No operand bytes, no operand shown; the accumulator forms show "A".
    char operand[24] = "";
    switch (length == 0 ? AddressingMode::Implied : mode) {
    case AddressingMode::Implied:
        if (isAccumulatorForm(id)) std::snprintf(operand, sizeof operand, " A");
        break;
    case AddressingMode::ZpIndirectX: std::snprintf(operand, sizeof operand, " ($%02" PRIX32 ",X)", low); break;
    case AddressingMode::ZeroPage: std::snprintf(operand, sizeof operand, " $%02" PRIX32, low); break;
    case AddressingMode::Immediate: std::snprintf(operand, sizeof operand, " #$%02" PRIX32, low); break;
    case AddressingMode::Absolute: std::snprintf(operand, sizeof operand, " $%04" PRIX32, word); break;
    case AddressingMode::Relative: {
        // The target as the CPU forms it: the address after the offset byte
        // plus the signed offset, written like the trace's PC.
        const int32_t target = pc + 2 + (low < 0x80 ? low : low - 256);
        std::snprintf(operand, sizeof operand, " $%04" PRIX32, static_cast<uint32_t>(target));
        break;
    }
    case AddressingMode::ZpIndirectY: std::snprintf(operand, sizeof operand, " ($%02" PRIX32 "),Y", low); break;
    case AddressingMode::ZpIndirect: std::snprintf(operand, sizeof operand, " ($%02" PRIX32 ")", low); break;
    case AddressingMode::ZeroPageX: std::snprintf(operand, sizeof operand, " $%02" PRIX32 ",X", low); break;
    case AddressingMode::AbsoluteY: std::snprintf(operand, sizeof operand, " $%04" PRIX32 ",Y", word); break;
    case AddressingMode::AbsoluteX: std::snprintf(operand, sizeof operand, " $%04" PRIX32 ",X", word); break;
    case AddressingMode::AbsIndirect: std::snprintf(operand, sizeof operand, " ($%04" PRIX32 ")", word); break;
    case AddressingMode::AbsIndirectX: std::snprintf(operand, sizeof operand, " ($%04" PRIX32 ",X)", word); break;
    case AddressingMode::ZeroPageY: std::snprintf(operand, sizeof operand, " $%02" PRIX32 ",Y", low); break;
    }

    const int written = std::snprintf(out, disassemblyCapacity, "%s  %s%s", bytes, name, operand);
    return written < 0                                          ? 0
           : static_cast<size_t>(written) < disassemblyCapacity ? static_cast<size_t>(written)
                                                                : disassemblyCapacity - 1;
}
