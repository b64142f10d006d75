// The background pass of one visible line, and the pattern decoding shared
// with the sprite passes.
#include "ppu/ppu.h"

#include "cart/cartridge.h"
#include "cpu/cpu.h"

int32_t FrameBuffer[241][256];

int32_t patternPixel(int32_t address, int32_t column)
{
    if (column < 0 || column > 7) {
        return 0;
    }
    const int32_t low = vramRead(address);
    const int32_t high = vramRead(address + 8);
    const int32_t bit = 7 - column;
    return ((low >> bit) & 1) + 2 * ((high >> bit) & 1);
}

void renderBackgroundLine(int32_t line)
{
    // Read before the CPU runs: a change made during this line's share
    // applies from the next line on.
    const int32_t first = ppuRegisters.clipBackgroundLeft == 1 ? 8 : 0;

    runCpu(113);

    const PpuRegisters& regs = ppuRegisters;
    int32_t* const row = FrameBuffer[line];
    for (int32_t x = first; x <= 255; ++x) {
        // Scrolled position; past the right or bottom edge of the base
        // nametable it continues in the horizontal or vertical neighbour.
        int32_t n = regs.baseNametable;
        int32_t e = x + regs.scrollX;
        int32_t g = line + regs.scrollY;
        if (e > 255) {
            e -= 256;
            n ^= 1;
        }
        if (g > 239) {
            g -= 240;
            n ^= 2;
        }
        const int32_t base = NametableLayout[n];

        const int32_t tile = vramRead(base + (g / 8) * 32 + (e / 8));
        const int32_t pixel = patternPixel(tile * 16 + regs.backgroundPatternBase + (g % 8), e % 8);
        const int32_t attribute = vramRead(base + 0x3C0 + (g / 32) * 8 + (e / 32));
        // Two bits per 16 x 16 quadrant of the 32 x 32 block: top-left in
        // bits 1-0, top-right 3-2, bottom-left 5-4, bottom-right 7-6.
        const int32_t shift = ((e % 32) >= 16 ? 2 : 0) + ((g % 32) >= 16 ? 4 : 0);
        const int32_t p = (attribute >> shift) & 3;
        const int32_t colour = vramRead(0x3F00 + 4 * p + pixel);
        // A colour byte of 0 is not drawn, whatever pixel value led to it.
        if (colour > 0) {
            row[x] = colour;
        }
    }
}
