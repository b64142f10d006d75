// Instruction routines, one instruction per case at 0x0200 with its
// registers, flags, memory, PC and cycles before and after. Expected
// values are worked out by hand from the instruction rules, including the
// deliberate differences from the 6502 (3-cycle immediates, the extra
// cycle of binary ADC/SBC, PHP keeping B as held, the decimal correction).
#include <gtest/gtest.h>

#include "cpu_test_support.h"

namespace {

TEST(InstructionTest, LoadsAndStores) {
    // Zero-page indexing wraps inside page zero: operand 0xF0 plus Y = 0x20 is 0x110, which must
    // become 0x10. LDX zp,Y plants 0x44 at 0x110 as a decoy, so a missing wrap loads 0x44 instead
    // of 0x00. STX zp,Y checks the same from the write side, with 0x99 at 0x10 and 0x110 still 0.
    // STA zp first fills its target with 0x55, because a stored 0 would not show on zeroed memory.
    runInstructionCases({
        {.name = "LDA #imm zero",
         .code = {0xA9, 0x00},
         .before = {.A = 0x55, .P = flags("N")},
         .after = {.P = flags("Z")},
         .pc = 0x0202,
         .cycles = 3},
        {.name = "LDA #imm negative",
         .code = {0xA9, 0x80},
         .before = {.P = flags("Z")},
         .after = {.A = 0x80, .P = flags("N")},
         .pc = 0x0202,
         .cycles = 3},
        {.name = "LDA zp keeps C V D I",
         .code = {0xA5, 0x10},
         .before = {.P = flags("CVDI")},
         .memoryBefore = {{0x10, 0x7F}},
         .after = {.A = 0x7F, .P = flags("CVDI")},
         .pc = 0x0202,
         .cycles = 3},
        {.name = "LDX #imm", .code = {0xA2, 0xFF}, .after = {.X = 0xFF, .P = flags("N")}, .pc = 0x0202, .cycles = 3},
        {.name = "LDX zp,Y",
         .code = {0xB6, 0xF0},
         .before = {.Y = 0x20},
         .memoryBefore = {{0x10, 0x00}, {0x110, 0x44}},
         .after = {.Y = 0x20, .P = flags("Z")},
         .pc = 0x0202,
         .cycles = 4},
        {.name = "LDY #imm", .code = {0xA0, 0x01}, .after = {.Y = 0x01}, .pc = 0x0202, .cycles = 3},
        {.name = "LDY abs",
         .code = {0xAC, 0x34, 0x05},
         .memoryBefore = {{0x0534, 0x90}},
         .after = {.Y = 0x90, .P = flags("N")},
         .pc = 0x0203,
         .cycles = 4},
        {.name = "STA zp costs 2, flags untouched",
         .code = {0x85, 0x10},
         .before = {.A = 0x00, .P = flags("N")},
         .memoryBefore = {{0x10, 0x55}},
         .after = {.P = flags("N")},
         .pc = 0x0202,
         .cycles = 2,
         .memoryAfter = {{0x10, 0x00}}},
        {.name = "STA (zp) costs 3",
         .code = {0x92, 0x10},
         .before = {.A = 0x42},
         .memoryBefore = {{0x10, 0x34}, {0x11, 0x05}},
         .after = {.A = 0x42},
         .pc = 0x0202,
         .cycles = 3,
         .memoryAfter = {{0x0534, 0x42}}},
        {.name = "STX zp costs 2",
         .code = {0x86, 0x10},
         .before = {.X = 0x99},
         .after = {.X = 0x99},
         .pc = 0x0202,
         .cycles = 2,
         .memoryAfter = {{0x10, 0x99}}},
        {.name = "STX zp,Y",
         .code = {0x96, 0xF0},
         .before = {.X = 0x99, .Y = 0x20},
         .after = {.X = 0x99, .Y = 0x20},
         .pc = 0x0202,
         .cycles = 4,
         .memoryAfter = {{0x10, 0x99}, {0x110, 0x00}}},
        {.name = "STY zp costs 2",
         .code = {0x84, 0x10},
         .before = {.Y = 0x77},
         .after = {.Y = 0x77},
         .pc = 0x0202,
         .cycles = 2,
         .memoryAfter = {{0x10, 0x77}}},
        {.name = "STY abs",
         .code = {0x8C, 0x34, 0x05},
         .before = {.Y = 0x77},
         .after = {.Y = 0x77},
         .pc = 0x0203,
         .cycles = 4,
         .memoryAfter = {{0x0534, 0x77}}},
    });
}

// The operands are chosen so that the three operations cannot be confused where it matters. AND of
// 0xF3 with 0x0F must leave 0x03, where OR would give 0xFF and EOR 0xFC. Z and N follow the new
// value of A, and N set beforehand must go away when ORA gives 0.
TEST(InstructionTest, Logic) {
    // The (zp) row reads its pointer low byte first: 0x34 at 0x10 and 0x05 at 0x11 make 0x0534,
    // whose 0x5A cancels the same value in A and gives Z.
    runInstructionCases({
        {.name = "ORA #imm",
         .code = {0x09, 0x0F},
         .before = {.A = 0xF0},
         .after = {.A = 0xFF, .P = flags("N")},
         .pc = 0x0202,
         .cycles = 3},
        {.name = "ORA #imm zero",
         .code = {0x09, 0x00},
         .before = {.P = flags("N")},
         .after = {.P = flags("Z")},
         .pc = 0x0202,
         .cycles = 3},
        {.name = "AND #imm",
         .code = {0x29, 0x0F},
         .before = {.A = 0xF3},
         .after = {.A = 0x03},
         .pc = 0x0202,
         .cycles = 3},
        {.name = "AND zp zero",
         .code = {0x25, 0x10},
         .before = {.A = 0xF0},
         .memoryBefore = {{0x10, 0x0F}},
         .after = {.P = flags("Z")},
         .pc = 0x0202,
         .cycles = 3},
        {.name = "EOR #imm",
         .code = {0x49, 0xFF},
         .before = {.A = 0x0F},
         .after = {.A = 0xF0, .P = flags("N")},
         .pc = 0x0202,
         .cycles = 3},
        {.name = "EOR (zp) to zero",
         .code = {0x52, 0x10},
         .before = {.A = 0x5A},
         .memoryBefore = {{0x10, 0x34}, {0x11, 0x05}, {0x0534, 0x5A}},
         .after = {.P = flags("Z")},
         .pc = 0x0202,
         .cycles = 3},
    });
}

// BIT takes N and V from bits 7 and 6 of the operand, and Z from A AND operand, while A itself
// stays as it was. The two sources are independent: operand 0xC0 with A = 0x3F has no bit in
// common with A, so Z is set together with N and V. The immediate form follows the same rule for N
// and V here, and costs 2 cycles where the other immediates in these tests cost 3.
TEST(InstructionTest, BitInEveryMode) {
    // The second row starts with N, V, Z and C set and operand 0x01, so three flags must be
    // cleared while C survives. In the zp,X row 0xF0 + 0x20 wraps to 0x10, where 0xC1 sets N and V
    // and shares bits with A. In the abs,X row 0x0530 + 4 is 0x0534, and 0x01 AND 0x02 is 0, which
    // leaves only Z.
    runInstructionCases({
        {.name = "BIT #imm 0xC0 with A = 0x3F",
         .code = {0x89, 0xC0},
         .before = {.A = 0x3F},
         .after = {.A = 0x3F, .P = flags("NVZ")},
         .pc = 0x0202,
         .cycles = 2},
        {.name = "BIT #imm clears N V Z",
         .code = {0x89, 0x01},
         .before = {.A = 0x01, .P = flags("NVZC")},
         .after = {.A = 0x01, .P = flags("C")},
         .pc = 0x0202,
         .cycles = 2},
        {.name = "BIT zp",
         .code = {0x24, 0x10},
         .before = {.A = 0x80},
         .memoryBefore = {{0x10, 0x80}},
         .after = {.A = 0x80, .P = flags("N")},
         .pc = 0x0202,
         .cycles = 3},
        {.name = "BIT abs",
         .code = {0x2C, 0x34, 0x05},
         .before = {.A = 0x01},
         .memoryBefore = {{0x0534, 0x40}},
         .after = {.A = 0x01, .P = flags("VZ")},
         .pc = 0x0203,
         .cycles = 4},
        {.name = "BIT zp,X",
         .code = {0x34, 0xF0},
         .before = {.A = 0xFF, .X = 0x20},
         .memoryBefore = {{0x10, 0xC1}},
         .after = {.A = 0xFF, .X = 0x20, .P = flags("NV")},
         .pc = 0x0202,
         .cycles = 4},
        {.name = "BIT abs,X",
         .code = {0x3C, 0x30, 0x05},
         .before = {.A = 0x02, .X = 0x04, .P = flags("NV")},
         .memoryBefore = {{0x0534, 0x01}},
         .after = {.A = 0x02, .X = 0x04, .P = flags("Z")},
         .pc = 0x0203,
         .cycles = 4},
    });
}

// A compare subtracts the operand from the register without storing the result. C means register
// >= operand as unsigned bytes, Z means equal, and N is bit 7 of the 8-bit difference, not a "less
// than" flag. For example 0x10 - 0x20 wraps to 0xF0, giving N with C clear, while 0xFF - 0x00 is
// 0xFF, giving N with C set. V is not touched, unlike in SBC, which the first row checks by
// starting with V set.
TEST(InstructionTest, Compares) {
    // The 0x00 against 0x80 row separates unsigned from signed order: as signed bytes 0 is greater
    // than -128 and C would stay set, but here it must be cleared. CPY abs has 0x80 against 0x7F,
    // a difference of 1, so only C remains although the register has bit 7 set. The 0xFF row uses
    // zero page without a memoryBefore entry and relies on the zeroed memory of freshMachine.
    runInstructionCases({
        {.name = "CMP less: 0x10 vs 0x20",
         .code = {0xC9, 0x20},
         .before = {.A = 0x10, .P = flags("V")},
         .after = {.A = 0x10, .P = flags("VN")},
         .pc = 0x0202,
         .cycles = 3},
        {.name = "CMP equal",
         .code = {0xC9, 0x20},
         .before = {.A = 0x20, .P = flags("N")},
         .after = {.A = 0x20, .P = flags("ZC")},
         .pc = 0x0202,
         .cycles = 3},
        {.name = "CMP greater",
         .code = {0xC9, 0x20},
         .before = {.A = 0x30},
         .after = {.A = 0x30, .P = flags("C")},
         .pc = 0x0202,
         .cycles = 3},
        {.name = "CMP is unsigned: 0x00 vs 0x80",
         .code = {0xC9, 0x80},
         .before = {.P = flags("C")},
         .after = {.P = flags("N")},
         .pc = 0x0202,
         .cycles = 3},
        {.name = "CMP 0xFF vs 0x00",
         .code = {0xC5, 0x10},
         .before = {.A = 0xFF},
         .after = {.A = 0xFF, .P = flags("NC")},
         .pc = 0x0202,
         .cycles = 3},
        {.name = "CPX #imm equal",
         .code = {0xE0, 0x05},
         .before = {.X = 0x05},
         .after = {.X = 0x05, .P = flags("ZC")},
         .pc = 0x0202,
         .cycles = 3},
        {.name = "CPX zp less",
         .code = {0xE4, 0x10},
         .before = {.X = 0x01},
         .memoryBefore = {{0x10, 0x02}},
         .after = {.X = 0x01, .P = flags("N")},
         .pc = 0x0202,
         .cycles = 3},
        {.name = "CPX abs greater",
         .code = {0xEC, 0x34, 0x05},
         .before = {.X = 0x90},
         .memoryBefore = {{0x0534, 0x10}},
         .after = {.X = 0x90, .P = flags("NC")},
         .pc = 0x0203,
         .cycles = 4},
        {.name = "CPY #imm",
         .code = {0xC0, 0x41},
         .before = {.Y = 0x40},
         .after = {.Y = 0x40, .P = flags("N")},
         .pc = 0x0202,
         .cycles = 3},
        {.name = "CPY zp equal",
         .code = {0xC4, 0x10},
         .before = {.Y = 0x00},
         .memoryBefore = {{0x10, 0x00}},
         .after = {.P = flags("ZC")},
         .pc = 0x0202,
         .cycles = 3},
        {.name = "CPY abs",
         .code = {0xCC, 0x34, 0x05},
         .before = {.Y = 0x80},
         .memoryBefore = {{0x0534, 0x7F}},
         .after = {.Y = 0x80, .P = flags("C")},
         .pc = 0x0203,
         .cycles = 4},
    });
}

// ADC #imm and SBC #imm: base 3, plus 1 with D clear.
InstructionCase adc(const char* name, int32_t a, int32_t v, int32_t pBefore, int32_t resultA, int32_t pAfter,
                    int32_t cycles) {
    // The flag arguments are whole P values, compared bit for bit after the run, so they must
    // carry bit 5 as flags() gives it. X, Y and S are left out and therefore must still hold their
    // defaults. The cycle count is an argument because it depends on D: callers pass 4 with D
    // clear and 3 with D set.
    return {.name = name,
            .code = {0x69, v},
            .before = {.A = a, .P = pBefore},
            .after = {.A = resultA, .P = pAfter},
            .pc = 0x0202,
            .cycles = cycles};
}

// For SBC the carry in pBefore is an inverted borrow: C set subtracts exactly v, C clear subtracts
// one more. The same sense holds on the way out, where C clear in pAfter means that a borrow was
// needed.
InstructionCase sbc(const char* name, int32_t a, int32_t v, int32_t pBefore, int32_t resultA, int32_t pAfter,
                    int32_t cycles) {
    // ADC #imm and SBC #imm have the same length, PC and cycle rule, so the whole case can be
    // taken from adc().
    InstructionCase c = adc(name, a, v, pBefore, resultA, pAfter, cycles);
    // Only the opcode byte is replaced; the operand in code[1] stays. This needs adc() to keep the
    // opcode first in code.
    c.code[0] = 0xE9;
    return c;
}

// V reports signed overflow and C unsigned overflow, and the rows cover them apart and together.
// 0x50 + 0x50 = 0xA0 turns two positive bytes into a negative one, so V is set without C. 0xFF +
// 0x01 = 0x100 keeps the low byte 0x00 and sets C without V. 0x90 + 0x90 = 0x120 does both.
TEST(InstructionTest, AdcBinary) {
    // The carry in must count for the flags as well as for the sum: 0x7F + 0x00 overflows to 0x80
    // only because of it, and 0xFF + 0x80 would give 0x7F with V set, but with the carry it is
    // 0x180, so A is 0x80 and V stays clear. The 0x01 + 0x01 row starts with V set to prove that V
    // is recomputed and not just added to.
    runInstructionCases({
        adc("0x50 + 0x50", 0x50, 0x50, flags(""), 0xA0, flags("NV"), 4),
        adc("0x50 + 0x50 + carry", 0x50, 0x50, flags("C"), 0xA1, flags("NV"), 4),
        adc("0x90 + 0x90", 0x90, 0x90, flags(""), 0x20, flags("VC"), 4),
        adc("0xFF + 0x01", 0xFF, 0x01, flags(""), 0x00, flags("ZC"), 4),
        adc("0xFF + 0x00 + carry", 0xFF, 0x00, flags("C"), 0x00, flags("ZC"), 4),
        adc("0x80 + 0xFF: negative overflow", 0x80, 0xFF, flags(""), 0x7F, flags("VC"), 4),
        adc("0x7F + 0x00 + carry", 0x7F, 0x00, flags("C"), 0x80, flags("NV"), 4),
        adc("0x01 + 0x01 clears V", 0x01, 0x01, flags("V"), 0x02, flags(""), 4),
        adc("0xFF + 0x80 + carry", 0xFF, 0x80, flags("C"), 0x80, flags("NC"), 4),
    });
}

// Binary SBC gives the same result as adding the inverted operand plus C. 0x50 - 0xB0 is 0x50 +
// 0x4F + 1 = 0xA0 with no carry out, so C is clear, and two positive addends with a negative sum
// set V. 0x80 - 0x01 is 0x80 + 0xFE + 1 = 0x17F, which leaves 0x7F with V and C.
TEST(InstructionTest, SbcBinary) {
    // Two rows start with C clear to check the borrow in: 0x50 - 0x30 gives 0x1F instead of 0x20,
    // and 0x00 - 0x00 gives 0xFF with C clear, since the borrow alone takes the result below zero.
    runInstructionCases({
        sbc("0x50 - 0xB0", 0x50, 0xB0, flags("C"), 0xA0, flags("NV"), 4),
        sbc("0x50 - 0x30", 0x50, 0x30, flags("C"), 0x20, flags("C"), 4),
        sbc("0x50 - 0x30 with borrow", 0x50, 0x30, flags(""), 0x1F, flags("C"), 4),
        sbc("0x00 - 0x01", 0x00, 0x01, flags("C"), 0xFF, flags("N"), 4),
        sbc("0x42 - 0x42", 0x42, 0x42, flags("C"), 0x00, flags("ZC"), 4),
        sbc("0x80 - 0x01: overflow", 0x80, 0x01, flags("C"), 0x7F, flags("VC"), 4),
        sbc("0x00 - 0x00 with borrow", 0x00, 0x00, flags(""), 0xFF, flags("N"), 4),
    });
}

// With D set the bytes are read as two decimal digits. The binary result is corrected digit by
// digit: 0x15 + 0x27 = 0x3C has a low digit above 9, so 6 is added to give 0x42. 0x99 + 0x01 =
// 0x9A becomes 0xA0 and then, with 0x60 added for the high digit, 0x100, which leaves 0x00 with Z
// and C. Z and N describe the corrected byte: 0x58 + 0x46 + 1 is 0x9F in binary, yet N is clear
// because A ends as 0x05.
TEST(InstructionTest, AdcAndSbcDecimal) {
    // Subtraction corrects downwards after a borrow: 0x42 - 0x15 = 0x2D loses 6 to give 0x27, and
    // 0x20 - 0x50 = 0xD0 loses 0x60 to give 0x70 with C clear. 0x00 - 0x01 borrows in both digits,
    // so 0xFF loses 0x66 and ends as 0x99. These rows expect 3 cycles because the extra cycle
    // belongs to binary mode.
    runInstructionCases({
        adc("0x15 + 0x27", 0x15, 0x27, flags("D"), 0x42, flags("D"), 3),
        adc("0x99 + 0x01", 0x99, 0x01, flags("D"), 0x00, flags("DZC"), 3),
        // The low digit is corrected only when it exceeds 9, not on a
        // carry out of it; the binary carry is dropped.
        adc("0x09 + 0x09", 0x09, 0x09, flags("D"), 0x12, flags("D"), 3),
        adc("0x90 + 0x90", 0x90, 0x90, flags("D"), 0x20, flags("DV"), 3),
        adc("0x58 + 0x46 + carry", 0x58, 0x46, flags("DC"), 0x05, flags("DVC"), 3),
        // V comes from the unadjusted sum 0xA0.
        adc("0x50 + 0x50: V from the binary sum", 0x50, 0x50, flags("D"), 0x00, flags("DVZC"), 3),
        sbc("0x50 - 0x20", 0x50, 0x20, flags("DC"), 0x30, flags("DC"), 3),
        sbc("0x20 - 0x50", 0x20, 0x50, flags("DC"), 0x70, flags("D"), 3),
        sbc("0x42 - 0x15", 0x42, 0x15, flags("DC"), 0x27, flags("DC"), 3),
        sbc("0x00 - 0x01", 0x00, 0x01, flags("DC"), 0x99, flags("DN"), 3),
    });
}

// The extra cycle is charged with D clear, and it belongs to the instruction, not to the immediate
// mode. ADC zp costs 3 + 1 = 4 and SBC abs 4 + 1 = 5, while with D set (zp),Y stays at its base of
// 5 and (zp) at 3. The sums are small enough that no decimal correction applies, so only the cycle
// count tells the two modes apart.
TEST(InstructionTest, AdcAndSbcInOtherModesPayTheDecimalCycle) {
    // Both indirect rows go through the pointer 0x34, 0x05 at 0x10 to 0x0534. Y is left at 0 in
    // the (zp),Y row, so the index adds nothing to the address. The SBC rows set C beforehand so
    // that 5 - 2 gives 3 and not 2.
    runInstructionCases({
        {.name = "ADC zp, D clear",
         .code = {0x65, 0x10},
         .before = {.A = 0x01},
         .memoryBefore = {{0x10, 0x02}},
         .after = {.A = 0x03},
         .pc = 0x0202,
         .cycles = 4},
        {.name = "ADC (zp),Y, D set",
         .code = {0x71, 0x10},
         .before = {.A = 0x01, .P = flags("D")},
         .memoryBefore = {{0x10, 0x34}, {0x11, 0x05}, {0x0534, 0x02}},
         .after = {.A = 0x03, .P = flags("D")},
         .pc = 0x0202,
         .cycles = 5},
        {.name = "SBC abs, D clear",
         .code = {0xED, 0x34, 0x05},
         .before = {.A = 0x05, .P = flags("C")},
         .memoryBefore = {{0x0534, 0x02}},
         .after = {.A = 0x03, .P = flags("C")},
         .pc = 0x0203,
         .cycles = 5},
        {.name = "SBC (zp), D set",
         .code = {0xF2, 0x10},
         .before = {.A = 0x05, .P = flags("DC")},
         .memoryBefore = {{0x10, 0x34}, {0x11, 0x05}, {0x0534, 0x02}},
         .after = {.A = 0x03, .P = flags("DC")},
         .pc = 0x0202,
         .cycles = 3},
    });
}

// Increments and decrements wrap at 8 bits and set Z and N from the new value only. C is not a
// carry out of them: 0xFF + 1 must give 0x00 with Z alone, and 0x00 - 1 must give 0xFF with N
// alone. V stays clear as well when 0x7F becomes 0x80.
TEST(InstructionTest, IncrementsAndDecrements) {
    // The memory forms work in place and leave A, X and Y as they were, which the defaults in
    // after check. They cost 5 cycles for zp, 6 for abs and zp,X and 7 for abs,X, against 2 for
    // the register forms. INC zp,X uses 0xF0 + 0x20 to test the wrap to 0x10 again; without it the
    // byte at 0x10 would still be 0x01. Rows with no before, such as DEX, start from a register of
    // 0.
    runInstructionCases({
        {.name = "INC zp wraps to zero",
         .code = {0xE6, 0x10},
         .memoryBefore = {{0x10, 0xFF}},
         .after = {.P = flags("Z")},
         .pc = 0x0202,
         .cycles = 5,
         .memoryAfter = {{0x10, 0x00}}},
        {.name = "INC abs",
         .code = {0xEE, 0x34, 0x05},
         .memoryBefore = {{0x0534, 0x7F}},
         .after = {.P = flags("N")},
         .pc = 0x0203,
         .cycles = 6,
         .memoryAfter = {{0x0534, 0x80}}},
        {.name = "INC zp,X",
         .code = {0xF6, 0xF0},
         .before = {.X = 0x20},
         .memoryBefore = {{0x10, 0x01}},
         .after = {.X = 0x20},
         .pc = 0x0202,
         .cycles = 6,
         .memoryAfter = {{0x10, 0x02}}},
        {.name = "INC abs,X",
         .code = {0xFE, 0x30, 0x05},
         .before = {.X = 0x04},
         .memoryBefore = {{0x0534, 0x01}},
         .after = {.X = 0x04},
         .pc = 0x0203,
         .cycles = 7,
         .memoryAfter = {{0x0534, 0x02}}},
        {.name = "DEC zp wraps to 0xFF",
         .code = {0xC6, 0x10},
         .memoryBefore = {{0x10, 0x00}},
         .after = {.P = flags("N")},
         .pc = 0x0202,
         .cycles = 5,
         .memoryAfter = {{0x10, 0xFF}}},
        {.name = "DEC abs to zero",
         .code = {0xCE, 0x34, 0x05},
         .memoryBefore = {{0x0534, 0x01}},
         .after = {.P = flags("Z")},
         .pc = 0x0203,
         .cycles = 6,
         .memoryAfter = {{0x0534, 0x00}}},
        {.name = "DEC zp,X",
         .code = {0xD6, 0x10},
         .before = {.X = 0x01},
         .memoryBefore = {{0x11, 0x05}},
         .after = {.X = 0x01},
         .pc = 0x0202,
         .cycles = 6,
         .memoryAfter = {{0x11, 0x04}}},
        {.name = "DEC abs,X",
         .code = {0xDE, 0x30, 0x05},
         .before = {.X = 0x04},
         .memoryBefore = {{0x0534, 0x81}},
         .after = {.X = 0x04, .P = flags("N")},
         .pc = 0x0203,
         .cycles = 7,
         .memoryAfter = {{0x0534, 0x80}}},
        {.name = "INC A",
         .code = {0x1A},
         .before = {.A = 0x7F},
         .after = {.A = 0x80, .P = flags("N")},
         .pc = 0x0201,
         .cycles = 2},
        {.name = "INC A wraps",
         .code = {0x1A},
         .before = {.A = 0xFF},
         .after = {.A = 0x00, .P = flags("Z")},
         .pc = 0x0201,
         .cycles = 2},
        {.name = "DEC A", .code = {0x3A}, .before = {.A = 0x01}, .after = {.P = flags("Z")}, .pc = 0x0201, .cycles = 2},
        {.name = "DEC A wraps", .code = {0x3A}, .after = {.A = 0xFF, .P = flags("N")}, .pc = 0x0201, .cycles = 2},
        {.name = "INX wraps",
         .code = {0xE8},
         .before = {.X = 0xFF},
         .after = {.P = flags("Z")},
         .pc = 0x0201,
         .cycles = 2},
        {.name = "INY",
         .code = {0xC8},
         .before = {.Y = 0x7F},
         .after = {.Y = 0x80, .P = flags("N")},
         .pc = 0x0201,
         .cycles = 2},
        {.name = "DEX wraps", .code = {0xCA}, .after = {.X = 0xFF, .P = flags("N")}, .pc = 0x0201, .cycles = 2},
        {.name = "DEY",
         .code = {0x88},
         .before = {.Y = 0x01, .P = flags("N")},
         .after = {.P = flags("Z")},
         .pc = 0x0201,
         .cycles = 2},
    });
}

// The bit shifted out goes to C, and the old C enters only in the rotates. ASL of 0x40 with C set
// gives 0x80, not 0x81, while ROL of the same input gives 0x81. In both cases C ends clear,
// because the bit that left was 0, so the old carry must be replaced and not kept.
TEST(InstructionTest, ShiftsAndRotates) {
    // LSR fills bit 7 with 0, so N can never result: 0xFE with C set gives 0x7F. ROR puts the old
    // C there instead, turning 0x00 into 0x80 with N set and C clear. ROL of 0xFF with C set
    // leaves the byte at 0xFF, so only the flags show the rotation: N from bit 7 and C from the
    // bit that left. Z looks at the 8-bit result, so 0x80 rotated left without carry sets Z and C
    // together.
    runInstructionCases({
        {.name = "ASL A",
         .code = {0x0A},
         .before = {.A = 0x81},
         .after = {.A = 0x02, .P = flags("C")},
         .pc = 0x0201,
         .cycles = 2},
        {.name = "ASL A ignores carry in",
         .code = {0x0A},
         .before = {.A = 0x40, .P = flags("C")},
         .after = {.A = 0x80, .P = flags("N")},
         .pc = 0x0201,
         .cycles = 2},
        {.name = "ASL zp",
         .code = {0x06, 0x10},
         .memoryBefore = {{0x10, 0x80}},
         .after = {.P = flags("ZC")},
         .pc = 0x0202,
         .cycles = 5,
         .memoryAfter = {{0x10, 0x00}}},
        {.name = "ASL abs,X",
         .code = {0x1E, 0x30, 0x05},
         .before = {.X = 0x04},
         .memoryBefore = {{0x0534, 0x21}},
         .after = {.X = 0x04},
         .pc = 0x0203,
         .cycles = 7,
         .memoryAfter = {{0x0534, 0x42}}},
        {.name = "LSR zp 0x01",
         .code = {0x46, 0x10},
         .before = {.P = flags("N")},
         .memoryBefore = {{0x10, 0x01}},
         .after = {.P = flags("ZC")},
         .pc = 0x0202,
         .cycles = 5,
         .memoryAfter = {{0x10, 0x00}}},
        {.name = "LSR A never sets N",
         .code = {0x4A},
         .before = {.A = 0xFE, .P = flags("C")},
         .after = {.A = 0x7F},
         .pc = 0x0201,
         .cycles = 2},
        {.name = "LSR abs",
         .code = {0x4E, 0x34, 0x05},
         .memoryBefore = {{0x0534, 0x03}},
         .after = {.P = flags("C")},
         .pc = 0x0203,
         .cycles = 6,
         .memoryAfter = {{0x0534, 0x01}}},
        {.name = "ROL A brings carry in",
         .code = {0x2A},
         .before = {.A = 0x40, .P = flags("C")},
         .after = {.A = 0x81, .P = flags("N")},
         .pc = 0x0201,
         .cycles = 2},
        {.name = "ROL A to zero",
         .code = {0x2A},
         .before = {.A = 0x80},
         .after = {.A = 0x00, .P = flags("ZC")},
         .pc = 0x0201,
         .cycles = 2},
        {.name = "ROL zp,X",
         .code = {0x36, 0x0F},
         .before = {.X = 0x01, .P = flags("C")},
         .memoryBefore = {{0x10, 0xFF}},
         .after = {.X = 0x01, .P = flags("NC")},
         .pc = 0x0202,
         .cycles = 6,
         .memoryAfter = {{0x10, 0xFF}}},
        {.name = "ROR zp 0x00 with carry",
         .code = {0x66, 0x10},
         .before = {.P = flags("C")},
         .memoryBefore = {{0x10, 0x00}},
         .after = {.P = flags("N")},
         .pc = 0x0202,
         .cycles = 5,
         .memoryAfter = {{0x10, 0x80}}},
        {.name = "ROR A to zero",
         .code = {0x6A},
         .before = {.A = 0x01},
         .after = {.A = 0x00, .P = flags("ZC")},
         .pc = 0x0201,
         .cycles = 2},
        {.name = "ROR abs,X",
         .code = {0x7E, 0x30, 0x05},
         .before = {.X = 0x04},
         .memoryBefore = {{0x0534, 0x02}},
         .after = {.X = 0x04},
         .pc = 0x0203,
         .cycles = 7,
         .memoryAfter = {{0x0534, 0x01}}},
    });
}

// Every branch taken and not taken: from 0x0200 with offset +0x10 the
// target is 0x0212; not taken it is 0x0202.
TEST(InstructionTest, EveryBranchTakenAndNotTaken) {
    // One row gives up to two cases, one for each outcome. The P values double as the expected P,
    // since a branch must not change the flags.
    struct Branch {
        const char* name;
        int32_t opcode;
        int32_t takenWhen;     // P that takes the branch
        // -1 marks a branch that is always taken. It cannot clash with a real P, since flags()
        // never returns less than 0x20.
        int32_t notTakenWhen;  // P that does not
    };
    // clang-format off
    const Branch branches[] = {
        {"BPL", 0x10, flags(""), flags("N")},  {"BMI", 0x30, flags("N"), flags("")},
        {"BVC", 0x50, flags(""), flags("V")},  {"BVS", 0x70, flags("V"), flags("")},
        {"BCC", 0x90, flags(""), flags("C")},  {"BCS", 0xB0, flags("C"), flags("")},
        {"BNE", 0xD0, flags(""), flags("Z")},  {"BEQ", 0xF0, flags("Z"), flags("")},
        {"BRA", 0x80, flags(""), -1},          {"BRA with all flags", 0x80, flags("NVZC"), -1},
    };
    // clang-format on
    std::vector<InstructionCase> cases;
    // The eight conditional branches give two cases each and the two BRA rows one each, 18 in
    // total.
    for (const Branch& b : branches) {
        // The offset counts from the byte after the two-byte instruction: 0x0200 + 2 + 0x10 =
        // 0x0212. A taken branch costs one cycle more than one that falls through.
        cases.push_back({.name = b.name,
                         .code = {b.opcode, 0x10},
                         .before = {.P = b.takenWhen},
                         .after = {.P = b.takenWhen},
                         .pc = 0x0212,
                         .cycles = 3});
        // Without this test the BRA rows would add a case with P = -1 that expects the branch to
        // fall through.
        if (b.notTakenWhen >= 0) {
            // The opcode and offset are the same as in the taken case; only P differs, so the
            // condition alone decides between 0x0212 and 0x0202.
            cases.push_back({.name = b.name,
                             .code = {b.opcode, 0x10},
                             .before = {.P = b.notTakenWhen},
                             .after = {.P = b.notTakenWhen},
                             .pc = 0x0202,
                             .cycles = 2});
        }
    }
    // Both outcomes of a branch carry the same name in the trace, so on a failure the expected PC
    // tells them apart: 0x0212 for taken, 0x0202 for not taken.
    runInstructionCases(cases);
}

// The offset is a signed byte added to 0x0202, so 0x80 to 0xFF go backwards: 0xF0 is -16 and lands
// on 0x01F2, 0x80 is -128 and lands on 0x0182. These rows use BRA, except the last, where BNE is
// taken because the default P has Z clear.
TEST(InstructionTest, BranchOffsets) {
    // A taken branch with offset 0 arrives at the same PC as one that falls through, so only the 3
    // cycles show that it was taken. Offset 0xFE is -2, which cancels the length of the
    // instruction and returns to 0x0200.
    runInstructionCases({
        {.name = "backward -16", .code = {0x80, 0xF0}, .pc = 0x0202 - 16, .cycles = 3},
        {.name = "offset -128", .code = {0x80, 0x80}, .pc = 0x0202 - 128, .cycles = 3},
        {.name = "offset +127", .code = {0x80, 0x7F}, .pc = 0x0202 + 127, .cycles = 3},
        {.name = "offset 0", .code = {0x80, 0x00}, .pc = 0x0202, .cycles = 3},
        {.name = "offset -2 loops on itself", .code = {0xD0, 0xFE}, .pc = 0x0200, .cycles = 3},
    });
}

// A 6502 spends a fourth cycle when a taken branch lands in another page; here the cost stays at
// 3. The test drives the machine by hand because runInstructionCase places its code at 0x0200, and
// this one puts the instruction near the end of a page.
TEST(InstructionTest, BranchAcrossAPageCostsNothingMore) {
    freshMachine();
    poke(0x02F0, {0xD0, 0x20});  // BNE +0x20 from 0x02F2 to 0x0312
    // PC must be set after freshMachine, which resets the machine state.
    cpuRegisters.PC = 0x02F0;
    // The branch is taken because Z is clear on the fresh machine.
    EXPECT_EQ(stepInstruction(), 3);
    EXPECT_EQ(cpuRegisters.PC, 0x0312);
}

// The indirect jumps read a 16-bit target, low byte first, and no jump, call or return here
// changes P. JSR stores the address of its own last byte and RTS adds the missing one, so the two
// must change together: a pulled 0x1233 resumes at 0x1234.
TEST(InstructionTest, Jumps) {
    // For the pointer at 0x10FF, 0x99 is planted at 0x1000 as a decoy: a high byte taken from the
    // start of the same page would give 0x9934 instead of 0x1234. In (abs,X) the index is added
    // before the pointer is read, 0x0530 + 4 = 0x0534. JSR at 0x0200 pushes 0x0202, whose two
    // bytes are equal; the order of the pushed bytes is checked in JsrAndRtsFromCartridgeSpace.
    runInstructionCases({
        {.name = "JMP abs", .code = {0x4C, 0x34, 0x05}, .pc = 0x0534, .cycles = 3},
        {.name = "JMP (abs)",
         .code = {0x6C, 0x34, 0x05},
         .memoryBefore = {{0x0534, 0x00}, {0x0535, 0x90}},
         .pc = 0x9000,
         .cycles = 5},
        {.name = "JMP (abs) pointer 0x10FF: high byte from 0x1100",
         .code = {0x6C, 0xFF, 0x10},
         .memoryBefore = {{0x10FF, 0x34}, {0x1100, 0x12}, {0x1000, 0x99}},
         .pc = 0x1234,
         .cycles = 5},
        {.name = "JMP (abs,X)",
         .code = {0x7C, 0x30, 0x05},
         .before = {.X = 0x04},
         .memoryBefore = {{0x0534, 0x21}, {0x0535, 0xC0}},
         .after = {.X = 0x04},
         .pc = 0xC021,
         .cycles = 6},
        {.name = "JSR pushes its last byte's address",
         .code = {0x20, 0x34, 0x05},
         .after = {.S = 0xFD},
         .pc = 0x0534,
         .cycles = 6,
         .memoryAfter = {{0x01FF, 0x02}, {0x01FE, 0x02}}},
        {.name = "RTS adds one",
         .code = {0x60},
         .before = {.S = 0xFD},
         .memoryBefore = {{0x01FE, 0x33}, {0x01FF, 0x12}},
         .pc = 0x1234,
         .cycles = 6},
    });
}

// A call and its return run on one machine, so RTS uses what JSR really pushed and not bytes
// placed by the test. Running from 0x8000 also gives a return address with two different bytes.
TEST(InstructionTest, JsrAndRtsFromCartridgeSpace) {
    freshMachine();
    // PRG unit 0 repeats every 0x2000 bytes, so the two pieces of code need different offsets in
    // it: 0x8000 falls on offset 0 and 0x9000 on 0x1000.
    poke(0x8000, {0x20, 0x00, 0x90});  // JSR 0x9000
    poke(0x9000, {0x60});              // RTS
    cpuRegisters.PC = 0x8000;
    EXPECT_EQ(stepInstruction(), 6);
    EXPECT_EQ(cpuRegisters.PC, 0x9000);
    // The pushed address is 0x8002, the last byte of the JSR. The high byte goes first, to 0x01FF,
    // and the low byte below it.
    EXPECT_EQ(ram(0x01FF), 0x80);
    EXPECT_EQ(ram(0x01FE), 0x02);
    // Two pushes down from 0xFF. The test does not set S itself and relies on the value that
    // freshMachine leaves.
    EXPECT_EQ(cpuRegisters.S, 0xFD);
    // Nothing is reset between the steps; this one runs the RTS at 0x9000 with the stack left by
    // JSR.
    EXPECT_EQ(stepInstruction(), 6);
    // 0x8002 + 1, the first byte after the three-byte JSR.
    EXPECT_EQ(cpuRegisters.PC, 0x8003);
    EXPECT_EQ(cpuRegisters.S, 0xFF);
}

// S names the next free byte of page 1. A push writes to 0x0100 + S and then lowers S; a pull
// raises S first and then reads. S wraps within 8 bits, so a push at S = 0x00 writes 0x0100 and
// leaves 0xFF, and a pull at S = 0xFF reads 0x0100 and leaves 0x00. Pushes cost 3 cycles and leave
// the flags alone; pulls cost 4, and those into A, X and Y set Z and N.
TEST(InstructionTest, StackOperations) {
    // In the PLA wrap row 0x77 at 0x0000 is a decoy that would reach A if the page 1 base were
    // lost. PHP pushes P as it stands: N, B and C with bit 5 make 0x80 + 0x10 + 0x01 + 0x20 =
    // 0xB1. PLP replaces the whole of P but forces bit 5 on, so 0x00 becomes 0x20 and 0xDF becomes
    // 0xFF.
    runInstructionCases({
        {.name = "PHA",
         .code = {0x48},
         .before = {.A = 0x42, .P = flags("Z")},
         .after = {.A = 0x42, .P = flags("Z"), .S = 0xFE},
         .pc = 0x0201,
         .cycles = 3,
         .memoryAfter = {{0x01FF, 0x42}}},
        {.name = "PHX",
         .code = {0xDA},
         .before = {.X = 0x43},
         .after = {.X = 0x43, .S = 0xFE},
         .pc = 0x0201,
         .cycles = 3,
         .memoryAfter = {{0x01FF, 0x43}}},
        {.name = "PHY",
         .code = {0x5A},
         .before = {.Y = 0x44},
         .after = {.Y = 0x44, .S = 0xFE},
         .pc = 0x0201,
         .cycles = 3,
         .memoryAfter = {{0x01FF, 0x44}}},
        {.name = "PHA with S = 0 writes 0x0100 and wraps",
         .code = {0x48},
         .before = {.A = 0x42, .S = 0x00},
         .after = {.A = 0x42, .S = 0xFF},
         .pc = 0x0201,
         .cycles = 3,
         .memoryAfter = {{0x0100, 0x42}}},
        {.name = "PLA",
         .code = {0x68},
         .before = {.S = 0xFE},
         .memoryBefore = {{0x01FF, 0x80}},
         .after = {.A = 0x80, .P = flags("N")},
         .pc = 0x0201,
         .cycles = 4},
        {.name = "PLA with S = 0xFF reads 0x0100",
         .code = {0x68},
         .before = {.A = 0x42},
         .memoryBefore = {{0x0100, 0x00}, {0x0000, 0x77}},
         .after = {.A = 0x00, .P = flags("Z"), .S = 0x00},
         .pc = 0x0201,
         .cycles = 4},
        {.name = "PLX",
         .code = {0xFA},
         .before = {.S = 0xFE},
         .memoryBefore = {{0x01FF, 0x00}},
         .after = {.P = flags("Z")},
         .pc = 0x0201,
         .cycles = 4},
        {.name = "PLY",
         .code = {0x7A},
         .before = {.P = flags("Z"), .S = 0xFE},
         .memoryBefore = {{0x01FF, 0x05}},
         .after = {.Y = 0x05},
         .pc = 0x0201,
         .cycles = 4},
        {.name = "PHP right after reset pushes 0x20",
         .code = {0x08},
         .after = {.S = 0xFE},
         .pc = 0x0201,
         .cycles = 3,
         .memoryAfter = {{0x01FF, 0x20}}},
        {.name = "PHP pushes B only when P holds it",
         .code = {0x08},
         .before = {.P = flags("NBC")},
         .after = {.P = flags("NBC"), .S = 0xFE},
         .pc = 0x0201,
         .cycles = 3,
         .memoryAfter = {{0x01FF, 0xB1}}},
        {.name = "PLP of 0x00 gives 0x20",
         .code = {0x28},
         .before = {.P = flags("NVBDIZC"), .S = 0xFE},
         .memoryBefore = {{0x01FF, 0x00}},
         .after = {.P = 0x20},
         .pc = 0x0201,
         .cycles = 4},
        {.name = "PLP loads all eight bits",
         .code = {0x28},
         .before = {.S = 0xFE},
         .memoryBefore = {{0x01FF, 0xDF}},
         .after = {.P = 0xFF},
         .pc = 0x0201,
         .cycles = 4},
    });
}

// Transfers into A and X or Y set Z and N from the copied value, and TSX does so too. TXS is the
// exception and leaves P alone, so it is tested with values that would give it away: X = 0x00 must
// not set Z, and X = 0x80 must neither set N nor clear Z.
TEST(InstructionTest, Transfers) {
    // The TSX negative row has no before and copies the default S of 0xFF. The two TXS rows also
    // check that S takes the value of X without an offset.
    runInstructionCases({
        {.name = "TAX",
         .code = {0xAA},
         .before = {.A = 0x80, .X = 0x01},
         .after = {.A = 0x80, .X = 0x80, .P = flags("N")},
         .pc = 0x0201,
         .cycles = 2},
        {.name = "TAY zero",
         .code = {0xA8},
         .before = {.Y = 0x01},
         .after = {.P = flags("Z")},
         .pc = 0x0201,
         .cycles = 2},
        {.name = "TXA",
         .code = {0x8A},
         .before = {.A = 0x00, .X = 0x05, .P = flags("Z")},
         .after = {.A = 0x05, .X = 0x05},
         .pc = 0x0201,
         .cycles = 2},
        {.name = "TYA",
         .code = {0x98},
         .before = {.A = 0x12, .Y = 0xF0},
         .after = {.A = 0xF0, .Y = 0xF0, .P = flags("N")},
         .pc = 0x0201,
         .cycles = 2},
        {.name = "TSX with S = 0 sets Z",
         .code = {0xBA},
         .before = {.X = 0x05, .S = 0x00},
         .after = {.X = 0x00, .P = flags("Z"), .S = 0x00},
         .pc = 0x0201,
         .cycles = 2},
        {.name = "TSX negative", .code = {0xBA}, .after = {.X = 0xFF, .P = flags("N")}, .pc = 0x0201, .cycles = 2},
        {.name = "TXS with X = 0 leaves Z clear",
         .code = {0x9A},
         .before = {.X = 0x00, .P = flags("N")},
         .after = {.X = 0x00, .P = flags("N"), .S = 0x00},
         .pc = 0x0201,
         .cycles = 2},
        {.name = "TXS leaves Z set",
         .code = {0x9A},
         .before = {.X = 0x80, .P = flags("Z")},
         .after = {.X = 0x80, .P = flags("Z"), .S = 0x80},
         .pc = 0x0201,
         .cycles = 2},
    });
}

// The clearing instructions start with all bits of P set and the setting ones with only bit 5, so
// a change to a neighbouring flag shows in either direction.
TEST(InstructionTest, FlagInstructions) {
    // The seven letters and bit 5 add up to 0xFF, so the expected values below are 0xFF less one
    // bit: CLC gives 0xFE, CLI 0xFB, CLD 0xF7 and CLV 0xBF.
    const int32_t all = flags("NVBDIZC");
    runInstructionCases({
        {.name = "CLC", .code = {0x18}, .before = {.P = all}, .after = {.P = 0xFE}, .pc = 0x0201, .cycles = 2},
        {.name = "SEC", .code = {0x38}, .after = {.P = flags("C")}, .pc = 0x0201, .cycles = 2},
        {.name = "CLI", .code = {0x58}, .before = {.P = all}, .after = {.P = 0xFB}, .pc = 0x0201, .cycles = 2},
        {.name = "SEI", .code = {0x78}, .after = {.P = flags("I")}, .pc = 0x0201, .cycles = 2},
        {.name = "CLD", .code = {0xD8}, .before = {.P = all}, .after = {.P = 0xF7}, .pc = 0x0201, .cycles = 2},
        {.name = "SED", .code = {0xF8}, .after = {.P = flags("D")}, .pc = 0x0201, .cycles = 2},
        {.name = "CLV", .code = {0xB8}, .before = {.P = all}, .after = {.P = 0xBF}, .pc = 0x0201, .cycles = 2},
    });
}

// NOP, the undefined opcodes, TSB, TRB and STZ cost their base cycles,
// move PC past the opcode only and change nothing.
TEST(InstructionTest, OpcodesWithoutEffect) {
    // The code bytes after the opcode are 0x10, 0x00, so with X = 1 the zp and abs forms would
    // address 0x10 and the indexed ones 0x11. Both hold 0x55, which a store of zero would change.
    const MemoryBytes untouched = {{0x10, 0x55}, {0x11, 0x55}, {0x0534, 0x55}, {0x0535, 0x55}};
    // A = 0xFF makes a working TSB or TRB visible, since 0x55 would become 0xFF or 0x00. Z is set
    // although A and 0x55 share bits, so a Z taken from their AND would show as well.
    const Registers regs = {.A = 0xFF, .X = 0x01, .Y = 0x01, .P = flags("NVDIZC"), .S = 0x80};
    std::vector<InstructionCase> cases;
    struct NoEffect {
        const char* name;
        int32_t opcode;
        // Not a single value, since the opcodes keep the cost of their addressing mode: 3 for zp,
        // 4 for zp,X and abs, 5 for abs,X, and 2 for NOP and the undefined ones listed.
        int32_t cycles;
    };
    // clang-format off
    const NoEffect opcodes[] = {
        {"NOP", 0xEA, 2},         {"undefined 0x02", 0x02, 2},  {"undefined 0x44", 0x44, 2},
        {"undefined 0xFF", 0xFF, 2}, {"TSB zp", 0x04, 3},       {"TSB abs", 0x0C, 4},
        {"TRB zp", 0x14, 3},      {"TRB abs", 0x1C, 4},        {"STZ zp", 0x64, 3},
        {"STZ zp,X", 0x74, 4},    {"STZ abs", 0x9C, 4},        {"STZ abs,X", 0x9E, 5},
    };
    // clang-format on
    for (const NoEffect& op : opcodes) {
        // The same registers and memory serve as the state before and after, so any change fails.
        // PC is expected at 0x0201 even for opcodes with an address mode: the operand bytes are
        // not skipped and would be the next instruction, but the case stops after one.
        cases.push_back({.name = op.name,
                         .code = {op.opcode, 0x10, 0x00},
                         .before = regs,
                         .memoryBefore = untouched,
                         .after = regs,
                         .pc = 0x0201,
                         .cycles = op.cycles,
                         .memoryAfter = untouched});
    }
    runInstructionCases(cases);
}

}  // namespace
