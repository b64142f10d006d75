// Sprite passes and the composition of one visible line:
// sprites, background (with the CPU's share of the line), sprites again.
#include "ppu/ppu.h"

void renderSpriteLine(int32_t line, int32_t pass)
{
    PpuRegisters& regs = ppuRegisters;
    int32_t* const row = FrameBuffer[line];
    if (pass == 0) {
        for (int32_t x = 0; x <= 255; ++x) {
            row[x] = 64;
        }
    }
    const int32_t first = regs.clipSpritesLeft == 1 ? 8 : 0;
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

        const int32_t patternRow = (line - top);
        const int32_t left = Oam[4 * n + 3];
        const int32_t tile = Oam[4 * n + 1];
        const int32_t p = Oam[4 * n + 2] & 3;
        const int32_t address = tile * 16 + regs.spritePatternBase + patternRow;
        // Columns past 255 do not exist in the frame buffer: skipped, with
        // no hit test.
        const int32_t last = left + 7 <= 255 ? left + 7 : 255;
        for (int32_t x = left; x <= last; ++x) {
            const int32_t pixel = patternPixel(address, x - left);
            const int32_t colour = vramRead(0x3F10 + 4 * p + pixel);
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

void renderScanline(int32_t line)
{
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
