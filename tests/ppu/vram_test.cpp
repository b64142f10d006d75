#include <gtest/gtest.h>

#include "ppu_test_support.h"

namespace {

class VramTest : public ::testing::Test {
  protected:
    void SetUp() override { clearMachineState(); }
};

struct WriteFoldCase {
    int32_t written;  // address passed to vramWrite
    int32_t stored;   // Vram entry that must change
};

TEST_F(VramTest, WriteFoldsAddresses) {
    // clang-format off
    const WriteFoldCase cases[] = {
        {0x0000, 0x0000}, {0x2000, 0x2000}, {0x2FFF, 0x2FFF},
        {0x3000, 0x2000}, {0x3EFF, 0x2EFF}, {0x3F00, 0x3F00},
        {0x3F25, 0x3F25},  // no palette folding on the write side
        {0x3FFF, 0x3FFF}, {0x4000, 0x0000},
        {0x7123, 0x3123},  // only 0x4000 subtracted: not folded to 0x2123
        {0xB123, 0x3123}, {0xF123, 0x3123}, {0x7F00, 0x3F00},
        {0xFFFF, 0x3FFF},
    };
    // clang-format on
    for (const WriteFoldCase& c : cases) {
        clearMachineState();
        vramWrite(c.written, 0x5A);
        EXPECT_EQ(Vram[c.stored], 0x5A) << std::hex << c.written;
        int32_t changed = 0;
        for (int32_t v : Vram) {
            changed += v != 0;
        }
        EXPECT_EQ(changed, 1) << std::hex << c.written;
    }
}

TEST_F(VramTest, WriteStoresValueModulo256) {
    vramWrite(0x2001, 300);
    EXPECT_EQ(Vram[0x2001], 44);
    vramWrite(0x2002, 0x1FF);
    EXPECT_EQ(Vram[0x2002], 0xFF);
}

struct ReadFoldCase {
    int32_t read;    // address passed to vramRead
    int32_t source;  // Vram entry that must come back
};

TEST_F(VramTest, ReadFoldsAddresses) {
    // clang-format off
    const ReadFoldCase cases[] = {
        {0x0000, 0x0000}, {0x1ABC, 0x1ABC}, {0x2000, 0x2000}, {0x2FFF, 0x2FFF},
        {0x3000, 0x2000}, {0x3EFF, 0x2EFF},
        {0x3F00, 0x3F00}, {0x3F10, 0x3F10}, {0x3F1F, 0x3F1F},
        {0x3F20, 0x3F00}, {0x3F25, 0x3F05}, {0x3FFF, 0x3F1F},
        {0x4000, 0x0000}, {0x6123, 0x2123},
        {0x7123, 0x3123},  // one subtraction, no second folding
        {0x7F25, 0x3F25}, {0x7FFF, 0x3FFF},
    };
    // clang-format on
    for (const ReadFoldCase& c : cases) {
        for (int32_t& v : Vram) {
            v = 0;
        }
        Vram[c.source] = 0xA5;
        EXPECT_EQ(vramRead(c.read), 0xA5) << std::hex << c.read;
    }
}

TEST_F(VramTest, PaletteMirrorsAreSeparateEntries) {
    vramWrite(0x3F00, 0x21);
    EXPECT_EQ(vramRead(0x3F00), 0x21);
    EXPECT_EQ(vramRead(0x3F20), 0x21);
    EXPECT_EQ(vramRead(0x3F10), 0);  // not shared with 0x3F00
    vramWrite(0x3F14, 0x9A);
    EXPECT_EQ(vramRead(0x3F04), 0);
    EXPECT_EQ(vramRead(0x3F14), 0x9A);  // full byte, not cut to 6 bits
}

TEST_F(VramTest, PatternReadsComeFromChrRomThroughSlots) {
    chrRomBankCount = 2;
    ChrSlots[0] = 3;
    ChrSlots[1] = 1;
    ChrRom[3][0x010] = 0x11;
    ChrRom[3][0xFFF] = 0x12;
    ChrRom[1][0x000] = 0x13;
    ChrRom[1][0xABC] = 0x14;
    vramWrite(0x0010, 0x77);  // lands in Vram, never returned while CHR-ROM is present
    EXPECT_EQ(Vram[0x0010], 0x77);
    EXPECT_EQ(vramRead(0x0010), 0x11);
    EXPECT_EQ(vramRead(0x0FFF), 0x12);
    EXPECT_EQ(vramRead(0x1000), 0x13);
    EXPECT_EQ(vramRead(0x1ABC), 0x14);
    EXPECT_EQ(vramRead(0x4010), 0x77);  // above 0x3FFF: Vram, not CHR-ROM
}

TEST_F(VramTest, PatternReadsComeFromVramWithoutChrRom) {
    vramWrite(0x1ABC, 0x42);
    EXPECT_EQ(vramRead(0x1ABC), 0x42);
}

}  // namespace
