// The machine as the debug library shows it: the PPU address space as the
// renderers see it (held against what they draw, through a reference
// renderer of the frame made from readPpu alone), region hashes, the
// register changes and their ranges.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cart/cartridge.h"
#include "cpu/cpu.h"
#include "debug/machine_view.h"
#include "frontend/machine_state.h"
#include "ppu/ppu.h"
#include "system/whole_machine_support.h"

namespace {

// One line as the scanline composition makes it, from readPpu, Oam and the
// registers alone: the fill and the sprites when sprites are shown, the
// background over it, the sprites again on top. Pixels the passes do not
// write keep what `line` held.
void referenceLine(int32_t y, int32_t* line) {
    const PpuRegisters& r = ppuRegisters;
    auto sprites = [&]() {
        const int32_t first = r.clipSpritesLeft == 1 ? 8 : 0;
        int32_t count = 0;
        for (int32_t n = 63; n >= 0; --n) {
            const int32_t top = Oam[4 * n] + 1;
            if (y < top || y > top + 7) continue;
            if (count++ == 8) break;
            const int32_t row = y - top;
            const int32_t tile = Oam[4 * n + 1];
            const int32_t p = Oam[4 * n + 2] & 3;
            const int32_t left = Oam[4 * n + 3];
            const int32_t low = readPpu(tile * 16 + r.spritePatternBase + row);
            const int32_t high = readPpu(tile * 16 + r.spritePatternBase + row + 8);
            for (int32_t x = left; x < left + 8 && x < 256; ++x) {
                const int32_t bit = 7 - (x - left);
                const int32_t pixel = ((low >> bit) & 1) + 2 * ((high >> bit) & 1);
                const int32_t colour = readPpu(0x3F10 + 4 * p + pixel);
                if (colour > 15 && x >= first) line[x] = colour;
            }
        }
    };
    if (r.spritesShown == 1) {
        for (int32_t x = 0; x < 256; ++x) line[x] = 64;  // the fill of the first sprite pass
        sprites();
    }
    if (r.backgroundShown == 1) {
        for (int32_t x = r.clipBackgroundLeft == 1 ? 8 : 0; x < 256; ++x) {
            int32_t e = x + (r.scrollX & 0xFF);
            int32_t g = y + (r.scrollY & 0xFF);
            int32_t n = r.baseNametable & 3;
            if (g > 239) g -= 240, n ^= 2;
            if (e > 255) e -= 256, n ^= 1;
            const int32_t base = 0x2000 + 0x400 * n;
            const int32_t tile = readPpu(base + (g / 8) * 32 + e / 8);
            const int32_t address = tile * 16 + r.backgroundPatternBase + g % 8;
            const int32_t bit = 7 - e % 8;
            const int32_t pixel = ((readPpu(address) >> bit) & 1) + 2 * ((readPpu(address + 8) >> bit) & 1);
            const int32_t attribute = readPpu(base + 0x3C0 + (g / 32) * 8 + e / 32);
            const int32_t shift = (e % 32 >= 16 ? 2 : 0) + (g % 32 >= 16 ? 4 : 0);
            const int32_t colour = readPpu(0x3F00 + 4 * ((attribute >> shift) & 3) + pixel);
            if (colour > 0) line[x] = colour;
        }
    }
    if (r.spritesShown == 1) sprites();
}

struct Comparison {
    int32_t made[240][256];  // the frame the reference makes
    int32_t frames = 0;
    int32_t differing = 0;
    std::string first;
};
Comparison* comparison = nullptr;

// As a rendered frame begins (after the last vertical blank, where these
// games write the PPU): the reference frame, made over the last frame's
// picture from readPpu and the registers as they stand.
void makeFrame() {
    if (frameCount % 2 != 0) return;
    Comparison& c = *comparison;
    for (int32_t y = 0; y < 240; ++y) {
        std::memcpy(c.made[y], FrameBuffer[y], sizeof c.made[y]);
        referenceLine(y, c.made[y]);
    }
}

// At its end, against what the renderers drew.
void compareFrame() {
    if (frameCount % 2 != 0) return;
    Comparison& c = *comparison;
    bool same = true;
    for (int32_t y = 0; y < 240 && same; ++y) {
        for (int32_t x = 0; x < 256 && same; ++x) {
            if (c.made[y][x] == FrameBuffer[y][x]) continue;
            same = false;
            if (c.first.empty()) {
                c.first = "frame " + std::to_string(frameCount) + " at (" + std::to_string(x) + ", " +
                          std::to_string(y) + "): " + std::to_string(c.made[y][x]) + " made, " +
                          std::to_string(FrameBuffer[y][x]) + " drawn";
            }
        }
    }
    ++c.frames;
    if (!same) ++c.differing;
}

// Images that write the PPU only in the vertical blank, so that one set of
// registers and one VRAM draw the whole frame: the demo (CHR-ROM, vertical
// nametables), an NROM and a UOROM template (CHR-RAM) and an MMC1 image.
TEST(ReadPpu, AFrameMadeFromItIsTheFrameTheRenderersDraw) {
    std::vector<std::string> images = {OMBRIX_DEMO_ROM};
    for (const char* name : {"pinobatch__nrom-template__nrom-template.nes",
                             "pinobatch__snrom-template__uorom-template.nes", "nesdoug__32_MMC1__hello_mmc1.nes"}) {
        images.push_back(std::string(OMBRIX_SHARED_ROMS) + "/" + name);
    }
    int32_t ran = 0;
    for (const std::string& image : images) {
        if (image.empty() || !std::filesystem::exists(image)) {
            if (std::getenv("CI") != nullptr) ADD_FAILURE() << image << " is missing";
            continue;
        }
        auto c = std::make_unique<Comparison>();
        comparison = c.get();
        frameHooks = FrameHooks{};
        frameHooks.beforeFrame = makeFrame;
        frameHooks.beforeKeySampling = compareFrame;
        fixtures::runImage(image, 600, {{60, 70, 0x1C}, {100, 300, 0x4D}, {320, 330, 0x1C}, {400, 500, 0x4B}});
        frameHooks = FrameHooks{};
        comparison = nullptr;
        EXPECT_EQ(c->frames, 300) << image;
        EXPECT_EQ(c->differing, 0) << image << ": " << c->first;
        ++ran;
    }
    if (ran == 0) GTEST_SKIP() << "no image built";
}

// The address space case by case, on a machine set up by hand: CHR-ROM
// through its slots (or Vram without it), nametables through the layout,
// the palette folded; read_vram's store shows none of that.
TEST(ReadPpu, ReadsWhatTheRenderersRead) {
    clearMachineState();
    for (int32_t i = 0; i < 0x4000; ++i) Vram[i] = i & 0xFF;
    ChrRom[3][0x010] = 0xA1;
    ChrRom[5][0xFFF] = 0xB2;
    ChrSlots[0] = 3;
    ChrSlots[1] = 5;
    Vram[0x2400 + 0x123] = 0x77;
    Vram[0x3F05] = 0x21;
    Vram[0x3F1F] = 0x30;
    struct Case {
        uint8_t chrBanks;
        NametableMirroring mirroring;
        int32_t address, value;
    };
    const Case cases[] = {
        {1, NametableMirroring::vertical, 0x0010, 0xA1},  // pattern table 0 from its CHR unit
        {1, NametableMirroring::vertical, 0x1FFF, 0xB2},  // pattern table 1 from its unit
        {0, NametableMirroring::vertical, 0x0010, 0x10},  // no CHR-ROM: Vram
        {0, NametableMirroring::vertical, 0x1FFF, 0xFF},
        {1, NametableMirroring::vertical, 0x2C00 + 0x123, 0x77},    // logical 3 is 0x2400
        {1, NametableMirroring::vertical, 0x2800 + 0x10, 0x10},     // logical 2 is 0x2000
        {1, NametableMirroring::horizontal, 0x2400 + 0x123, 0x23},  // logical 1 is 0x2000
        {1, NametableMirroring::horizontal, 0x2800 + 0x123, 0x77},  // logical 2 is 0x2400
        {1, NametableMirroring::singleUpper, 0x2000 + 0x123, 0x77},
        {1, NametableMirroring::fourScreen, 0x2C00 + 0x123, 0x23},
        {1, NametableMirroring::vertical, 0x3400 + 0x123, 0x77},  // 0x3000-0x3EFF as 0x2000-0x2EFF
        {1, NametableMirroring::vertical, 0x3F25, 0x21},          // the palette folded to 32 entries
        {1, NametableMirroring::vertical, 0x3FFF, 0x30},
    };
    for (const Case& c : cases) {
        chrRomBankCount = c.chrBanks;
        setNametableLayout(c.mirroring);
        EXPECT_EQ(readPpu(c.address), c.value)
            << std::hex << c.address << " mirroring " << static_cast<int>(c.mirroring);
    }
    clearMachineState();
}

// The frame hash keeps the last picture to skip hashing an unchanged one:
// a change anywhere in the picture, even one pixel at its corners, gives a
// fresh hash, and going back gives the first one again.
TEST(Picture, FrameHashFollowsEveryChange) {
    clearMachineState();
    for (int32_t y = 0; y < 241; ++y)
        for (int32_t x = 0; x < 256; ++x) FrameBuffer[y][x] = (x * 3 + y * 5) & 0xFF;
    const uint64_t first = frameBufferHash();
    EXPECT_EQ(first, regionHash(0, 0, 256, 240));
    EXPECT_EQ(frameBufferHash(), first);
    struct Change {
        int32_t x, y, value;
        bool hashed;  // the hash sees it
    };
    const Change changes[] = {
        {0, 0, 0x80, true},
        {255, 239, 0x80, true},
        {3, 0, 0x80, true},
        {128, 117, 0x80, true},
        {7, 240, 0x80, false},                            // the row below the picture
        {9, 9, 0x100 | ((9 * 3 + 9 * 5) & 0xFF), false},  // above the low byte
    };
    for (const Change& c : changes) {
        const int32_t kept = FrameBuffer[c.y][c.x];
        FrameBuffer[c.y][c.x] = c.value;
        const uint64_t changed = frameBufferHash();
        EXPECT_EQ(changed, regionHash(0, 0, 256, 240)) << c.x << "," << c.y;
        EXPECT_EQ(changed != first, c.hashed) << c.x << "," << c.y;
        FrameBuffer[c.y][c.x] = kept;
        EXPECT_EQ(frameBufferHash(), first) << c.x << "," << c.y;
    }
    clearMachineState();
}

TEST(Picture, RegionHashesAndTheirBounds) {
    clearMachineState();
    for (int32_t y = 0; y < 241; ++y)
        for (int32_t x = 0; x < 256; ++x) FrameBuffer[y][x] = (x * 7 + y * 13) & 0x1FF;
    EXPECT_EQ(regionHash(0, 0, 256, 240), frameBufferHash());
    // By hand: FNV-1a 64 over the two low bytes of (3, 5) and (4, 5).
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (int32_t x : {3, 4}) hash = (hash ^ static_cast<uint64_t>((x * 7 + 5 * 13) & 0xFF)) * 0x100000001b3ULL;
    EXPECT_EQ(regionHash(3, 5, 2, 1), hash);
    EXPECT_EQ(pixelAt(3, 5), 3 * 7 + 5 * 13);
    struct Bounds {
        int64_t x, y, width, height;
        bool fits;
    };
    const Bounds bounds[] = {{0, 0, 256, 240, true},     {255, 239, 1, 1, true}, {0, 0, 0, 1, false},
                             {0, 0, 1, 0, false},        {-1, 0, 1, 1, false},   {0, -1, 1, 1, false},
                             {250, 0, 7, 1, false},      {0, 200, 1, 41, false}, {0, 0, 257, 240, false},
                             {INT64_MAX, 0, 1, 1, false}};
    for (const Bounds& b : bounds) {
        EXPECT_EQ(regionProblem(b.x, b.y, b.width, b.height).empty(), b.fits)
            << b.x << " " << b.y << " " << b.width << " " << b.height;
    }
    EXPECT_EQ(regionProblem(250, 0, 7, 1), "the region 7 x 1 at (250, 0) is outside the 256 x 240 picture");
    clearMachineState();
}

TEST(Registers, SetInRangeOrNotAtAll) {
    clearMachineState();
    cpuRegisters.P = 0x20;
    std::string error;
    RegisterChange change;
    change.A = 0x12;
    change.PC = 0xC123;
    change.P = 0x81;
    ASSERT_TRUE(setCpuRegisters(change, error)) << error;
    EXPECT_EQ(cpuRegisters.A, 0x12);
    EXPECT_EQ(cpuRegisters.PC, 0xC123);
    EXPECT_EQ(cpuRegisters.P, 0xA1);  // bit 5 stays set
    struct Bad {
        RegisterChange change;
        const char* error;
    };
    std::vector<Bad> bad(4);
    bad[0].change.X = 256, bad[0].error = "X 256 is outside 0-255";
    bad[1].change.S = -1, bad[1].error = "S -1 is outside 0-255";
    bad[2].change.PC = 0x10000, bad[2].error = "PC 65536 is outside 0x0000-0xFFFF";
    bad[3].change.A = 1, bad[3].change.Y = 300, bad[3].error = "Y 300 is outside 0-255";
    for (const Bad& b : bad) {
        EXPECT_FALSE(setCpuRegisters(b.change, error));
        EXPECT_EQ(error, b.error);
    }
    EXPECT_EQ(cpuRegisters.A, 0x12);  // the last case changed nothing
    clearMachineState();
}

}  // namespace
