// What the PPU's own files share, and its tests reach: the write counters
// the renderers' caches are keyed on, and the passes of one line.
#pragma once

#include <cstdint>

#include "ppu/ppu.h"

// vramWrite's writes to the pattern tables in Vram that change a byte,
// counted per table half (0x0000-0x0FFF, 0x1000-0x1FFF), with the count at
// which each tile row (tile * 8 + row, both bit planes) last changed, and
// the last of those counts for each row of each group of eight tiles
// (tiles 8k to 8k + 7): a kept line picture of a half whose count moved
// looks again only at the rows it shows, and at those only in the groups
// of its tiles where one changed. CHR-ROM is never written.
struct PatternWrites {
    uint64_t count[2];
    uint64_t rowAt[2][256 * 8];
    uint64_t groupRowAt[2][8][32];  // [half][row][tile / 8]
};
extern PatternWrites patternWrites;
// vramWrite's writes that change a byte, anywhere in VRAM: a line of the
// frame loop whose background pass finds this count, and all else it
// draws from, as when it last looked, holds what it would draw (anything
// that changes Vram other than through vramWrite calls
// invalidateRenderCaches).
extern uint64_t vramChangeCount;
// The count after the last of them below the palette (0x3F00): a line
// that last looked at this count or later saw every change but those of
// palette bytes, and needs at most its pictures' colours again.
extern uint64_t vramChangeBelowPalette;
// Bumped by writeSpriteMemory when a Y byte (Oam[4n]) changes, the only
// entries that decide which sprites cover a line: the sprites found on a
// line, or a frame's sprite table, made at another count are found again.
extern uint32_t oamWriteCount;

constexpr int32_t lineFill = 64;  // what the first sprite pass fills a line with

// Sprite n covers the lines Oam[4n] + 1 to Oam[4n] + 8: its top line, and
// the row of its tile a line shows (0-7 on the lines it covers).
constexpr int32_t spriteHeight = 8;
constexpr int32_t spriteTopLine(int32_t y) {
    return y + 1;
}
constexpr int32_t spriteRowOn(int32_t line, int32_t y) {
    return line - spriteTopLine(y);
}

// The sprite pass `pass` (0: first, which fills the line with lineFill
// first; 1: second) over the sprites whose bits are set in `covering`.
void drawSpritePass(int32_t line, int32_t pass, uint64_t covering);
// The background pass from column `first` on. OnFill: for a line that
// holds lineFill in every column as the pass begins (the first sprite pass
// drew nothing on it): where the background does not draw, the element is
// lineFill.
void drawBackgroundPass(int32_t line, int32_t first);
void drawBackgroundPassOnFill(int32_t line, int32_t first);

// The background pass of the frame loop (OnFill when onFill): a line that
// already holds what it would draw is left as it is. Anything else that
// writes a line of the FrameBuffer calls forgetDrawnLine for it.
void drawKeptBackgroundPass(int32_t line, int32_t first, bool onFill);
void forgetDrawnLine(int32_t line);

// The background pass with the left clip as the registers give it.
void renderBackgroundLine(int32_t line);
void renderBackgroundLineOnFill(int32_t line);
