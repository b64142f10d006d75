// The background pass of one visible line, drawn a tile at a time.
#include "ppu/ppu.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "cart/cartridge.h"
#include "ppu/colour_quads.h"
#include "ppu/ppu_internal.h"

int32_t FrameBuffer[241][256];
uint64_t frameBufferLineWrites[241];

namespace {

// The quads of the four background palettes for the colours seen last:
// a colour byte of 0 is not drawn.
ColourQuadCache colourQuadCache;

// What the pass needs of one line: its nametable row g (0-254), the
// pattern table in use, the sixteen background colours.
struct LineSource {
    int32_t g;
    const int32_t* patterns;  // the 4096 entries vramRead serves for the table
    int32_t patternHalf;      // the Vram half (0 or 1) they are; -1: CHR-ROM, never written
    int32_t colours[16];      // vramRead(0x3F00 + i)
    const ColourQuadCache* quads;
};

// The picture of one line of a nametable area: its 256 columns as the pass
// draws them (0 where not drawn), kept with what each of its 32 tiles was
// made from, so that a change redraws only the tiles it reaches. Key: the
// area row's tile and attribute bytes (the two bits of each that the row's
// tiles use), the palette entries its pixels look up, compared as stored;
// the pattern table; and, for a table in Vram, the rows of its tiles that
// the line shows, through patternWrites. Who must bump them: vramWrite on
// every pattern-table write that changes a byte, and invalidateRenderCaches
// for any other change of the patterns (a loaded state's VRAM, a cleared
// machine). CHR-ROM is never written: its pictures ignore pattern writes.
struct alignas(16) LineImage {
    int32_t colours[256];
    int32_t onFill[256];    // the same with lineFill in place of 0
    int32_t tiles[32];      // the area's tile row g / 8
    int32_t attributes[8];  // its attribute row g / 32
    int32_t palette[16];    // vramRead(0x3F00 + i)
    const int32_t* patterns;
    uint64_t patternWrites;     // patternWrites.count of the table's half when last checked
    uint16_t entriesOf[32];     // bit 4p + v: tile column t looks up entry v of palette p
    uint16_t quadsOf[64];       // 256p + quad index of tile column t's left (2t) and right (2t + 1) half
    uint32_t entriesUsed;       // all of them
    uint32_t transparentTiles;  // bit t: a colour byte of tile column t is 0
    uint32_t tileGroups;        // bit k: a tile 8k to 8k + 7 may be in the row (all that are, perhaps more)
    uint32_t version;           // bumped whenever tiles are drawn again
    bool made;
    bool onFillMade;
};
constexpr int32_t nametableRows = 255;  // g is 0-254
LineImage lineImages[4][nametableRows];

#if defined(__SSE2__)
// Bit i set where word i of the 16 at a and b agree.
inline uint32_t sameOfSixteen(const int32_t* a, const int32_t* b) {
    auto same = [&](int32_t i) {
        return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
    };
    const __m128i low = _mm_packs_epi32(same(0), same(4));
    const __m128i high = _mm_packs_epi32(same(8), same(12));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
}
// Bit i set where word i of the 8 at a and b agree.
inline uint32_t sameOfEight(const int32_t* a, const int32_t* b) {
    auto same = [&](int32_t i) {
        return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
    };
    const __m128i words = _mm_packs_epi32(same(0), same(4));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(words, _mm_setzero_si128()))) & 0xFF;
}
// Bit t set where entriesOf[t] (t 0-31) shares a bit with `entries`.
inline uint32_t tilesLookingUp(const uint16_t* entriesOf, uint32_t entries) {
    const __m128i wanted = _mm_set1_epi16(static_cast<int16_t>(entries));
    auto none = [&](int32_t t) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entriesOf + t));
        return _mm_cmpeq_epi16(_mm_and_si128(words, wanted), _mm_setzero_si128());
    };
    const auto low = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(none(0), none(8))));
    const auto high = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(none(16), none(24))));
    return ~(low | (high << 16));
}
// The bits of the 32 entriesOf together.
inline uint32_t entriesOfAll(const uint16_t* entriesOf) {
    auto load = [&](int32_t t) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(entriesOf + t)); };
    __m128i all = _mm_or_si128(_mm_or_si128(load(0), load(8)), _mm_or_si128(load(16), load(24)));
    all = _mm_or_si128(all, _mm_srli_si128(all, 8));
    all = _mm_or_si128(all, _mm_srli_si128(all, 4));
    all = _mm_or_si128(all, _mm_srli_si128(all, 2));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(all)) & 0xFFFF;
}
// Bit i set where colour byte i of the 16 is not drawn (0, or a value
// below it that a test may store).
inline uint32_t undrawnEntries(const int32_t* colours) {
    auto drawn = [&](int32_t i) {
        return _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + i)), _mm_setzero_si128());
    };
    const __m128i words = _mm_packs_epi16(_mm_packs_epi32(drawn(0), drawn(4)), _mm_packs_epi32(drawn(8), drawn(12)));
    return ~static_cast<uint32_t>(_mm_movemask_epi8(words)) & 0xFFFF;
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
// Four colours into the aligned `to`.
inline void storeQuad(int32_t* to, const ColourQuad& quad) {
    _mm_store_si128(reinterpret_cast<__m128i*>(to), _mm_load_si128(reinterpret_cast<const __m128i*>(quad.colours)));
}
// Four colours into `to`, aligned or not.
inline void storeQuadAnywhere(int32_t* to, const ColourQuad& quad) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_load_si128(reinterpret_cast<const __m128i*>(quad.colours)));
}
#else
inline uint32_t sameOfSixteen(const int32_t* a, const int32_t* b) {
    uint32_t same = 0;
    for (int32_t i = 0; i < 16; ++i) same |= (a[i] == b[i] ? 1u : 0u) << i;
    return same;
}
inline uint32_t sameOfEight(const int32_t* a, const int32_t* b) {
    uint32_t same = 0;
    for (int32_t i = 0; i < 8; ++i) same |= (a[i] == b[i] ? 1u : 0u) << i;
    return same;
}
inline void copyWords(int32_t* to, const int32_t* from, int32_t count) {
    for (int32_t i = 0; i < count; ++i) to[i] = from[i];
}
inline uint32_t tilesLookingUp(const uint16_t* entriesOf, uint32_t entries) {
    uint32_t tiles = 0;
    for (uint32_t t = 0; t < 32; ++t) tiles |= ((entriesOf[t] & entries) != 0 ? 1u : 0u) << t;
    return tiles;
}
inline uint32_t entriesOfAll(const uint16_t* entriesOf) {
    uint32_t all = 0;
    for (int32_t t = 0; t < 32; ++t) all |= entriesOf[t];
    return all;
}
inline uint32_t undrawnEntries(const int32_t* colours) {
    uint32_t undrawn = 0;
    for (int32_t i = 0; i < 16; ++i) undrawn |= (colours[i] > 0 ? 0u : 1u) << i;
    return undrawn;
}
inline void fillZeros(int32_t* to, const int32_t* from) {
    for (int32_t i = 0; i < 256; ++i) to[i] = from[i] != 0 ? from[i] : lineFill;
}
inline void storeQuad(int32_t* to, const ColourQuad& quad) {
    for (int32_t i = 0; i < 4; ++i) to[i] = quad.colours[i];
}
inline void storeQuadAnywhere(int32_t* to, const ColourQuad& quad) {
    storeQuad(to, quad);
}
#endif

