// Operand addresses: reads the operand bytes at PC, forms effectiveAddress,
// advances PC past the operand and charges the page-crossing cycle.
//
// Addresses are not reduced to 16 bits: indexed modes can reach 0x100FE and
// the bus decides what such an address means.
#include "cpu/cpu.h"

#include "cart/cpu_bus.h"
#include "cpu/cpu_internal.h"

namespace {

int32_t fetchOperandByte() {
    int32_t value = cpuRead(cpuRegisters.PC);
    cpuRegisters.PC += 1;
    return value;
}

int32_t fetchOperandWord() {
    int32_t value = readWord(cpuRegisters.PC);
    cpuRegisters.PC += 2;
    return value;
}

// Only the reading forms pay for a page crossing; they are the ones whose
// base count is 4 (abs,X and abs,Y) or 5 ((zp),Y). Stores and
// read-modify-write forms have other counts and never pay.
void indexWithPageCheck(int32_t base, int32_t index, int32_t payingCount) {
    if (opcodeTable.baseCycles[cpuRegisters.opcode] == payingCount &&
        (base >> 8) != ((base + index) >> 8)) {
        cpuRegisters.cycleBalance += 1;
    }
    cpuRegisters.effectiveAddress = base + index;
}

}  // namespace

void computeEffectiveAddress() {
    CpuRegisters& r = cpuRegisters;
    switch (static_cast<AddressingMode>(opcodeTable.addressingMode[r.opcode])) {
    case AddressingMode::Implied:
        break;
    case AddressingMode::ZpIndirectX: {
        // The sum wraps in page zero, but the pointer's high byte comes
        // from p + 1 unwrapped: p = 0xFF takes it from 0x0100.
        int32_t pointer = (fetchOperandByte() + r.X) & 0xFF;
        r.effectiveAddress = readWord(pointer);
        break;
    }
    case AddressingMode::ZeroPage:
        r.effectiveAddress = fetchOperandByte();
        break;
    case AddressingMode::Immediate:
        // The operand is the byte at PC; the instruction reads it from there.
        r.effectiveAddress = r.PC;
        r.PC += 1;
        break;
    case AddressingMode::Absolute:
        r.effectiveAddress = fetchOperandWord();
        break;
    case AddressingMode::Relative: {
        int32_t offset = fetchOperandByte();
        r.effectiveAddress = offset < 0x80 ? offset : offset - 256;
        break;
    }
    case AddressingMode::ZpIndirectY: {
        // Pointer high byte from b + 1 without wrapping, as in (zp,X).
        int32_t base = readWord(fetchOperandByte());
        indexWithPageCheck(base, r.Y, 5);
        break;
    }
    case AddressingMode::ZpIndirect:
        r.effectiveAddress = readWord(fetchOperandByte());
        break;
    case AddressingMode::ZeroPageX:
        r.effectiveAddress = (fetchOperandByte() + r.X) & 0xFF;
        break;
    case AddressingMode::AbsoluteY: {
        int32_t base = fetchOperandWord();
        indexWithPageCheck(base, r.Y, 4);
        break;
    }
    case AddressingMode::AbsoluteX: {
        int32_t base = fetchOperandWord();
        indexWithPageCheck(base, r.X, 4);
        break;
    }
    case AddressingMode::AbsIndirect:
        // The pointer's second byte carries into the next page (0x10FF
        // pairs with 0x1100), unlike the NMOS 6502.
        r.effectiveAddress = readWord(fetchOperandWord());
        break;
    case AddressingMode::AbsIndirectX: {
        // PC stays at the operand: JMP, the only user, replaces it anyway.
        int32_t pointer = readWord(r.PC) + r.X;
        r.effectiveAddress = readWord(pointer);
        break;
    }
    case AddressingMode::ZeroPageY:
        r.effectiveAddress = (fetchOperandByte() + r.Y) & 0xFF;
        break;
    }
}
