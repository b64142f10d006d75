// The picture processor: VRAM, the eight registers, sprite memory and the
// scanline renderers that fill the FrameBuffer.
#pragma once

#include <cstdint>

constexpr int32_t visibleLines = 240;  // lines 0-239 are rendered

// CPU cycles per line: the frame loop gives the CPU this share of each
// visible line whose background is shown, before the line is drawn.
constexpr uint32_t lineCycles = 113;

extern int32_t Vram[0x4000];
extern int32_t Oam[256];

// Palette indices, stored [line][column]: columns 0-255, lines 0-240.
// Line 240 is never written by the renderers.
extern int32_t FrameBuffer[241][256];
// Bumped for a line of the FrameBuffer whenever the renderers write it,
// and for every line by invalidateRenderCaches: a line whose count is
// the same as at some earlier time holds what it held then (anything else
// that writes the FrameBuffer calls invalidateRenderCaches).
extern uint64_t frameBufferLineWrites[241];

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

// The status byte a read of 0x2002 returns (before it clears the flag).
inline int32_t ppuStatus() {
    const PpuRegisters& regs = ppuRegisters;
    return regs.vblankFlag * 128 + regs.spriteHitFlag * 64 + regs.spriteOverflowFlag * 32;
}

int32_t vramRead(int32_t address);
// The 4096 entries that vramRead serves for 0x0000-0x0FFF (half 0) or
// 0x1000-0x1FFF (half 1): a CHR-ROM unit, or Vram when there is none. The
// renderers resolve it once per line instead of once per byte.
const int32_t* patternTable(int32_t half);
void vramWrite(int32_t address, int32_t value);

class StateIo;
// The registers, sprite memory, VRAM and the visible lines of the
// FrameBuffer in a state file. Applied, sprite memory goes through
// writeSpriteMemory and VRAM counts as a pattern write.
void ppuTransfer(StateIo& io);

// The register is the address's low three bits (0x2000-0x3FFF and its mirrors).
int32_t ppuRegisterRead(int32_t address);
void ppuRegisterWrite(int32_t address, int32_t value);

// Sets `count` entries of sprite memory from `first` on (0x2004 writes one
// at the sprite memory address, sprite DMA all 256): every write to Oam
// from outside the PPU goes through here, so the renderers' sprite tables
// see it.
void writeSpriteMemory(int32_t first, const int32_t* values, int32_t count);

// Drops what the renderers keep between lines and frames: call it after
// Vram, Oam, ChrRom or the CHR slots were changed other than through
// vramWrite, writeSpriteMemory and the mapper, or the FrameBuffer other
// than by the renderers (a cleared machine, a loaded state).
void invalidateRenderCaches();

// A visible line of a rendered frame in two halves, the line's CPU share
// run by the frame loop between them: setUpVisibleLine runs the first
// sprite pass and reads the background's left clip; then, when the
// background is shown, the CPU runs lineCycles; finishVisibleLine draws the
// background and the second sprite pass with the registers as the CPU
// left them (on a line that no sprite covers under a shown background, the
// first pass's fill too). startVisibleLines comes first, as the frame's
// lines begin.
struct VisibleLine {
    uint64_t covering;        // bit n: sprite n covers the line (first pass)
    uint32_t foundAtWrite;    // the sprite-memory write count then
    bool spritesFound;        // the first sprite pass ran
    bool background;          // the background pass runs, the CPU share with it
    int32_t backgroundFirst;  // first column the background draws: 8 under its left clip
};
void startVisibleLines();
VisibleLine setUpVisibleLine(int32_t line);
void finishVisibleLine(int32_t line, const VisibleLine& setup);