// The tile columns (bit t for column t) whose palette changes with the
// attribute bytes `changed` (bit i: byte i differs) from `seen` to `now`:
// only the two bits a tile of the row takes count. Byte i holds the
// palettes of tile columns 4i to 4i + 3, two to a pair.
uint32_t tilesOfAttributes(uint32_t changed, const int32_t* seen, const int32_t* now, uint32_t verticalShift) {
    uint32_t tiles = 0;
    for (; changed != 0; changed &= changed - 1) {
        const auto i = static_cast<uint32_t>(__builtin_ctz(changed));
        const uint32_t bits = static_cast<uint32_t>(seen[i] ^ now[i]) >> verticalShift;
        if ((bits & 0x3) != 0) tiles |= 0x3u << (4 * i);
        if ((bits & 0xC) != 0) tiles |= 0xCu << (4 * i);
    }
    return tiles;
}

void keepColours(LineImage& image, const int32_t* attributes, const LineSource& line);

// Tile columns `redraw` of the picture of row g of `area` drawn again from
// the line's source, and the key taken anew. The pass draws a whole tile at
// a time: since the CPU does not run while the line is drawn, nothing a
// pixel looks up can change within it, and each tile fetched once gives the
// pixels a full lookup per pixel gives.
void redrawTiles(LineImage& image, const int32_t* area, LineSource& line, uint32_t redraw) {
    const auto g = static_cast<uint32_t>(line.g);
    const int32_t* const tiles = area + (g / 8) * 32;
    const int32_t* const attributes = area + 0x3C0 + (g / 32) * 8;
    const int32_t* const patternRows = line.patterns + g % 8;
    const uint32_t verticalShift = (g % 32) >= 16 ? 4 : 0;
    if (line.quads == nullptr) line.quads = &colourQuadsFor(colourQuadCache, line.colours, 0);
    const ColourQuad* const quads = line.quads->quads[0];
    uint32_t groups = redraw == ~0u ? 0 : image.tileGroups;
    for (; redraw != 0; redraw &= redraw - 1) {
        const auto t = static_cast<uint32_t>(__builtin_ctz(redraw));
        const uint32_t tile = static_cast<uint32_t>(tiles[t]) & 0xFF;  // a byte, as every Vram write leaves it
        groups |= 1u << (tile >> 3);
        // Two bits per 16 x 16 quadrant of the 32 x 32 block: top-left in
        // bits 1-0, top-right 3-2, bottom-left 5-4, bottom-right 7-6; tile
        // column bit 1 tells the right half.
        const uint32_t p = (static_cast<uint32_t>(attributes[t / 4]) >> ((t & 2) + verticalShift)) & 3;
        const uint32_t low = static_cast<uint32_t>(patternRows[tile * 16]) & 0xFF;
        const uint32_t high = static_cast<uint32_t>(patternRows[tile * 16 + 8]) & 0xFF;
        const uint32_t left = leftQuadIndex(low, high);
        const uint32_t right = rightQuadIndex(low, high);
        image.quadsOf[2 * t] = static_cast<uint16_t>(256 * p + left);
        image.quadsOf[2 * t + 1] = static_cast<uint16_t>(256 * p + right);
        storeQuad(image.colours + 8 * t, quads[256 * p + left]);
        storeQuad(image.colours + 8 * t + 4, quads[256 * p + right]);
        const uint32_t entries = static_cast<uint32_t>(nibblePairs.shown[left] | nibblePairs.shown[right]) << (4 * p);
        image.entriesOf[t] = static_cast<uint16_t>(entries);
    }
    image.entriesUsed = entriesOfAll(image.entriesOf);
    image.tileGroups = groups;
    copyWords(image.tiles, tiles, 32);
    keepColours(image, attributes, line);
}

