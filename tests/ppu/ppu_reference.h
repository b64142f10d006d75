// Reference forms of what the renderers do, for the tests to hold the
// product against: a pattern pixel looked up alone, the sprites on a line
// scanned one at a time, and a line composed with that scan.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"
#include "ppu/pattern_row.h"
#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"

// Pixel 0-3 of column 0-7 of a pattern row, through the row decoder the
// renderers use.
inline int32_t patternPixel(int32_t address, int32_t column) {
    if (column < 0 || column > 7) return 0;
    return static_cast<int32_t>(patternRowPixel(decodePatternRow(vramRead(address), vramRead(address + 8)), column));
}

// Bit n set for each sprite n whose rows cover the line, one sprite at a time.
inline uint64_t spritesCoveringScalar(int32_t line) {
    uint64_t covering = 0;
    for (int32_t n = 0; n < 64; ++n) {
        const bool covers = static_cast<uint32_t>(spriteRowOn(line, Oam[4 * n])) < spriteHeight;
        covering |= static_cast<uint64_t>(covers) << n;
    }
    return covering;
}

inline void renderSpriteLine(int32_t line, int32_t pass) {
    drawSpritePass(line, pass, spritesCoveringScalar(line));
}

// One visible line as the frame loop runs it (setup, the CPU's share when
// the background is shown, drawing), its sprites scanned line by line.
inline void renderScanline(int32_t line) {
    uint64_t covering = 0;
    bool found = false;
    uint32_t foundAtWrite = 0;
    if (ppuRegisters.spritesShown == 1) {
        covering = spritesCoveringScalar(line);
        found = true;
        foundAtWrite = oamWriteCount;
        drawSpritePass(line, 0, covering);
    }
    if (ppuRegisters.backgroundShown == 1) {
        const int32_t first = ppuRegisters.clipBackgroundLeft == 1 ? 8 : 0;
        runCpu(lineCycles);
        if (found && covering == 0) {
            drawBackgroundPassOnFill(line, first);
        } else {
            drawBackgroundPass(line, first);
        }
    }
    if (ppuRegisters.spritesShown == 1) {
        if (!found || foundAtWrite != oamWriteCount) covering = spritesCoveringScalar(line);
        drawSpritePass(line, 1, covering);
    }
}
