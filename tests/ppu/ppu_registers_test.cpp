/*
 * Checks what writes and reads at 0x2000-0x2007 do to the global PPU state: the fields of
 * ppuRegisters, Vram and Oam. Tests drive ppuRegisterWrite and ppuRegisterRead and then look at
 * that state directly, or set a field first to reach a case quickly. Two pieces of state make the
 * order of calls matter. The write toggle, shared by 0x2005 and 0x2006, is set to 1 by a status
 * read, and the address step stays 0 until 0x2000 is written. Tests that need a first write or a
 * moving address therefore begin with those accesses.
 */
#include <gtest/gtest.h>

#include "ppu_test_support.h"

namespace {

// The register state is global, so it is cleared before each test; otherwise a toggle or step left
// by one test would change the next. Several tests rely on the cleared values themselves, such as
// toggle 0 and step 0.
class PpuRegistersTest : public ::testing::Test {
  protected:
    void SetUp() override { clearMachineState(); }
};

TEST_F(PpuRegistersTest, ControlWriteSetsFields) {
    struct Case {
        int32_t value;
        int32_t nmi, backgroundBase, spriteBase, increment, nametable;
    };
    // clang-format off
    const Case cases[] = {
        {0x00, 0, 0x0000, 0x0000, 1, 0},
        {0x80, 1, 0x0000, 0x0000, 1, 0},
        {0x10, 0, 0x1000, 0x0000, 1, 0},
        {0x08, 0, 0x0000, 0x1000, 1, 0},
        {0x04, 0, 0x0000, 0x0000, 32, 0},
        {0x01, 0, 0x0000, 0x0000, 1, 1},
        {0x02, 0, 0x0000, 0x0000, 1, 2},
        {0x60, 0, 0x0000, 0x0000, 1, 0},  // size and master/slave bits: no effect
        {0xFF, 1, 0x1000, 0x1000, 32, 3},
        {0x1FB, 1, 0x1000, 0x1000, 1, 3},  // reduced to 0xFB first
    };
    // clang-format on
    for (const Case& c : cases) {
        // Setting every bit first means a case must also turn fields off: after 0xFF, the value
        // 0x04 has to bring the NMI, both pattern bases and the nametable back to 0. The last
        // case, 0x1FB, becomes 0xFB, where only bit 2 is clear, so the step is 1 while the other
        // fields are set.
        ppuRegisterWrite(0x2000, 0xFF);
        ppuRegisterWrite(0x2000, c.value);
        const PpuRegisters& r = ppuRegisters;
        EXPECT_EQ(r.nmiEnabled, c.nmi) << std::hex << c.value;
        EXPECT_EQ(r.backgroundPatternBase, c.backgroundBase) << std::hex << c.value;
        EXPECT_EQ(r.spritePatternBase, c.spriteBase) << std::hex << c.value;
        EXPECT_EQ(r.addressIncrement, c.increment) << std::hex << c.value;
        EXPECT_EQ(r.baseNametable, c.nametable) << std::hex << c.value;
        EXPECT_EQ(ppuRegisterRead(0x2000), c.value & 0xFF) << std::hex << c.value;
    }
}

TEST_F(PpuRegistersTest, MaskWriteSetsFields) {
    struct Case {
        int32_t value;
        int32_t sprites, background, clipSprites, clipBackground;
    };
    // clang-format off
    const Case cases[] = {
        {0x00, 0, 0, 0, 0}, {0x10, 1, 0, 0, 0}, {0x08, 0, 1, 0, 0},
        {0x04, 0, 0, 1, 0}, {0x02, 0, 0, 0, 1}, {0xE1, 0, 0, 0, 0},
        {0xFF, 1, 1, 1, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        // As with the control register, all four flags start at 1, so 0xE1 shows that bits 7-5 and
        // 0 set none of them and that the write clears the rest.
        ppuRegisterWrite(0x2001, 0xFF);
        ppuRegisterWrite(0x2001, c.value);
        const PpuRegisters& r = ppuRegisters;
        EXPECT_EQ(r.spritesShown, c.sprites) << std::hex << c.value;
        EXPECT_EQ(r.backgroundShown, c.background) << std::hex << c.value;
        EXPECT_EQ(r.clipSpritesLeft, c.clipSprites) << std::hex << c.value;
        EXPECT_EQ(r.clipBackgroundLeft, c.clipBackground) << std::hex << c.value;
    }
}

// The step is 0 in the cleared state, and it takes a control write, even one of value 0, to make
// it 1.
TEST_F(PpuRegistersTest, StartUpWritesSetIncrementToOne) {
    EXPECT_EQ(ppuRegisters.addressIncrement, 0);
    ppuRegisterWrite(0x2000, 0);
    ppuRegisterWrite(0x2001, 0);
    EXPECT_EQ(ppuRegisters.addressIncrement, 1);
    EXPECT_EQ(ppuRegisters.nmiEnabled, 0);
    EXPECT_EQ(ppuRegisters.backgroundShown, 0);
}

// 0x2002, 0x2004 and 0x2007 are left out because reading them has effects of its own: it clears a
// flag and sets the toggle, or steps an address.
TEST_F(PpuRegistersTest, ReadsOfWriteOnlyRegistersReturnLastWrittenByte) {
    for (int32_t r : {0x2000, 0x2001, 0x2003, 0x2005, 0x2006}) {
        EXPECT_EQ(ppuRegisterRead(r), 0) << std::hex << r;
    }
    ppuRegisterWrite(0x2000, 0x91);
    ppuRegisterWrite(0x2001, 0x1E);
    ppuRegisterWrite(0x2003, 0x1FF);
    ppuRegisterWrite(0x2005, 0x33);
    ppuRegisterWrite(0x2006, 0x44);
    // A copy, not a reference, taken after the writes, so the comparisons below cover the reads
    // alone.
    const PpuRegisters before = ppuRegisters;
    EXPECT_EQ(ppuRegisterRead(0x2000), 0x91);
    EXPECT_EQ(ppuRegisterRead(0x2001), 0x1E);
    EXPECT_EQ(ppuRegisterRead(0x2003), 0xFF);
    EXPECT_EQ(ppuRegisterRead(0x2005), 0x33);
    EXPECT_EQ(ppuRegisterRead(0x2006), 0x44);
    // The reads themselves changed nothing.
    EXPECT_EQ(ppuRegisters.oamAddress, before.oamAddress);
    EXPECT_EQ(ppuRegisters.writeToggle, before.writeToggle);
    EXPECT_EQ(ppuRegisters.vramAddress, before.vramAddress);
    EXPECT_EQ(ppuRegisters.scrollY, before.scrollY);
}

// The written byte is stored in lastWritten, indexed by the register's offset from 0x2000, but a
// status read is built from the three flags, which are all 0 here.
TEST_F(PpuRegistersTest, StatusWriteIsKeptButNeverRead) {
    ppuRegisterWrite(0x2002, 0xFF);
    EXPECT_EQ(ppuRegisters.lastWritten[2], 0xFF);
    EXPECT_EQ(ppuRegisterRead(0x2002), 0);
    EXPECT_EQ(ppuRegisters.vblankFlag, 0);
}

TEST_F(PpuRegistersTest, StatusReadComposesFlagsAndClearsVblankOnly) {
    struct Case {
        int32_t vblank, hit, overflow, expected;
    };
    // clang-format off
    const Case cases[] = {
        {0, 0, 0, 0x00}, {1, 0, 0, 0x80}, {0, 1, 0, 0x40},
        {0, 0, 1, 0x20}, {1, 1, 1, 0xE0},
    };
    // clang-format on
    for (const Case& c : cases) {
        ppuRegisters.vblankFlag = c.vblank;
        ppuRegisters.spriteHitFlag = c.hit;
        ppuRegisters.spriteOverflowFlag = c.overflow;
        // The read must set the toggle to 1, so it is put back to 0 first; the previous case's
        // reads left it at 1.
        ppuRegisters.writeToggle = 0;
        EXPECT_EQ(ppuRegisterRead(0x2002), c.expected);
        EXPECT_EQ(ppuRegisters.vblankFlag, 0);
        EXPECT_EQ(ppuRegisters.writeToggle, 1);
        EXPECT_EQ(ppuRegisters.spriteHitFlag, c.hit);
        EXPECT_EQ(ppuRegisters.spriteOverflowFlag, c.overflow);
        // A second read in a row no longer sees the vertical blank.
        EXPECT_EQ(ppuRegisterRead(0x2002), c.expected & 0x60);
    }
}

// Toggle 1 means the next write is a first write, and toggle 0 a second one. Without a status read
// the first 0x2005 write therefore goes to scrollY, and the first 0x2006 write fills the low byte,
// giving 0x0021 and not 0x2100.
TEST_F(PpuRegistersTest, ToggleStartsAtZeroSoFirstWritesAreSecondWrites) {
    ppuRegisterWrite(0x2005, 0x12);
    EXPECT_EQ(ppuRegisters.scrollY, 0x12);
    EXPECT_EQ(ppuRegisters.scrollX, 0);
    ppuRegisterWrite(0x2005, 0x34);  // now a first write
    EXPECT_EQ(ppuRegisters.scrollX, 0x34);

    clearMachineState();
    ppuRegisterWrite(0x2006, 0x21);
    EXPECT_EQ(ppuRegisters.vramAddress, 0x0021);
}

TEST_F(PpuRegistersTest, ScrollWritesAlternateAfterStatusRead) {
    ppuRegisterRead(0x2002);
    ppuRegisterWrite(0x2005, 0x7D);
    ppuRegisterWrite(0x2005, 0x5E);
    EXPECT_EQ(ppuRegisters.scrollX, 0x7D);
    EXPECT_EQ(ppuRegisters.scrollY, 0x5E);
    ppuRegisterWrite(0x2005, 0x101);  // first write again, reduced to a byte
    EXPECT_EQ(ppuRegisters.scrollX, 0x01);
    EXPECT_EQ(ppuRegisters.scrollY, 0x5E);
    EXPECT_EQ(ppuRegisters.vramAddress, 0);
}

TEST_F(PpuRegistersTest, AddressWritesTakeTheHighByteWhole) {
    ppuRegisterWrite(0x2000, 0);
    ppuRegisterRead(0x2002);
    ppuRegisterWrite(0x2006, 0x21);
    ppuRegisterWrite(0x2006, 0x08);
    EXPECT_EQ(ppuRegisters.vramAddress, 0x2108);
    // A lone first write replaces the high byte at once and keeps the low one: 0x2108 becomes
    // 0x4008. The top bits are not cut off here; the data write below reduces the address modulo
    // 0x4000, stores at 0x0008 and steps to 0x0009.
    ppuRegisterWrite(0x2006, 0x40);
    EXPECT_EQ(ppuRegisters.vramAddress, 0x4008);
    ppuRegisterWrite(0x2007, 0x66);
    EXPECT_EQ(Vram[0x0008], 0x66);
    EXPECT_EQ(ppuRegisters.vramAddress, 0x0009);
    EXPECT_EQ(ppuRegisters.scrollX, 0);
    EXPECT_EQ(ppuRegisters.scrollY, 0);
}

TEST_F(PpuRegistersTest, ScrollAndAddressShareTheToggle) {
    ppuRegisterRead(0x2002);
    ppuRegisterWrite(0x2005, 0x11);  // first write: scrollX
    ppuRegisterWrite(0x2006, 0x22);  // second write: low byte
    EXPECT_EQ(ppuRegisters.scrollX, 0x11);
    EXPECT_EQ(ppuRegisters.vramAddress, 0x0022);
    ppuRegisterWrite(0x2006, 0x23);  // first write: high byte
    ppuRegisterWrite(0x2005, 0x44);  // second write: scrollY
    // The high byte 0x23 joins the low byte 0x22 left by the earlier second write, although a
    // scroll write has since used the toggle.
    EXPECT_EQ(ppuRegisters.vramAddress, 0x2322);
    EXPECT_EQ(ppuRegisters.scrollY, 0x44);
}

// The address is reduced modulo 0x4000 along with the step: 0x7123 is 0x3123 and steps to 0x3124,
// and 0xFFF0 + 32 = 0x10010 gives 0x0010.
TEST_F(PpuRegistersTest, DataAccessesStepAndWrap) {
    struct Case {
        int32_t control;  // 0x2000 value: bit 2 chooses the step
        int32_t start;
        bool isRead;
        int32_t after;
    };
    // clang-format off
    const Case cases[] = {
        {0x00, 0x2000, false, 0x2001}, {0x04, 0x2000, false, 0x2020},
        {0x00, 0x3FFF, false, 0x0000}, {0x00, 0x3FFF, true, 0x0000},
        {0x04, 0x3FF0, false, 0x0010}, {0x04, 0x3FF0, true, 0x0010},
        {0x00, 0x7123, true, 0x3124}, {0x04, 0xFFF0, false, 0x0010},
    };
    // clang-format on
    for (const Case& c : cases) {
        ppuRegisterWrite(0x2000, c.control);
        // Set directly, so the toggle's state does not matter here.
        ppuRegisters.vramAddress = c.start;
        if (c.isRead) {
            ppuRegisterRead(0x2007);
        } else {
            ppuRegisterWrite(0x2007, 1);
        }
        EXPECT_EQ(ppuRegisters.vramAddress, c.after) << std::hex << c.start;
    }
}

// With the step still 0, the write and the read both use 0x2345 and leave the address there.
TEST_F(PpuRegistersTest, DataAccessesDoNotStepBeforeTheFirstControlWrite) {
    ppuRegisters.vramAddress = 0x2345;
    ppuRegisterWrite(0x2007, 9);
    ppuRegisterRead(0x2007);
    EXPECT_EQ(ppuRegisters.vramAddress, 0x2345);
    EXPECT_EQ(Vram[0x2345], 9);
}

// Writes fold 0x3123 down by 0x1000 to 0x2123 and keep only the low byte of 0x1AB. Data reads do
// not fold, as the next test shows.
TEST_F(PpuRegistersTest, DataWriteGoesThroughVramWrite) {
    ppuRegisterWrite(0x2000, 0);
    ppuRegisters.vramAddress = 0x3123;
    ppuRegisterWrite(0x2007, 0x1AB);
    EXPECT_EQ(Vram[0x2123], 0xAB);
    EXPECT_EQ(Vram[0x3123], 0);
}

TEST_F(PpuRegistersTest, DataReadTakesTheStoreDirectly) {
    struct Case {
        int32_t address;
        int32_t entry;  // Vram entry that comes back
    };
    // clang-format off
    const Case cases[] = {
        {0x0000, 0x0000},  // Vram even with CHR-ROM present
        {0x3123, 0x3123},  // no folding of 0x3000-0x3EFF
        {0x3F20, 0x3F20},  // no palette folding
        {0x3F10, 0x3F10},
        {0x7123, 0x3123},  // beyond the store: reduced modulo 0x4000
        {0xFFFF, 0x3FFF},
    };
    // clang-format on
    chrRomBankCount = 1;
    // A read that went to CHR-ROM for address 0 would return 0xCC instead of the Vram byte.
    ChrRom[0][0] = 0xCC;
    ppuRegisterWrite(0x2000, 0);
    for (const Case& c : cases) {
        // Only the expected entry is nonzero, so a read that folded its address, say 0x3F10 to
        // 0x3F00, would return 0.
        for (int32_t& v : Vram) {
            v = 0;
        }
        Vram[c.entry] = 0x5C;
        ppuRegisters.vramAddress = c.address;
        EXPECT_EQ(ppuRegisterRead(0x2007), 0x5C) << std::hex << c.address;
    }
    // No read buffer: the first read returns the byte at once.
    Vram[0x2400] = 1;
    Vram[0x2401] = 2;
    ppuRegisters.vramAddress = 0x2400;
    EXPECT_EQ(ppuRegisterRead(0x2007), 1);
    EXPECT_EQ(ppuRegisterRead(0x2007), 2);
}

// The OAM address steps by 1 after each access and wraps at 256, so a write or read at 0xFF leaves
// it at 0x00. It does not depend on the control register, which this test never writes.
TEST_F(PpuRegistersTest, OamDataStepsOnReadsAndWrites) {
    ppuRegisterWrite(0x2003, 0xFE);
    ppuRegisterWrite(0x2004, 0x1AA);
    EXPECT_EQ(Oam[0xFE], 0xAA);
    EXPECT_EQ(ppuRegisters.oamAddress, 0xFF);
    ppuRegisterWrite(0x2004, 0xBB);
    EXPECT_EQ(Oam[0xFF], 0xBB);
    EXPECT_EQ(ppuRegisters.oamAddress, 0x00);

    // Filled directly, so the address stays at 0x00 for the reads that follow.
    Oam[0x00] = 0x10;
    Oam[0x01] = 0x11;
    EXPECT_EQ(ppuRegisterRead(0x2004), 0x10);
    EXPECT_EQ(ppuRegisterRead(0x2004), 0x11);
    EXPECT_EQ(ppuRegisters.oamAddress, 0x02);
    ppuRegisterWrite(0x2003, 0xFF);
    EXPECT_EQ(ppuRegisterRead(0x2004), 0xBB);
    EXPECT_EQ(ppuRegisters.oamAddress, 0x00);
}

// Taking an NMI would push onto the stack and load PC from the vector, so unchanged PC and S show
// that the control write only sets the enable field, even with the vertical blank flag already up.
TEST_F(PpuRegistersTest, NmiEnableDuringVblankRaisesNothingHere) {
    ppuRegisters.vblankFlag = 1;
    const CpuRegisters before = cpuRegisters;
    ppuRegisterWrite(0x2000, 0x80);
    EXPECT_EQ(ppuRegisters.nmiEnabled, 1);
    EXPECT_EQ(cpuRegisters.PC, before.PC);
    EXPECT_EQ(cpuRegisters.S, before.S);
}

}  // namespace
