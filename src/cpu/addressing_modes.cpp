// The addressing mode of the current opcode, as the opcode table gives it.
// The modes themselves are in addressing_modes.h.
#include "cpu/addressing_modes.h"

// Turns the run-time opcode in cpuRegisters into a compile-time mode: the table's mode number
// picks one instantiation of formEffectiveAddress, so cpuRegisters.opcode must already hold the
// current instruction when this is called.
void computeEffectiveAddress() {
    const int32_t baseCycles = opcodeTable.baseCycles[cpuRegisters.opcode];
    // There is no default: a mode number without a case here forms no address and leaves
    // effectiveAddress as it was.
    switch (static_cast<AddressingMode>(opcodeTable.addressingMode[cpuRegisters.opcode])) {
    case AddressingMode::Implied: formEffectiveAddress<AddressingMode::Implied>(baseCycles); break;
    case AddressingMode::ZpIndirectX: formEffectiveAddress<AddressingMode::ZpIndirectX>(baseCycles); break;
    case AddressingMode::ZeroPage: formEffectiveAddress<AddressingMode::ZeroPage>(baseCycles); break;
    case AddressingMode::Immediate: formEffectiveAddress<AddressingMode::Immediate>(baseCycles); break;
    case AddressingMode::Absolute: formEffectiveAddress<AddressingMode::Absolute>(baseCycles); break;
    // The result is a signed offset, not an address: operand 0xFE gives -2.
    case AddressingMode::Relative: formEffectiveAddress<AddressingMode::Relative>(baseCycles); break;
    // Y is added after the pointer is read, whereas ZpIndirectX adds X before.
    case AddressingMode::ZpIndirectY: formEffectiveAddress<AddressingMode::ZpIndirectY>(baseCycles); break;
    case AddressingMode::ZpIndirect: formEffectiveAddress<AddressingMode::ZpIndirect>(baseCycles); break;
    case AddressingMode::ZeroPageX: formEffectiveAddress<AddressingMode::ZeroPageX>(baseCycles); break;
    case AddressingMode::AbsoluteY: formEffectiveAddress<AddressingMode::AbsoluteY>(baseCycles); break;
    case AddressingMode::AbsoluteX: formEffectiveAddress<AddressingMode::AbsoluteX>(baseCycles); break;
    case AddressingMode::AbsIndirect: formEffectiveAddress<AddressingMode::AbsIndirect>(baseCycles); break;
    case AddressingMode::AbsIndirectX: formEffectiveAddress<AddressingMode::AbsIndirectX>(baseCycles); break;
    // The sum stays in page zero: operand 0xF0 with Y = 0x20 gives 0x10.
    case AddressingMode::ZeroPageY: formEffectiveAddress<AddressingMode::ZeroPageY>(baseCycles); break;
    }
}
