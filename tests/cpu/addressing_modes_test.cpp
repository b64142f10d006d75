// Operand addresses of every mode: the address formed, how far PC moves,
// where each pointer byte comes from and when a page crossing costs a
// cycle. Also which instructions read their operand, and how often, seen
// through the controller port, whose reads advance its position.
#include <gtest/gtest.h>

#include <array>
#include <utility>

#include "cart/controller.h"
#include "cpu/addressing_modes.h"
#include "cpu/opcode_rows.h"
#include "cpu_test_support.h"

namespace {

// The mode code of an opcode's row on its own, as its handler runs it
// before the instruction: the mode and base count of the row, on the
// registers as cpuRegisters holds them.
template <size_t opcode>
void formAddressOfOpcode() {
    constexpr OpcodeRow row = opcodeRows[opcode];
    CpuState s = loadCpuState();
    // The instruction's bytes as the run loop hands them over: the operand
    // bytes at PC, which is past the opcode.
    const int32_t pc = programCounter(s);
    const int32_t bytes[2] = {cpuRead(pc), cpuRead(pc + 1)};
    pointCodeAt(s, bytes, pc);
    formEffectiveAddress<row.mode, row.baseCycles>(s);
    storeCpuState(s);
}

template <size_t... opcodes>
constexpr std::array<void (*)(), 256> modeHandlers(std::index_sequence<opcodes...>) {
    return {&formAddressOfOpcode<opcodes>...};
}

void formAddressOf(int32_t opcode) {
    static constexpr std::array<void (*)(), 256> handlers = modeHandlers(std::make_index_sequence<256>{});
    handlers[static_cast<size_t>(opcode & 0xFF)]();
}

// The mode of an opcode on its own, with the operand bytes at 0x0300.
struct ModeCase {
    const char* name;
    int32_t opcode;  // selects the mode (and the page-crossing count)
    std::vector<int32_t> operand;
    int32_t x;
    int32_t y;
    MemoryBytes memory;
    int32_t effectiveAddress;
    int32_t pc;
    int32_t extraCycles;
};

// clang-format off
const std::vector<ModeCase> modeCases = {
    // (zp,X)
    {"(zp,X) sum wraps in page zero", 0xA1, {0x80}, 0x90, 0, {{0x10, 0x34}, {0x11, 0x12}}, 0x1234,
     0x0301, 0},
    {"(zp,X) pointer 0xFF takes its high byte from 0x0100", 0xA1, {0xFF}, 0x00, 0,
     {{0xFF, 0x78}, {0x100, 0x56}, {0x00, 0x99}}, 0x5678, 0x0301, 0},
    {"(zp,X) pointer reaching 0xFF through X", 0x01, {0xFE}, 0x01, 0,
     {{0xFF, 0x78}, {0x100, 0x56}, {0x00, 0x99}}, 0x5678, 0x0301, 0},
    // zp
    {"zp", 0xA5, {0x42}, 0x11, 0x22, {}, 0x0042, 0x0301, 0},
    // #imm: the operand byte's own address
    {"#imm", 0xA9, {0x42}, 0, 0, {}, 0x0300, 0x0301, 0},
    // abs
    {"abs", 0xAD, {0x34, 0x12}, 0x11, 0x22, {}, 0x1234, 0x0302, 0},
    // rel
    {"rel 0x80 is -128", 0xD0, {0x80}, 0, 0, {}, -128, 0x0301, 0},
    {"rel 0x7F is +127", 0xD0, {0x7F}, 0, 0, {}, 127, 0x0301, 0},
    {"rel 0xFF is -1", 0xD0, {0xFF}, 0, 0, {}, -1, 0x0301, 0},
    {"rel 0x00 is 0", 0xD0, {0x00}, 0, 0, {}, 0, 0x0301, 0},
    // (zp),Y
    {"(zp),Y crossing, LDA", 0xB1, {0x20}, 0, 0x10, {{0x20, 0xF0}, {0x21, 0x12}}, 0x1300, 0x0301,
     1},
    {"(zp),Y within the page, LDA", 0xB1, {0x20}, 0, 0x0F, {{0x20, 0xF0}, {0x21, 0x12}}, 0x12FF,
     0x0301, 0},
    {"(zp),Y crossing, STA never pays", 0x91, {0x20}, 0, 0x10, {{0x20, 0xF0}, {0x21, 0x12}}, 0x1300,
     0x0301, 0},
    {"(zp),Y pointer 0xFF takes its high byte from 0x0100", 0xB1, {0xFF}, 0, 0x01,
     {{0xFF, 0x10}, {0x100, 0x05}, {0x00, 0x99}}, 0x0511, 0x0301, 0},
    {"(zp),Y is not reduced to 16 bits", 0xB1, {0x20}, 0, 0xFF, {{0x20, 0xFF}, {0x21, 0xFF}},
     0x100FE, 0x0301, 1},
    // (zp)
    {"(zp)", 0xB2, {0x20}, 0x05, 0x05, {{0x20, 0xCD}, {0x21, 0x0A}}, 0x0ACD, 0x0301, 0},
    {"(zp) pointer 0xFF takes its high byte from 0x0100", 0x12, {0xFF}, 0, 0,
     {{0xFF, 0x10}, {0x100, 0x05}, {0x00, 0x99}}, 0x0510, 0x0301, 0},
    // zp,X and zp,Y wrap in page zero
    {"zp,X wraps", 0xB5, {0xF0}, 0x20, 0, {}, 0x0010, 0x0301, 0},
    {"zp,X", 0x15, {0x40}, 0x05, 0x77, {}, 0x0045, 0x0301, 0},
    {"zp,Y wraps", 0xB6, {0xF0}, 0, 0x20, {}, 0x0010, 0x0301, 0},
    {"zp,Y uses Y, not X", 0x96, {0x40}, 0x77, 0x05, {}, 0x0045, 0x0301, 0},
    // abs,Y
    {"abs,Y crossing, LDA", 0xB9, {0xF0, 0x12}, 0, 0x20, {}, 0x1310, 0x0302, 1},
    {"abs,Y within the page", 0xB9, {0xF0, 0x12}, 0x20, 0x0F, {}, 0x12FF, 0x0302, 0},
    {"abs,Y crossing, LDX pays", 0xBE, {0xF0, 0x12}, 0, 0x20, {}, 0x1310, 0x0302, 1},
    {"abs,Y crossing, STA never pays", 0x99, {0xF0, 0x12}, 0, 0x20, {}, 0x1310, 0x0302, 0},
    {"abs,Y is not reduced to 16 bits", 0xB9, {0xFF, 0xFF}, 0, 0xFF, {}, 0x100FE, 0x0302, 1},
    // abs,X
    {"abs,X crossing, LDA", 0xBD, {0xF0, 0x12}, 0x20, 0, {}, 0x1310, 0x0302, 1},
    {"abs,X within the page", 0xBD, {0xF0, 0x12}, 0x0F, 0x20, {}, 0x12FF, 0x0302, 0},
    {"abs,X crossing, BIT pays", 0x3C, {0xF0, 0x12}, 0x20, 0, {}, 0x1310, 0x0302, 1},
    {"abs,X crossing, LDY pays", 0xBC, {0xF0, 0x12}, 0x20, 0, {}, 0x1310, 0x0302, 1},
    {"abs,X crossing, STA never pays", 0x9D, {0xF0, 0x12}, 0x20, 0, {}, 0x1310, 0x0302, 0},
    {"abs,X crossing, STZ never pays", 0x9E, {0xF0, 0x12}, 0x20, 0, {}, 0x1310, 0x0302, 0},
    {"abs,X crossing, ASL never pays", 0x1E, {0xF0, 0x12}, 0x20, 0, {}, 0x1310, 0x0302, 0},
    {"abs,X crossing, INC never pays", 0xFE, {0xF0, 0x12}, 0x20, 0, {}, 0x1310, 0x0302, 0},
    // (abs)
    {"(abs) carries into the next page, not back to 0x0300", 0x6C, {0xFF, 0x03}, 0, 0,
     {{0x03FF, 0x34}, {0x0400, 0x12}}, 0x1234, 0x0302, 0},
    {"(abs) pointer 0x10FF pairs with 0x1100", 0x6C, {0xFF, 0x10}, 0, 0,
     {{0x10FF, 0x34}, {0x1100, 0x12}, {0x1000, 0x99}}, 0x1234, 0x0302, 0},
    {"(abs)", 0x6C, {0x10, 0x04}, 0x05, 0x05, {{0x0410, 0x00}, {0x0411, 0x90}}, 0x9000, 0x0302, 0},
    // (abs,X): PC stays at the operand
    {"(abs,X)", 0x7C, {0x80, 0x04}, 0x05, 0, {{0x0485, 0x21}, {0x0486, 0xC0}}, 0xC021, 0x0300, 0},
    {"(abs,X) index carries into the next page", 0x7C, {0xFF, 0x04}, 0x02, 0,
     {{0x0501, 0x43}, {0x0502, 0x80}, {0x0401, 0x99}}, 0x8043, 0x0300, 0},
};
// clang-format on

TEST(AddressingModeTest, EveryModeFormsItsAddress) {
    for (const ModeCase& c : modeCases) {
        SCOPED_TRACE(c.name);
        freshMachine();
        for (const auto& [address, value] : c.memory) poke(address, {value});
        poke(0x0300, c.operand);
        cpuRegisters.PC = 0x0300;
        cpuRegisters.X = c.x;
        cpuRegisters.Y = c.y;
        cpuRegisters.cycleBalance = 10;
        formAddressOf(c.opcode);
        EXPECT_EQ(cpuRegisters.effectiveAddress, c.effectiveAddress);
        EXPECT_EQ(cpuRegisters.PC, c.pc);
        EXPECT_EQ(cpuRegisters.cycleBalance, 10 + c.extraCycles);
    }
}

TEST(AddressingModeTest, ImpliedModeChangesNothing) {
    freshMachine();
    cpuRegisters.PC = 0x0301;
    cpuRegisters.effectiveAddress = 0x1234;
    formAddressOf(0x0A);  // ASL A
    EXPECT_EQ(cpuRegisters.effectiveAddress, 0x1234);
    EXPECT_EQ(cpuRegisters.PC, 0x0301);
    EXPECT_EQ(cpuRegisters.cycleBalance, 0);
}

// Whole instructions: the page-crossing cycle on top of the base count.
TEST(AddressingModeTest, PageCrossingCostsOnlyReadingForms) {
    runInstructionCases({
        {.name = "LDA abs,X crossing costs 5",
         .code = {0xBD, 0xF0, 0x12},
         .before = {.X = 0x20},
         .memoryBefore = {{0x1310, 0x42}},
         .after = {.A = 0x42, .X = 0x20},
         .pc = 0x0203,
         .cycles = 5},
        {.name = "LDA abs,X to 0x12FF costs 4",
         .code = {0xBD, 0xF0, 0x12},
         .before = {.X = 0x0F},
         .memoryBefore = {{0x12FF, 0x42}},
         .after = {.A = 0x42, .X = 0x0F},
         .pc = 0x0203,
         .cycles = 4},
        {.name = "STA abs,X crossing costs 5",
         .code = {0x9D, 0xF0, 0x12},
         .before = {.A = 0x42, .X = 0x20},
         .after = {.A = 0x42, .X = 0x20},
         .pc = 0x0203,
         .cycles = 5,
         .memoryAfter = {{0x1310, 0x42}}},
        {.name = "STA abs,X within the page costs 5",
         .code = {0x9D, 0xF0, 0x12},
         .before = {.A = 0x42, .X = 0x01},
         .after = {.A = 0x42, .X = 0x01},
         .pc = 0x0203,
         .cycles = 5,
         .memoryAfter = {{0x12F1, 0x42}}},
        {.name = "LDA (zp),Y crossing costs 6",
         .code = {0xB1, 0x20},
         .before = {.Y = 0x10},
         .memoryBefore = {{0x20, 0xF0}, {0x21, 0x12}, {0x1300, 0x80}},
         .after = {.A = 0x80, .Y = 0x10, .P = flags("N")},
         .pc = 0x0202,
         .cycles = 6},
        {.name = "STA (zp),Y crossing costs 6",
         .code = {0x91, 0x20},
         .before = {.A = 0x42, .Y = 0x10},
         .memoryBefore = {{0x20, 0xF0}, {0x21, 0x12}},
         .after = {.A = 0x42, .Y = 0x10},
         .pc = 0x0202,
         .cycles = 6,
         .memoryAfter = {{0x1300, 0x42}}},
        {.name = "ADC abs,Y crossing, D clear: 4 + 1 + 1",
         .code = {0x79, 0xF0, 0x12},
         .before = {.A = 0x01, .Y = 0x20},
         .memoryBefore = {{0x1310, 0x02}},
         .after = {.A = 0x03, .Y = 0x20},
         .pc = 0x0203,
         .cycles = 6},
        {.name = "LDX abs,Y crossing costs 5",
         .code = {0xBE, 0xF0, 0x12},
         .before = {.Y = 0x20},
         .memoryBefore = {{0x1310, 0x07}},
         .after = {.X = 0x07, .Y = 0x20},
         .pc = 0x0203,
         .cycles = 5},
        {.name = "INC abs,X crossing costs 7",
         .code = {0xFE, 0xF0, 0x12},
         .before = {.X = 0x20},
         .memoryBefore = {{0x1310, 0x07}},
         .after = {.X = 0x20},
         .pc = 0x0203,
         .cycles = 7,
         .memoryAfter = {{0x1310, 0x08}}},
        {.name = "LDA zp,X wrapping is free",
         .code = {0xB5, 0xF0},
         .before = {.X = 0x20},
         .memoryBefore = {{0x10, 0x05}, {0x110, 0x06}},
         .after = {.A = 0x05, .X = 0x20},
         .pc = 0x0202,
         .cycles = 4},
        {.name = "LDA (zp,X) 6 cycles",
         .code = {0xA1, 0x80},
         .before = {.X = 0x90},
         .memoryBefore = {{0x10, 0x34}, {0x11, 0x05}, {0x0534, 0x09}},
         .after = {.A = 0x09, .X = 0x90},
         .pc = 0x0202,
         .cycles = 6},
        {.name = "LDA (zp) 3 cycles",
         .code = {0xB2, 0x30},
         .memoryBefore = {{0x30, 0x34}, {0x31, 0x05}, {0x0534, 0x09}},
         .after = {.A = 0x09},
         .pc = 0x0202,
         .cycles = 3},
    });
}

// Loads that hit the controller port read it exactly once; stores never
// read their target; a branch not taken never reads its offset.
class OperandReadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        freshMachine();
        controllerPort.buttons[0] = 1;  // A
        controllerPort.buttons[1] = 0;  // B
        controllerPort.buttons[2] = 1;  // Select
        controllerPort.readIndex = 0;
        cpuRegisters.PC = 0x0200;
    }
};

