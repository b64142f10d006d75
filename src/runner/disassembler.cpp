#include "runner/disassembler.h"

#include <cinttypes>
#include <cstdio>

#include "cart/cpu_bus.h"
#include "cpu/cpu.h"
#include "cpu/instruction_set.h"
#include "cpu/opcode_rows.h"

namespace {

constexpr int32_t nopOpcode = 0xEA;

bool isAccumulatorForm(InstructionId id) {
    return id == InstructionId::ASL_A || id == InstructionId::ROL_A || id == InstructionId::LSR_A ||
           id == InstructionId::ROR_A || id == InstructionId::INC_A || id == InstructionId::DEC_A;
}

}  // namespace

size_t disassembleInstruction(int32_t pc, char (&out)[disassemblyCapacity]) {
    const int32_t opcode = cpuPeek(pc);
    const InstructionId id = opcodeRows[opcode & 0xFF].id;
    const AddressingMode mode = opcodeRows[opcode & 0xFF].mode;
    // NOP and the undefined opcodes, TSB, TRB and STZ take no operand: PC
    // stays one past the opcode and the bytes after it are fetched as
    // opcodes.
    const int32_t length = operandBytes(id, mode);
    const int32_t low = length >= 1 ? cpuPeek(pc + 1) : 0;
    const int32_t high = length >= 2 ? cpuPeek(pc + 2) : 0;
    const int32_t word = low | (high << 8);

    const char* name = mnemonicOf(id);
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
        const int32_t target = branchTarget(pc, low);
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
