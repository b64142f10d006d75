// Operand addresses: reads the operand bytes at PC, forms effectiveAddress,
// advances PC past the operand and charges the page-crossing cycle.
//
// One template per mode, so that the run loop's opcode handlers, which know
// their mode and base count at compile time, get the mode's code inline.
//
// Addresses are not reduced to 16 bits: indexed modes can reach 0x100FE and
// the bus decides what such an address means.
#pragma once

#include <cstdint>

#include "cart/cpu_bus.h"
#include "cpu/cpu.h"
#include "cpu/cpu_internal.h"

namespace addressing {

// The instruction's operand bytes 1 and 2, at PC (the code position, which
// is past the opcode). Every store holds bytes, so the mask changes no
// value; it shows the compiler that a zero-page address lies in work RAM,
// where the bus needs no decoding.
[[gnu::always_inline]] inline int32_t operandByte(const CpuState& s) {
    return codeBytes(s)[0] & 0xFF;
}

[[gnu::always_inline]] inline int32_t operandWord(const CpuState& s) {
    return (codeBytes(s)[0] & 0xFF) + 256 * (codeBytes(s)[1] & 0xFF);
}

[[gnu::always_inline]] inline int32_t fetchOperandByte(CpuState& s) {
    const int32_t value = operandByte(s);
    advanceProgramCounter(s, 1);
    return value;
}

[[gnu::always_inline]] inline int32_t fetchOperandWord(CpuState& s) {
    const int32_t value = operandWord(s);
    advanceProgramCounter(s, 2);
    return value;
}

// Only the reading forms pay for a page crossing; they are the ones whose
// base count is 4 (abs,X and abs,Y) or 5 ((zp),Y). Stores and
// read-modify-write forms have other counts and never pay. The base is a
// word and the index a byte, so the sum crosses a page exactly when the
// base's low byte and the index carry out of a byte: the carry is the
// cycle.
template <int32_t baseCycles, int32_t payingCount>
[[gnu::always_inline]] inline void indexWithPageCheck(CpuState& s, int32_t base, int32_t index) {
    if constexpr (baseCycles == payingCount) {
        s.cycleBalance += static_cast<uint32_t>((base & 0xFF) + index) >> 8;
    }
    cpuRegisters.effectiveAddress = base + index;
}

}  // namespace addressing

// The mode's computation; baseCycles is the current opcode's base count,
// which decides the page-crossing cycle. Pointers are read through Bus.
template <AddressingMode mode, int32_t baseCycles, typename Bus = PlainBus>
[[gnu::always_inline]] inline void formEffectiveAddress(CpuState& s) {
    using namespace addressing;
    if constexpr (mode == AddressingMode::ZpIndirectX) {
        // The sum wraps in page zero, but the pointer's high byte comes
        // from p + 1 unwrapped: p = 0xFF takes it from 0x0100.
        const int32_t pointer = (fetchOperandByte(s) + s.X) & 0xFF;
        cpuRegisters.effectiveAddress = Bus::readWord(s, pointer);
    } else if constexpr (mode == AddressingMode::ZeroPage) {
        cpuRegisters.effectiveAddress = fetchOperandByte(s);
    } else if constexpr (mode == AddressingMode::Immediate) {
        // The operand is the byte at PC; the instruction reads it from there.
        cpuRegisters.effectiveAddress = programCounter(s);
        advanceProgramCounter(s, 1);
    } else if constexpr (mode == AddressingMode::Absolute) {
        cpuRegisters.effectiveAddress = fetchOperandWord(s);
    } else if constexpr (mode == AddressingMode::Relative) {
        // 0x80-0xFF stand for -128 to -1: the byte as a signed one.
        cpuRegisters.effectiveAddress = static_cast<int8_t>(fetchOperandByte(s));
    } else if constexpr (mode == AddressingMode::ZpIndirectY) {
        // Pointer high byte from b + 1 without wrapping, as in (zp,X).
        const int32_t base = Bus::readWord(s, fetchOperandByte(s));
        indexWithPageCheck<baseCycles, 5>(s, base, s.Y);
    } else if constexpr (mode == AddressingMode::ZpIndirect) {
        cpuRegisters.effectiveAddress = Bus::readWord(s, fetchOperandByte(s));
    } else if constexpr (mode == AddressingMode::ZeroPageX) {
        cpuRegisters.effectiveAddress = (fetchOperandByte(s) + s.X) & 0xFF;
    } else if constexpr (mode == AddressingMode::AbsoluteY) {
        const int32_t base = fetchOperandWord(s);
        indexWithPageCheck<baseCycles, 4>(s, base, s.Y);
    } else if constexpr (mode == AddressingMode::AbsoluteX) {
        const int32_t base = fetchOperandWord(s);
        indexWithPageCheck<baseCycles, 4>(s, base, s.X);
    } else if constexpr (mode == AddressingMode::AbsIndirect) {
        // The pointer's second byte carries into the next page (0x10FF
        // pairs with 0x1100), unlike the NMOS 6502.
        cpuRegisters.effectiveAddress = Bus::readWord(s, fetchOperandWord(s));
    } else if constexpr (mode == AddressingMode::AbsIndirectX) {
        // PC stays at the operand: JMP, the only user, replaces it anyway.
        cpuRegisters.effectiveAddress = Bus::readWord(s, operandWord(s) + s.X);
    } else if constexpr (mode == AddressingMode::ZeroPageY) {
        cpuRegisters.effectiveAddress = (fetchOperandByte(s) + s.Y) & 0xFF;
    }
    // Implied: no operand, nothing changes.
}

// Where an operand comes from once its address is formed: for #imm the
// instruction's byte 1 (at that address, just before PC now), otherwise
// through the bus.
template <AddressingMode mode, typename Bus = PlainBus>
[[gnu::always_inline]] inline int32_t readOperandAt(CpuState& s, int32_t address) {
    if constexpr (mode == AddressingMode::Immediate) {
        return codeBytes(s)[-1];
    } else {
        return Bus::read(s, address);
    }
}