// The key's attribute bytes and palette taken anew.
void keepKey(LineImage& image, const int32_t* attributes, const LineSource& line) {
    copyWords(image.attributes, attributes, 8);
    copyWords(image.palette, line.colours, 16);
}

// A new version of a picture whose colours changed; its form on the fill
// is made again when it is needed.
inline void newVersion(LineImage& image) {
    image.onFillMade = false;
    ++image.version;
}

// The key's attribute bytes and palette taken anew, with the tiles that
// look up an entry whose colour byte is 0 (such a tile keeps an element),
// after tiles were drawn again.
void keepColours(LineImage& image, const int32_t* attributes, const LineSource& line) {
    image.transparentTiles = tilesLookingUp(image.entriesOf, undrawnEntries(line.colours));
    keepKey(image, attributes, line);
    newVersion(image);
}

// Tile columns `recolour` of a picture whose tiles, attribute bits and
// pattern rows are as it was drawn from, coloured again from the line's
// palette: each half tile keeps the index of its quads.
void recolourTiles(LineImage& image, const int32_t* attributes, LineSource& line, uint32_t recolour) {
    if (line.quads == nullptr) line.quads = &colourQuadsFor(colourQuadCache, line.colours, 0);
    const ColourQuad* const quads = line.quads->quads[0];
    for (; recolour != 0; recolour &= recolour - 1) {
        const auto t = static_cast<uint32_t>(__builtin_ctz(recolour));
        storeQuad(image.colours + 8 * t, quads[image.quadsOf[2 * t]]);
        storeQuad(image.colours + 8 * t + 4, quads[image.quadsOf[2 * t + 1]]);
    }
    keepColours(image, attributes, line);
}

// recolourTiles for a picture that no tile looks up an undrawn entry of
// (colour byte 0), with each tile of `whole` also into the line from
// column 8t + shift on (tile t).
void recolourTilesInto(LineImage& image, LineSource& line, uint32_t recolour, int32_t* row, int32_t shift,
                       uint32_t whole) {
    if (line.quads == nullptr) line.quads = &colourQuadsFor(colourQuadCache, line.colours, 0);
    const ColourQuad* const quads = line.quads->quads[0];
    for (uint32_t toColour = recolour; toColour != 0; toColour &= toColour - 1) {
        const auto t = static_cast<uint32_t>(__builtin_ctz(toColour));
        const ColourQuad& left = quads[image.quadsOf[2 * t]];
        const ColourQuad& right = quads[image.quadsOf[2 * t + 1]];
        storeQuad(image.colours + 8 * t, left);
        storeQuad(image.colours + 8 * t + 4, right);
        if (((whole >> t) & 1) != 0) {
            int32_t* const at = row + (8 * static_cast<int32_t>(t) + shift);
            storeQuadAnywhere(at, left);
            storeQuadAnywhere(at + 4, right);
        }
    }
    // keepColours for a picture no tile of which looks up an entry whose
    // colour byte is 0, and whose attribute bytes are as its key holds
    // them.
    image.transparentTiles = 0;
    copyWords(image.palette, line.colours, 16);
    newVersion(image);
}

