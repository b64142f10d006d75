// The eight registers at 0x2000-0x2007 and the sprite memory behind 0x2004.
#include "ppu/ppu.h"

#include "ppu/ppu_internal.h"
#include "state/state_io.h"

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

void ppuTransfer(StateIo& io) {
    PpuRegisters& p = ppuRegisters;
    io.bytes(p.lastWritten, 8);
    io.inRange("the NMI enable", io.word(p.nmiEnabled), 0, 1);
    io.oneOf("the background pattern base", io.word(p.backgroundPatternBase), {0, 0x1000});
    io.oneOf("the sprite pattern base", io.word(p.spritePatternBase), {0, 0x1000});
    io.oneOf("the VRAM address step", io.word(p.addressIncrement), {0, 1, 32});
    io.inRange("the base nametable", io.word(p.baseNametable), 0, 3);
    io.inRange("sprites shown", io.word(p.spritesShown), 0, 1);
    io.inRange("background shown", io.word(p.backgroundShown), 0, 1);
    io.inRange("the sprite clip", io.word(p.clipSpritesLeft), 0, 1);
    io.inRange("the background clip", io.word(p.clipBackgroundLeft), 0, 1);
    io.inRange("the vertical blank flag", io.word(p.vblankFlag), 0, 1);
    io.inRange("the sprite hit flag", io.word(p.spriteHitFlag), 0, 1);
    io.inRange("the sprite overflow flag", io.word(p.spriteOverflowFlag), 0, 1);
    io.inRange("the sprite memory address", io.word(p.oamAddress), 0, 255);
    io.inRange("the VRAM address", io.word(p.vramAddress), 0, 0xFFFF);
    io.inRange("the write toggle", io.word(p.writeToggle), 0, 1);
    io.inRange("scroll X", io.word(p.scrollX), 0, 255);
    io.inRange("scroll Y", io.word(p.scrollY), 0, 255);

    int32_t oam[256];
    for (int32_t i = 0; i < 256; ++i) oam[i] = Oam[i];
    io.bytes(oam, 256);
    if (io.isApplying()) writeSpriteMemory(0, oam, 256);
    io.bytes(Vram, 0x4000);
    // FrameBuffer line 240 is never written.
    io.bytes(&FrameBuffer[0][0], visibleLines * 256);
    // The line pictures were made from the patterns that were there before.
    if (io.isApplying()) invalidateRenderCaches();
}
