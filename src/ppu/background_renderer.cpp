// The background pass of one visible line, drawn a tile at a time.
#include "ppu/ppu.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cart/cartridge.h"
#include "ppu/pattern_row.h"
#include "ppu/ppu_internal.h"

int32_t FrameBuffer[241][256];

namespace {

// Four neighbouring pixels of a palette as they go into the FrameBuffer,
// for every pair of pattern nibbles: entry (high nibble << 4) + low nibble
// holds the colour bytes of the four columns those bits give, 0 where the
// colour byte is 0 (the element keeps its value there).
struct alignas(16) ColourQuad {
    int32_t colours[4];
};
using PaletteQuads = ColourQuad[256];

// The quads of the four background palettes for the colours seen last.
// Key: each palette's four colours, compared as stored; nothing needs to
// bump anything. Palettes seldom change from one line to the next; a
// palette is rebuilt whenever its colours differ, so the quads always match
// the colours of the line being drawn.
struct ColourQuadCache {
    bool built[4] = {};
    int32_t colours[16] = {};
    PaletteQuads quads[4] = {};
};
ColourQuadCache colourQuadCache;

void buildPaletteQuads(int32_t p, const int32_t* colours) {
    ColourQuadCache& cache = colourQuadCache;
    for (int32_t i = 0; i < 4; ++i) cache.colours[4 * p + i] = colours[i];
    for (int32_t index = 0; index < 256; ++index) {
        for (int32_t column = 0; column < 4; ++column) {
            const int32_t bit = 3 - column;
            const int32_t value = ((index >> bit) & 1) + 2 * ((index >> (4 + bit)) & 1);
            const int32_t colour = colours[value];
            cache.quads[p][index].colours[column] = colour > 0 ? colour : 0;
        }
    }
    cache.built[p] = true;
}

// The cache brought up to the line's sixteen colours.
const ColourQuadCache& colourQuadsFor(const int32_t (&colours)[16]) {
    ColourQuadCache& cache = colourQuadCache;
    for (int32_t p = 0; p < 4; ++p) {
        const int32_t* const palette = colours + 4 * p;
        const int32_t* const seen = cache.colours + 4 * p;
        const bool same =
            palette[0] == seen[0] && palette[1] == seen[1] && palette[2] == seen[2] && palette[3] == seen[3];
        if (!cache.built[p] || !same) {
            buildPaletteQuads(p, palette);
        }
    }
    return cache;
}

// What a tile row draws: all eight columns, some, or none.
enum class RowKind : uint32_t { opaque, mixed, empty };

// The eight colour bytes of each tile and palette as this line shows
// them (0 where not drawn), made the first time the line needs them: a
// nametable row repeats few tiles. Key: the line's stamp, which every
// picture the pass makes takes anew (newLineStamp), so nothing is kept
// from one line to the next and nothing else needs to bump it.
struct alignas(16) TileRowEntry {
    int32_t colours[8];
    uint32_t stamp;
    RowKind kind;
};
struct TileRowCache {
    TileRowEntry entries[256 * 4];  // index tile * 4 + palette
    uint32_t stamp = 0;
};
TileRowCache tileRowCache;

// A stamp for a new line. When the count wraps, the old stamps are
// cleared so that none can match again.
uint32_t newLineStamp() {
    TileRowCache& cache = tileRowCache;
    if (++cache.stamp == 0) {
        for (TileRowEntry& entry : cache.entries) entry.stamp = 0;
        cache.stamp = 1;
    }
    return cache.stamp;
}

// What the pass needs of one line: its nametable row g (0-254), the
// pattern table in use, the sixteen background colours and the stamp of
// its tile rows.
struct LineSource {
    int32_t g;
    const int32_t* patterns;  // the 4096 entries vramRead serves for the table
    int32_t colours[16];      // vramRead(0x3F00 + i)
    const ColourQuadCache* quads;
    uint32_t stamp;
};

// Makes the entry for the tile row whose pattern bytes (bytes) are low and
// high: the left four columns come from the high nibbles (column 0 is
// bit 7), the right four from the low. Out of line: most tiles find their
// entry made.
[[gnu::noinline]] void makeTileRow(TileRowEntry& entry, uint32_t stamp, uint32_t low, uint32_t high,
                                   const ColourQuad* quads) {
    const ColourQuad& left = quads[(high & 0xF0) | (low >> 4)];
    const ColourQuad& right = quads[((high << 4) & 0xF0) | (low & 0x0F)];
    uint32_t notDrawn = 0;  // bit c: column c keeps its element
#if defined(__SSE2__)
    const __m128i leftColours = _mm_load_si128(reinterpret_cast<const __m128i*>(left.colours));
    const __m128i rightColours = _mm_load_si128(reinterpret_cast<const __m128i*>(right.colours));
    _mm_store_si128(reinterpret_cast<__m128i*>(entry.colours), leftColours);
    _mm_store_si128(reinterpret_cast<__m128i*>(entry.colours + 4), rightColours);
    const __m128i zero = _mm_setzero_si128();
    const __m128i kept = _mm_packs_epi32(_mm_cmpeq_epi32(leftColours, zero), _mm_cmpeq_epi32(rightColours, zero));
    notDrawn = static_cast<uint32_t>(_mm_movemask_epi8(kept));  // two bits a column
    const uint32_t none = 0xFFFF;
#else
    for (int32_t i = 0; i < 4; ++i) {
        entry.colours[i] = left.colours[i];
        entry.colours[4 + i] = right.colours[i];
        notDrawn |= (left.colours[i] == 0 ? 1u : 0u) << i;
        notDrawn |= (right.colours[i] == 0 ? 1u : 0u) << (4 + i);
    }
    const uint32_t none = 0xFF;
#endif
    entry.stamp = stamp;
    entry.kind = notDrawn == 0 ? RowKind::opaque : notDrawn == none ? RowKind::empty : RowKind::mixed;
}

// Eight columns from a tile row: where its colour byte is 0 the element
// keeps its value.
inline void drawTileRow(int32_t* target, const int32_t* colours, RowKind kind) {
#if defined(__SSE2__)
    __m128i* const out = reinterpret_cast<__m128i*>(target);
    if (kind == RowKind::opaque) [[likely]] {
        _mm_storeu_si128(out, _mm_load_si128(reinterpret_cast<const __m128i*>(colours)));
        _mm_storeu_si128(out + 1, _mm_load_si128(reinterpret_cast<const __m128i*>(colours + 4)));
    } else if (kind == RowKind::mixed) {
        const __m128i left = _mm_load_si128(reinterpret_cast<const __m128i*>(colours));
        const __m128i right = _mm_load_si128(reinterpret_cast<const __m128i*>(colours + 4));
        const __m128i zero = _mm_setzero_si128();
        const __m128i keptLeft = _mm_and_si128(_mm_loadu_si128(out), _mm_cmpeq_epi32(left, zero));
        const __m128i keptRight = _mm_and_si128(_mm_loadu_si128(out + 1), _mm_cmpeq_epi32(right, zero));
        _mm_storeu_si128(out, _mm_or_si128(left, keptLeft));
        _mm_storeu_si128(out + 1, _mm_or_si128(right, keptRight));
    }
#else
    for (int32_t i = 0; kind != RowKind::empty && i < 8; ++i) {
        if (colours[i] != 0) target[i] = colours[i];
    }
#endif
}

// Columns x to last of the line from one nametable area (1 KB of Vram),
// starting at its column e; the columns stay inside the area (e + last - x
// is at most 255). Since the CPU does not run while the line is drawn,
// nothing a pixel looks up can change within it: each tile is fetched once
// for its pixels, which are the pixels a full lookup per pixel gives.
// Positions are never negative here, so the divisions are shifts.
void drawFromArea(int32_t* row, int32_t x, int32_t last, uint32_t e, const int32_t* area, const LineSource& line) {
    const auto g = static_cast<uint32_t>(line.g);
    const int32_t* const tiles = area + (g / 8) * 32;
    const int32_t* const attributes = area + 0x3C0 + (g / 32) * 8;
    const int32_t* const patternRows = line.patterns + g % 8;
    const uint32_t verticalShift = (g % 32) >= 16 ? 4 : 0;
    // Everything the loops read is in locals: their stores could alias it.
    const ColourQuad* const quads = line.quads->quads[0];
    const uint32_t stamp = line.stamp;
    TileRowEntry* const entries = tileRowCache.entries;

    // Two bits per 16 x 16 quadrant of the 32 x 32 block: top-left in bits
    // 1-0, top-right 3-2, bottom-left 5-4, bottom-right 7-6; tile column
    // bit 1 tells the right half. Two neighbouring tiles share it.
    auto paletteOf = [&](uint32_t column) {
        return (static_cast<uint32_t>(attributes[column / 4]) >> ((column & 2) + verticalShift)) & 3;
    };
    // The row of tile column `column` in palette p, made if this line has
    // not made it yet.
    auto entryOf = [&](uint32_t column, uint32_t p) -> const TileRowEntry& {
        const uint32_t tile = static_cast<uint32_t>(tiles[column]) & 0xFF;  // a byte, as every Vram write leaves it
        TileRowEntry& entry = entries[tile * 4 + p];
        if (entry.stamp != stamp) [[unlikely]] {
            const uint32_t low = static_cast<uint32_t>(patternRows[tile * 16]) & 0xFF;
            const uint32_t high = static_cast<uint32_t>(patternRows[tile * 16 + 8]) & 0xFF;
            makeTileRow(entry, stamp, low, high, quads + 256 * p);
        }
        return entry;
    };
    // `count` columns of tile column e / 8 from its column e % 8 on.
    auto drawCutTile = [&](int32_t count) {
        const TileRowEntry& entry = entryOf(e / 8, paletteOf(e / 8));
        const int32_t* const colours = entry.colours + e % 8;
        for (int32_t i = 0; i < count; ++i) {
            if (colours[i] != 0) row[x + i] = colours[i];
        }
        x += count;
        e += static_cast<uint32_t>(count);
    };

    // A first tile cut by the scroll.
    if (e % 8 != 0 && x <= last) {
        const auto left = static_cast<int32_t>(8 - e % 8);
        drawCutTile(left <= last - x + 1 ? left : last - x + 1);
    }
    // Whole tiles in pairs that share their palette, a lone tile at either
    // end.
    const uint32_t wholeTiles = static_cast<uint32_t>(last - x + 1) / 8;
    int32_t* target = row + x;
    uint32_t t = e / 8;
    const uint32_t endTile = t + wholeTiles;
    if ((t & 1) != 0 && t != endTile) {
        const TileRowEntry& entry = entryOf(t, paletteOf(t));
        drawTileRow(target, entry.colours, entry.kind);
        target += 8;
        ++t;
    }
    for (; t + 2 <= endTile; t += 2) {
        const uint32_t p = paletteOf(t);
        const TileRowEntry& first = entryOf(t, p);
        drawTileRow(target, first.colours, first.kind);
        const TileRowEntry& second = entryOf(t + 1, p);
        drawTileRow(target + 8, second.colours, second.kind);
        target += 16;
    }
    if (t != endTile) {
        const TileRowEntry& entry = entryOf(t, paletteOf(t));
        drawTileRow(target, entry.colours, entry.kind);
    }
    x += static_cast<int32_t>(8 * wholeTiles);
    e += 8 * wholeTiles;
    // A last tile cut by the end of the columns.
    if (x <= last) {
        drawCutTile(last - x + 1);
    }
}

// The picture of one line of a nametable area: its 256 columns as the pass
// draws them (0 where not drawn), kept with everything it was made from.
// Key: the area row's tile and attribute bytes, the colours and the pattern
// table, compared as stored, and patternWriteCount. Who must bump the
// count: vramWrite on every pattern-table write, and invalidateRenderCaches
// for any other change of the patterns (a loaded state's VRAM, a cleared
// machine). The pass of a line whose key matches takes the picture as it
// is; anything else makes it anew.
struct alignas(16) LineImage {
    int32_t colours[256];
    int32_t onFill[256];    // the same with lineFill in place of 0
    int32_t tiles[32];      // the area's tile row g / 8
    int32_t attributes[8];  // its attribute row g / 32
    int32_t palette[16];    // vramRead(0x3F00 + i)
    const int32_t* patterns;
    uint64_t patternWrites;  // patternWriteCount when made
    bool made;
    bool opaque;  // no colour byte is 0: the picture covers what it is drawn on
    bool onFillMade;
};
constexpr int32_t nametableRows = 255;  // g is 0-254
constexpr int32_t noColours[4] = {};
LineImage lineImages[4][nametableRows];

#if defined(__SSE2__)
// Whether the `count` words (a multiple of 4) at a and the aligned b agree.
inline bool sameWords(const int32_t* a, const int32_t* b, int32_t count) {
    __m128i differ = _mm_setzero_si128();
    for (int32_t i = 0; i < count; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_load_si128(reinterpret_cast<const __m128i*>(b + i));
        differ = _mm_or_si128(differ, _mm_xor_si128(x, y));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
}
// Whether one of the 256 words is 0.
inline bool anyZero(const int32_t* words) {
    __m128i zeros = _mm_setzero_si128();
    for (int32_t i = 0; i < 256; i += 8) {
        const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(words + i));
        const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(words + i + 4));
        zeros = _mm_or_si128(
            zeros, _mm_or_si128(_mm_cmpeq_epi32(a, _mm_setzero_si128()), _mm_cmpeq_epi32(b, _mm_setzero_si128())));
    }
    return _mm_movemask_epi8(zeros) != 0;
}
// The 256 words with lineFill in place of 0, into the aligned `to`.
inline void fillZeros(int32_t* to, const int32_t* from) {
    const __m128i fill = _mm_set1_epi32(lineFill);
    for (int32_t i = 0; i < 256; i += 4) {
        const __m128i words = _mm_load_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i zero = _mm_cmpeq_epi32(words, _mm_setzero_si128());
        _mm_store_si128(reinterpret_cast<__m128i*>(to + i), _mm_or_si128(words, _mm_and_si128(zero, fill)));
    }
}
// `count` words (a multiple of 4) from `from` into the aligned `to`.
inline void copyWords(int32_t* to, const int32_t* from, int32_t count) {
    for (int32_t i = 0; i < count; i += 4) {
        _mm_store_si128(reinterpret_cast<__m128i*>(to + i),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    }
}
#else
inline bool sameWords(const int32_t* a, const int32_t* b, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}
inline bool anyZero(const int32_t* words) {
    bool zero = false;
    for (int32_t i = 0; i < 256; ++i) zero |= words[i] == 0;
    return zero;
}
inline void copyWords(int32_t* to, const int32_t* from, int32_t count) {
    for (int32_t i = 0; i < count; ++i) to[i] = from[i];
}
inline void fillZeros(int32_t* to, const int32_t* from) {
    for (int32_t i = 0; i < 256; ++i) to[i] = from[i] != 0 ? from[i] : lineFill;
}
#endif

// The picture of row g of area a (0-3) for the line's source, made if it
// does not match.
LineImage& lineImageFor(int32_t a, LineSource& line) {
    const int32_t* const area = Vram + 0x2000 + 0x400 * a;
    const int32_t* const tiles = area + (line.g / 8) * 32;
    const int32_t* const attributes = area + 0x3C0 + (line.g / 32) * 8;
    LineImage& image = lineImages[a][line.g];
    if (image.made && image.patterns == line.patterns && image.patternWrites == patternWriteCount &&
        sameWords(tiles, image.tiles, 32) && sameWords(attributes, image.attributes, 8) &&
        sameWords(line.colours, image.palette, 16)) [[likely]] {
        return image;
    }
    copyWords(image.tiles, tiles, 32);
    copyWords(image.attributes, attributes, 8);
    copyWords(image.palette, line.colours, 16);
    image.patterns = line.patterns;
    image.patternWrites = patternWriteCount;
    image.made = true;
    if (line.quads == nullptr) {
        line.quads = &colourQuadsFor(line.colours);
        line.stamp = newLineStamp();
    }
    for (int32_t i = 0; i < 256; i += 4) copyWords(image.colours + i, noColours, 4);
    drawFromArea(image.colours, 0, 255, 0, area, line);
    image.opaque = !anyZero(image.colours);
    image.onFillMade = false;
    return image;
}

// `count` columns of a picture from `colours` on into `target`: where a
// colour byte is 0 the element keeps its value. An opaque picture is
// copied.
[[gnu::always_inline]] inline void drawColours(int32_t* target, const int32_t* colours, int32_t count,
                                               [[maybe_unused]] bool opaque) {
    int32_t i = 0;
#if defined(__SSE2__)
    auto load = [](const int32_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    auto store = [](int32_t* at, __m128i value) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value); };
    if (opaque) {
        // At most 256 columns, 16 at a step: a loop of a fixed count with an
        // early end, which the compiler unrolls in full.
        for (int32_t step = 0; step < 16 && i + 16 <= count; ++step, i += 16) {
            const __m128i a = load(colours + i);
            const __m128i b = load(colours + i + 4);
            const __m128i c = load(colours + i + 8);
            const __m128i d = load(colours + i + 12);
            store(target + i, a);
            store(target + i + 4, b);
            store(target + i + 8, c);
            store(target + i + 12, d);
        }
        for (; i + 4 <= count; i += 4) store(target + i, load(colours + i));
    } else {
        const __m128i zero = _mm_setzero_si128();
        auto blend = [&](int32_t at) {
            const __m128i drawn = load(colours + at);
            store(target + at, _mm_or_si128(drawn, _mm_and_si128(load(target + at), _mm_cmpeq_epi32(drawn, zero))));
        };
        for (; i + 8 <= count; i += 8) {
            blend(i);
            blend(i + 4);
        }
        for (; i + 4 <= count; i += 4) blend(i);
    }
#endif
    for (; i < count; ++i) {
        if (colours[i] != 0) target[i] = colours[i];
    }
}

