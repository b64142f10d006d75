// The eight registers at 0x2000-0x2007 and the sprite memory behind 0x2004.
#include "ppu/ppu.h"

#include "ppu/ppu_internal.h"
#include "state/state_io.h"

PpuRegisters ppuRegisters;
int32_t Oam[256];

namespace {

// vramAddress holds 0-0xFFFF and the step is 0, 1 or 32: the sum is never
// negative, so the mask is the reduction modulo 0x4000.
int32_t steppedVramAddress(const PpuRegisters& regs) {
    return (regs.vramAddress + regs.addressIncrement) & 0x3FFF;
}

// What a write of a byte does to each register, beyond lastWritten.
void writeControl(int32_t value) {
    PpuRegisters& regs = ppuRegisters;
    regs.nmiEnabled = (value & 0x80) ? 1 : 0;
    regs.backgroundPatternBase = (value & 0x10) ? 0x1000 : 0;
    regs.spritePatternBase = (value & 0x08) ? 0x1000 : 0;
    regs.addressIncrement = (value & 0x04) ? 32 : 1;
    // Bits 6-5 (sprite size, master/slave) have no effect: sprites are 8 x 8.
    regs.baseNametable = value & 3;
}

void writeMask(int32_t value) {
    PpuRegisters& regs = ppuRegisters;
    regs.spritesShown = (value & 0x10) ? 1 : 0;
    regs.backgroundShown = (value & 0x08) ? 1 : 0;
    regs.clipSpritesLeft = (value & 0x04) ? 1 : 0;
    regs.clipBackgroundLeft = (value & 0x02) ? 1 : 0;
}

void writeStatus(int32_t) {}

void writeOamAddress(int32_t value) {
    ppuRegisters.oamAddress = value;
}

void writeOamData(int32_t value) {
    PpuRegisters& regs = ppuRegisters;
    writeSpriteMemory(regs.oamAddress, &value, 1);
    regs.oamAddress = (regs.oamAddress + 1) & 0xFF;
}

void writeScroll(int32_t value) {
    PpuRegisters& regs = ppuRegisters;
    if (regs.writeToggle == 1) {
        regs.scrollX = value;
        regs.writeToggle = 0;
    } else {
        regs.scrollY = value;
        regs.writeToggle = 1;
    }
}

void writeAddress(int32_t value) {
    PpuRegisters& regs = ppuRegisters;
    // The high byte is taken whole; vramWrite and the 0x2007 read reduce
    // addresses of 0x4000 and above.
    if (regs.writeToggle == 1) {
        regs.vramAddress = (regs.vramAddress & 0xFF) + value * 256;
        regs.writeToggle = 0;
    } else {
        regs.vramAddress = (regs.vramAddress & 0xFF00) + value;
        regs.writeToggle = 1;
    }
}

// The address steps before the store: the call is then the last thing
// done, and the rare pattern-write path keeps its saved host registers to
// itself.
void writeData(int32_t value) {
    PpuRegisters& regs = ppuRegisters;
    const int32_t address = regs.vramAddress;
    regs.vramAddress = steppedVramAddress(regs);
    vramWrite(address, value);
}

// By register number. A table of functions rather than a switch: each
// register's write pays for its own work only (the calls of 0x2004 and
// 0x2007 save no host registers on the path of the others), and the jump
// to it is one load.
using RegisterWrite = void (*)(int32_t value);
constexpr RegisterWrite registerWrites[8] = {writeControl, writeMask,   writeStatus,  writeOamAddress,
                                             writeOamData, writeScroll, writeAddress, writeData};

}  // namespace

void ppuRegisterWrite(int32_t address, int32_t value) {
    value &= 0xFF;
    const int32_t r = address & 7;  // the same as (address - 0x2000) & 7
    ppuRegisters.lastWritten[r] = value;
    registerWrites[r](value);
}

int32_t ppuRegisterRead(int32_t address) {
    PpuRegisters& regs = ppuRegisters;
    const int32_t r = address & 7;
    // The status register first: wait loops read it most.
    if (r == 2) {
        const int32_t status = ppuStatus();
        regs.vblankFlag = 0;
        regs.writeToggle = 1;
        return status;
    }
    if (r == 7) {
        // Straight from the store: no read buffer, no CHR-ROM, no folding.
        const int32_t value = Vram[regs.vramAddress & 0x3FFF];
        regs.vramAddress = steppedVramAddress(regs);
        return value;
    }
    if (r == 4) {
        const int32_t value = Oam[regs.oamAddress];
        regs.oamAddress = (regs.oamAddress + 1) & 0xFF;
        return value;
    }
    return regs.lastWritten[r];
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
