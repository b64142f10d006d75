// The trace's disassembly of every opcode against the opcode listing, with
// expectations typed from the listing (not computed from our own table):
// operand bytes 34 12 after each opcode at 0x0200. NOP, the undefined
// opcodes, TSB, TRB and STZ are one byte, as this CPU decodes them: it
// fetches the bytes after them as opcodes.
#include "runner/disassembler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cart/controller.h"
#include "cart/cpu_bus.h"
#include "cpu/cpu.h"
#include "frontend/machine_state.h"
#include "ppu/ppu.h"

namespace {

// A row holds the opcode byte and the complete line the disassembler must give for it: the raw
// bytes in hex, two spaces, then the mnemonic with its operand. The count of hex pairs is thus the
// instruction length the row claims. "0D 34 12  ORA $1234" claims three bytes, low operand byte
// first, while "04  TSB" claims one although 34 12 follows it in memory too.
struct Expected {
    int32_t opcode;
    const char* text;
};

// clang-format off
const Expected everyOpcode[256] = {
        {0x00, "00  BRK"},
        {0x01, "01 34  ORA ($34,X)"},
        {0x02, "02  ???"},
        {0x03, "03  ???"},
        {0x04, "04  TSB"},
        {0x05, "05 34  ORA $34"},
        {0x06, "06 34  ASL $34"},
        {0x07, "07  ???"},
        {0x08, "08  PHP"},
        {0x09, "09 34  ORA #$34"},
        {0x0A, "0A  ASL A"},
        {0x0B, "0B  ???"},
        {0x0C, "0C  TSB"},
        {0x0D, "0D 34 12  ORA $1234"},
        {0x0E, "0E 34 12  ASL $1234"},
        {0x0F, "0F  ???"},
        {0x10, "10 34  BPL $0236"},
        {0x11, "11 34  ORA ($34),Y"},
        {0x12, "12 34  ORA ($34)"},
        {0x13, "13  ???"},
        {0x14, "14  TRB"},
        {0x15, "15 34  ORA $34,X"},
        {0x16, "16 34  ASL $34,X"},
        {0x17, "17  ???"},
        {0x18, "18  CLC"},
        {0x19, "19 34 12  ORA $1234,Y"},
        {0x1A, "1A  INC A"},
        {0x1B, "1B  ???"},
        {0x1C, "1C  TRB"},
        {0x1D, "1D 34 12  ORA $1234,X"},
        {0x1E, "1E 34 12  ASL $1234,X"},
        {0x1F, "1F  ???"},
        {0x20, "20 34 12  JSR $1234"},
        {0x21, "21 34  AND ($34,X)"},
        {0x22, "22  ???"},
        {0x23, "23  ???"},
        {0x24, "24 34  BIT $34"},
        {0x25, "25 34  AND $34"},
        {0x26, "26 34  ROL $34"},
        {0x27, "27  ???"},
        {0x28, "28  PLP"},
        {0x29, "29 34  AND #$34"},
        {0x2A, "2A  ROL A"},
        {0x2B, "2B  ???"},
        {0x2C, "2C 34 12  BIT $1234"},
        {0x2D, "2D 34 12  AND $1234"},
        {0x2E, "2E 34 12  ROL $1234"},
        {0x2F, "2F  ???"},
        {0x30, "30 34  BMI $0236"},
        {0x31, "31 34  AND ($34),Y"},
        {0x32, "32 34  AND ($34)"},
        {0x33, "33  ???"},
        {0x34, "34 34  BIT $34,X"},
        {0x35, "35 34  AND $34,X"},
        {0x36, "36 34  ROL $34,X"},
        {0x37, "37  ???"},
        {0x38, "38  SEC"},
        {0x39, "39 34 12  AND $1234,Y"},
        {0x3A, "3A  DEC A"},
        {0x3B, "3B  ???"},
        {0x3C, "3C 34 12  BIT $1234,X"},
        {0x3D, "3D 34 12  AND $1234,X"},
        {0x3E, "3E 34 12  ROL $1234,X"},
        {0x3F, "3F  ???"},
        {0x40, "40  RTI"},
        {0x41, "41 34  EOR ($34,X)"},
        {0x42, "42  ???"},
        {0x43, "43  ???"},
        {0x44, "44  ???"},
        {0x45, "45 34  EOR $34"},
        {0x46, "46 34  LSR $34"},
        {0x47, "47  ???"},
        {0x48, "48  PHA"},
        {0x49, "49 34  EOR #$34"},
        {0x4A, "4A  LSR A"},
        {0x4B, "4B  ???"},
        {0x4C, "4C 34 12  JMP $1234"},
        {0x4D, "4D 34 12  EOR $1234"},
        {0x4E, "4E 34 12  LSR $1234"},
        {0x4F, "4F  ???"},
        {0x50, "50 34  BVC $0236"},
        {0x51, "51 34  EOR ($34),Y"},
        {0x52, "52 34  EOR ($34)"},
        {0x53, "53  ???"},
        {0x54, "54  ???"},
        {0x55, "55 34  EOR $34,X"},
        {0x56, "56 34  LSR $34,X"},
        {0x57, "57  ???"},
        {0x58, "58  CLI"},
        {0x59, "59 34 12  EOR $1234,Y"},
        {0x5A, "5A  PHY"},
        {0x5B, "5B  ???"},
        {0x5C, "5C  ???"},
        {0x5D, "5D 34 12  EOR $1234,X"},
        {0x5E, "5E 34 12  LSR $1234,X"},
        {0x5F, "5F  ???"},
        {0x60, "60  RTS"},
        {0x61, "61 34  ADC ($34,X)"},
        {0x62, "62  ???"},
        {0x63, "63  ???"},
        {0x64, "64  STZ"},
        {0x65, "65 34  ADC $34"},
        {0x66, "66 34  ROR $34"},
        {0x67, "67  ???"},
        {0x68, "68  PLA"},
        {0x69, "69 34  ADC #$34"},
        {0x6A, "6A  ROR A"},
        {0x6B, "6B  ???"},
        {0x6C, "6C 34 12  JMP ($1234)"},
        {0x6D, "6D 34 12  ADC $1234"},
        {0x6E, "6E 34 12  ROR $1234"},
        {0x6F, "6F  ???"},
        {0x70, "70 34  BVS $0236"},
        {0x71, "71 34  ADC ($34),Y"},
        {0x72, "72 34  ADC ($34)"},
        {0x73, "73  ???"},
        {0x74, "74  STZ"},
        {0x75, "75 34  ADC $34,X"},
        {0x76, "76 34  ROR $34,X"},
        {0x77, "77  ???"},
        {0x78, "78  SEI"},
        {0x79, "79 34 12  ADC $1234,Y"},
        {0x7A, "7A  PLY"},
        {0x7B, "7B  ???"},
        {0x7C, "7C 34 12  JMP ($1234,X)"},
        {0x7D, "7D 34 12  ADC $1234,X"},
        {0x7E, "7E 34 12  ROR $1234,X"},
        {0x7F, "7F  ???"},
        {0x80, "80 34  BRA $0236"},
        {0x81, "81 34  STA ($34,X)"},
        {0x82, "82  ???"},
        {0x83, "83  ???"},
        {0x84, "84 34  STY $34"},
        {0x85, "85 34  STA $34"},
        {0x86, "86 34  STX $34"},
        {0x87, "87  ???"},
        {0x88, "88  DEY"},
        {0x89, "89 34  BIT #$34"},
        {0x8A, "8A  TXA"},
        {0x8B, "8B  ???"},
        {0x8C, "8C 34 12  STY $1234"},
        {0x8D, "8D 34 12  STA $1234"},
        {0x8E, "8E 34 12  STX $1234"},
        {0x8F, "8F  ???"},
        {0x90, "90 34  BCC $0236"},
        {0x91, "91 34  STA ($34),Y"},
        {0x92, "92 34  STA ($34)"},
        {0x93, "93  ???"},
        {0x94, "94 34  STY $34,X"},
        {0x95, "95 34  STA $34,X"},
        {0x96, "96 34  STX $34,Y"},
        {0x97, "97  ???"},
        {0x98, "98  TYA"},
        {0x99, "99 34 12  STA $1234,Y"},
        {0x9A, "9A  TXS"},
        {0x9B, "9B  ???"},
        {0x9C, "9C  STZ"},
        {0x9D, "9D 34 12  STA $1234,X"},
        {0x9E, "9E  STZ"},
        {0x9F, "9F  ???"},
        {0xA0, "A0 34  LDY #$34"},
        {0xA1, "A1 34  LDA ($34,X)"},
        {0xA2, "A2 34  LDX #$34"},
        {0xA3, "A3  ???"},
        {0xA4, "A4 34  LDY $34"},
        {0xA5, "A5 34  LDA $34"},
        {0xA6, "A6 34  LDX $34"},
        {0xA7, "A7  ???"},
        {0xA8, "A8  TAY"},
        {0xA9, "A9 34  LDA #$34"},
        {0xAA, "AA  TAX"},
        {0xAB, "AB  ???"},
        {0xAC, "AC 34 12  LDY $1234"},
        {0xAD, "AD 34 12  LDA $1234"},
        {0xAE, "AE 34 12  LDX $1234"},
        {0xAF, "AF  ???"},
        {0xB0, "B0 34  BCS $0236"},
        {0xB1, "B1 34  LDA ($34),Y"},
        {0xB2, "B2 34  LDA ($34)"},
        {0xB3, "B3  ???"},
        {0xB4, "B4 34  LDY $34,X"},
        {0xB5, "B5 34  LDA $34,X"},
        {0xB6, "B6 34  LDX $34,Y"},
        {0xB7, "B7  ???"},
        {0xB8, "B8  CLV"},
        {0xB9, "B9 34 12  LDA $1234,Y"},
        {0xBA, "BA  TSX"},
        {0xBB, "BB  ???"},
        {0xBC, "BC 34 12  LDY $1234,X"},
        {0xBD, "BD 34 12  LDA $1234,X"},
        {0xBE, "BE 34 12  LDX $1234,Y"},
        {0xBF, "BF  ???"},
        {0xC0, "C0 34  CPY #$34"},
        {0xC1, "C1 34  CMP ($34,X)"},
        {0xC2, "C2  ???"},
        {0xC3, "C3  ???"},
        {0xC4, "C4 34  CPY $34"},
        {0xC5, "C5 34  CMP $34"},
        {0xC6, "C6 34  DEC $34"},
        {0xC7, "C7  ???"},
        {0xC8, "C8  INY"},
        {0xC9, "C9 34  CMP #$34"},
        {0xCA, "CA  DEX"},
        {0xCB, "CB  ???"},
        {0xCC, "CC 34 12  CPY $1234"},
        {0xCD, "CD 34 12  CMP $1234"},
        {0xCE, "CE 34 12  DEC $1234"},
        {0xCF, "CF  ???"},
        {0xD0, "D0 34  BNE $0236"},
        {0xD1, "D1 34  CMP ($34),Y"},
        {0xD2, "D2 34  CMP ($34)"},
        {0xD3, "D3  ???"},
        {0xD4, "D4  ???"},
        {0xD5, "D5 34  CMP $34,X"},
        {0xD6, "D6 34  DEC $34,X"},
        {0xD7, "D7  ???"},
        {0xD8, "D8  CLD"},
        {0xD9, "D9 34 12  CMP $1234,Y"},
        {0xDA, "DA  PHX"},
        {0xDB, "DB  ???"},
        {0xDC, "DC  ???"},
        {0xDD, "DD 34 12  CMP $1234,X"},
        {0xDE, "DE 34 12  DEC $1234,X"},
        {0xDF, "DF  ???"},
        {0xE0, "E0 34  CPX #$34"},
        {0xE1, "E1 34  SBC ($34,X)"},
        {0xE2, "E2  ???"},
        {0xE3, "E3  ???"},
        {0xE4, "E4 34  CPX $34"},
        {0xE5, "E5 34  SBC $34"},
        {0xE6, "E6 34  INC $34"},
        {0xE7, "E7  ???"},
        {0xE8, "E8  INX"},
        {0xE9, "E9 34  SBC #$34"},
        {0xEA, "EA  NOP"},
        {0xEB, "EB  ???"},
        {0xEC, "EC 34 12  CPX $1234"},
        {0xED, "ED 34 12  SBC $1234"},
        {0xEE, "EE 34 12  INC $1234"},
        {0xEF, "EF  ???"},
        {0xF0, "F0 34  BEQ $0236"},
        {0xF1, "F1 34  SBC ($34),Y"},
        {0xF2, "F2 34  SBC ($34)"},
        {0xF3, "F3  ???"},
        {0xF4, "F4  ???"},
        {0xF5, "F5 34  SBC $34,X"},
        {0xF6, "F6 34  INC $34,X"},
        {0xF7, "F7  ???"},
        {0xF8, "F8  SED"},
        {0xF9, "F9 34 12  SBC $1234,Y"},
        {0xFA, "FA  PLX"},
        {0xFB, "FB  ???"},
        {0xFC, "FC  ???"},
        {0xFD, "FD 34 12  SBC $1234,X"},
        {0xFE, "FE 34 12  INC $1234,X"},
        {0xFF, "FF  ???"},
};
// clang-format on

std::string disassembleAt(int32_t pc) {
    // The text lives in this local buffer, so it is copied into the returned std::string before
    // the buffer goes out of scope.
    char text[disassemblyCapacity];
    // The returned length is the number of characters before the terminating zero. For "EA  NOP"
    // that is 7, and a count that took in the terminator would give 8.
    const size_t length = disassembleInstruction(pc, text);
    // EXPECT is needed here, because the ASSERT macros return without a value and do not compile
    // in a function that returns a string. Building the std::string stops at the first zero, so
    // this line also relies on the text being terminated. Callers that drop the result still get
    // this check.
    EXPECT_EQ(length, std::string(text).size());
    return text;
}

// CpuMemory, PrgRom, the registers and the opcode table are globals that the tests in this file
// write to or depend on. The fixture sets them up afresh before each test, so the tests can run in
// whatever order or alone.
class Disassembler : public ::testing::Test {
  protected:
    // The table is built after the clear, so it stands whatever the clear resets. Keep this order
    // when adding further setup.
    void SetUp() override {
        clearMachineState();
        buildOpcodeTable();
    }
};

// The same three bytes are laid down for each of the 256 opcodes, so the operand format and the
// length are tested together. A wrong length shows as a missing or extra hex pair. The branch rows
// come from the address after the two-byte instruction plus the offset: 0x0200 + 2 + 0x34 =
// 0x0236.
TEST_F(Disassembler, EveryOpcodeAsTheListingGivesIt) {
    for (int32_t i = 0; i < 256; ++i) {
        const Expected& expected = everyOpcode[i];
        // This ties the row's position to its opcode, so a swapped, doubled or missing row is
        // caught. With a row missing from the initializer, the array's last entry would be filled
        // with opcode 0 and a null text. The assertion then ends the test before that null pointer
        // is compared as a string.
        ASSERT_EQ(expected.opcode, i);
        // All three bytes are stored even for opcodes of one byte. The two that follow are bait
        // there: a decoder that took them as operands would print them.
        CpuMemory[0x0200] = expected.opcode;
        CpuMemory[0x0201] = 0x34;
        CpuMemory[0x0202] = 0x12;
        EXPECT_EQ(disassembleAt(0x0200), expected.text) << "opcode " << i;
    }
}

// The branch offset is a signed byte added to the address after the instruction. At 0x0300 that
// base is 0x0302: 0xFC is -4 and gives 0x02FE, 0x80 gives 0x0282, 0x7F gives 0x0381, and 0xFE is
// -2, which leads back to 0x0300. The remaining rows check that zero operand bytes keep their two
// or four digits.
TEST_F(Disassembler, BranchTargetsAndOperandEdges) {
    struct Case {
        int32_t pc;
        // A two-byte instruction still fills the third place here. That byte is written to memory
        // but must not appear in the text.
        int32_t bytes[3];
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {0x0300, {0xF0, 0xFC, 0x00}, "F0 FC  BEQ $02FE"},  // backwards
        {0x0300, {0xD0, 0x80, 0x00}, "D0 80  BNE $0282"},  // -128
        {0x0300, {0x10, 0x7F, 0x00}, "10 7F  BPL $0381"},  // +127
        {0x0300, {0x80, 0xFE, 0x00}, "80 FE  BRA $0300"},  // to itself
        {0x07FE, {0xAD, 0xFF, 0x00}, "AD FF 00  LDA $00FF"},  // the last byte from the RAM mirror
        {0x0400, {0xA9, 0x00, 0x00}, "A9 00  LDA #$00"},
        {0x0400, {0xBD, 0x00, 0xFF}, "BD 00 FF  LDA $FF00,X"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The mask folds the write into the 2 KB of RAM that the mirrors repeat. For the row at
        // 0x07FE the third byte belongs to 0x0800, and 0x0800 & 0x7FF puts it at 0x0000, where a
        // read of 0x0800 finds it. The other rows lie wholly below 0x0800 and are unchanged by the
        // mask.
        for (int32_t i = 0; i < 3; ++i) CpuMemory[(c.pc + i) & 0x7FF] = c.bytes[i];
        EXPECT_EQ(disassembleAt(c.pc), c.text);
    }
}

// Each line starts where the CPU goes next: the operand bytes that TSB, TRB
// and STZ leave unread are the next instruction, not part of theirs.
TEST_F(Disassembler, EachLineStartsWhereTheCpuFetchesNext) {
    // The ten bytes make eight instructions. 0x9C is one byte long, so 0x34 0x12 after it is run
    // as BIT $12,X. After 0x64 comes NOP, and the operand of LDA keeps its 0x05. 0x1C and 0x04
    // then stand as two instructions of one byte, followed by the last NOP.
    const int32_t program[] = {0x9C, 0x34, 0x12, 0x64, 0xEA, 0xA9, 0x05, 0x1C, 0x04, 0xEA};
    for (int32_t i = 0; i < 10; ++i) CpuMemory[0x0200 + i] = program[i];
    const char* const lines[] = {"9C  STZ",         "34 12  BIT $12,X", "64  STZ", "EA  NOP",
                                 "A9 05  LDA #$05", "1C  TRB",          "04  TSB", "EA  NOP"};
    // The program counter is set directly, so the run needs no reset vector.
    cpuRegisters.PC = 0x0200;
    for (const char* line : lines) {
        // The line must be taken before runCpu moves PC. From the second line on, the address
        // comes from the CPU itself and not from the disassembler's length, so a disagreement
        // between the two shows up as wrong text.
        EXPECT_EQ(disassembleAt(cpuRegisters.PC), line);
        // The balance is put back to zero so that what the previous instruction left in it cannot
        // change how much this call of runCpu executes.
        cpuRegisters.cycleBalance = 0;
        runCpu(1);  // one instruction
    }
    // 0x0200 plus the ten program bytes is 0x020A, which shows that the CPU consumed the whole
    // program and nothing beyond it.
    EXPECT_EQ(cpuRegisters.PC, 0x020A);
}

// The bytes come from the same folded addresses the CPU reads: past 0xFFFF
// the operand wraps to 0x0000, and a branch there targets past 0xFFFF as
// the CPU computes it.
TEST_F(Disassembler, InstructionAtTheTopOfTheSpace) {
    // With the state just cleared, bank 0 is what the CPU sees at 0xE000 to 0xFFFF, so offset
    // 0x1FFF is address 0xFFFF. The operand bytes go to the start of RAM, because the addresses
    // after 0xFFFF fold to 0x0000 and 0x0001.
    PrgRom[0][0x1FFF] = 0xAD;  // LDA abs at 0xFFFF
    CpuMemory[0x0000] = 0x34;
    CpuMemory[0x0001] = 0x12;
    EXPECT_EQ(disassembleAt(0xFFFF), "AD 34 12  LDA $1234");
    // The base is 0xFFFE + 2 = 0x10000, and adding 0x34 gives 0x10034, printed with five digits.
    // The next line replaces the 0xAD left at 0xFFFF with the branch offset.
    PrgRom[0][0x1FFE] = 0xD0;  // BNE +0x34 at 0xFFFE
    PrgRom[0][0x1FFF] = 0x34;
    EXPECT_EQ(disassembleAt(0xFFFE), "D0 34  BNE $10034");
}

// An instruction in the register windows is read without side effects: the
// vertical-blank flag stays set and the controller does not advance.
TEST_F(Disassembler, ReadsWithoutSideEffects) {
    // Both values differ from zero so that a change can be seen. An index of 3 would reveal a step
    // forward as well as a return to the start.
    ppuRegisters.vblankFlag = 1;
    controllerPort.readIndex = 3;
    // A CPU read of 0x2002 clears the vertical-blank flag, so fetching the opcode through the
    // normal read path would fail the check below. The text itself does not matter here.
    disassembleAt(0x2002);
    // The opcode has to be one with a two-byte operand. With a one-byte opcode at 0x4015 the
    // disassembler would have no reason to look at 0x4016, and the controller check would prove
    // nothing.
    CpuMemory[0x4015] = 0xAD;  // LDA abs: its operand bytes are 0x4016 and 0x4017
    disassembleAt(0x4015);
    EXPECT_EQ(ppuRegisters.vblankFlag, 1);
    EXPECT_EQ(controllerPort.readIndex, 3);
}

}  // namespace