TEST_F(OperandReadTest, LoadsReadTheOperandOnce) {
    struct Load {
        const char* name;
        std::vector<int32_t> code;
    };
    // clang-format off
    const Load loads[] = {
        {"LDA abs", {0xAD, 0x16, 0x40}},
        {"LDA abs,X", {0xBD, 0x10, 0x40}},
        {"LDA (zp),Y", {0xB1, 0x50}},
        {"LDA (zp)", {0xB2, 0x52}},
        {"ORA abs", {0x0D, 0x16, 0x40}},
        {"CMP abs", {0xCD, 0x16, 0x40}},
        {"BIT abs", {0x2C, 0x16, 0x40}},
        {"ADC abs", {0x6D, 0x16, 0x40}},
    };
    // clang-format on
    for (const Load& load : loads) {
        SCOPED_TRACE(load.name);
        SetUp();
        poke(0x0200, load.code);
        poke(0x50, {0x10, 0x40, 0x16, 0x40});  // pointers for (zp),Y and (zp)
        cpuRegisters.X = 6;
        cpuRegisters.Y = 6;
        stepInstruction();
        EXPECT_EQ(controllerPort.readIndex, 1);
    }
}

TEST_F(OperandReadTest, StoresDoNotReadTheTarget) {
    // A value of 2 is stored at 0x4016 as plain memory, no strobe.
    poke(0x0200, {0x8D, 0x16, 0x40});  // STA 0x4016
    cpuRegisters.A = 2;
    controllerPort.readIndex = 3;
    stepInstruction();
    EXPECT_EQ(controllerPort.readIndex, 3);
    EXPECT_EQ(CpuMemory[0x4016], 2);
}

