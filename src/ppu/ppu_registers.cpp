// The eight registers at 0x2000-0x2007 and the sprite memory behind 0x2004.
#include "ppu/ppu.h"

#include "ppu/ppu_internal.h"

PpuRegisters ppuRegisters;
int32_t Oam[256];

void ppuRegisterWrite(int32_t address, int32_t value) {
    PpuRegisters& regs = ppuRegisters;
    value &= 0xFF;
    const int32_t r = (address - 0x2000) & 7;
    regs.lastWritten[r] = value;
    switch (r) {
    case 0:
        regs.nmiEnabled = (value & 0x80) ? 1 : 0;
        regs.backgroundPatternBase = (value & 0x10) ? 0x1000 : 0;
        regs.spritePatternBase = (value & 0x08) ? 0x1000 : 0;
        regs.addressIncrement = (value & 0x04) ? 32 : 1;
        // Bits 6-5 (sprite size, master/slave) have no effect: sprites are 8 x 8.
        regs.baseNametable = value & 3;
        break;
    case 1:
        regs.spritesShown = (value & 0x10) ? 1 : 0;
        regs.backgroundShown = (value & 0x08) ? 1 : 0;
        regs.clipSpritesLeft = (value & 0x04) ? 1 : 0;
        regs.clipBackgroundLeft = (value & 0x02) ? 1 : 0;
        break;
    case 2: break;
    case 3: regs.oamAddress = value; break;
    case 4:
        writeSpriteMemory(regs.oamAddress, &value, 1);
        regs.oamAddress = (regs.oamAddress + 1) & 0xFF;
        break;
    case 5:
        if (regs.writeToggle == 1) {
            regs.scrollX = value;
            regs.writeToggle = 0;
        } else {
            regs.scrollY = value;
            regs.writeToggle = 1;
        }
        break;
    case 6:
        // The high byte is taken whole; vramWrite and the 0x2007 read reduce
        // addresses of 0x4000 and above.
        if (regs.writeToggle == 1) {
            regs.vramAddress = (regs.vramAddress & 0xFF) + value * 256;
            regs.writeToggle = 0;
        } else {
            regs.vramAddress = (regs.vramAddress & 0xFF00) + value;
            regs.writeToggle = 1;
        }
        break;
    case 7:
        vramWrite(regs.vramAddress, value);
        regs.vramAddress = (regs.vramAddress + regs.addressIncrement) % 0x4000;
        break;
    }
}

int32_t ppuRegisterRead(int32_t address) {
    PpuRegisters& regs = ppuRegisters;
    const int32_t r = (address - 0x2000) & 7;
    switch (r) {
    case 2: {
        const int32_t status = ppuStatus();
        regs.vblankFlag = 0;
        regs.writeToggle = 1;
        return status;
    }
    case 4: {
        const int32_t value = Oam[regs.oamAddress];
        regs.oamAddress = (regs.oamAddress + 1) & 0xFF;
        return value;
    }
    case 7: {
        // Straight from the store: no read buffer, no CHR-ROM, no folding.
        const int32_t value = Vram[regs.vramAddress & 0x3FFF];
        regs.vramAddress = (regs.vramAddress + regs.addressIncrement) % 0x4000;
        return value;
    }
    default: return regs.lastWritten[r];
    }
}
