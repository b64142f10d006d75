// Sprite passes and the composition of one visible line:
// sprites, background (with the CPU's share of the line), sprites again.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ppu/pattern_row.h"
#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"
#include "ppu/sprite_cover.h"

namespace {

// What a pass reads once: nothing changes while it runs.
struct SpritePass {
    int32_t colours[16];      // vramRead(0x3F10 + i)
    const int32_t* patterns;  // the pattern table of 0x2000 bit 3
    int32_t first;            // the first column drawn: 8 under the left clip
};

SpritePass startSpritePass() {
    const PpuRegisters& regs = ppuRegisters;
    SpritePass pass;
    // vramRead(0x3F10 + i) is the entry as stored.
    for (int32_t i = 0; i < 16; ++i) {
        pass.colours[i] = Vram[0x3F10 + i];
    }
    // The base is 0x0000 or 0x1000, as the register write leaves it.
    pass.patterns = patternTable((regs.spritePatternBase >> 12) & 1);
    pass.first = regs.clipSpritesLeft == 1 ? 8 : 0;
    return pass;
}

// Row rowInTile (0-7) of sprite n, decoded.
uint64_t spritePatternRow(const SpritePass& pass, int32_t n, int32_t rowInTile) {
    const int32_t tile = Oam[4 * n + 1] & 0xFF;  // a byte, as every Oam write leaves it
    const int32_t* const rows = pass.patterns + tile * 16 + rowInTile;
    return decodePatternRow(rows[0], rows[8]);
}

// The eight columns of sprite n from its left edge on; columns past 255 do
// not exist in the frame buffer and are skipped, with no hit test.
void drawSpriteRow(int32_t* row, const SpritePass& pass, int32_t n, uint64_t pixels) {
    PpuRegisters& regs = ppuRegisters;
    const int32_t left = Oam[4 * n + 3];
    const int32_t* const palette = pass.colours + 4 * (Oam[4 * n + 2] & 3);
    const int32_t last = left + 7 <= 255 ? left + 7 : 255;
    for (int32_t x = left; x <= last; ++x) {
        const int32_t colour = palette[patternRowPixel(pixels, x - left)];
        // Transparency is decided by the colour byte: 0-15 is never drawn.
        if (colour > 15) {
            // The hit test looks at the element before this write and
            // ignores the left clip.
            if (row[x] > 0) {
                regs.spriteHitFlag = 1;
            }
            if (x >= pass.first) {
                row[x] = colour;
            }
        }
    }
}

// Fills the line with the fill value, four elements a store.
void fillLine(int32_t* row) {
#if defined(__SSE2__)
    const __m128i fill = _mm_set1_epi32(lineFill);
    for (int32_t x = 0; x < 256; x += 32) {
        for (int32_t i = 0; i < 32; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x + i), fill);
    }
#else
    for (int32_t x = 0; x < 256; ++x) row[x] = lineFill;
#endif
}

}  // namespace

void drawSpritePass(int32_t line, int32_t pass, uint64_t covering) {
    int32_t* const row = FrameBuffer[line];
    if (pass == 0) {
        fillLine(row);
    }
    // The scan changes nothing, flags included, on a line that no sprite
    // covers.
    if (covering == 0) {
        return;
    }
    PpuRegisters& regs = ppuRegisters;
    const SpritePass spritePass = startSpritePass();
    // From sprite 63 down, so lower numbers end on top; at most eight.
    regs.spriteOverflowFlag = 0;
    for (int32_t count = 0; covering != 0; ++count) {
        if (count == 8) {
            // The ninth sprite on the line ends the pass undrawn.
            regs.spriteOverflowFlag = 1;
            return;
        }
        const int32_t n = 63 - __builtin_clzll(covering);
        covering &= ~(uint64_t{1} << n);
        drawSpriteRow(row, spritePass, n, spritePatternRow(spritePass, n, spriteRowOn(line, Oam[4 * n])));
    }
}

uint32_t oamWriteCount;

namespace {

// The sprites covering each line of the frame being drawn. Key: the
// sprite-memory write count it was made at (atWrite); writeSpriteMemory
// bumps the count. Between the lines only the CPU runs, and it reaches Oam
// only through writeSpriteMemory, so the table is made once as the lines
// begin and again only after a write.
SpriteLines frameSpriteLines;

uint64_t spritesOnLine(int32_t line) {
    if (frameSpriteLines.atWrite != oamWriteCount) makeSpriteLines(frameSpriteLines);
    return frameSpriteLines.covering[line];
}

}  // namespace

void writeSpriteMemory(int32_t first, const int32_t* values, int32_t count) {
    bool moved = false;  // a Y byte changed
    for (int32_t i = 0; i < count; ++i) {
        const int32_t entry = (first + i) & 0xFF;
        moved |= (entry & 3) == 0 && Oam[entry] != values[i];
        Oam[entry] = values[i];
    }
    if (moved) ++oamWriteCount;
}

void startVisibleLines() {
    makeSpriteLines(frameSpriteLines);
}

// Each flag is read as its step begins: the second sprite pass sees what
// the CPU wrote to 0x2001 during the line's share. The sprites that cover
// the line are found once, unless the CPU wrote to Oam in its share.
VisibleLine setUpVisibleLine(int32_t line) {
    VisibleLine setup{};
    setup.background = ppuRegisters.backgroundShown == 1;
    // Read before the CPU runs: a change made during this line's share
    // applies from the next line on.
    setup.backgroundFirst = ppuRegisters.clipBackgroundLeft == 1 ? 8 : 0;
    if (ppuRegisters.spritesShown == 1) {
        setup.covering = spritesOnLine(line);
        setup.spritesFound = true;
        setup.foundAtWrite = oamWriteCount;
        // On a line that no sprite covers the first pass only fills it;
        // under a shown background that fill is left to the background
        // pass, which draws every column over it.
        if (setup.covering != 0 || !setup.background) drawSpritePass(line, 0, setup.covering);
    }
    return setup;
}

void finishVisibleLine(int32_t line, const VisibleLine& setup) {
    if (setup.background) {
        if (setup.spritesFound && setup.covering == 0) {
            // The fill the first sprite pass left to this pass: the columns
            // of the left clip, then the picture on the fill.
            int32_t* const row = FrameBuffer[line];
            for (int32_t x = 0; x < setup.backgroundFirst; ++x) row[x] = lineFill;
            drawBackgroundPassOnFill(line, setup.backgroundFirst);
        } else {
            drawBackgroundPass(line, setup.backgroundFirst);
        }
    }
    if (ppuRegisters.spritesShown == 1) {
        uint64_t covering = setup.covering;
        if (!setup.spritesFound || setup.foundAtWrite != oamWriteCount) covering = spritesOnLine(line);
        drawSpritePass(line, 1, covering);
    }
}
