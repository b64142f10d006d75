// Four neighbouring pixels of a palette as the renderers draw them, looked
// up for a pair of pattern nibbles at once.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The colour bytes of four columns: entry (high nibble << 4) + low nibble
// of a palette's 256 holds the colours those bits give, 0 where the colour
// byte is not drawn (the element keeps its value there).
struct alignas(16) ColourQuad {
    int32_t colours[4];
};
using PaletteQuads = ColourQuad[256];

// For each pair of pattern nibbles (as indexed above): byte c holds the
// pixel value (0-3) of column c; and the set of values the four columns
// show (bit v for value v).
struct NibblePairs {
    uint32_t values[256];
    uint8_t shown[256];
};
constexpr NibblePairs nibblePairs = [] {
    NibblePairs pairs{};
    for (uint32_t index = 0; index < 256; ++index) {
        for (uint32_t column = 0; column < 4; ++column) {
            const uint32_t bit = 3 - column;
            const uint32_t value = ((index >> bit) & 1) + 2 * ((index >> (4 + bit)) & 1);
            pairs.values[index] |= value << (8 * column);
            pairs.shown[index] = static_cast<uint8_t>(pairs.shown[index] | (1u << value));
        }
    }
    return pairs;
}();

// The quads of four palettes for the colours seen last. Key: each
// palette's four colours, compared as stored; nothing needs to bump
// anything. Palettes seldom change from one line to the next; a palette is
// rebuilt whenever its colours differ, so the quads always match the
// colours asked for.
struct ColourQuadCache {
    bool built[4] = {};
    int32_t colours[16] = {};
    PaletteQuads quads[4] = {};
};

// Palette p of the cache for `colours`, drawing the colour bytes above
// `drawnAbove`.
inline void buildPaletteQuads(ColourQuadCache& cache, int32_t p, const int32_t* colours, int32_t drawnAbove) {
    int32_t drawn[4];
    for (int32_t i = 0; i < 4; ++i) {
        cache.colours[4 * p + i] = colours[i];
        drawn[i] = colours[i] > drawnAbove ? colours[i] : 0;
    }
#if defined(__SSE2__)
    // Column c of a quad takes its high-plane bit from bit 3 - c of the
    // index's high nibble, its low-plane bit from the low nibble's: per high
    // nibble, the colours of low bit 0 and 1, then per low nibble a pick
    // between them.
    auto bitsOf = [](int32_t nibble) {
        const __m128i columnBits = _mm_setr_epi32(8, 4, 2, 1);
        return _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(nibble), columnBits), columnBits);
    };
    const __m128i low0 = _mm_set1_epi32(drawn[0]), low1 = _mm_set1_epi32(drawn[1]);
    const __m128i high0 = _mm_set1_epi32(drawn[2]), high1 = _mm_set1_epi32(drawn[3]);
    __m128i nibbleBits[16];
    for (int32_t nibble = 0; nibble < 16; ++nibble) nibbleBits[nibble] = bitsOf(nibble);
    for (int32_t highNibble = 0; highNibble < 16; ++highNibble) {
        const __m128i high = nibbleBits[highNibble];
        // The colours where the low-plane bit is 0 and where it is 1.
        const __m128i clear = _mm_xor_si128(low0, _mm_and_si128(high, _mm_xor_si128(low0, high0)));
        const __m128i set = _mm_xor_si128(low1, _mm_and_si128(high, _mm_xor_si128(low1, high1)));
        const __m128i differ = _mm_xor_si128(clear, set);
        ColourQuad* const quads = cache.quads[p] + 16 * highNibble;
        for (int32_t lowNibble = 0; lowNibble < 16; ++lowNibble) {
            _mm_store_si128(reinterpret_cast<__m128i*>(quads[lowNibble].colours),
                            _mm_xor_si128(clear, _mm_and_si128(nibbleBits[lowNibble], differ)));
        }
    }
#else
    for (int32_t index = 0; index < 256; ++index) {
        const uint32_t values = nibblePairs.values[index];
        for (int32_t column = 0; column < 4; ++column) {
            cache.quads[p][index].colours[column] = drawn[(values >> (8 * column)) & 3];
        }
    }
#endif
    cache.built[p] = true;
}

// The palettes of the cache whose colours differ from `colours` built
// again; kept out of the passes, which seldom need it.
[[gnu::noinline, gnu::cold]] inline void rebuildChangedQuads(ColourQuadCache& cache, const int32_t* colours,
                                                             int32_t drawnAbove) {
    for (int32_t p = 0; p < 4; ++p) {
        const int32_t* const palette = colours + 4 * p;
        const int32_t* const seen = cache.colours + 4 * p;
        const bool same =
            palette[0] == seen[0] && palette[1] == seen[1] && palette[2] == seen[2] && palette[3] == seen[3];
        if (!cache.built[p] || !same) {
            buildPaletteQuads(cache, p, palette, drawnAbove);
        }
    }
}

// The cache brought up to sixteen colours. Each cache keeps one
// `drawnAbove` for good.
inline const ColourQuadCache& colourQuadsFor(ColourQuadCache& cache, const int32_t (&colours)[16], int32_t drawnAbove) {
#if defined(__SSE2__)
    // Most passes find all sixteen colours as the cache saw them.
    __m128i differ = _mm_setzero_si128();
    for (int32_t i = 0; i < 16; i += 4) {
        differ =
            _mm_or_si128(differ, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + i)),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(cache.colours + i))));
    }
    const bool allBuilt = cache.built[0] && cache.built[1] && cache.built[2] && cache.built[3];
    if (allBuilt && _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF) [[likely]] {
        return cache;
    }
#endif
    rebuildChangedQuads(cache, colours, drawnAbove);
    return cache;
}

// The index of the quads of the left four columns (0-3) of the pattern row
// whose bit planes are low and high (column 0 is bit 7), and of the right.
inline uint32_t leftQuadIndex(uint32_t low, uint32_t high) {
    return (high & 0xF0) | ((low & 0xFF) >> 4);
}
inline uint32_t rightQuadIndex(uint32_t low, uint32_t high) {
    return ((high << 4) & 0xF0) | (low & 0x0F);
}