// Columns x to last from logical nametable n, starting at its column e.
// The loader and the mappers only ever put the four nametable areas into
// the layout; the mask keeps any other entry (all 0 before an image is
// loaded) inside them.
// On a line of lineFill the picture with lineFill in place of 0 is copied.
void drawFromNametable(int32_t* row, int32_t x, int32_t last, int32_t e, int32_t n, LineSource& line, bool onFill) {
    const int32_t a = (NametableLayout[n] & 0x0C00) >> 10;
    LineImage& image = lineImageFor(a, line);
    const int32_t* colours = image.colours;
    bool opaque = image.opaque;
    if (onFill && !opaque) {
        if (!image.onFillMade) {
            fillZeros(image.onFill, image.colours);
            image.onFillMade = true;
        }
        colours = image.onFill;
        opaque = true;
    }
    drawColours(row + x, colours + e, last - x + 1, opaque);
}

}  // namespace

// The line pictures are made again as after a pattern write; the sprite
// tables are made anew as each rendered frame's lines begin.
void invalidateRenderCaches() {
    ++patternWriteCount;
}

namespace {

// Inline into the two passes below, so that each is compiled for its own
// onFill.
[[gnu::always_inline]] inline void drawBackground(int32_t line, int32_t first, bool onFill) {
    // The registers as their writes leave them: scroll values 0-255, base
    // nametable 0-3, pattern base 0x0000 or 0x1000. The masks hold other
    // values a test may store to those ranges.
    const PpuRegisters& regs = ppuRegisters;
    const int32_t scrollX = regs.scrollX & 0xFF;
    const int32_t scrollY = regs.scrollY & 0xFF;
    const int32_t baseNametable = regs.baseNametable & 3;
    int32_t* const row = FrameBuffer[line];

    LineSource source;
    // vramRead(0x3F00 + i) for i 0-15: the palette entries as stored, four
    // at a time.
#if defined(__SSE2__)
    for (int32_t i = 0; i < 16; i += 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(source.colours + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(Vram + 0x3F00 + i)));
    }
#else
    for (int32_t i = 0; i < 16; ++i) source.colours[i] = Vram[0x3F00 + i];
#endif
    // The colour quads and a tile-row stamp only when a picture is made.
    source.quads = nullptr;
    source.stamp = 0;
    source.patterns = patternTable((regs.backgroundPatternBase >> 12) & 1);

