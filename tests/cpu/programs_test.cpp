// Small hand-assembled programs in work RAM, run through runCpu on the
// real bus in line-sized budgets until they reach their final JMP-to-self;
// each leaves its results in memory.
#include <gtest/gtest.h>

#include "cpu_test_support.h"

namespace {

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override { freshMachine(); }

    void run(const std::vector<int32_t>& program, int32_t haltAddress) {
        poke(0x0200, program);
        cpuRegisters.PC = 0x0200;
        ASSERT_TRUE(runUntilHalt(haltAddress));
    }
};

TEST_F(ProgramTest, SumOfOneToTen) {
    run(
        {
            0xA9, 0x00,        // 0200 LDA #0
            0xA2, 0x0A,        // 0202 LDX #10
            0x86, 0x11,        // 0204 STX 0x11       counter
            0x18,              // 0206 loop: CLC
            0x65, 0x11,        // 0207 ADC 0x11
            0xC6, 0x11,        // 0209 DEC 0x11
            0xD0, 0xF9,        // 020B BNE loop
            0x85, 0x10,        // 020D STA 0x10
            0x4C, 0x0F, 0x02,  // 020F JMP 0x020F
        },
        0x020F);
    EXPECT_EQ(ram(0x10), 55);
    EXPECT_EQ(ram(0x11), 0);
}

TEST_F(ProgramTest, BlockCopyThroughZeroPagePointers) {
    poke(0x0300, {'O', 'm', 'b', 'r', 'i', 'x', '!', 0x00});
    run(
        {
            0xA9, 0x00,        // 0200 LDA #0x00
            0x85, 0x20,        // 0202 STA 0x20
            0xA9, 0x03,        // 0204 LDA #0x03
            0x85, 0x21,        // 0206 STA 0x21       source 0x0300
            0xA9, 0xFC,        // 0208 LDA #0xFC
            0x85, 0x22,        // 020A STA 0x22
            0xA9, 0x04,        // 020C LDA #0x04
            0x85, 0x23,        // 020E STA 0x23       target 0x04FC: crosses a page
            0xA0, 0x07,        // 0210 LDY #7
            0xB1, 0x20,        // 0212 loop: LDA (0x20),Y
            0x91, 0x22,        // 0214 STA (0x22),Y
            0x88,              // 0216 DEY
            0x10, 0xF9,        // 0217 BPL loop
            0x4C, 0x19, 0x02,  // 0219 JMP 0x0219
        },
        0x0219);
    const int32_t expected[] = {'O', 'm', 'b', 'r', 'i', 'x', '!', 0x00};
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(ram(0x04FC + i), expected[i]) << i;
    EXPECT_EQ(cpuRegisters.Y, 0xFF);
}

TEST_F(ProgramTest, EightBitMultiplyBySixteenBitShiftAndAdd) {
    poke(0x30, {200});  // multiplicand
    poke(0x32, {251});  // multiplier
    run(
        {
            0xA9, 0x00,        // 0200 LDA #0
            0x85, 0x33,        // 0202 STA 0x33       product low
            0x85, 0x34,        // 0204 STA 0x34       product high
            0x85, 0x31,        // 0206 STA 0x31       multiplicand high
            0xA2, 0x08,        // 0208 LDX #8
            0x46, 0x32,        // 020A loop: LSR 0x32
            0x90, 0x0D,        // 020C BCC skip
            0x18,              // 020E CLC
            0xA5, 0x33,        // 020F LDA 0x33
            0x65, 0x30,        // 0211 ADC 0x30
            0x85, 0x33,        // 0213 STA 0x33
            0xA5, 0x34,        // 0215 LDA 0x34
            0x65, 0x31,        // 0217 ADC 0x31
            0x85, 0x34,        // 0219 STA 0x34
            0x06, 0x30,        // 021B skip: ASL 0x30
            0x26, 0x31,        // 021D ROL 0x31
            0xCA,              // 021F DEX
            0xD0, 0xE8,        // 0220 BNE loop
            0x4C, 0x22, 0x02,  // 0222 JMP 0x0222
        },
        0x0222);
    const int32_t product = 200 * 251;  // 0xC418
    EXPECT_EQ(ram(0x33), product & 0xFF);
    EXPECT_EQ(ram(0x34), product >> 8);
}

TEST_F(ProgramTest, SubroutineUsingPushesAndPulls) {
    poke(0x0210, {
                     0x48,  // 0210 PHA
                     0xDA,  // 0211 PHX
                     0x7A,  // 0212 PLY     Y = old X
                     0xFA,  // 0213 PLX     X = old A
                     0x1A,  // 0214 INC A
                     0x60,  // 0215 RTS
                 });
    run(
        {
            0xA9, 0x11,        // 0200 LDA #0x11
            0xA2, 0x22,        // 0202 LDX #0x22
            0x20, 0x10, 0x02,  // 0204 JSR 0x0210
            0x85, 0x40,        // 0207 STA 0x40
            0x86, 0x41,        // 0209 STX 0x41
            0x84, 0x42,        // 020B STY 0x42
            0x4C, 0x0D, 0x02,  // 020D JMP 0x020D
        },
        0x020D);
    EXPECT_EQ(ram(0x40), 0x12);
    EXPECT_EQ(ram(0x41), 0x11);
    EXPECT_EQ(ram(0x42), 0x22);
    EXPECT_EQ(cpuRegisters.S, 0xFF);
}

TEST_F(ProgramTest, BrkHandlerCountsAndReturnsPastTheSkippedByte) {
    setVector(0xFFFE, 0x0300);
    poke(0x0300, {
                     0xE6, 0x50,  // 0300 INC 0x50
                     0x40,        // 0302 RTI
                 });
    run(
        {
            0x00, 0xE8,        // 0200 BRK, skipped byte (INX if it ran)
            0x00, 0xE8,        // 0202 BRK, skipped byte
            0x08,              // 0204 PHP
            0x68,              // 0205 PLA
            0x85, 0x51,        // 0206 STA 0x51
            0x4C, 0x08, 0x02,  // 0208 JMP 0x0208
        },
        0x0208);
    EXPECT_EQ(ram(0x50), 2);
    EXPECT_EQ(cpuRegisters.X, 0);
    EXPECT_EQ(ram(0x51), 0x20);  // B and I back as before each BRK
}

TEST_F(ProgramTest, JumpTableThroughAbsIndexedIndirect) {
    poke(0x0300, {0x10, 0x04, 0x20, 0x04});        // table: 0x0410, 0x0420
    poke(0x0410, {0xA9, 0xAA, 0x4C, 0x30, 0x04});  // LDA #0xAA; JMP 0x0430
    poke(0x0420, {0xA9, 0xBB, 0x4C, 0x30, 0x04});  // LDA #0xBB; JMP 0x0430
    poke(0x0430, {0x85, 0x60,                      // 0430 STA 0x60
                  0x4C, 0x32, 0x04});              // 0432 JMP 0x0432
    run(
        {
            0xA2, 0x02,        // 0200 LDX #2          second entry
            0x7C, 0x00, 0x03,  // 0202 JMP (0x0300,X)
        },
        0x0432);
    EXPECT_EQ(ram(0x60), 0xBB);
}

}  // namespace
