// Which sprites cover each visible line (spriteTopLine and spriteHeight in
// ppu_internal.h): bit n of a line's entry is set for each sprite n that
// covers it, so that a pass visits only those, from sprite 63 down.
#pragma once

#include <cstdint>

#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"

// The entries of the lines of a whole frame, made at once from Oam, where a
// scan per line would look at all 64 sprites 240 times.
struct SpriteLines {
    uint64_t covering[visibleLines];
    uint32_t atWrite;  // oamWriteCount when made
};

inline void makeSpriteLines(SpriteLines& lines) {
    for (uint64_t& covering : lines.covering) covering = 0;
    for (int32_t n = 0; n < 64; ++n) {
        const int32_t top = spriteTopLine(Oam[4 * n]);
        for (int32_t line = top < 0 ? 0 : top; line < top + spriteHeight && line < visibleLines; ++line) {
            lines.covering[line] |= uint64_t{1} << n;
        }
    }
    lines.atWrite = oamWriteCount;
}
