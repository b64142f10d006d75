// Sprite passes and the composition of one visible line:
// sprites, background (with the CPU's share of the line), sprites again.
#include "ppu/ppu.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ppu/pattern_row.h"

namespace {

// Whether any sprite covers the line; the scan of a pass changes nothing,
// flags included, on a line that no sprite covers. Sprite n covers the
// lines Oam[4n] + 1 to Oam[4n] + 8: those whose distance below Oam[4n] + 1
// is 0 to 7. With SSE2 (every x86-64) four sprites are tested at a time.
bool anySpriteCovers(int32_t line) {
#if defined(__SSE2__)
    const __m128i lineAbove = _mm_set1_epi32(line - 1);
    const __m128i beyondSeven = _mm_set1_epi32(~7);
    __m128i covered = _mm_setzero_si128();
    auto sprite = [](int32_t n) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&Oam[4 * n])); };
    for (int32_t n = 0; n < 64; n += 4) {
        // Lane 0 of each sprite's four entries is its Y; gather four.
        const __m128i y01 = _mm_unpacklo_epi32(sprite(n), sprite(n + 1));
        const __m128i y23 = _mm_unpacklo_epi32(sprite(n + 2), sprite(n + 3));
        const __m128i y = _mm_unpacklo_epi64(y01, y23);
        const __m128i below = _mm_sub_epi32(lineAbove, y);
        covered = _mm_or_si128(covered, _mm_cmpeq_epi32(_mm_and_si128(below, beyondSeven), _mm_setzero_si128()));
    }
    return _mm_movemask_epi8(covered) != 0;
#else
    bool covered = false;
    for (int32_t n = 0; n < 64; ++n) {
        covered |= static_cast<uint32_t>(line - (Oam[4 * n] + 1)) <= 7;
    }
    return covered;
#endif
}

}  // namespace

void renderSpriteLine(int32_t line, int32_t pass) {
    PpuRegisters& regs = ppuRegisters;
    int32_t* const row = FrameBuffer[line];
    if (pass == 0) {
#pragma GCC unroll 16
        for (int32_t x = 0; x <= 255; ++x) {
            row[x] = 64;
        }
    }
    if (!anySpriteCovers(line)) {
        return;
    }
    const int32_t first = regs.clipSpritesLeft == 1 ? 8 : 0;
    // Nothing changes while the pass runs, so the sprite colours are read
    // once for the pass and each sprite's pattern row once for its pixels.
    int32_t colours[16];
    bool coloursRead = false;
    const int32_t patternBase = regs.spritePatternBase;
    const int32_t* const patterns =
        patternBase == 0 || patternBase == 0x1000 ? patternTable(patternBase >> 12) : nullptr;
    int32_t count = 0;
    // From sprite 63 down, so lower numbers end on top.
    for (int32_t n = 63; n >= 0; --n) {
        const int32_t top = Oam[4 * n] + 1;
        if (line < top || line > top + 7) {
            continue;
        }
        if (count >= 8) {
            // The ninth sprite on the line ends the pass undrawn.
            regs.spriteOverflowFlag = 1;
            return;
        }
        regs.spriteOverflowFlag = 0;
        ++count;
        if (!coloursRead) {
            for (int32_t i = 0; i < 16; ++i) {
                colours[i] = vramRead(0x3F10 + i);
            }
            coloursRead = true;
        }

        const int32_t patternRow = (line - top);
        const int32_t left = Oam[4 * n + 3];
        const int32_t tile = Oam[4 * n + 1];
        const int32_t* const palette = colours + 4 * (Oam[4 * n + 2] & 3);
        uint64_t pixels;
        if (patterns != nullptr && tile >= 0 && tile <= 255) {
            pixels = decodePatternRow(patterns[tile * 16 + patternRow], patterns[tile * 16 + patternRow + 8]);
        } else {
            const int32_t address = tile * 16 + patternBase + patternRow;
            pixels = decodePatternRow(vramRead(address), vramRead(address + 8));
        }
        // Columns past 255 do not exist in the frame buffer: skipped, with
        // no hit test.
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
                if (x >= first) {
                    row[x] = colour;
                }
            }
        }
    }
}

void renderScanline(int32_t line) {
    // Each flag is read as its step begins: the second sprite pass sees
    // what the CPU wrote to 0x2001 during the background pass.
    if (ppuRegisters.spritesShown == 1) {
        renderSpriteLine(line, 0);
    }
    if (ppuRegisters.backgroundShown == 1) {
        renderBackgroundLine(line);
    }
    if (ppuRegisters.spritesShown == 1) {
        renderSpriteLine(line, 1);
    }
}