// The tile columns of a kept picture that the changes since it was drawn
// reach: tile bytes, the attribute bits its tiles take and the pattern rows
// it shows (to draw again); the palette entries its pixels look up (to
// colour again).
struct Redraw {
    uint32_t tiles;
    uint32_t colours;
};
Redraw tilesToRedraw(LineImage& image, const int32_t* tiles, const int32_t* attributes, const LineSource& line) {
    uint32_t redraw = ~(sameOfSixteen(tiles, image.tiles) | (sameOfSixteen(tiles + 16, image.tiles + 16) << 16));
    const uint32_t changedAttributes = ~sameOfEight(attributes, image.attributes) & 0xFF;
    if (changedAttributes != 0) [[unlikely]] {
        redraw |= tilesOfAttributes(changedAttributes, image.attributes, attributes, (line.g % 32) >= 16 ? 4 : 0);
    }
    const uint32_t changedEntries = ~sameOfSixteen(line.colours, image.palette) & image.entriesUsed;
    const uint32_t recolour = changedEntries != 0 ? tilesLookingUp(image.entriesOf, changedEntries) : 0;
    if (line.patternHalf >= 0) {
        const uint64_t writes = patternWrites.count[line.patternHalf];
        if (image.patternWrites != writes) [[unlikely]] {
            // The row the line shows, written since the check before: in a
            // group of the picture's tiles, then of each tile. A tile
            // changed since the picture was drawn is drawn again anyway.
            const uint64_t* const groupRows = patternWrites.groupRowAt[line.patternHalf][line.g % 8];
            bool written = false;
            for (uint32_t groups = image.tileGroups; groups != 0; groups &= groups - 1) {
                written |= groupRows[__builtin_ctz(groups)] > image.patternWrites;
            }
            if (written) {
                const uint64_t* const rows = patternWrites.rowAt[line.patternHalf] + line.g % 8;
                for (uint32_t t = 0; t < 32; ++t) {
                    const uint32_t tile = static_cast<uint32_t>(tiles[t]) & 0xFF;
                    redraw |= (rows[tile * 8] > image.patternWrites ? 1u : 0u) << t;
                }
            }
            image.patternWrites = writes;
        }
    }
    return {redraw, recolour};
}

// Whether the tile bytes, attribute bytes and palette of a line are all
// as a picture's key holds them.
inline bool sameKey(const LineImage& image, const int32_t* tiles, const int32_t* attributes, const int32_t* colours) {
#if defined(__SSE2__)
    auto differ = [](const int32_t* a, const int32_t* b) {
        return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                             _mm_load_si128(reinterpret_cast<const __m128i*>(b)));
    };
    __m128i any = _mm_or_si128(differ(attributes, image.attributes), differ(attributes + 4, image.attributes + 4));
    for (int32_t i = 0; i < 32; i += 4) any = _mm_or_si128(any, differ(tiles + i, image.tiles + i));
    for (int32_t i = 0; i < 16; i += 4) any = _mm_or_si128(any, differ(colours + i, image.palette + i));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
#else
    int32_t any = 0;
    for (int32_t i = 0; i < 8; ++i) any |= attributes[i] ^ image.attributes[i];
    for (int32_t i = 0; i < 32; ++i) any |= tiles[i] ^ image.tiles[i];
    for (int32_t i = 0; i < 16; ++i) any |= colours[i] ^ image.palette[i];
    return any == 0;
#endif
}

#if defined(__x86_64__) && defined(__GNUC__)
#define OMBRIX_LINE_COPY_AVX2 1
// Whether the processor has AVX2 (checked once, at start-up): the key
// compare and the copy of opaque pictures use it.
const bool lineCopyAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// The bits that differ between the eight words at a and at b.
[[gnu::target("avx2")]] inline __m256i differenceOfEight(const int32_t* a, const int32_t* b) {
    return _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
}

