// The background pass of one visible line, drawn a tile at a time.
#include "ppu/ppu.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "cart/cartridge.h"
#include "cpu/cpu.h"
#include "ppu/pattern_row.h"

int32_t FrameBuffer[241][256];

// Pixel 0-3 of column 0-7 of a pattern row, through the row decoder the
// renderers use.
int32_t patternPixel(int32_t address, int32_t column) {
    if (column < 0 || column > 7) {
        return 0;
    }
    return static_cast<int32_t>(patternRowPixel(decodePatternRow(vramRead(address), vramRead(address + 8)), column));
}

namespace {

// Two neighbouring pixels of a palette as they go into the FrameBuffer:
// entry v0 + 4 * v1 holds what pixel values v0 and v1 draw. A colour byte of
// 0 is not drawn: its element keeps its value.
struct ColourPair {
    int32_t colours[2];  // the colour bytes, 0 where not drawn
    int32_t kept[2];     // all bits set where the element keeps its value
};
using ColourPairs = std::array<ColourPair, 16>;

// What the pass needs of one line: its nametable row g (0-254), the
// pattern table in use and the sixteen background colours.
struct LineSource {
    int32_t g;
    const int32_t* patterns;   // the 4096 entries vramRead serves for the table
    int32_t colours[16];       // vramRead(0x3F00 + i)
    const ColourPairs* pairs;  // per palette
};

// The colour pairs of the last colours seen; palettes seldom change from
// one line to the next. Rebuilt whenever the colours differ, so it always
// matches the colours of the line being drawn.
struct ColourPairCache {
    bool built = false;
    int32_t colours[16] = {};
    ColourPairs pairs[4] = {};
};
ColourPairCache colourPairCache;

const ColourPairs* colourPairsFor(const int32_t (&colours)[16]) {
    ColourPairCache& cache = colourPairCache;
    if (!cache.built || !std::equal(colours, colours + 16, cache.colours)) {
        std::copy(colours, colours + 16, cache.colours);
        for (int32_t p = 0; p < 4; ++p) {
            for (int32_t pair = 0; pair < 16; ++pair) {
                ColourPair& entry = cache.pairs[p][pair];
                for (int32_t i = 0; i < 2; ++i) {
                    const int32_t colour = colours[4 * p + (i == 0 ? pair % 4 : pair / 4)];
                    entry.colours[i] = colour > 0 ? colour : 0;
                    entry.kept[i] = colour > 0 ? 0 : -1;
                }
            }
        }
        cache.built = true;
    }
    return cache.pairs;
}

// Draws `count` columns of a tile from `column` on; a colour byte of 0 is
// not drawn, whatever pixel value led to it.
void drawTileColumns(int32_t* target, uint64_t pixels, int32_t column, int32_t count, const int32_t* palette) {
    for (int32_t i = 0; i < count; ++i) {
        const int32_t colour = palette[patternRowPixel(pixels, column + i)];
        if (colour > 0) {
            target[i] = colour;
        }
    }
}

// A whole tile, two pixels a step, without a test per pixel.
void drawTile(int32_t* target, uint64_t pixels, const ColourPairs& pairs) {
    const uint64_t pairIndices = patternRowPairs(pixels);
#pragma GCC unroll 4
    for (int32_t i = 0; i < 8; i += 2) {
        const ColourPair& pair = pairs[(pairIndices >> (8 * i)) & 0xF];
        uint64_t drawn;
        uint64_t kept;
        uint64_t old;
        std::memcpy(&drawn, pair.colours, sizeof drawn);
        std::memcpy(&kept, pair.kept, sizeof kept);
        std::memcpy(&old, target + i, sizeof old);
        drawn |= old & kept;
        std::memcpy(target + i, &drawn, sizeof drawn);
    }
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
    // The decoded pattern row of tile column t, and its palette.
    auto fetchTile = [&](uint32_t t, uint64_t& pixels) -> uint32_t {
        const int32_t tile = tiles[t] & 0xFF;  // a byte, as every Vram write leaves it
        pixels = decodePatternRow(patternRows[tile * 16], patternRows[tile * 16 + 8]);
        // Two bits per 16 x 16 quadrant of the 32 x 32 block: top-left in
        // bits 1-0, top-right 3-2, bottom-left 5-4, bottom-right 7-6; tile
        // column bit 1 tells the right half.
        return static_cast<uint32_t>(attributes[t / 4] >> ((t & 2) + verticalShift)) & 3;
    };
    uint64_t pixels = 0;
    // A first tile cut by the scroll.
    if (e % 8 != 0 && x <= last) {
        const uint32_t p = fetchTile(e / 8, pixels);
        const auto column = static_cast<int32_t>(e % 8);
        const int32_t count = 8 - column <= last - x + 1 ? 8 - column : last - x + 1;
        drawTileColumns(row + x, pixels, column, count, line.colours + 4 * p);
        x += count;
        e += static_cast<uint32_t>(count);
    }
    // Whole tiles.
    for (uint32_t t = e / 8; x + 7 <= last; ++t, x += 8) {
        const uint32_t p = fetchTile(t, pixels);
        drawTile(row + x, pixels, line.pairs[p]);
        e += 8;
    }
    // A last tile cut by the end of the columns.
    if (x <= last) {
        const uint32_t p = fetchTile(e / 8, pixels);
        drawTileColumns(row + x, pixels, 0, last - x + 1, line.colours + 4 * p);
    }
}

// Columns x to last from logical nametable n, starting at its column e.
// The loader and the mappers only ever put the four nametable areas into
// the layout; the mask keeps any other entry (all 0 before an image is
// loaded) inside them.
void drawFromNametable(int32_t* row, int32_t x, int32_t last, int32_t e, int32_t n, const LineSource& line) {
    const int32_t base = 0x2000 + (NametableLayout[n] & 0x0C00);
    drawFromArea(row, x, last, static_cast<uint32_t>(e), Vram + base, line);
}

}  // namespace

void renderBackgroundLine(int32_t line) {
    // Read before the CPU runs: a change made during this line's share
    // applies from the next line on.
    const int32_t first = ppuRegisters.clipBackgroundLeft == 1 ? 8 : 0;

    runCpu(lineCycles);

    // The registers as their writes leave them: scroll values 0-255, base
    // nametable 0-3, pattern base 0x0000 or 0x1000. The masks hold other
    // values a test may store to those ranges.
    const PpuRegisters& regs = ppuRegisters;
    const int32_t scrollX = regs.scrollX & 0xFF;
    const int32_t scrollY = regs.scrollY & 0xFF;
    const int32_t baseNametable = regs.baseNametable & 3;
    int32_t* const row = FrameBuffer[line];

    LineSource source;
    for (int32_t i = 0; i < 16; ++i) {
        source.colours[i] = vramRead(0x3F00 + i);
    }
    source.pairs = colourPairsFor(source.colours);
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
        drawFromNametable(row, first, 255, e - 256, n ^ 1, source);
        return;
    }
    // Column x shows nametable column x + scrollX up to 255, then the
    // neighbour from its column 0.
    const int32_t lastInBase = 255 - scrollX;
    drawFromNametable(row, first, lastInBase, e, n, source);
    if (lastInBase < 255) {
        drawFromNametable(row, lastInBase + 1, 255, 0, n ^ 1, source);
    }
}
