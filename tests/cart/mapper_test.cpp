// Mapper 2 bank switching and the mapper 1 serial port and registers.
#include <gtest/gtest.h>

#include <vector>

#include "cart/cartridge.h"
#include "cart/cpu_bus.h"
#include "cart/mapper.h"
#include "frontend/machine_state.h"
#include "support/console_capture.h"
#include "support/ines_image.h"

namespace {

// The image's units, each with its number + 1 in its first and last byte.
int32_t unitsMarked = 0;

void setUpCartridge(int32_t mapper, uint8_t prgBanks) {
    clearMachineState();
    unitsMarked = 2 * prgBanks;
    for (int32_t unit = 0; unit < unitsMarked; ++unit) PrgRom[unit][0] = PrgRom[unit][prgUnitSize - 1] = unit + 1;
    mapperNumber = mapper;
    prgRomBankCount = prgBanks;
    PrgSlots[0] = 0;
    PrgSlots[1] = 1;
    PrgSlots[2] = 2 * prgBanks - 2;
    PrgSlots[3] = 2 * prgBanks - 1;
    ChrSlots[0] = 0;
    ChrSlots[1] = 1;
    setNametableLayout(NametableMirroring::vertical);
    resetMapper1State();
}

// The slots, once reads through the bus have shown the units they hold (a
// unit past the image holds zeros).
std::vector<int32_t> prgSlots() {
    for (int32_t slot = 0; slot < 4; ++slot) {
        const int32_t unit = PrgSlots[slot];
        const int32_t mark = unit < unitsMarked ? unit + 1 : 0;
        const int32_t start = 0x8000 + slot * prgUnitSize;
        EXPECT_EQ(cpuRead(start), mark) << "slot " << slot;
        EXPECT_EQ(cpuRead(start + prgUnitSize - 1), mark) << "slot " << slot;
    }
    return {PrgSlots[0], PrgSlots[1], PrgSlots[2], PrgSlots[3]};
}

// Five serial writes of the low bits of value, least significant first.
void serialLoad(int32_t address, int32_t value) {
    for (int32_t bit = 0; bit < 5; ++bit) cpuWrite(address, (value >> bit) & 1);
}

TEST(Mapper2, SelectsBankModuloCount) {
    struct Case {
        uint8_t banks;
        int32_t value;
        std::vector<int32_t> slots;
    };
    // clang-format off
    const Case cases[] = {
        {8, 5, {10, 11, 14, 15}},
        {8, 13, {10, 11, 14, 15}},
        {8, 0x80, {0, 1, 14, 15}},
        {1, 7, {0, 1, 0, 1}},
        {16, 0xFF, {30, 31, 30, 31}},
        {3, 4, {2, 3, 4, 5}},     // counts that are not powers of two:
        {3, 5, {4, 5, 4, 5}},     // the remainder, not value AND (count - 1)
        {3, 0xFF, {0, 1, 4, 5}},
        {6, 7, {2, 3, 10, 11}},
        {31, 0x80, {8, 9, 60, 61}},
    };
    // clang-format on
    for (const Case& c : cases) {
        setUpCartridge(2, c.banks);
        cpuWrite(0xC123, c.value);
        EXPECT_EQ(prgSlots(), c.slots) << "banks " << int(c.banks) << " value " << c.value;
        EXPECT_EQ(ChrSlots[0], 0);
        EXPECT_EQ(NametableLayout[1], 0x2400);
    }
}

// Under both switching mappers a write anywhere in the cartridge space
// (every one of the four windows) goes to the mapper alone: neither the ROM
// nor CpuMemory changes.
TEST(MapperWrites, NeverReachMemoryInAnyWindow) {
    for (int32_t mapper : {1, 2}) {
        setUpCartridge(mapper, 2);
        for (int32_t unit = 0; unit < 4; ++unit)
            for (int32_t i = 0; i < prgUnitSize; ++i) PrgRom[unit][i] = (unit * 7 + i) & 0xFF;
        for (int32_t address : {0x8000, 0x9FFF, 0xA000, 0xBFFF, 0xC000, 0xDFFF, 0xE000, 0xFFFF}) {
            cpuWrite(address, 0x5A);
        }
        bool romKept = true;
        for (int32_t unit = 0; unit < 4; ++unit)
            for (int32_t i = 0; i < prgUnitSize; ++i) romKept = romKept && PrgRom[unit][i] == ((unit * 7 + i) & 0xFF);
        EXPECT_TRUE(romKept) << "mapper " << mapper;
        bool memoryKept = true;
        for (int32_t value : CpuMemory) memoryKept = memoryKept && value == 0;
        EXPECT_TRUE(memoryKept) << "mapper " << mapper;
    }
}

// Every address of the cartridge space reaches the mapper, the first and
// the last included.
TEST(MapperWrites, EveryAddressReachesTheMapper) {
    for (int32_t address : {0x8000, 0x9FFF, 0xA000, 0xBFFF, 0xC000, 0xDFFF, 0xE000, 0xFFFF}) {
        setUpCartridge(2, 8);
        cpuWrite(address, 3);
        EXPECT_EQ(prgSlots(), (std::vector<int32_t>{6, 7, 14, 15})) << std::hex << address;
        setUpCartridge(1, 8);
        for (int32_t bit = 0; bit < 5; ++bit) cpuWrite(address, (3 >> bit) & 1);
        EXPECT_EQ(mapper1State.shiftWeight, 1) << std::hex << address << ": five bits taken";
    }
    setUpCartridge(1, 8);
    serialLoad(0xFFFF, 3);  // the fifth write at 0xFFFF loads the PRG register
    EXPECT_EQ(prgSlots(), (std::vector<int32_t>{6, 7, 14, 15}));
}

// The loader never leaves a PRG-ROM count of 0; should one arise, a bank
// switch selects bank 0 instead of dividing by zero, in every slot.
TEST(Mapper2, CountZeroSelectsBankZero) {
    setUpCartridge(2, 1);
    prgRomBankCount = 0;
    for (int32_t value : {0, 3, 0xFF}) {
        cpuWrite(0x8000, value);
        EXPECT_EQ(prgSlots(), (std::vector<int32_t>{0, 1, 0, 1})) << value;
    }
}

// A whole image of three banks, loaded as a game's would be: every write
// value selects bank value mod 3 at 0x8000, and the last bank stays at
// 0xC000.
TEST(Mapper2, ThreeBankImageSwitchesByTheRemainder) {
    fixtures::ImageShape shape;
    shape.prgBanks = 3;
    shape.flags6 = 0x20;
    const fixtures::TempFile file(fixtures::makeImage(shape));
    clearMachineState();
    {
        fixtures::ConsoleCapture quiet;
        loadRomImage(file.path());
    }
    for (int32_t value = 0; value < 9; ++value) {
        cpuWrite(0x8000 + value * 0x0F00, value);
        const int32_t bank = value % 3;
        EXPECT_EQ(cpuRead(0x8000), fixtures::prgPattern(bank, 0)) << value;
        EXPECT_EQ(cpuRead(0xBFFF), fixtures::prgPattern(bank, 16383)) << value;
        EXPECT_EQ(cpuRead(0xC000), fixtures::prgPattern(2, 0)) << value;
    }
}

TEST(Mapper1, PrgRegisterAfterReset) {
    setUpCartridge(1, 8);
    cpuWrite(0x8000, 0x80);
    for (int32_t bit : {1, 0, 1, 0, 0}) cpuWrite(0xE000, bit);
    EXPECT_EQ(prgSlots(), (std::vector<int32_t>{10, 11, 14, 15}));
}

TEST(Mapper1, ControlTakesBitZeroOfEachWrite) {
    setUpCartridge(1, 8);
    for (int32_t value : {0x03, 0x01, 0x00, 0x00, 0x00}) cpuWrite(0x8000, value);
    EXPECT_EQ(NametableLayout[0], 0x2000);
    EXPECT_EQ(NametableLayout[1], 0x2000);
    EXPECT_EQ(NametableLayout[2], 0x2400);
    EXPECT_FALSE(mapper1State.prgSwitchLow);
    EXPECT_FALSE(mapper1State.prg16kMode);
    EXPECT_FALSE(mapper1State.chr4kMode);
    EXPECT_EQ(prgSlots(), (std::vector<int32_t>{0, 1, 14, 15}));  // slots wait for the next load
}

TEST(Mapper1, LayoutsFromControlBits) {
    const int32_t layouts[4][4] = {{0x2000, 0x2000, 0x2000, 0x2000},
                                   {0x2400, 0x2400, 0x2400, 0x2400},
                                   {0x2000, 0x2400, 0x2000, 0x2400},
                                   {0x2000, 0x2000, 0x2400, 0x2400}};
    for (int32_t bits = 0; bits < 4; ++bits) {
        setUpCartridge(1, 2);
        serialLoad(0x9FFF, 0x0C | bits);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(NametableLayout[i], layouts[bits][i]) << bits;
    }
}

TEST(Mapper1, ResetDiscardsPartialValueButKeepsSlots) {
    setUpCartridge(1, 8);
    serialLoad(0x8000, 0x08);  // 16 KB, switch high
    for (int32_t bit : {1, 1, 1}) cpuWrite(0xE000, bit);
    cpuWrite(0xE000, 0x80);
    EXPECT_EQ(mapper1State.shiftValue, 0);
    EXPECT_EQ(mapper1State.shiftWeight, 1);
    EXPECT_TRUE(mapper1State.prgSwitchLow);
    EXPECT_TRUE(mapper1State.prg16kMode);
    EXPECT_EQ(prgSlots(), (std::vector<int32_t>{0, 1, 14, 15}));
    serialLoad(0xE000, 2);  // a fresh value, loaded with the reset modes
    EXPECT_EQ(prgSlots(), (std::vector<int32_t>{4, 5, 14, 15}));
}

TEST(Mapper1, WhichWritesCountAsBitsAndResets) {
    struct Case {
        int32_t value;
        bool reset;
        int32_t bit;
    };
    const Case cases[] = {{0x02, false, 0}, {0x7E, false, 0}, {0x01, false, 1}, {0x7F, false, 1},
                          {0x80, true, 0},  {0x81, true, 0},  {0xFE, true, 0}};
    for (const Case& c : cases) {
        setUpCartridge(1, 2);
        cpuWrite(0x8000, 1);  // one bit gathered already
        cpuWrite(0x8000, c.value);
        if (c.reset) {
            EXPECT_EQ(mapper1State.shiftWeight, 1) << c.value;
            EXPECT_EQ(mapper1State.shiftValue, 0) << c.value;
        } else {
            EXPECT_EQ(mapper1State.shiftWeight, 4) << c.value;
            EXPECT_EQ(mapper1State.shiftValue, 1 + 2 * c.bit) << c.value;
        }
    }
}

TEST(Mapper1, PrgModes) {
    struct Case {
        int32_t control;
        int32_t prg;
        std::vector<int32_t> slots;
    };
    // clang-format off
    const Case cases[] = {
        {0x0C, 3, {6, 7, 14, 15}},      // 16 KB, switch low
        {0x08, 3, {0, 1, 6, 7}},        // 16 KB, switch high
        {0x00, 3, {4, 5, 6, 7}},        // 32 KB: bit 0 dropped
        {0x00, 0x1F, {28, 29, 30, 31}},  // bit 4 ignored
        {0x0C, 12, {24, 25, 14, 15}},   // past the image: units of zeros
        {0x0C, 0x13, {6, 7, 14, 15}},   // bit 4 ignored in 16 KB mode too
        {0x08, 0x1E, {0, 1, 28, 29}},
    };
    // clang-format on
    for (const Case& c : cases) {
        setUpCartridge(1, 8);
        serialLoad(0x8000, c.control);
        serialLoad(0xE000, c.prg);
        EXPECT_EQ(prgSlots(), c.slots) << "control " << c.control << " prg " << c.prg;
    }
    setUpCartridge(1, 8);
    serialLoad(0xE000, 12);
    EXPECT_EQ(cpuRead(0x8000), 0);
    EXPECT_EQ(cpuRead(0xBFFF), 0);
}

TEST(Mapper1, ChrBanks) {
    setUpCartridge(1, 2);
    serialLoad(0xA000, 5);  // 8 KB mode: bit 0 ignored
    EXPECT_EQ(ChrSlots[0], 4);
    EXPECT_EQ(ChrSlots[1], 5);
    serialLoad(0xC000, 9);  // ignored in 8 KB mode
    EXPECT_EQ(ChrSlots[0], 4);
    EXPECT_EQ(ChrSlots[1], 5);

    serialLoad(0x8000, 0x1C);  // 4 KB mode
    serialLoad(0xA000, 5);
    serialLoad(0xDFFF, 6);
    EXPECT_EQ(ChrSlots[0], 5);
    EXPECT_EQ(ChrSlots[1], 6);
    serialLoad(0xBFFF, 31);
    EXPECT_EQ(ChrSlots[0], 31);
}

TEST(Mapper1, HalfFinishedSequenceContinues) {
    setUpCartridge(1, 8);
    cpuWrite(0x8000, 1);  // the first four addresses do not matter
    cpuWrite(0xA000, 1);
    cpuWrite(0x8000, 0);
    cpuWrite(0xC000, 0);
    cpuWrite(0xE000, 0);  // fifth write selects the PRG register: value 3
    EXPECT_EQ(prgSlots(), (std::vector<int32_t>{6, 7, 14, 15}));
}

}  // namespace