// sameKey with the palette, eight words at a step.
[[gnu::target("avx2")]] [[gnu::noinline]] bool sameKeyAvx2(const LineImage& image, const int32_t* tiles,
                                                           const int32_t* attributes, const int32_t* colours) {
    __m256i any = differenceOfEight(attributes, image.attributes);
    for (int32_t i = 0; i < 32; i += 8) any = _mm256_or_si256(any, differenceOfEight(tiles + i, image.tiles + i));
    for (int32_t i = 0; i < 16; i += 8) any = _mm256_or_si256(any, differenceOfEight(colours + i, image.palette + i));
    return _mm256_testz_si256(any, any) != 0;
}
#endif

// Whether the line's tile bytes, attribute bytes and palette are as the
// picture's key holds them, the widest way the processor has.
inline bool sameKeyOf(const LineImage& image, const int32_t* tiles, const int32_t* attributes, const int32_t* colours) {
#if defined(OMBRIX_LINE_COPY_AVX2)
    if (lineCopyAvx2) [[likely]]
        return sameKeyAvx2(image, tiles, attributes, colours);
#endif
    return sameKey(image, tiles, attributes, colours);
}

// A picture whose key differs from the line's, or whose pattern half was
// written, brought up to date: the tiles that the changes reach drawn or
// coloured again, or else the key taken anew (a change that reaches no
// pixel of the picture leaves it as it is).
[[gnu::noinline]] void updateLineImage(LineImage& image, const int32_t* area, const int32_t* tiles,
                                       const int32_t* attributes, LineSource& line) {
    const Redraw redraw = tilesToRedraw(image, tiles, attributes, line);
    if (redraw.tiles != 0) {
        redrawTiles(image, area, line, redraw.tiles | redraw.colours);
    } else if (redraw.colours != 0) {
        recolourTiles(image, attributes, line, redraw.colours);
    } else {
        keepKey(image, attributes, line);
    }
}

// A picture made from nothing for the line's source.
[[gnu::noinline]] void makeLineImage(LineImage& image, const int32_t* area, LineSource& line) {
    image.patterns = line.patterns;
    image.patternWrites = line.patternHalf >= 0 ? patternWrites.count[line.patternHalf] : 0;
    image.made = true;
    redrawTiles(image, area, line, ~0u);
}

// The picture of row g of area a (0-3) for the line's source, with the
// tiles that changes reach drawn again.
LineImage& lineImageFor(int32_t a, LineSource& line) {
    const auto g = static_cast<uint32_t>(line.g);
    const int32_t* const area = Vram + 0x2000 + 0x400 * a;
    const int32_t* const tiles = area + (g / 8) * 32;
    const int32_t* const attributes = area + 0x3C0 + (g / 32) * 8;
    LineImage& image = lineImages[a][g];
    if (!image.made || image.patterns != line.patterns) [[unlikely]] {
        makeLineImage(image, area, line);
        return image;
    }
    const bool patternsKept = line.patternHalf < 0 || image.patternWrites == patternWrites.count[line.patternHalf];
    if (!patternsKept || !sameKeyOf(image, tiles, attributes, line.colours)) [[unlikely]] {
        updateLineImage(image, area, tiles, attributes, line);
    }
    return image;
}

#if defined(OMBRIX_LINE_COPY_AVX2)
// Eight words from `from` into `to`, with AVX2.
[[gnu::target("avx2")]] inline void copyEight(int32_t* to, const int32_t* from) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
}

// `count` words from `colours` into `target`, 32 at a step while they
// last, then 8; on processors with AVX2 (checked once, at start-up).
[[gnu::target("avx2")]] [[gnu::noinline]] void copyColoursAvx2(int32_t* target, const int32_t* colours, int32_t count) {
    // The intrinsics written out: a lambda would not take the target.
    if (count < 8) [[unlikely]] {
        for (int32_t i = 0; i < count; ++i) target[i] = colours[i];
        return;
    }
    int32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours + i + 8));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours + i + 16));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours + i + 24));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + i), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + i + 8), b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + i + 16), c);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + i + 24), d);
    }
    for (; i + 8 <= count; i += 8) copyEight(target + i, colours + i);
    // The last words: the last eight, some of them again (the same values
    // to the same places).
    if (i < count) copyEight(target + count - 8, colours + count - 8);
}

// Eight words from `from` over the eight at `to`, where they are not 0.
[[gnu::target("avx2")]] inline void blendEight(int32_t* to, const int32_t* from) {
    const __m256i drawn = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i kept = _mm256_cmpeq_epi32(drawn, _mm256_setzero_si256());
    const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(to));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_or_si256(drawn, _mm256_and_si256(kept, old)));
}