    // Scrolled position: past the bottom edge of the base nametable the
    // line continues in the vertical neighbour, past the right edge in the
    // horizontal one.
    int32_t n = baseNametable;
    source.g = line + scrollY;
    if (source.g > 239) {
        source.g -= 240;
        n ^= 2;
    }
    const int32_t e = first + scrollX;
    if (e > 255) {
        // The left clip and a scroll of 248-255: the first shown column
        // is already in the neighbour.
        drawFromNametable(row, first, 255, e - 256, n ^ 1, source, onFill);
        return;
    }
    // Column x shows nametable column x + scrollX up to 255, then the
    // neighbour from its column 0.
    const int32_t lastInBase = 255 - scrollX;
    drawFromNametable(row, first, lastInBase, e, n, source, onFill);
    if (lastInBase < 255) {
        drawFromNametable(row, lastInBase + 1, 255, 0, n ^ 1, source, onFill);
    }
}

}  // namespace

void drawBackgroundPass(int32_t line, int32_t first) {
    drawBackground(line, first, false);
}

void drawBackgroundPassOnFill(int32_t line, int32_t first) {
    drawBackground(line, first, true);
}

void renderBackgroundLine(int32_t line) {
    drawBackgroundPass(line, ppuRegisters.clipBackgroundLeft == 1 ? 8 : 0);
}

void renderBackgroundLineOnFill(int32_t line) {
    drawBackgroundPassOnFill(line, ppuRegisters.clipBackgroundLeft == 1 ? 8 : 0);
}
