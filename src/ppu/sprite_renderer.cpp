// Sprite passes and the composition of one visible line:
// sprites, background (with the CPU's share of the line), sprites again.
#include "ppu/pattern_row.h"
#include "ppu/ppu.h"
#include "ppu/sprite_cover.h"

namespace {

constexpr int32_t lineFill = 64;  // what the first pass fills the line with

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

}  // namespace

void renderSpriteLine(int32_t line, int32_t pass) {
    PpuRegisters& regs = ppuRegisters;
    int32_t* const row = FrameBuffer[line];
    if (pass == 0) {
#pragma GCC unroll 16
        for (int32_t x = 0; x <= 255; ++x) {
            row[x] = lineFill;
        }
    }
    // The scan below changes nothing, flags included, on a line that no
    // sprite covers.
    if (!anySpriteCovers(line)) {
        return;
    }
    const SpritePass spritePass = startSpritePass();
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
        drawSpriteRow(row, spritePass, n, spritePatternRow(spritePass, n, line - top));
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