// `count` words from `colours` over `target` where they are not 0, eight
// at a step; with AVX2, as above.
[[gnu::target("avx2")]] [[gnu::noinline]] void blendColoursAvx2(int32_t* target, const int32_t* colours,
                                                                int32_t count) {
    if (count < 8) [[unlikely]] {
        for (int32_t i = 0; i < count; ++i) target[i] = colours[i] != 0 ? colours[i] : target[i];
        return;
    }
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        blendEight(target + i, colours + i);
        blendEight(target + i + 8, colours + i + 8);
    }
    if (i + 8 <= count) {
        blendEight(target + i, colours + i);
        i += 8;
    }
    // The last words: the last eight, some of them again. A column drawn
    // already holds its colour, or its old value where the colour is 0:
    // drawing it again leaves it so.
    if (i < count) blendEight(target + count - 8, colours + count - 8);
}
#endif

// `count` columns of a picture from `colours` on into `target`: where a
// colour byte is 0 the element keeps its value. An opaque picture is
// copied.
[[gnu::always_inline]] inline void drawColours(int32_t* target, const int32_t* colours, int32_t count,
                                               [[maybe_unused]] bool opaque) {
    int32_t i = 0;
#if defined(OMBRIX_LINE_COPY_AVX2)
    if (lineCopyAvx2) [[likely]] {
        if (opaque) {
            copyColoursAvx2(target, colours, count);
        } else {
            blendColoursAvx2(target, colours, count);
        }
        return;
    }
#endif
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

// Columns x to last of a line from a picture, starting at its column e.
struct Span {
    LineImage* image;
    int32_t x, last, e;
    uint32_t version;  // the picture's version when looked up
};

// The picture of logical nametable n for the line, brought up to date.
// The loader and the mappers only ever put the four nametable areas into
// the layout; the mask keeps any other entry (all 0 before an image is
// loaded) inside them.
Span spanOf(int32_t x, int32_t last, int32_t e, int32_t n, LineSource& line) {
    const int32_t a = (NametableLayout[n] & 0x0C00) >> 10;
    LineImage& image = lineImageFor(a, line);
    return {&image, x, last, e, image.version};
}

// The span into the line. On a line of lineFill the picture with lineFill
// in place of 0 is copied.
void drawSpan(int32_t* row, const Span& span, bool onFill) {
    LineImage& image = *span.image;
    const int32_t* colours = image.colours;
    bool opaque = image.transparentTiles == 0;
    if (onFill && !opaque) {
        if (!image.onFillMade) {
            fillZeros(image.onFill, image.colours);
            image.onFillMade = true;
        }
        colours = image.onFill;
        opaque = true;
    }
    drawColours(row + span.x, colours + span.e, span.last - span.x + 1, opaque);
}

// What the background pass of the frame loop last drew into each line of
// the FrameBuffer: its spans, on the fill or not. A pass that would draw
// the same pictures, at the same versions, in the same columns, the same
// way, leaves the line as it is: drawing a picture over its own result
// changes nothing. Who must forget a line: anything else that writes it
// (the sprite passes, the background pass outside the frame loop), and
// invalidateRenderCaches for the whole FrameBuffer (a cleared machine, a
// loaded state).
// Also kept, for a quicker check: what the spans were found from. A line
// whose registers, pattern table, nametable layout and VRAM change count
// are as they were then would find the same pictures in the same columns,
// drawn from what they were drawn from: the line holds them. (Another line
// may have drawn a picture again since, from another pattern table; this
// line's picture in the FrameBuffer is the same all the same.)
struct DrawnLine {
    Span spans[2];
    int32_t spanCount;
    bool onFill;
    bool valid;
    uint64_t setup;  // the first column, the scroll, the base nametable and onFill
    const int32_t* patterns;
    uint64_t vramChanges;  // vramChangeCount
    int32_t layout[4];     // NametableLayout
};
DrawnLine drawnLines[visibleLines];

// Whether the nametable layout is the four bases at `kept`.
inline bool sameLayout(const int32_t* kept) {
#if defined(__SSE2__)
    const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(NametableLayout));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(now, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kept)))) == 0xFFFF;
#else
    return NametableLayout[0] == kept[0] && NametableLayout[1] == kept[1] && NametableLayout[2] == kept[2] &&
           NametableLayout[3] == kept[3];
#endif
}

