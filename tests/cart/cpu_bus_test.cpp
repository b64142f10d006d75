// The CPU address space: RAM mirrors, the PPU register window, plain
// memory, the cartridge space, sprite DMA, the controller and addresses
// outside 0-0xFFFF.
#include <gtest/gtest.h>

#include <vector>

#include "cart/cartridge.h"
#include "cart/controller.h"
#include "cart/cpu_bus.h"
#include "cart/key_state.h"
#include "frontend/machine_state.h"
#include "frontend/save_state.h"
#include "ppu/ppu.h"

namespace {

// Two PRG banks whose bytes name their unit and offset.
void setUpMapper0() {
    clearMachineState();
    prgRomBankCount = 2;
    for (int32_t unit = 0; unit < 4; ++unit)
        for (int32_t i = 0; i < prgUnitSize; ++i) PrgRom[unit][i] = (unit * 16 + i) & 0xFF;
    for (int32_t slot = 0; slot < 4; ++slot) PrgSlots[slot] = slot;
    prgSlotsChanged();
}

TEST(CpuBus, WorkRamMirrors) {
    setUpMapper0();
    for (int32_t mirror : {0x0800, 0x1000, 0x1800}) {
        cpuWrite(mirror + 0x12, mirror >> 8);
        for (int32_t base : {0x0000, 0x0800, 0x1000, 0x1800}) EXPECT_EQ(cpuRead(base + 0x12), mirror >> 8);
    }
    cpuWrite(0x07FF, 0x5A);
    EXPECT_EQ(cpuRead(0x1FFF), 0x5A);
    EXPECT_EQ(CpuMemory[0x0800], 0);  // mirrors are never stored
}

TEST(CpuBus, PpuRegistersFoldModulo8) {
    setUpMapper0();
    cpuRead(0x2002);         // first write to 0x2006 is then a first write
    cpuWrite(0x3456, 0x21);  // 0x2006
    cpuWrite(0x200E, 0x08);  // 0x2006
    EXPECT_EQ(ppuRegisters.vramAddress, 0x2108);
    ppuRegisters.vblankFlag = 1;
    EXPECT_EQ(cpuRead(0x2FFA), 0x80);  // 0x2002
    EXPECT_EQ(ppuRegisters.vblankFlag, 0);
    EXPECT_EQ(CpuMemory[0x3456], 0);
}

TEST(CpuBus, CartridgeSpaceReadsThroughSlots) {
    setUpMapper0();
    PrgSlots[2] = 0;
    prgSlotsChanged();
    EXPECT_EQ(cpuRead(0x8000), 0);
    EXPECT_EQ(cpuRead(0xA001), (16 + 1) & 0xFF);
    EXPECT_EQ(cpuRead(0xC005), 5);
    EXPECT_EQ(cpuRead(0xFFFF), (48 + 0x1FFF) & 0xFF);
    cpuWrite(0x8000, 0x99);  // mapper 0: ROM cannot be written
    EXPECT_EQ(cpuRead(0x8000), 0);
    EXPECT_EQ(CpuMemory[0x8000], 0);
    EXPECT_EQ(PrgSlots[0], 0);
}

// Reads through the slots follow them as a state load and a cleared
// machine leave them: a state's slots, then unit 0 in every slot.
TEST(CpuBus, CartridgeReadsFollowALoadedStateAndAClear) {
    setUpMapper0();
    setNametableLayout(NametableMirroring::vertical);
    const std::string state = encodeMachineState();
    for (int32_t slot = 0; slot < 4; ++slot) PrgSlots[slot] = 3 - slot;
    prgSlotsChanged();
    EXPECT_EQ(cpuRead(0x8001), 48 + 1);
    std::string error;
    ASSERT_TRUE(applyMachineState(state, error)) << error;
    for (int32_t slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(cpuRead(0x8001 + slot * 0x2000), slot * 16 + 1) << "slot " << slot;
    }

    clearMachineState();
    PrgRom[0][1] = 0x77;
    for (int32_t slot = 0; slot < 4; ++slot) EXPECT_EQ(cpuRead(0x8001 + slot * 0x2000), 0x77) << "slot " << slot;
}

TEST(CpuBus, PlainMemoryAndUnusedPort) {
    setUpMapper0();
    cpuWrite(0x6000, 0x42);
    cpuWrite(0x4017, 0x40);
    cpuWrite(0x7FFF, 0x1FF);  // reduced modulo 256
    EXPECT_EQ(cpuRead(0x6000), 0x42);
    EXPECT_EQ(cpuRead(0x4017), 0x40);
    EXPECT_EQ(cpuRead(0x7FFF), 0xFF);
    EXPECT_EQ(cpuRead(0x4000), 0);
}

// The first and last address of each region, read back after every region
// holds something of its own: 0x4000 is plain memory even right after a
// write to PPU register 0x2000 (a read of that register gives its last
// value), 0x2000 and 0x3FFF are registers, and neither the register writes
// nor the plain-memory writes reach the other side of their edge.
TEST(CpuBus, RegionEdges) {
    setUpMapper0();
    PrgRom[0][0] = 0x55;
    cpuWrite(0x07FF, 0x22);
    cpuWrite(0x2000, 0x90);
    cpuWrite(0x4000, 0x33);
    cpuWrite(0x7FFF, 0x44);
    struct Case {
        int32_t address, value;
    };
    const Case cases[] = {{0x1FFF, 0x22}, {0x2000, 0x90}, {0x3FF8, 0x90}, {0x4000, 0x33},
                          {0x4001, 0x00}, {0x7FFF, 0x44}, {0x8000, 0x55}};
    for (const Case& c : cases) EXPECT_EQ(cpuRead(c.address), c.value) << std::hex << c.address;
    EXPECT_EQ(ppuRegisters.lastWritten[0], 0x90) << "the write of 0x4000 reached the PPU";
    EXPECT_EQ(CpuMemory[0x2000], 0) << "the register write was stored";
    EXPECT_EQ(CpuMemory[0x0000], 0);

    cpuWrite(0x3FFF, 0x66);  // register 0x2007: a VRAM write at the address
    EXPECT_EQ(ppuRegisters.lastWritten[7], 0x66);
    EXPECT_EQ(CpuMemory[0x3FFF], 0);
    EXPECT_EQ(cpuRead(0x4000), 0x33);
}

void holdKeys(std::initializer_list<int32_t> codes) {
    for (int8_t& k : KeyState) k = 0;
    for (int32_t code : codes) KeyState[code] = -1;
}

TEST(Controller, StrobeThenEightReadsInButtonOrder) {
    const int32_t codes[8] = {0x2D, 0x2C, 0x36, 0x1C, 0x48, 0x50, 0x4B, 0x4D};
    for (int32_t button = 0; button < 8; ++button) {
        setUpMapper0();
        holdKeys({codes[button]});
        cpuWrite(0x4016, 1);
        cpuWrite(0x4016, 0);
        for (int32_t read = 0; read < 8; ++read) {
            EXPECT_EQ(cpuRead(0x4016), read == button ? 1 : 0) << "button " << button << " read " << read;
        }
        EXPECT_EQ(cpuRead(0x4016), 0);
        EXPECT_EQ(cpuRead(0x4016), 0);
    }
}

TEST(Controller, StrobeValues) {
    setUpMapper0();
    holdKeys({0x2D});
    cpuWrite(0x4016, 1);
    cpuWrite(0x4016, 0);
    EXPECT_EQ(CpuMemory[0x4016], 0);
    EXPECT_EQ(cpuRead(0x4016), 1);  // A
    EXPECT_EQ(cpuRead(0x4016), 0);  // B

    // A 0 alone latches but keeps the read position.
    holdKeys({0x36});
    cpuWrite(0x4016, 0);
    EXPECT_EQ(cpuRead(0x4016), 1);  // Select, third read
    EXPECT_EQ(controllerPort.readIndex, 3);

    // 2 and 3 neither rewind nor latch; they are stored as plain memory.
    holdKeys({0x1C});
    for (int32_t value : {2, 3}) {
        cpuWrite(0x4016, value);
        EXPECT_EQ(controllerPort.readIndex, 3);
        EXPECT_EQ(CpuMemory[0x4016], value);
    }
    EXPECT_EQ(controllerPort.buttons[3], 0);

    // A 1 rewinds without latching and is not stored.
    cpuWrite(0x4016, 1);
    EXPECT_EQ(controllerPort.readIndex, 0);
    EXPECT_EQ(CpuMemory[0x4016], 3);
    EXPECT_EQ(controllerPort.buttons[2], 1);

    // A 0 latches and is stored, over the 3.
    cpuWrite(0x4016, 0);
    EXPECT_EQ(CpuMemory[0x4016], 0);
    EXPECT_EQ(cpuPeek(0x4016), 0);
    EXPECT_EQ(controllerPort.buttons[3], 1);
}

TEST(SpriteDma, CopiesAPageIntoOam) {
    setUpMapper0();
    for (int32_t i = 0; i < 256; ++i) {
        cpuWrite(0x0200 + i, i ^ 0x5A);
        cpuWrite(0x6000 + i, 255 - i);
    }
    ppuRegisters.oamAddress = 7;

    cpuWrite(0x4014, 0x02);
    for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(Oam[i], i ^ 0x5A);
    EXPECT_EQ(ppuRegisters.oamAddress, 7);
    EXPECT_EQ(CpuMemory[0x4014], 0x02);

    cpuWrite(0x4014, 0x0A);  // never written: zeros
    for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(Oam[i], 0);

    cpuWrite(0x4014, 0x60);
    for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(Oam[i], 255 - i);

    cpuWrite(0x4014, 0xC1);  // cartridge page: the bytes a read returns
    for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(Oam[i], cpuRead(0xC100 + i));

    cpuWrite(0x4014, 0x102);  // value reduced modulo 256: page 2
    EXPECT_EQ(Oam[1], 1 ^ 0x5A);
}

// A transfer leaves Oam as the page holds it, whichever of its blocks of
// four sprites differ from Oam: the first, the last, one in the middle,
// two apart, none.
TEST(SpriteDma, EveryChangedEntryReachesOam) {
    setUpMapper0();
    for (int32_t i = 0; i < 256; ++i) cpuWrite(0x0300 + i, i);
    cpuWrite(0x4014, 0x03);
    const std::vector<std::vector<int32_t>> changes = {{0}, {255}, {0x84}, {0x13, 0xE2}, {}, {0x3F, 0x40}};
    for (const std::vector<int32_t>& entries : changes) {
        for (int32_t entry : entries) cpuWrite(0x0300 + entry, 0xAA ^ entry);
        cpuWrite(0x4014, 0x03);
        for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(Oam[i], cpuPeek(0x0300 + i)) << "entry " << i;
    }
}

TEST(SpriteDma, EveryPageStaysInsideTheStores) {
    setUpMapper0();
    for (int32_t page = 0; page < 256; ++page) {
        cpuWrite(0x4014, page);
        EXPECT_EQ(Oam[0], cpuPeek(page * 256)) << "page " << page;
    }
}

TEST(CpuBus, AddressesOutsideSixteenBits) {
    setUpMapper0();
    cpuWrite(0x0010, 0x33);
    // Reads fold onto the 16-bit space.
    EXPECT_EQ(cpuRead(0x10010), 0x33);
    EXPECT_EQ(cpuRead(0x10000 + 0x8005), cpuRead(0x8005));
    EXPECT_EQ(cpuRead(-1), cpuRead(0xFFFF));
    EXPECT_EQ(cpuRead(-0x10000 + 0x10), 0x33);
    for (int32_t address = 0x10000; address <= 0x100FF; ++address) cpuRead(address);
    // Writes above 0xFFFF are ignored; negative ones fold.
    for (int32_t address = 0x10000; address <= 0x100FF; ++address) cpuWrite(address, 0x77);
    EXPECT_EQ(cpuRead(0x0010), 0x33);
    cpuWrite(-0x10000 + 0x20, 0x44);
    EXPECT_EQ(cpuRead(0x0020), 0x44);
    cpuWrite(-1, 0x55);  // 0xFFFF: ROM
    EXPECT_EQ(CpuMemory[0x7FFF], 0);
    // Folded, they reach the PPU registers like any other address there.
    cpuWrite(-0x10000 + 0x3FF8, 0x84);  // 0x2000
    EXPECT_EQ(ppuRegisters.lastWritten[0], 0x84);
    EXPECT_EQ(ppuRegisters.addressIncrement, 32);
    ppuRegisters.vblankFlag = 1;
    EXPECT_EQ(cpuRead(0x12002), 0x80);
    EXPECT_EQ(ppuRegisters.vblankFlag, 0);
    ppuRegisters.vblankFlag = 1;
    EXPECT_EQ(cpuRead(-0x10000 + 0x200A), 0x80);
    EXPECT_EQ(ppuRegisters.vblankFlag, 0);
    EXPECT_EQ(CpuMemory[0x2000], 0);
    EXPECT_EQ(CpuMemory[0x3FF8], 0);
}

TEST(CpuBus, PeekHasNoSideEffects) {
    setUpMapper0();
    ppuRegisters.vblankFlag = 1;
    holdKeys({0x2D});
    cpuWrite(0x4016, 1);
    cpuWrite(0x4016, 0);
    cpuWrite(0x0801, 9);
    EXPECT_EQ(cpuPeek(0x1801), 9);
    EXPECT_EQ(cpuPeek(0x2002), 0);
    EXPECT_EQ(cpuPeek(0x4016), 0);
    EXPECT_EQ(cpuPeek(0x9000), cpuRead(0x9000));
    EXPECT_EQ(cpuPeek(0x19000), cpuRead(0x9000));
    EXPECT_EQ(ppuRegisters.vblankFlag, 1);
    EXPECT_EQ(controllerPort.readIndex, 0);
}

}  // namespace
