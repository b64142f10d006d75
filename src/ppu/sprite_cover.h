// Which sprites cover a line: sprite n covers the lines Oam[4n] + 1 to
// Oam[4n] + 8, those whose distance below Oam[4n] + 1 is 0 to 7. Bit n of
// the result is set for each sprite n that covers the line, so that a pass
// visits only those, from sprite 63 down.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ppu/ppu.h"

// One sprite at a time; the form for machines without SSE2.
inline uint64_t spritesCoveringScalar(int32_t line) {
    uint64_t covering = 0;
    for (int32_t n = 0; n < 64; ++n) {
        const bool covers = static_cast<uint32_t>(line - (Oam[4 * n] + 1)) <= 7;
        covering |= static_cast<uint64_t>(covers) << n;
    }
    return covering;
}

#if defined(__SSE2__)
// Sixteen sprites at a time (SSE2 is on every x86-64): the Y entries of
// four sprites gathered into one vector, tested at once, the sixteen
// results packed into the bits of one mask.
inline uint64_t spritesCoveringSse2(int32_t line) {
    const __m128i lineAbove = _mm_set1_epi32(line - 1);
    const __m128i beyondSeven = _mm_set1_epi32(~7);
    auto sprite = [](int32_t n) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&Oam[4 * n])); };
    // All bits set in lane i where sprite n + i covers the line.
    auto fourCover = [&](int32_t n) {
        // Lane 0 of each sprite's four entries is its Y; gather four.
        const __m128i y01 = _mm_unpacklo_epi32(sprite(n), sprite(n + 1));
        const __m128i y23 = _mm_unpacklo_epi32(sprite(n + 2), sprite(n + 3));
        const __m128i y = _mm_unpacklo_epi64(y01, y23);
        const __m128i below = _mm_sub_epi32(lineAbove, y);
        return _mm_cmpeq_epi32(_mm_and_si128(below, beyondSeven), _mm_setzero_si128());
    };
    uint64_t covering = 0;
    for (int32_t n = 0; n < 64; n += 16) {
        // Saturating packs keep 0 and -1: one byte per sprite, in order.
        const __m128i low = _mm_packs_epi32(fourCover(n), fourCover(n + 4));
        const __m128i high = _mm_packs_epi32(fourCover(n + 8), fourCover(n + 12));
        const auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
        covering |= static_cast<uint64_t>(bits) << n;
    }
    return covering;
}
#endif

inline uint64_t spritesCovering(int32_t line) {
#if defined(__SSE2__)
    return spritesCoveringSse2(line);
#else
    return spritesCoveringScalar(line);
#endif
}

// The sprites covering each visible line, made at once from Oam: for the
// lines of a whole frame, where a scan per line would look at all 64
// sprites 240 times.
struct SpriteLines {
    uint64_t covering[visibleLines];
    uint32_t atWrite;  // oamWriteCount when made
};

inline void makeSpriteLines(SpriteLines& lines) {
    for (uint64_t& covering : lines.covering) covering = 0;
    for (int32_t n = 0; n < 64; ++n) {
        const int32_t top = Oam[4 * n] + 1;
        for (int32_t line = top < 0 ? 0 : top; line <= top + 7 && line < visibleLines; ++line) {
            lines.covering[line] |= uint64_t{1} << n;
        }
    }
    lines.atWrite = oamWriteCount;
}