// Whether a line the pass left holding its spans would find them again
// from these sources, without looking at its pictures' keys.
inline bool sameSources(const DrawnLine& drawn, uint64_t setup, const int32_t* patterns) {
    if (!drawn.valid || drawn.vramChanges != vramChangeCount || drawn.setup != setup || drawn.patterns != patterns ||
        !sameLayout(drawn.layout)) {
        return false;
    }
    return true;
}

void takeSources(DrawnLine& drawn, uint64_t setup, const int32_t* patterns) {
    drawn.setup = setup;
    drawn.patterns = patterns;
    drawn.vramChanges = vramChangeCount;
    std::memcpy(drawn.layout, NametableLayout, sizeof drawn.layout);
}

// vramRead(0x3F00 + i) for i 0-15 into `colours`: the palette entries as
// stored, four at a time.
inline void readBackgroundColours(int32_t* colours) {
#if defined(__SSE2__)
    for (int32_t i = 0; i < 16; i += 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(colours + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(Vram + 0x3F00 + i)));
    }
#else
    for (int32_t i = 0; i < 16; ++i) colours[i] = Vram[0x3F00 + i];
#endif
}

// The bits from `first` up to, not including, `end` (both 0-32; none
// when end <= first).
inline uint32_t bitsFromTo(uint32_t first, uint32_t end) {
    return static_cast<uint32_t>(((uint64_t{1} << end) - 1) & ~((uint64_t{1} << first) - 1));
}

// A line of the frame loop whose setup is the same and in whose VRAM only
// palette bytes changed since it took its sources, brought to what the
// pass would draw. Its spans are the same, and their pictures' tile and
// attribute bytes and pattern rows are as when they were drawn: each
// picture is brought up to date as lineImageFor would (the tiles that look
// up a changed entry coloured again), and the line drawn again where a
// picture changed. Where the picture is left without colour bytes of 0 and
// the span cuts none of those tiles, they go straight into the line as
// well: the rest of the span already holds what the pass would draw there.
// False, with nothing done, where the pattern table or the layout differs,
// and where a picture was drawn again since the line was (for another
// line).
[[gnu::noinline]] bool recolourDrawnLine(int32_t line, DrawnLine& drawn, const int32_t* patterns) {
    if (!drawn.valid || drawn.patterns != patterns || !sameLayout(drawn.layout)) return false;
    for (int32_t i = 0; i < drawn.spanCount; ++i) {
        if (drawn.spans[i].image->version != drawn.spans[i].version) return false;
    }
    LineSource source;
    readBackgroundColours(source.colours);
    source.quads = nullptr;
    int32_t* const row = FrameBuffer[line];
    bool written = false;
    for (int32_t i = 0; i < drawn.spanCount; ++i) {
        Span& span = drawn.spans[i];
        LineImage& image = *span.image;
        const uint32_t entries = ~sameOfSixteen(source.colours, image.palette) & 0xFFFF;
        const uint32_t changed = entries & image.entriesUsed;
        if (changed != 0) {
            const uint32_t tiles = tilesLookingUp(image.entriesOf, changed);
            const int32_t shift = span.x - span.e;  // the line column of picture column 0
            // The span's picture columns, e to last (0-255).
            const auto first = static_cast<uint32_t>(span.e);
            const auto last = static_cast<uint32_t>(span.last - shift);
            const uint32_t whole = bitsFromTo((first + 7) / 8, (last + 1) / 8);
            const uint32_t shown = bitsFromTo(first / 8, last / 8 + 1);
            if ((undrawnEntries(source.colours) & image.entriesUsed) == 0 && (tiles & shown & ~whole) == 0) {
                recolourTilesInto(image, source, tiles, row, shift, whole);
            } else {
                recolourTiles(image, image.attributes, source, tiles);
                drawSpan(row, span, drawn.onFill);
            }
            written = true;
        } else if (image.version != span.version) {
            // Coloured again for the span before: the same picture.
            drawSpan(row, span, drawn.onFill);
            written = true;
        } else if (entries != 0) {
            copyWords(image.palette, source.colours, 16);
        }
        span.version = image.version;
    }
    if (written) frameBufferLineWrites[line]++;
    drawn.vramChanges = vramChangeCount;
    return true;
}

