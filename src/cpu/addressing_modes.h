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

inline int32_t fetchOperandByte() {
    int32_t value = cpuRead(cpuRegisters.PC);
    cpuRegisters.PC += 1;
    return value;
}

inline int32_t fetchOperandWord() {
    int32_t value = readWord(cpuRegisters.PC);
    cpuRegisters.PC += 2;
    return value;
}

// Only the reading forms pay for a page crossing; they are the ones whose
// base count is 4 (abs,X and abs,Y) or 5 ((zp),Y). Stores and
// read-modify-write forms have other counts and never pay.
inline void indexWithPageCheck(int32_t base, int32_t index, int32_t baseCycles, int32_t payingCount) {
    if (baseCycles == payingCount && (base >> 8) != ((base + index) >> 8)) {
        cpuRegisters.cycleBalance += 1;
    }
    cpuRegisters.effectiveAddress = base + index;
}

}  // namespace addressing

// The mode's computation; baseCycles is the current opcode's base count,
// which decides the page-crossing cycle.
template <AddressingMode mode>
inline void formEffectiveAddress(int32_t baseCycles) {
    using namespace addressing;
    CpuRegisters& r = cpuRegisters;
    if constexpr (mode == AddressingMode::ZpIndirectX) {
        // The sum wraps in page zero, but the pointer's high byte comes
        // from p + 1 unwrapped: p = 0xFF takes it from 0x0100.
        int32_t pointer = (fetchOperandByte() + r.X) & 0xFF;
        r.effectiveAddress = readWord(pointer);
    } else if constexpr (mode == AddressingMode::ZeroPage) {
        r.effectiveAddress = fetchOperandByte();
    } else if constexpr (mode == AddressingMode::Immediate) {
        // The operand is the byte at PC; the instruction reads it from there.
        r.effectiveAddress = r.PC;
        r.PC += 1;
    } else if constexpr (mode == AddressingMode::Absolute) {
        r.effectiveAddress = fetchOperandWord();
    } else if constexpr (mode == AddressingMode::Relative) {
        int32_t offset = fetchOperandByte();
        r.effectiveAddress = offset < 0x80 ? offset : offset - 256;
    } else if constexpr (mode == AddressingMode::ZpIndirectY) {
        // Pointer high byte from b + 1 without wrapping, as in (zp,X).
        int32_t base = readWord(fetchOperandByte());
        indexWithPageCheck(base, r.Y, baseCycles, 5);
    } else if constexpr (mode == AddressingMode::ZpIndirect) {
        r.effectiveAddress = readWord(fetchOperandByte());
    } else if constexpr (mode == AddressingMode::ZeroPageX) {
        r.effectiveAddress = (fetchOperandByte() + r.X) & 0xFF;
    } else if constexpr (mode == AddressingMode::AbsoluteY) {
        int32_t base = fetchOperandWord();
        indexWithPageCheck(base, r.Y, baseCycles, 4);
    } else if constexpr (mode == AddressingMode::AbsoluteX) {
        int32_t base = fetchOperandWord();
        indexWithPageCheck(base, r.X, baseCycles, 4);
    } else if constexpr (mode == AddressingMode::AbsIndirect) {
        // The pointer's second byte carries into the next page (0x10FF
        // pairs with 0x1100), unlike the NMOS 6502.
        r.effectiveAddress = readWord(fetchOperandWord());
    } else if constexpr (mode == AddressingMode::AbsIndirectX) {
        // PC stays at the operand: JMP, the only user, replaces it anyway.
        int32_t pointer = readWord(r.PC) + r.X;
        r.effectiveAddress = readWord(pointer);
    } else if constexpr (mode == AddressingMode::ZeroPageY) {
        r.effectiveAddress = (fetchOperandByte() + r.Y) & 0xFF;
    }
    // Implied: no operand, nothing changes.
}
