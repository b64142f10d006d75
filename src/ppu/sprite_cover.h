// Whether any sprite covers a line: the test that lets the sprite passes
// skip the lines no sprite is on. Sprite n covers the lines Oam[4n] + 1 to
// Oam[4n] + 8: those whose distance below Oam[4n] + 1 is 0 to 7.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ppu/ppu.h"

// One sprite at a time; the form for machines without SSE2.
inline bool anySpriteCoversScalar(int32_t line) {
    bool covered = false;
    for (int32_t n = 0; n < 64; ++n) {
        covered |= static_cast<uint32_t>(line - (Oam[4 * n] + 1)) <= 7;
    }
    return covered;
}

#if defined(__SSE2__)
// Four sprites at a time (SSE2 is on every x86-64).
inline bool anySpriteCoversSse2(int32_t line) {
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
}
#endif

inline bool anySpriteCovers(int32_t line) {
#if defined(__SSE2__)
    return anySpriteCoversSse2(line);
#else
    return anySpriteCoversScalar(line);
#endif
}
