// Run loop budgets and the carried-over balance, reset, NMI and the
// BRK/RTI frame, setZeroNegative and the two trace hooks.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "cart/controller.h"
#include "cpu_test_support.h"
#include "ppu/ppu.h"

namespace {

class CpuCoreTest : public ::testing::Test {
  protected:
    void SetUp() override { freshMachine(); }
};

// 0x0200 onward: LDA abs (4 cycles) over and over.
void fillWithFourCycleLoads(int32_t count) {
    for (int32_t i = 0; i < count; ++i) poke(0x0200 + 3 * i, {0xAD, 0x00, 0x03});
}

TEST_F(CpuCoreTest, BudgetOf113RunsTwentyNineFourCycleInstructions) {
    fillWithFourCycleLoads(80);
    cpuRegisters.PC = 0x0200;
    runCpu(113);
    EXPECT_EQ(cpuRegisters.PC, 0x0200 + 3 * 29);  // 116 cycles
    EXPECT_EQ(cpuRegisters.cycleBalance, 3);

    // The 3 carried cycles shorten the next line: 28 more reach 115.
    runCpu(113);
    EXPECT_EQ(cpuRegisters.PC, 0x0200 + 3 * (29 + 28));
    EXPECT_EQ(cpuRegisters.cycleBalance, 2);
}

TEST_F(CpuCoreTest, BalanceAtOrAboveTheBudgetRunsNothing) {
    fillWithFourCycleLoads(4);
    cpuRegisters.PC = 0x0200;
    cpuRegisters.cycleBalance = 113;
    runCpu(113);
    EXPECT_EQ(cpuRegisters.PC, 0x0200);
    EXPECT_EQ(cpuRegisters.cycleBalance, 0);

    cpuRegisters.cycleBalance = 120;
    runCpu(113);
    EXPECT_EQ(cpuRegisters.PC, 0x0200);
    EXPECT_EQ(cpuRegisters.cycleBalance, 7);

    runCpu(0);
    EXPECT_EQ(cpuRegisters.PC, 0x0200);
    EXPECT_EQ(cpuRegisters.cycleBalance, 7);
}

TEST_F(CpuCoreTest, BalanceIsComparedAsUnsigned) {
    // A balance with the top bit set counts as huge, not negative.
    fillWithFourCycleLoads(4);
    cpuRegisters.PC = 0x0200;
    cpuRegisters.cycleBalance = -1;
    runCpu(113);
    EXPECT_EQ(cpuRegisters.PC, 0x0200);
    EXPECT_EQ(static_cast<uint32_t>(cpuRegisters.cycleBalance), 0xFFFFFFFFu - 113u);
}

TEST_F(CpuCoreTest, InstructionsAreNeverSplit) {
    // A 7-cycle INC abs,X started at balance 0 overshoots a budget of 3.
    poke(0x0200, {0xFE, 0x00, 0x03, 0xFE, 0x00, 0x03});
    cpuRegisters.PC = 0x0200;
    runCpu(3);
    EXPECT_EQ(cpuRegisters.PC, 0x0203);
    EXPECT_EQ(cpuRegisters.cycleBalance, 4);
    runCpu(3);  // the carried 4 already cover it
    EXPECT_EQ(cpuRegisters.PC, 0x0203);
    EXPECT_EQ(cpuRegisters.cycleBalance, 1);
}

TEST_F(CpuCoreTest, ExtraCyclesCountTowardsTheBudget) {
    // ADC #imm costs 4 with D clear: 3 of them fill a budget of 12; with D
    // set (3 cycles) it takes 4.
    for (int32_t i = 0; i < 8; ++i) poke(0x0200 + 2 * i, {0x69, 0x00});
    cpuRegisters.PC = 0x0200;
    runCpu(12);
    EXPECT_EQ(cpuRegisters.PC, 0x0206);
    EXPECT_EQ(cpuRegisters.cycleBalance, 0);

    cpuRegisters.PC = 0x0200;
    cpuRegisters.P = flags("D");
    runCpu(12);
    EXPECT_EQ(cpuRegisters.PC, 0x0208);
    EXPECT_EQ(cpuRegisters.cycleBalance, 0);
}

TEST_F(CpuCoreTest, ResetLoadsTheVectorAndTouchesNothingElse) {
    setVector(0xFFFC, 0x9234);
    poke(0x01FF, {0xAA});
    cpuRegisters = CpuRegisters{0x11, 0x22, 0x33, 0xCF, 0x10, 0x1234, 0x55, 0xEA, 99};
    cpuReset();
    EXPECT_EQ(cpuRegisters.A, 0);
    EXPECT_EQ(cpuRegisters.X, 0);
    EXPECT_EQ(cpuRegisters.Y, 0);
    EXPECT_EQ(cpuRegisters.P, 0x20);
    EXPECT_EQ(cpuRegisters.S, 0xFF);
    EXPECT_EQ(cpuRegisters.PC, 0x9234);
    EXPECT_EQ(cpuRegisters.cycleBalance, 0);
    EXPECT_EQ(ram(0x01FF), 0xAA);
}

TEST_F(CpuCoreTest, NmiBuildsItsFrameAndCostsSevenCycles) {
    setVector(0xFFFA, 0xC123);
    cpuRegisters.PC = 0x8456;
    cpuRegisters.P = flags("DC");
    cpuRegisters.cycleBalance = 2;
    cpuNmi();
    EXPECT_EQ(ram(0x01FF), 0x84);
    EXPECT_EQ(ram(0x01FE), 0x56);
    EXPECT_EQ(ram(0x01FD), flags("DC"));
    EXPECT_EQ(cpuRegisters.S, 0xFC);
    EXPECT_EQ(cpuRegisters.P, flags("DCI"));  // D stays set
    EXPECT_EQ(cpuRegisters.PC, 0xC123);
    EXPECT_EQ(cpuRegisters.cycleBalance, 9);
}

TEST_F(CpuCoreTest, NmiIsTakenWithIAndPushesBAsHeld) {
    setVector(0xFFFA, 0xC123);
    cpuRegisters.PC = 0x0300;
    cpuRegisters.P = flags("IB");
    cpuNmi();
    EXPECT_EQ(ram(0x01FD), flags("IB"));
    EXPECT_EQ(cpuRegisters.P, flags("IB"));
    EXPECT_EQ(cpuRegisters.PC, 0xC123);
}

TEST_F(CpuCoreTest, NmiCyclesShortenTheNextRun) {
    // Handler of NOPs at 0x0400.
    setVector(0xFFFA, 0x0400);
    for (int32_t i = 0; i < 16; ++i) poke(0x0400 + i, {0xEA});
    cpuNmi();
    runCpu(13);  // 7 already spent: three 2-cycle NOPs reach 13
    EXPECT_EQ(cpuRegisters.PC, 0x0403);
    EXPECT_EQ(cpuRegisters.cycleBalance, 0);
}

TEST_F(CpuCoreTest, RtiEndsAnNmiWhereItStarted) {
    setVector(0xFFFA, 0x0400);
    poke(0x0400, {0x40});  // RTI
    cpuRegisters.PC = 0x8456;
    cpuRegisters.P = flags("NC");
    cpuNmi();
    EXPECT_EQ(stepInstruction(), 6);
    EXPECT_EQ(cpuRegisters.PC, 0x8456);
    EXPECT_EQ(cpuRegisters.P, flags("NC"));
    EXPECT_EQ(cpuRegisters.S, 0xFF);
}

TEST_F(CpuCoreTest, BrkAndRtiFrame) {
    setVector(0xFFFE, 0x9000);
    poke(0x8000, {0x00, 0xFF});  // BRK and the byte it skips
    poke(0x9000, {0x40});        // RTI
    cpuRegisters.PC = 0x8000;
    cpuRegisters.P = flags("C");

    EXPECT_EQ(stepInstruction(), 7);
    EXPECT_EQ(ram(0x01FF), 0x80);
    EXPECT_EQ(ram(0x01FE), 0x02);
    EXPECT_EQ(ram(0x01FD), flags("C"));  // no B in the pushed copy
    EXPECT_EQ(cpuRegisters.S, 0xFC);
    EXPECT_EQ(cpuRegisters.P, flags("CIB"));
    EXPECT_EQ(cpuRegisters.PC, 0x9000);

    EXPECT_EQ(stepInstruction(), 6);
    EXPECT_EQ(cpuRegisters.PC, 0x8002);
    EXPECT_EQ(cpuRegisters.P, flags("C"));  // B as it was before
    EXPECT_EQ(cpuRegisters.S, 0xFF);
}

TEST_F(CpuCoreTest, BrkPushesBWhenPAlreadyHoldsIt) {
    setVector(0xFFFE, 0x9000);
    poke(0x0300, {0x00});
    cpuRegisters.PC = 0x0300;
    cpuRegisters.P = flags("B");
    stepInstruction();
    EXPECT_EQ(ram(0x01FD), flags("B"));
    EXPECT_EQ(cpuRegisters.P, flags("IB"));
}

TEST_F(CpuCoreTest, BStaysSetUntilLoadedWithoutIt) {
    setVector(0xFFFE, 0x0400);
    poke(0x0300, {0x00, 0xEA, 0xEA});  // BRK
    poke(0x0400, {0x08, 0x28, 0x28});  // PHP, PLP, PLP
    poke(0x01FA, {0x00});              // what the second PLP pulls
    cpuRegisters.PC = 0x0300;
    stepInstruction();
    stepInstruction();  // PHP pushes B
    EXPECT_EQ(ram(0x01FC), flags("IB"));
    stepInstruction();  // PLP pulls it back
    EXPECT_EQ(cpuRegisters.P, flags("IB"));
    cpuRegisters.S = 0xF9;
    stepInstruction();  // PLP of 0x00
    EXPECT_EQ(cpuRegisters.P, 0x20);
}

TEST_F(CpuCoreTest, RtiOfZeroGivesBitFiveOnly) {
    poke(0x0300, {0x40});
    poke(0x01FD, {0x00, 0x34, 0x12});
    cpuRegisters.PC = 0x0300;
    cpuRegisters.S = 0xFC;
    cpuRegisters.P = flags("NVBDIZC");
    stepInstruction();
    EXPECT_EQ(cpuRegisters.P, 0x20);
    EXPECT_EQ(cpuRegisters.PC, 0x1234);  // no +1
}

TEST_F(CpuCoreTest, SetZeroNegativeTouchesOnlyZAndN) {
    struct Case {
        int32_t pBefore;
        int32_t value;
        int32_t pAfter;
    };
    // clang-format off
    const Case cases[] = {
        {flags("VDIC"), 0x00, flags("VDICZ")},
        {flags("VDIC"), 0x80, flags("VDICN")},
        {flags("NZ"), 0x7F, flags("")},
        {flags("Z"), 0xFF, flags("N")},
        {flags("BN"), 0x01, flags("B")},
    };
    // clang-format on
    for (const Case& c : cases) {
        cpuRegisters.P = c.pBefore;
        setZeroNegative(c.value);
        EXPECT_EQ(cpuRegisters.P, c.pAfter) << std::hex << c.value;
    }
}

std::vector<int32_t> tracedPcs;
void recordPc() {
    tracedPcs.push_back(cpuRegisters.PC);
}

TEST_F(CpuCoreTest, TraceHookRunsBeforeEveryOpcodeFetch) {
    tracedPcs.clear();
    poke(0x0200, {0xA9, 0x01,          // LDA #1
                  0x85, 0x10,          // STA 0x10
                  0x4C, 0x00, 0x02});  // JMP 0x0200
    cpuRegisters.PC = 0x0200;
    cpuTraceHook = recordPc;
    runCpu(16);  // 3 + 2 + 3 + 3 + 2 + 3 = 16
    cpuTraceHook = nullptr;
    EXPECT_EQ(tracedPcs, (std::vector<int32_t>{0x0200, 0x0202, 0x0204, 0x0200, 0x0202, 0x0204}));
    runCpu(16);
    EXPECT_EQ(tracedPcs.size(), 6u);
}

int32_t fetchesSeen = 0;
void switchBankAtThirdFetch() {
    if (++fetchesSeen == 3) {
        PrgSlots[0] = 5;
        prgSlotsChanged();
    }
}

// A tool's hook may switch the bank the code runs from: the next fetch
// reads the new one, in the same runCpu call and in the next.
TEST_F(CpuCoreTest, BankSwitchedBetweenFetchesIsSeenAtTheNextOne) {
    for (int32_t i = 0; i < 0x100; i += 2) {
        poke(0x8000 + i, {0xA9, 0x01});  // LDA #1 in unit 0
        PrgRom[5][i] = 0xA9;             // LDA #2 in unit 5
        PrgRom[5][i + 1] = 0x02;
        PrgRom[6][i] = 0xA9;  // LDA #3 in unit 6
        PrgRom[6][i + 1] = 0x03;
    }
    cpuRegisters.PC = 0x8000;
    fetchesSeen = 0;
    cpuTraceHook = switchBankAtThirdFetch;
    runCpu(10);
    cpuTraceHook = nullptr;
    EXPECT_EQ(cpuRegisters.A, 2);
    runCpu(10);
    EXPECT_EQ(cpuRegisters.A, 2);
    PrgSlots[0] = 6;  // as a state load or a script's mapper write would
    prgSlotsChanged();
    runCpu(10);
    EXPECT_EQ(cpuRegisters.A, 3);
}

// A store to the cartridge space that switches the bank the code runs in:
// the next opcode comes from the new bank (mapper 2, four 16 KB banks:
// bank b is units 2b and 2b + 1).
TEST_F(CpuCoreTest, BankSwitchedByTheCodeItselfIsSeenAtTheNextFetch) {
    mapperNumber = 2;
    prgRomBankCount = 4;
    PrgSlots[0] = 0;
    PrgSlots[1] = 1;
    PrgSlots[2] = 6;
    PrgSlots[3] = 7;
    const int32_t code[] = {0xA9, 0x01,        // LDA #1
                            0x8D, 0x00, 0x80,  // STA 0x8000: bank 1 at 0x8000
                            0xA2, 0x01};       // LDX #1 (bank 0)
    for (int32_t i = 0; i < 7; ++i) PrgRom[0][i] = code[i];
    PrgRom[2][5] = 0xA2;  // LDX #2 (bank 1)
    PrgRom[2][6] = 0x02;
    cpuRegisters.PC = 0x8000;
    runCpu(8);
    EXPECT_EQ(PrgSlots[0], 2);
    EXPECT_EQ(cpuRegisters.X, 2);
}

// The fetch checks only the end of the code window: a jump below its start,
// and a PC set below it between calls (as a state load or the debugger
// would), must still fetch from the slot that holds PC. Unit 4 lies just
// below unit 5 in the store, where a window over unit 5 would find 0x8000.
TEST_F(CpuCoreTest, PcBelowTheCodeWindowFetchesFromItsOwnSlot) {
    const auto fill = [](int32_t unit, int32_t value) {
        for (int32_t i = 0; i < 0x100; i += 2) {
            PrgRom[unit][i] = 0xA9;  // LDA #value
            PrgRom[unit][i + 1] = value;
        }
    };
    fill(4, 9);
    fill(5, 2);
    fill(7, 4);
    PrgSlots[0] = 7;
    PrgSlots[1] = 5;
    const int32_t jump[] = {0x4C, 0x00, 0x80};  // JMP 0x8000 at 0xA000
    for (int32_t i = 0; i < 3; ++i) PrgRom[5][i] = jump[i];
    cpuRegisters.PC = 0xA000;
    runCpu(10);
    EXPECT_EQ(cpuRegisters.A, 4);
    cpuRegisters.PC = 0xA004;
    runCpu(10);
    EXPECT_EQ(cpuRegisters.A, 2);
    cpuRegisters.PC = 0x8000;
    runCpu(10);
    EXPECT_EQ(cpuRegisters.A, 4);
}

int32_t stackPointerSeenByNmiHook = -1;
int32_t pcSeenByNmiHook = -1;
void recordNmi() {
    stackPointerSeenByNmiHook = cpuRegisters.S;
    pcSeenByNmiHook = cpuRegisters.PC;
}

TEST_F(CpuCoreTest, NmiHookRunsBeforeThePushes) {
    setVector(0xFFFA, 0xC000);
    cpuRegisters.PC = 0x0345;
    cpuNmiHook = recordNmi;
    cpuNmi();
    cpuNmiHook = nullptr;
    EXPECT_EQ(stackPointerSeenByNmiHook, 0xFF);
    EXPECT_EQ(pcSeenByNmiHook, 0x0345);
    EXPECT_EQ(cpuRegisters.S, 0xFC);
}

TEST_F(CpuCoreTest, NmiBetweenLinesOfAMainLoop) {
    // Main loop counts in 0x10; the handler counts in 0x11.
    setVector(0xFFFA, 0x0400);
    poke(0x0200, {0xE6, 0x10,          // loop: INC 0x10
                  0x4C, 0x00, 0x02});  //       JMP loop
    poke(0x0400, {0xE6, 0x11,          // INC 0x11
                  0x40});              // RTI
    cpuRegisters.PC = 0x0200;
    for (int32_t frame = 0; frame < 3; ++frame) {
        runCpu(113);
        cpuNmi();
    }
    runCpu(113);
    EXPECT_EQ(ram(0x11), 3);
    EXPECT_GT(ram(0x10), 3 * 12);
    EXPECT_EQ(cpuRegisters.S, 0xFF);
    EXPECT_TRUE(cpuRegisters.PC == 0x0200 || cpuRegisters.PC == 0x0202);
}

// Instructions whose bytes do not all lie in one store: an opcode in the
// last bytes of work RAM (the operand continues in the next mirror), of a
// ROM slot (in the next slot's unit) or of the last RAM mirror (in the PPU
// registers), and opcodes fetched from plain memory, where the operand
// byte at 0x4016 is a controller read: it must be read exactly when the
// instruction reads it, so a branch not taken and an opcode without a
// routine leave the port alone.
TEST_F(CpuCoreTest, InstructionBytesAcrossStoresAndFromPorts) {
    struct Case {
        const char* name;
        int32_t pc;
        std::vector<std::pair<int32_t, int32_t>> bytes;  // poked before the run
        int32_t p;                                       // P before the run
        int32_t pcAfter, aAfter, readIndexAfter;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"LDA abs at 0x07FE, its high byte at 0x0800", 0x07FE,
         {{0x07FE, 0xAD}, {0x07FF, 0x34}, {0x0000, 0x02}, {0x0234, 0x5A}}, 0x20, 0x0801, 0x5A, 0},
        {"LDA abs at 0x1FFF, its operand in 0x2000 and 0x2001", 0x1FFF,
         {{0x1FFF & 0x7FF, 0xAD}, {0x0310, 0x77}}, 0x20, 0x2002, 0x77, 0},
        {"LDA #imm at 0x9FFF, its operand in the next slot's unit", 0x9FFF,
         {{0x9FFF, 0xA9}}, 0x20, 0xA001, 0x66, 0},
        {"LDA #imm at 0x4015 reads the controller once", 0x4015,
         {{0x4015, 0xA9}}, 0x20, 0x4017, 1, 1},
        {"BNE at 0x4015 not taken reads no offset", 0x4015,
         {{0x4015, 0xD0}}, 0x22, 0x4017, 0, 0},
        {"BNE at 0x4015 taken reads its offset once", 0x4015,
         {{0x4015, 0xD0}}, 0x20, 0x4017 + 1, 0, 1},
        {"STZ abs at 0x4015 has no routine and reads nothing more", 0x4015,
         {{0x4015, 0x9C}}, 0x20, 0x4016, 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshMachine();
        for (int32_t slot = 0; slot < 4; ++slot) PrgSlots[slot] = slot;
        PrgSlots[1] = 5;
        prgSlotsChanged();
        PrgRom[5][0] = 0x66;
        ppuRegisterWrite(0x2000, 0x10);  // operand bytes 0x10, 0x03 at 0x2000 and 0x2001
        ppuRegisterWrite(0x2001, 0x03);
        controllerPort.buttons[0] = 1;  // the first read of 0x4016 returns 1
        controllerPort.readIndex = 0;
        for (const auto& [address, value] : c.bytes) {
            if (address >= 0x8000) {
                PrgRom[PrgSlots[(address - 0x8000) >> 13]][address & 0x1FFF] = value;
            } else {
                CpuMemory[address] = value;
            }
        }
        cpuRegisters.PC = c.pc;
        cpuRegisters.P = c.p;
        stepInstruction();
        EXPECT_EQ(cpuRegisters.PC, c.pcAfter);
        EXPECT_EQ(cpuRegisters.A, c.aAfter);
        EXPECT_EQ(controllerPort.readIndex, c.readIndexAfter);
    }
}

}  // namespace
