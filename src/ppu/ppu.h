// The picture processor: VRAM, the eight registers, sprite memory and the
// scanline renderers that fill the FrameBuffer.
#pragma once

#include <cstdint>

constexpr int32_t visibleLines = 240;  // lines 0-239 are rendered

// CPU cycles per line: each visible line's background pass gives the CPU
// this share before it draws.
constexpr uint32_t lineCycles = 113;

extern int32_t Vram[0x4000];
extern int32_t Oam[256];

// Palette indices, stored [line][column]: columns 0-255, lines 0-240.
// Line 240 is never written by the renderers.
extern int32_t FrameBuffer[241][256];

struct PpuRegisters {
    int32_t lastWritten[8];
    int32_t nmiEnabled;             // 0x2000 bit 7
    int32_t backgroundPatternBase;  // 0x2000 bit 4: 0x0000 or 0x1000
    int32_t spritePatternBase;      // 0x2000 bit 3: 0x0000 or 0x1000
    int32_t addressIncrement;       // 0x2000 bit 2: 1 or 32 (0 until written)
    int32_t baseNametable;          // 0x2000 bits 1-0: logical nametable 0-3
    int32_t spritesShown;           // 0x2001 bit 4
    int32_t backgroundShown;        // 0x2001 bit 3
    int32_t clipSpritesLeft;        // 0x2001 bit 2
    int32_t clipBackgroundLeft;     // 0x2001 bit 1
    int32_t vblankFlag;
    int32_t spriteHitFlag;  // set by the sprite passes; never cleared
    int32_t spriteOverflowFlag;
    int32_t oamAddress;   // 0-255
    int32_t vramAddress;  // 0x0000-0xFFFF
    int32_t writeToggle;  // 1: next 0x2005/0x2006 write is a first write
    int32_t scrollX;
    int32_t scrollY;
};
extern PpuRegisters ppuRegisters;

int32_t vramRead(int32_t address);
// The 4096 entries that vramRead serves for 0x0000-0x0FFF (half 0) or
// 0x1000-0x1FFF (half 1): a CHR-ROM unit, or Vram when there is none. The
// renderers resolve it once per line instead of once per byte.
const int32_t* patternTable(int32_t half);
void vramWrite(int32_t address, int32_t value);

int32_t ppuRegisterRead(int32_t address);  // address 0x2000-0x2007
void ppuRegisterWrite(int32_t address, int32_t value);

// Pixel 0-3 of a pattern row (bit plane 0 at address, plane 1 at +8).
int32_t patternPixel(int32_t address, int32_t column);

void renderBackgroundLine(int32_t line);
void renderSpriteLine(int32_t line, int32_t pass);
void renderScanline(int32_t line);