bool sameSpans(const DrawnLine& drawn, const Span* spans, int32_t count, bool onFill) {
    if (!drawn.valid || drawn.spanCount != count || drawn.onFill != onFill) return false;
    for (int32_t i = 0; i < count; ++i) {
        const Span& a = drawn.spans[i];
        const Span& b = spans[i];
        if (a.image != b.image || a.version != b.version || a.x != b.x || a.last != b.last || a.e != b.e) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The line pictures are made anew, and no line of the FrameBuffer is taken
// to hold what the pass drew; the sprite tables are made anew as each
// rendered frame's lines begin.
void invalidateRenderCaches() {
    for (auto& area : lineImages) {
        for (LineImage& image : area) image.made = false;
    }
    for (DrawnLine& drawn : drawnLines) drawn.valid = false;
    for (uint64_t& writes : frameBufferLineWrites) ++writes;
}

void forgetDrawnLine(int32_t line) {
    drawnLines[line].valid = false;
    frameBufferLineWrites[line] += 1;
}

namespace {

// Inline into the passes below, so that each is compiled for its own
// onFill and keep (keep: the frame loop's pass, which leaves a line that
// already holds what it would draw).
[[gnu::always_inline]] inline void drawBackground(int32_t line, int32_t first, bool onFill, bool keep) {
    // The registers as their writes leave them: scroll values 0-255, base
    // nametable 0-3, pattern base 0x0000 or 0x1000. The masks hold other
    // values a test may store to those ranges.
    const PpuRegisters& regs = ppuRegisters;
    const int32_t scrollX = regs.scrollX & 0xFF;
    const int32_t scrollY = regs.scrollY & 0xFF;
    const int32_t baseNametable = regs.baseNametable & 3;
    const int32_t half = (regs.backgroundPatternBase >> 12) & 1;
    int32_t* const row = FrameBuffer[line];
    const int32_t* const patterns = patternTable(half);
    DrawnLine& drawn = drawnLines[line];
    const uint64_t setup = static_cast<uint32_t>(first) | static_cast<uint64_t>(scrollX) << 32 |
                           static_cast<uint64_t>(scrollY) << 40 | static_cast<uint64_t>(baseNametable) << 48 |
                           static_cast<uint64_t>(onFill ? 1 : 0) << 50;
    if (keep && sameSources(drawn, setup, patterns)) return;
    if (keep && drawn.setup == setup && drawn.vramChanges >= vramChangeBelowPalette &&
        recolourDrawnLine(line, drawn, patterns)) {
        return;
    }

    LineSource source;
    readBackgroundColours(source.colours);
    // The colour quads only when a tile is drawn.
    source.quads = nullptr;
    source.patterns = patterns;
    source.patternHalf = chrRomBankCount != 0 ? -1 : half;

    // Scrolled position: past the bottom edge of the base nametable the
    // line continues in the vertical neighbour, past the right edge in the
    // horizontal one.
    int32_t n = baseNametable;
    source.g = line + scrollY;
    if (source.g > 239) {
        source.g -= 240;
        n ^= 2;
    }
    Span spans[2];
    int32_t count = 0;
    const int32_t e = first + scrollX;
    if (e > 255) {
        // The left clip and a scroll of 248-255: the first shown column
        // is already in the neighbour.
        spans[count++] = spanOf(first, 255, e - 256, n ^ 1, source);
    } else {
        // Column x shows nametable column x + scrollX up to 255, then the
        // neighbour from its column 0.
        const int32_t lastInBase = 255 - scrollX;
        spans[count++] = spanOf(first, lastInBase, e, n, source);
        if (lastInBase < 255) {
            spans[count++] = spanOf(lastInBase + 1, 255, 0, n ^ 1, source);
        }
    }
    if (keep && sameSpans(drawn, spans, count, onFill)) {
        takeSources(drawn, setup, patterns);
        return;
    }
    for (int32_t i = 0; i < count; ++i) drawSpan(row, spans[i], onFill);
    ++frameBufferLineWrites[line];
    drawn.valid = keep;
    // What a line not kept holds is never looked at.
    if (keep) {
        for (int32_t i = 0; i < count; ++i) drawn.spans[i] = spans[i];
        drawn.spanCount = count;
        drawn.onFill = onFill;
        takeSources(drawn, setup, patterns);
    }
}

}  // namespace

void drawBackgroundPass(int32_t line, int32_t first) {
    drawBackground(line, first, false, false);
}

void drawBackgroundPassOnFill(int32_t line, int32_t first) {
    drawBackground(line, first, true, false);
}

void drawKeptBackgroundPass(int32_t line, int32_t first, bool onFill) {
    if (onFill) {
        drawBackground(line, first, true, true);
    } else {
        drawBackground(line, first, false, true);
    }
}

void renderBackgroundLine(int32_t line) {
    drawBackgroundPass(line, ppuRegisters.clipBackgroundLeft == 1 ? 8 : 0);
}

void renderBackgroundLineOnFill(int32_t line) {
    drawBackgroundPassOnFill(line, ppuRegisters.clipBackgroundLeft == 1 ? 8 : 0);
}
