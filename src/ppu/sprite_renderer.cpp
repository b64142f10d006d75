// Sprite passes and the composition of one visible line:
// sprites, background (with the CPU's share of the line), sprites again.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ppu/colour_quads.h"
#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"
#include "ppu/sprite_cover.h"

namespace {

// The quads of the four sprite palettes for the colours seen last: a
// colour byte of 0-15 is not drawn.
ColourQuadCache spriteQuadCache;

// What a pass reads once: nothing changes while it runs.
struct SpritePass {
    const int32_t* patterns;  // the pattern table of 0x2000 bit 3
    int32_t first;            // the first column drawn: 8 under the left clip
    const ColourQuad* quads;  // spriteQuadCache's, for vramRead(0x3F10 + i)
};

SpritePass startSpritePass() {
    const PpuRegisters& regs = ppuRegisters;
    SpritePass pass;
    // The base is 0x0000 or 0x1000, as the register write leaves it.
    pass.patterns = patternTable((regs.spritePatternBase >> 12) & 1);
    pass.first = regs.clipSpritesLeft == 1 ? 8 : 0;
    // vramRead(0x3F10 + i) is the entry as stored: the quads are looked up
    // for the sixteen entries where they are.
    const auto& colours = *reinterpret_cast<const int32_t(*)[16]>(Vram + 0x3F10);
    pass.quads = colourQuadsFor(spriteQuadCache, colours, 15).quads[0];
    return pass;
}

// The eight columns of row rowInTile (0-7) of sprite n from its left edge
// on; columns past 255 do not exist in the frame buffer and are skipped,
// with no hit test.
void drawSpriteRow(int32_t* row, const SpritePass& pass, uint32_t n, int32_t rowInTile) {
    PpuRegisters& regs = ppuRegisters;
    const int32_t* const sprite = Oam + 4 * n;
    const uint32_t tile = static_cast<uint32_t>(sprite[1]) & 0xFF;  // a byte, as every Oam write leaves it
    const int32_t* const rows = pass.patterns + tile * 16 + rowInTile;
    const auto low = static_cast<uint32_t>(rows[0]) & 0xFF;
    const auto high = static_cast<uint32_t>(rows[8]) & 0xFF;
    const int32_t left = sprite[3];
    const ColourQuad* const quads = pass.quads + 256 * (static_cast<uint32_t>(sprite[2]) & 3);
#if defined(__SSE2__)
    if (left >= pass.first && left <= 248) [[likely]] {
        // All eight columns inside the frame buffer and none clipped: the
        // hit test looks at the elements before this sprite's writes, as a
        // column at a time does (each column is written once).
        const __m128i zero = _mm_setzero_si128();
        __m128i* const at = reinterpret_cast<__m128i*>(row + left);
        const __m128i colours0 =
            _mm_load_si128(reinterpret_cast<const __m128i*>(quads[leftQuadIndex(low, high)].colours));
        const __m128i colours1 =
            _mm_load_si128(reinterpret_cast<const __m128i*>(quads[rightQuadIndex(low, high)].colours));
        const __m128i kept0 = _mm_cmpeq_epi32(colours0, zero);
        const __m128i kept1 = _mm_cmpeq_epi32(colours1, zero);
        const __m128i old0 = _mm_loadu_si128(at);
        const __m128i old1 = _mm_loadu_si128(at + 1);
        const __m128i hit = _mm_or_si128(_mm_andnot_si128(kept0, _mm_cmpgt_epi32(old0, zero)),
                                         _mm_andnot_si128(kept1, _mm_cmpgt_epi32(old1, zero)));
        if (_mm_movemask_epi8(hit) != 0) regs.spriteHitFlag = 1;
        _mm_storeu_si128(at, _mm_or_si128(colours0, _mm_and_si128(kept0, old0)));
        _mm_storeu_si128(at + 1, _mm_or_si128(colours1, _mm_and_si128(kept1, old1)));
        return;
    }
#endif
    const ColourQuad& leftQuad = quads[leftQuadIndex(low, high)];
    const ColourQuad& rightQuad = quads[rightQuadIndex(low, high)];
    const int32_t last = left + 7 <= 255 ? left + 7 : 255;
    for (int32_t x = left; x <= last; ++x) {
        const int32_t column = x - left;
        // Transparency is decided by the colour byte: 0-15 is never drawn,
        // and the quads hold 0 for it.
        const int32_t colour = column < 4 ? leftQuad.colours[column] : rightQuad.colours[column - 4];
        if (colour != 0) {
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
    // The fill and the sprites write the line.
    if (pass == 0 || covering != 0) forgetDrawnLine(line);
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
        const auto n = static_cast<uint32_t>(63 - __builtin_clzll(covering));
        covering &= ~(uint64_t{1} << n);
        drawSpriteRow(row, spritePass, n, spriteRowOn(line, Oam[4 * n]));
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
        const bool onFill = setup.spritesFound && setup.covering == 0;
        if (onFill) {
            // The fill the first sprite pass left to this pass: the columns
            // of the left clip, then the picture on the fill.
            int32_t* const row = FrameBuffer[line];
            for (int32_t x = 0; x < setup.backgroundFirst; ++x) row[x] = lineFill;
        }
        if (setup.covering != 0) {
            // The first sprite pass wrote the line, and the second most
            // likely writes it again: nothing of it is kept.
            drawBackgroundPass(line, setup.backgroundFirst);
        } else {
            drawKeptBackgroundPass(line, setup.backgroundFirst, onFill);
        }
    }
    if (ppuRegisters.spritesShown == 1) {
        uint64_t covering = setup.covering;
        if (!setup.spritesFound || setup.foundAtWrite != oamWriteCount) covering = spritesOnLine(line);
        // The second pass changes nothing on a line that no sprite covers.
        if (covering != 0) drawSpritePass(line, 1, covering);
    }
}