TEST_F(OperandReadTest, ShiftsReadOnceAndWriteOnce) {
    poke(0x0200, {0x0E, 0x16, 0x40});  // ASL 0x4016: reads A (1), writes 2
    stepInstruction();
    EXPECT_EQ(controllerPort.readIndex, 1);
    EXPECT_EQ(CpuMemory[0x4016], 2);
    EXPECT_EQ(cpuRegisters.P, flags(""));
}

TEST_F(OperandReadTest, IncAndDecTakeFlagsFromASecondRead) {
    // INC reads button A (1), writes 2 (stored, no strobe), then reads
    // button B (0): Z set although 2 was written.
    poke(0x0200, {0xEE, 0x16, 0x40});
    stepInstruction();
    EXPECT_EQ(controllerPort.readIndex, 2);
    EXPECT_EQ(CpuMemory[0x4016], 2);
    EXPECT_EQ(cpuRegisters.P, flags("Z"));

    // DEC reads button B (0), writes 0xFF, then reads Select (1): N clear
    // although 0xFF was written.
    SetUp();
    controllerPort.readIndex = 1;
    poke(0x0200, {0xCE, 0x16, 0x40});
    cpuRegisters.P = flags("NZ");
    stepInstruction();
    EXPECT_EQ(controllerPort.readIndex, 3);
    EXPECT_EQ(CpuMemory[0x4016], 0xFF);
    EXPECT_EQ(cpuRegisters.P, flags(""));
}

TEST_F(OperandReadTest, BranchReadsItsOffsetOnlyWhenTaken) {
    // The branch runs from plain memory, so its offset byte is at 0x4016.
    poke(0x4015, {0xF0});  // BEQ
    cpuRegisters.PC = 0x4015;
    EXPECT_EQ(stepInstruction(), 2);  // Z clear: not taken
    EXPECT_EQ(controllerPort.readIndex, 0);
    EXPECT_EQ(cpuRegisters.PC, 0x4017);

    cpuRegisters.PC = 0x4015;
    cpuRegisters.P = flags("Z");
    EXPECT_EQ(stepInstruction(), 3);  // taken; the offset read gives 1
    EXPECT_EQ(controllerPort.readIndex, 1);
    EXPECT_EQ(cpuRegisters.PC, 0x4017 + 1);
}

}  // namespace
