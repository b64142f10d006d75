// Sprite passes and the composition of one visible line:
// sprites, background (with the CPU's share of the line), sprites again.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ppu/pattern_row.h"
#include "ppu/ppu.h"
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
    for (int32_t i = 0; i < 16; ++i) {
        pass.colours[i] = vramRead(0x3F10 + i);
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

// The pass over the sprites that cover the line (bit n for sprite n).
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
        drawSpriteRow(row, spritePass, n, spritePatternRow(spritePass, n, line - (Oam[4 * n] + 1)));
    }
}

}  // namespace

// Bumped by every write to Oam from the CPU: 0x2004 and sprite DMA.
uint32_t oamWriteCount;

void renderSpriteLine(int32_t line, int32_t pass) {
    drawSpritePass(line, pass, spritesCovering(line));
}

namespace {

// One visible line: sprites, background (with the CPU's share), sprites
// again. Each flag is read as its step begins: the second sprite pass sees
// what the CPU wrote to 0x2001 during the background pass. The sprites
// that cover the line are found once, unless the CPU wrote to Oam during
// the background pass (only the CPU runs between the passes).
template <typename Covering>
void composeLine(int32_t line, Covering spritesOn) {
    uint64_t covering = 0;
    bool found = false;
    uint32_t foundAtWrite = 0;
    if (ppuRegisters.spritesShown == 1) {
        covering = spritesOn(line);
        found = true;
        foundAtWrite = oamWriteCount;
        drawSpritePass(line, 0, covering);
    }
    if (ppuRegisters.backgroundShown == 1) {
        if (found && covering == 0) {
            renderBackgroundLineOnFill(line);
        } else {
            renderBackgroundLine(line);
        }
    }
    if (ppuRegisters.spritesShown == 1) {
        if (!found || foundAtWrite != oamWriteCount) covering = spritesOn(line);
        drawSpritePass(line, 1, covering);
    }
}

SpriteLines frameSpriteLines;

}  // namespace

void renderScanline(int32_t line) {
    composeLine(line, spritesCovering);
}

// Between the lines of a frame only the CPU runs, and it writes Oam only
// through 0x2004 and sprite DMA, which count in oamWriteCount: the lines'
// sprites are made once as the frame begins and again only after such a
// write.
void renderVisibleLines() {
    makeSpriteLines(frameSpriteLines);
    for (int32_t line = 0; line < visibleLines; ++line) {
        composeLine(line, [](int32_t at) {
            if (frameSpriteLines.atWrite != oamWriteCount) makeSpriteLines(frameSpriteLines);
            return frameSpriteLines.covering[at];
        });
    }
}
