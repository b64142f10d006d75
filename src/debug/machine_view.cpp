// What a tool sees of the machine, and the registers it sets.
#include "debug/machine_view.h"

#include <cstddef>

#include "cart/cartridge.h"
#include "cpu/cpu.h"
#include "frontend/save_state.h"
#include "ppu/ppu.h"

namespace {

// A field added to PpuRegisters belongs in the list.
static_assert(sizeof(PpuRegisters) == (8 + ppuFieldCount - 1) * sizeof(int32_t));

// Each entry points into the live ppuRegisters, so a value read through it is current and nothing
// needs refreshing. lastWritten is an array and decays to its first element, hence no & and a
// count of 8. The assert above compares sizes only, 8 + 17 = 25 words; a wrong order or name here
// would pass it.
const PpuField fields[ppuFieldCount] = {
    {"lastWritten", ppuRegisters.lastWritten, 8},
    {"nmiEnabled", &ppuRegisters.nmiEnabled, 1},
    {"backgroundPatternBase", &ppuRegisters.backgroundPatternBase, 1},
    {"spritePatternBase", &ppuRegisters.spritePatternBase, 1},
    {"addressIncrement", &ppuRegisters.addressIncrement, 1},
    {"baseNametable", &ppuRegisters.baseNametable, 1},
    {"spritesShown", &ppuRegisters.spritesShown, 1},
    {"backgroundShown", &ppuRegisters.backgroundShown, 1},
    {"clipSpritesLeft", &ppuRegisters.clipSpritesLeft, 1},
    {"clipBackgroundLeft", &ppuRegisters.clipBackgroundLeft, 1},
    {"vblankFlag", &ppuRegisters.vblankFlag, 1},
    {"spriteHitFlag", &ppuRegisters.spriteHitFlag, 1},
    {"spriteOverflowFlag", &ppuRegisters.spriteOverflowFlag, 1},
    {"oamAddress", &ppuRegisters.oamAddress, 1},
    {"vramAddress", &ppuRegisters.vramAddress, 1},
    {"writeToggle", &ppuRegisters.writeToggle, 1},
    {"scrollX", &ppuRegisters.scrollX, 1},
    {"scrollY", &ppuRegisters.scrollY, 1},
};

}  // namespace

const PpuField* ppuFields() {
    return fields;
}

int32_t readPpu(int32_t address) {
    address &= 0x3FFF;
    // Bit 12 picks the table and the low 12 bits the byte in it: 0x1234 is byte 0x234 of table 1.
    if (address < 0x2000) return patternTable(address >> 12)[address & 0x0FFF];
    // Tested before the nametables, whose arithmetic below would otherwise take these addresses
    // too. Palette mirrors fold by 32: 0x3F25 reads 0x3F05.
    if (address >= 0x3F00) return Vram[0x3F00 + (address & 31)];
    // 0x2000-0x3EFF: logical nametable 0-3, through the layout. The loader
    // and the mappers only put the four areas into it; the mask keeps any
    // other entry (all 0 before an image is loaded) inside them, as the
    // background pass does.
    const int32_t logical = (address >> 10) & 3;
    // For 0x3405 the logical nametable is 1 and the offset 5; if its layout entry masks to 0x0400,
    // the byte comes from Vram[0x2405].
    return Vram[0x2000 + (NametableLayout[logical] & 0x0C00) + (address & 0x3FF)];
}

int32_t pixelAt(int32_t x, int32_t y) {
    return FrameBuffer[y][x];
}

uint64_t regionHash(int32_t x, int32_t y, int32_t width, int32_t height) {
    uint64_t hash = fnvOffsetBasis;
    for (int32_t line = y; line < y + height; ++line) {
        for (int32_t column = x; column < x + width; ++column) {
            hash ^= static_cast<uint64_t>(FrameBuffer[line][column] & 0xFF);
            // The product wraps modulo 2^64, which unsigned arithmetic defines. Multiplying after
            // the XOR, and going line by line, are both part of the result: another order gives
            // another hash.
            hash *= 0x100000001b3ULL;
        }
    }
    return hash;
}

std::string regionProblem(int64_t x, int64_t y, int64_t width, int64_t height) {
    if (width < 1 || height < 1) return "a region is at least 1 x 1";
    // Subtracting from the picture's size, with width and height already known to be at least 1,
    // cannot overflow, as x + width could for huge arguments. A width of 100 allows x up to 156.
    if (x < 0 || y < 0 || x > pictureWidth - width || y > pictureHeight - height) {
        return "the region " + std::to_string(width) + " x " + std::to_string(height) + " at (" + std::to_string(x) +
               ", " + std::to_string(y) + ") is outside the 256 x 240 picture";
    }
    return "";
}

ImageFacts imageFacts() {
    const char* mirroring = mirroringMode == 0 ? "horizontal" : mirroringMode == 1 ? "vertical" : "four-screen";
    return {imageFingerprint(), mapperNumber, prgRomBankCount, chrRomBankCount, mirroring};
}

bool setCpuRegisters(const RegisterChange& change, std::string& error) {
    struct Entry {
        const char* name;
        std::optional<int64_t> value;
        int64_t last;
        int32_t* target;
    };
    CpuRegisters& r = cpuRegisters;
    const Entry entries[] = {
        {"A", change.A, 0xFF, &r.A}, {"X", change.X, 0xFF, &r.X}, {"Y", change.Y, 0xFF, &r.Y},
        {"P", change.P, 0xFF, &r.P}, {"S", change.S, 0xFF, &r.S}, {"PC", change.PC, 0xFFFF, &r.PC},
    };
    for (const Entry& entry : entries) {
        // Checked in 64 bits before any narrowing, so 256 or -1 is refused rather than cut to a
        // byte.
        if (entry.value && (*entry.value < 0 || *entry.value > entry.last)) {
            error = std::string(entry.name) + " " + std::to_string(*entry.value) + " is outside " +
                    (entry.last == 0xFF ? "0-255" : "0x0000-0xFFFF");
            return false;
        }
    }
    // A separate pass, begun only once every given value has passed, so that a bad PC cannot leave
    // A already changed.
    for (const Entry& entry : entries) {
        if (entry.value) *entry.target = static_cast<int32_t>(*entry.value);
    }
    // Done even when P was not given; a P of 0 ends up as flagUnused alone.
    r.P |= flagUnused;
    return true;
}
