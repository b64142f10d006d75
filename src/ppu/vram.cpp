// The picture processor's 16 K address space: pattern tables (from CHR-ROM
// when the cartridge has it), nametables with their attribute tables, and
// the 32-entry palette.
#include "ppu/ppu.h"

#include "cart/cartridge.h"
#include "ppu/ppu_internal.h"

int32_t Vram[0x4000];
PatternWrites patternWrites;
uint64_t vramChangeCount;
uint64_t vramChangeBelowPalette;

namespace {

// Pattern byte `address` (0x0000-0x1FFF) takes another value.
void notePatternWrite(int32_t address) {
    const int32_t half = address >> 12;
    const uint64_t at = ++patternWrites.count[half];
    patternWrites.rowAt[half][((address & 0xFF0) >> 1) | (address & 7)] = at;
    patternWrites.groupRowAt[half][address & 7][(address & 0xFF0) >> 7] = at;
}

}  // namespace

const int32_t* patternTable(int32_t half) {
    if (chrRomBankCount != 0) {
        return ChrRom[ChrSlots[half]];
    }
    return Vram + 0x1000 * half;
}

int32_t vramRead(int32_t address) {
    if (address >= 0x3000 && address <= 0x3EFF) {
        return Vram[address - 0x1000];
    }
    if (address > 0x3FFF || address < 0) {
        // Callers pass 0x0000-0x7FFF; the mask only keeps other values
        // inside the store (it changes nothing for 0x4000-0x7FFF).
        return Vram[(address - 0x4000) & 0x3FFF];
    }
    if (address <= 0x1FFF) {
        return patternTable(address >> 12)[address & 0x0FFF];
    }
    if (address >= 0x3F00) {
        return Vram[0x3F00 + ((address - 0x3F00) & 31)];
    }
    return Vram[address];
}

void vramWrite(int32_t address, int32_t value) {
    value &= 0xFF;
    if (address >= 0x3000 && address <= 0x3EFF) {
        address -= 0x1000;
    } else if (address > 0x3FFF) {
        address -= 0x4000;
    }
    // Pattern-table writes land here even with CHR-ROM present, where
    // vramRead never returns them; the palette area is not folded.
    address &= 0x3FFF;
    const bool changed = Vram[address] != value;
    if (changed) {
        if (address < 0x2000) notePatternWrite(address);
        ++vramChangeCount;
        if (address < 0x3F00) vramChangeBelowPalette = vramChangeCount;
    }
    Vram[address] = value;
}
