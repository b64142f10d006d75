// The opcode table against the opcode listing, row by row: instruction id,
// addressing mode and base cycles of all 256 opcodes, and, by executing
// every opcode once, its operand length and its cost.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "cpu/opcode_rows.h"
#include "cpu_test_support.h"

namespace {

// The listing as published: id, instruction, then "opcode mode cycles"
// entries. The undefined opcodes and NOP (id 2) follow separately.
struct ListingRow {
    int32_t id;
    const char* instruction;
    const char* entries;
};

// clang-format off
const ListingRow listing[] = {
    {0, "BRK", "00 none 7"},
    {1, "ORA", "01 (zp,X) 6; 05 zp 3; 09 #imm 3; 0D abs 4; 11 (zp),Y 5; 12 (zp) 3; 15 zp,X 4; 19 abs,Y 4; 1D abs,X 4"},
    {2, "NOP", ""},  // the undefined opcodes below
    {3, "TSB", "04 zp 3; 0C abs 4"},
    {4, "ASL", "06 zp 5; 0E abs 6; 16 zp,X 6; 1E abs,X 7"},
    {5, "PHP", "08 none 3"},
    {6, "ASL A", "0A none 2"},
    {7, "BPL", "10 rel 2"},
    {8, "TRB", "14 zp 3; 1C abs 4"},
    {9, "CLC", "18 none 2"},
    {10, "INC A", "1A none 2"},
    {11, "JSR", "20 abs 6"},
    {12, "AND", "21 (zp,X) 6; 25 zp 3; 29 #imm 3; 2D abs 4; 31 (zp),Y 5; 32 (zp) 3; 35 zp,X 4; 39 abs,Y 4; 3D abs,X 4"},
    {13, "BIT", "24 zp 3; 2C abs 4; 34 zp,X 4; 3C abs,X 4; 89 #imm 2"},
    {14, "ROL", "26 zp 5; 2E abs 6; 36 zp,X 6; 3E abs,X 7"},
    {15, "PLP", "28 none 4"},
    {16, "ROL A", "2A none 2"},
    {17, "BMI", "30 rel 2"},
    {18, "SEC", "38 none 2"},
    {19, "DEC A", "3A none 2"},
    {20, "RTI", "40 none 6"},
    {21, "EOR", "41 (zp,X) 6; 45 zp 3; 49 #imm 3; 4D abs 4; 51 (zp),Y 5; 52 (zp) 3; 55 zp,X 4; 59 abs,Y 4; 5D abs,X 4"},
    {22, "LSR", "46 zp 5; 4E abs 6; 56 zp,X 6; 5E abs,X 7"},
    {23, "PHA", "48 none 3"},
    {24, "LSR A", "4A none 2"},
    {25, "JMP", "4C abs 3; 6C (abs) 5; 7C (abs,X) 6"},
    {26, "BVC", "50 rel 2"},
    {27, "CLI", "58 none 2"},
    {28, "PHY", "5A none 3"},
    {29, "RTS", "60 none 6"},
    {30, "ADC", "61 (zp,X) 6; 65 zp 3; 69 #imm 3; 6D abs 4; 71 (zp),Y 5; 72 (zp) 3; 75 zp,X 4; 79 abs,Y 4; 7D abs,X 4"},
    {31, "STZ", "64 zp 3; 74 zp,X 4; 9C abs 4; 9E abs,X 5"},
    {32, "ROR", "66 zp 5; 6E abs 6; 76 zp,X 6; 7E abs,X 7"},
    {33, "PLA", "68 none 4"},
    {34, "ROR A", "6A none 2"},
    {35, "BVS", "70 rel 2"},
    {36, "SEI", "78 none 2"},
    {37, "PLY", "7A none 4"},
    {38, "BRA", "80 rel 2"},
    {39, "STA", "81 (zp,X) 6; 85 zp 2; 8D abs 4; 91 (zp),Y 6; 92 (zp) 3; 95 zp,X 4; 99 abs,Y 5; 9D abs,X 5"},
    {40, "STY", "84 zp 2; 8C abs 4; 94 zp,X 4"},
    {41, "STX", "86 zp 2; 8E abs 4; 96 zp,Y 4"},
    {42, "DEY", "88 none 2"},
    {43, "TXA", "8A none 2"},
    {44, "BCC", "90 rel 2"},
    {45, "TYA", "98 none 2"},
    {46, "TXS", "9A none 2"},
    {47, "LDY", "A0 #imm 3; A4 zp 3; AC abs 4; B4 zp,X 4; BC abs,X 4"},
    {48, "LDA", "A1 (zp,X) 6; A5 zp 3; A9 #imm 3; AD abs 4; B1 (zp),Y 5; B2 (zp) 3; B5 zp,X 4; B9 abs,Y 4; BD abs,X 4"},
    {49, "LDX", "A2 #imm 3; A6 zp 3; AE abs 4; B6 zp,Y 4; BE abs,Y 4"},
    {50, "TAY", "A8 none 2"},
    {51, "TAX", "AA none 2"},
    {52, "BCS", "B0 rel 2"},
    {53, "CLV", "B8 none 2"},
    {54, "TSX", "BA none 2"},
    {55, "CPY", "C0 #imm 3; C4 zp 3; CC abs 4"},
    {56, "CMP", "C1 (zp,X) 6; C5 zp 3; C9 #imm 3; CD abs 4; D1 (zp),Y 5; D2 (zp) 3; D5 zp,X 4; D9 abs,Y 4; DD abs,X 4"},
    {57, "DEC", "C6 zp 5; CE abs 6; D6 zp,X 6; DE abs,X 7"},
    {58, "INY", "C8 none 2"},
    {59, "DEX", "CA none 2"},
    {60, "BNE", "D0 rel 2"},
    {61, "CLD", "D8 none 2"},
    {62, "PHX", "DA none 3"},
    {63, "CPX", "E0 #imm 3; E4 zp 3; EC abs 4"},
    {64, "SBC", "E1 (zp,X) 6; E5 zp 3; E9 #imm 3; ED abs 4; F1 (zp),Y 5; F2 (zp) 3; F5 zp,X 4; F9 abs,Y 4; FD abs,X 4"},
    {65, "INC", "E6 zp 5; EE abs 6; F6 zp,X 6; FE abs,X 7"},
    {66, "INX", "E8 none 2"},
    {67, "BEQ", "F0 rel 2"},
    {68, "SED", "F8 none 2"},
    {69, "PLX", "FA none 4"},
};
// clang-format on

// Id 2: NOP (0xEA) and every undefined opcode, one byte, 2 cycles.
const char* const idTwoOpcodes =
    "02 03 07 0B 0F 13 17 1B 1F 22 23 27 2B 2F 33 37 3B 3F 42 43 44 47 4B 4F 53 54 57 5B 5C 5F "
    "62 63 67 6B 6F 73 77 7B 7F 82 83 87 8B 8F 93 97 9B 9F A3 A7 AB AF B3 B7 BB BF C2 C3 C7 CB "
    "CF D3 D4 D7 DB DC DF E2 E3 E7 EA EB EF F3 F4 F7 FB FC FF";

// Mode notation, mode number and operand bytes.
struct ModeRow {
    const char* notation;
    int32_t number;
    int32_t operandBytes;
};

// clang-format off
const ModeRow modes[] = {
    {"none", 0, 0},    {"(zp,X)", 1, 1}, {"zp", 2, 1},     {"#imm", 3, 1},   {"abs", 4, 2},
    {"rel", 5, 1},     {"(zp),Y", 6, 1}, {"(zp)", 7, 1},   {"zp,X", 8, 1},   {"abs,Y", 9, 2},
    {"abs,X", 10, 2},  {"(abs)", 11, 2}, {"(abs,X)", 12, 2}, {"zp,Y", 13, 1},
};
// clang-format on

struct Expected {
    bool listed = false;
    int32_t id = -1;
    std::string instruction;
    std::string notation;
    int32_t mode = -1;
    int32_t operandBytes = -1;
    int32_t cycles = -1;
};

struct ExpectedMap {
    Expected entries[256];
    int32_t duplicates = 0;
    int32_t badModes = 0;
};

const ModeRow* findMode(const std::string& notation) {
    for (const ModeRow& m : modes) {
        if (notation == m.notation) return &m;
    }
    return nullptr;
}

void addEntry(ExpectedMap& map, int32_t opcode, int32_t id, const std::string& instruction, const std::string& notation,
              int32_t cycles) {
    Expected& e = map.entries[opcode & 0xFF];
    if (e.listed) ++map.duplicates;
    const ModeRow* mode = findMode(notation);
    if (!mode) {
        ++map.badModes;
        return;
    }
    e = Expected{true, id, instruction, notation, mode->number, mode->operandBytes, cycles};
}

const ExpectedMap& expectedMap() {
    static const ExpectedMap map = [] {
        ExpectedMap m;
        for (const ListingRow& row : listing) {
            std::istringstream entries(row.entries);
            std::string entry;
            while (std::getline(entries, entry, ';')) {
                std::istringstream fields(entry);
                std::string opcode, notation;
                int32_t cycles = 0;
                fields >> opcode >> notation >> cycles;
                addEntry(m, std::stoi(opcode, nullptr, 16), row.id, row.instruction, notation, cycles);
            }
        }
        std::istringstream nops(idTwoOpcodes);
        std::string opcode;
        while (nops >> opcode) addEntry(m, std::stoi(opcode, nullptr, 16), 2, "NOP", "none", 2);
        return m;
    }();
    return map;
}

class OpcodeTableTest : public ::testing::Test {
  protected:
    void SetUp() override { freshMachine(); }
};

TEST_F(OpcodeTableTest, ListingNamesEveryOpcodeExactlyOnce) {
    const ExpectedMap& map = expectedMap();
    EXPECT_EQ(map.duplicates, 0);
    EXPECT_EQ(map.badModes, 0);
    int32_t otherIds = 0;
    for (int32_t op = 0; op < 256; ++op) {
        EXPECT_TRUE(map.entries[op].listed) << "opcode " << std::hex << op;
        if (map.entries[op].id != 2) ++otherIds;
    }
    EXPECT_EQ(otherIds, 177);  // the other 79, NOP 0xEA among them, are id 2
}

TEST_F(OpcodeTableTest, EveryEntryMatchesTheListing) {
    const ExpectedMap& map = expectedMap();
    for (int32_t op = 0; op < 256; ++op) {
        const Expected& e = map.entries[op];
        SCOPED_TRACE(::testing::Message()
                     << "opcode 0x" << std::hex << op << " " << e.instruction << " " << e.notation);
        EXPECT_EQ(static_cast<int32_t>(opcodeRows[op].id), e.id);
        EXPECT_EQ(static_cast<int32_t>(opcodeRows[op].mode), e.mode);
        EXPECT_EQ(opcodeRows[op].baseCycles, e.cycles);
    }
}

TEST_F(OpcodeTableTest, BuildingTheTableEndsWithReset) {
    setVector(0xFFFC, 0x9234);
    cpuRegisters = CpuRegisters{0x11, 0x22, 0x33, 0xFF, 0x10, 0x1234, 0, 0, 55};
    buildOpcodeTable();
    EXPECT_EQ(cpuRegisters.PC, 0x9234);
    EXPECT_EQ(cpuRegisters.A, 0);
    EXPECT_EQ(cpuRegisters.S, 0xFF);
    EXPECT_EQ(cpuRegisters.P, 0x20);
    EXPECT_EQ(cpuRegisters.cycleBalance, 0);
}

// Where PC ends up after one instruction at 0x0300 with operand bytes
// 0x10 0x02, in the machine that `runEveryOpcodeOnce` sets up.
int32_t expectedPcAfter(const Expected& e, bool& branchTaken) {
    const std::string& name = e.instruction;
    branchTaken = false;
    if (name == "BRK") return 0x0600;  // BRK vector
    if (name == "JSR") return 0x0210;
    if (name == "JMP") return e.notation == "abs" ? 0x0210 : 0x0534;  // word at 0x0210
    if (name == "RTS") return 0x4421 + 1;                             // pulls 0x21, 0x44
    if (name == "RTI") return 0x0544;                                 // pulls P, then 0x44, 0x05
    // P = 0x20: N, V, carry and Z are all clear.
    if (name == "BPL" || name == "BVC" || name == "BCC" || name == "BNE" || name == "BRA") {
        branchTaken = true;
        return 0x0302 + 0x10;
    }
    if (name == "NOP" || name == "TSB" || name == "TRB" || name == "STZ") return 0x0301;
    return 0x0301 + e.operandBytes;
}

TEST_F(OpcodeTableTest, EveryOpcodeHasItsLengthAndCost) {
    const ExpectedMap& map = expectedMap();
    for (int32_t op = 0; op < 256; ++op) {
        const Expected& e = map.entries[op];
        SCOPED_TRACE(::testing::Message()
                     << "opcode 0x" << std::hex << op << " " << e.instruction << " " << e.notation);
        freshMachine();
        setVector(0xFFFE, 0x0600);
        poke(0x0300, {op, 0x10, 0x02});
        poke(0x0210, {0x34, 0x05});
        poke(0x01FD, {0x21, 0x44, 0x05});
        cpuRegisters.S = 0xFC;
        cpuRegisters.PC = 0x0300;

        const int32_t cycles = stepInstruction();

        bool taken = false;
        EXPECT_EQ(cpuRegisters.PC, expectedPcAfter(e, taken));
        // No index is set, so nothing crosses a page; binary ADC and SBC
        // pay one cycle, a taken branch one.
        int32_t expectedCycles = e.cycles;
        if (e.instruction == "ADC" || e.instruction == "SBC") expectedCycles += 1;
        if (taken) expectedCycles += 1;
        EXPECT_EQ(cycles, expectedCycles);
    }
}

// Every opcode's handler against the listing's instruction and mode: one
// instruction from a known state in which every mode forms an address of
// its own and every such address holds the same operand value, so that all
// forms of an instruction end alike and differ only in the address they
// leave in effectiveAddress and write to.
//
// The state: code {op, 0x10, 0x02} at 0x0300, A = 0x83, X = 2, Y = 4,
// P = 0x20, S = 0xFC, stack bytes 0x21 0x44 0x05 at 0x01FD, the BRK vector
// 0x0600, and the operand value 0x10 at every address below.
constexpr int32_t operandValue = 0x10;
constexpr int32_t untouchedAddress = 0x7777;  // effectiveAddress before the run

struct ModeAddress {
    const char* notation;
    int32_t address;  // what the mode forms in the known state
};

// clang-format off
const ModeAddress modeAddresses[] = {
    {"#imm", 0x0301},     // the operand byte itself (0x10)
    {"zp", 0x0010},
    {"zp,X", 0x0012},
    {"zp,Y", 0x0014},
    {"abs", 0x0210},
    {"abs,X", 0x0212},
    {"abs,Y", 0x0214},
    {"(zp,X)", 0x0710},   // pointer at 0x12: 0x10, 0x07
    {"(zp)", 0x0610},     // pointer at 0x10: 0x10, 0x06
    {"(zp),Y", 0x0614},
    {"(abs)", 0x0510},    // pointer at 0x0210: 0x10, 0x05
    {"(abs,X)", 0x0410},  // pointer at 0x0212: 0x10, 0x04
    {"rel", 0x10},        // the offset
};
// clang-format on

int32_t modeAddress(const std::string& notation) {
    for (const ModeAddress& m : modeAddresses) {
        if (notation == m.notation) return m.address;
    }
    return untouchedAddress;  // none: no operand
}

void setUpKnownState(int32_t opcode) {
    freshMachine();
    setVector(0xFFFE, 0x0600);
    poke(0x0300, {opcode, operandValue, 0x02});
    poke(0x01FD, {0x21, 0x44, 0x05});
    poke(0x0011, {0x06});
    poke(0x0013, {0x07});
    poke(0x0211, {0x05});
    poke(0x0213, {0x04});
    for (const ModeAddress& m : modeAddresses) {
        if (std::string(m.notation) != "rel" && std::string(m.notation) != "#imm") poke(m.address, {operandValue});
    }
    cpuRegisters.A = 0x83;
    cpuRegisters.X = 0x02;
    cpuRegisters.Y = 0x04;
    cpuRegisters.P = 0x20;
    cpuRegisters.S = 0xFC;
    cpuRegisters.PC = 0x0300;
    cpuRegisters.effectiveAddress = untouchedAddress;
}

// What one instruction leaves in the known state, worked out by hand from
// the instruction set; fields left out keep their start value.
struct Effect {
    int32_t A = 0x83, X = 0x02, Y = 0x04, P = 0x20, S = 0xFC;
    int32_t stored = -1;       // the byte left at the effective address; -1: unchanged
    int32_t pushed = -1;       // the byte left at 0x01FC; -1: unchanged
    bool formsAddress = true;  // false: effectiveAddress keeps its value
};

struct InstructionEffect {
    const char* instruction;
    Effect effect;
};

// clang-format off
const InstructionEffect effects[] = {
    {"BRK", {.P = 0x34, .S = 0xF9, .pushed = 0x03}},
    {"ORA", {.A = 0x93, .P = 0xA0}},
    {"NOP", {.formsAddress = false}},
    {"TSB", {.formsAddress = false}},
    {"ASL", {.stored = 0x20}},
    {"PHP", {.S = 0xFB, .pushed = 0x20}},
    {"ASL A", {.A = 0x06, .P = 0x21}},
    {"BPL", {}},
    {"TRB", {.formsAddress = false}},
    {"CLC", {}},
    {"INC A", {.A = 0x84, .P = 0xA0}},
    {"JSR", {.S = 0xFA, .pushed = 0x03}},
    {"AND", {.A = 0x00, .P = 0x22}},
    {"BIT", {.P = 0x22}},
    {"ROL", {.stored = 0x20}},
    {"PLP", {.P = 0x21, .S = 0xFD}},
    {"ROL A", {.A = 0x06, .P = 0x21}},
    {"BMI", {.formsAddress = false}},
    {"SEC", {.P = 0x21}},
    {"DEC A", {.A = 0x82, .P = 0xA0}},
    {"RTI", {.P = 0x21, .S = 0xFF}},
    {"EOR", {.A = 0x93, .P = 0xA0}},
    {"LSR", {.stored = 0x08}},
    {"PHA", {.S = 0xFB, .pushed = 0x83}},
    {"LSR A", {.A = 0x41, .P = 0x21}},
    {"JMP", {}},
    {"BVC", {}},
    {"CLI", {}},
    {"PHY", {.S = 0xFB, .pushed = 0x04}},
    {"RTS", {.S = 0xFE}},
    {"ADC", {.A = 0x93, .P = 0xA0}},
    {"STZ", {.formsAddress = false}},
    {"ROR", {.stored = 0x08}},
    {"PLA", {.A = 0x21, .S = 0xFD}},
    {"ROR A", {.A = 0x41, .P = 0x21}},
    {"BVS", {.formsAddress = false}},
    {"SEI", {.P = 0x24}},
    {"PLY", {.Y = 0x21, .S = 0xFD}},
    {"BRA", {}},
    {"STA", {.stored = 0x83}},
    {"STY", {.stored = 0x04}},
    {"STX", {.stored = 0x02}},
    {"DEY", {.Y = 0x03}},
    {"TXA", {.A = 0x02}},
    {"BCC", {}},
    {"TYA", {.A = 0x04}},
    {"TXS", {.S = 0x02}},
    {"LDY", {.Y = 0x10}},
    {"LDA", {.A = 0x10}},
    {"LDX", {.X = 0x10}},
    {"TAY", {.Y = 0x83, .P = 0xA0}},
    {"TAX", {.X = 0x83, .P = 0xA0}},
    {"BCS", {.formsAddress = false}},
    {"CLV", {}},
    {"TSX", {.X = 0xFC, .P = 0xA0}},
    {"CPY", {.P = 0xA0}},
    {"CMP", {.P = 0x21}},
    {"DEC", {.stored = 0x0F}},
    {"INY", {.Y = 0x05}},
    {"DEX", {.X = 0x01}},
    {"BNE", {}},
    {"CLD", {}},
    {"PHX", {.S = 0xFB, .pushed = 0x02}},
    {"CPX", {.P = 0xA0}},
    {"SBC", {.A = 0x72, .P = 0x61}},
    {"INC", {.stored = 0x11}},
    {"INX", {.X = 0x03}},
    {"BEQ", {.formsAddress = false}},
    {"SED", {.P = 0x28}},
    {"PLX", {.X = 0x21, .S = 0xFD}},
};
// clang-format on

const Effect* effectOf(const std::string& instruction) {
    for (const InstructionEffect& e : effects) {
        if (instruction == e.instruction) return &e.effect;
    }
    return nullptr;
}

TEST_F(OpcodeTableTest, EveryHandlerRunsItsInstructionWithItsMode) {
    const ExpectedMap& map = expectedMap();
    for (int32_t op = 0; op < 256; ++op) {
        const Expected& e = map.entries[op];
        SCOPED_TRACE(::testing::Message()
                     << "opcode 0x" << std::hex << op << " " << e.instruction << " " << e.notation);
        const Effect* effect = effectOf(e.instruction);
        ASSERT_NE(effect, nullptr);
        setUpKnownState(op);

        stepInstruction();

        EXPECT_EQ(cpuRegisters.A, effect->A) << "A";
        EXPECT_EQ(cpuRegisters.X, effect->X) << "X";
        EXPECT_EQ(cpuRegisters.Y, effect->Y) << "Y";
        EXPECT_EQ(cpuRegisters.P, effect->P) << "P";
        EXPECT_EQ(cpuRegisters.S, effect->S) << "S";
        const int32_t address = modeAddress(e.notation);
        EXPECT_EQ(cpuRegisters.effectiveAddress, effect->formsAddress ? address : untouchedAddress)
            << "effective address";
        if (effect->stored >= 0) {
            EXPECT_EQ(ram(address), effect->stored) << "stored byte";
        }
        EXPECT_EQ(ram(0x01FC), effect->pushed >= 0 ? effect->pushed : 0) << "pushed byte";
    }
}

TEST_F(OpcodeTableTest, OpcodesWithoutRoutineLeaveOperandBytesToBeFetched) {
    // 0x9C STZ abs, then its "operand" bytes 0x1A 0x03 run as INC A and
    // an undefined opcode; the would-be target 0x031A keeps its byte.
    poke(0x0200, {0x9C, 0x1A, 0x03});
    poke(0x031A, {0x55});
    cpuRegisters.PC = 0x0200;
    EXPECT_EQ(stepInstruction(), 4);
    EXPECT_EQ(cpuRegisters.PC, 0x0201);
    EXPECT_EQ(stepInstruction(), 2);
    EXPECT_EQ(cpuRegisters.A, 1);
    EXPECT_EQ(stepInstruction(), 2);
    EXPECT_EQ(cpuRegisters.PC, 0x0203);
    EXPECT_EQ(ram(0x031A), 0x55);
    EXPECT_EQ(cpuRegisters.P, 0x20);

    // 0x44 (an operand-taking NOP elsewhere) is one byte long here.
    freshMachine();
    poke(0x0200, {0x44, 0xE8});
    cpuRegisters.PC = 0x0200;
    EXPECT_EQ(stepInstruction(), 2);
    EXPECT_EQ(stepInstruction(), 2);
    EXPECT_EQ(cpuRegisters.X, 1);
    EXPECT_EQ(cpuRegisters.PC, 0x0202);
}

}  // namespace
