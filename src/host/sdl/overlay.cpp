/*
 * Draws one line of text straight into a pixel buffer in two passes: the band is darkened first,
 * then the glyph dots are set in white on top. The measures all follow from overlayCellSize, a dot
 * being an eighth of a cell and the margin half of one. Long text can start outside the picture,
 * so both passes clip before they write.
 */
#include "host/sdl/overlay.h"

#include <algorithm>

#include "host/host_display.h"

int32_t overlayCellSize(int32_t width, int32_t height) {
    // A 1024 x 480 picture gives min(4, 2) = 2, so 16 pixels.
    return 8 * std::max(1, std::min(width / 256, height / 240));
}

void drawOverlayLine(uint32_t* pixels, int32_t pitch, int32_t width, int32_t height, const std::string& text,
                     OverlayCorner corner) {
    if (text.empty() || width <= 0 || height <= 0) return;
    const int32_t cell = overlayCellSize(width, height);
    const int32_t dot = cell / 8;
    const int32_t margin = cell / 2;
    const int32_t textWidth = static_cast<int32_t>(std::min<size_t>(text.size(), 256)) * cell;
    // The band is one dot wider than the text on each side. "Paused" on 256 x 240 starts at 256 -
    // 4 - 48 - 2 = 202.
    const int32_t left = corner == OverlayCorner::topRight ? width - margin - textWidth - dot * 2 : margin;
    const int32_t top = corner == OverlayCorner::topRight ? margin : height - margin - cell - dot * 2;
    auto row = [&](int32_t y) { return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + y * pitch); };
    // The band: the picture at a quarter of its brightness.
    for (int32_t y = std::max(0, top); y < std::min(height, top + cell + dot * 2); ++y) {
        uint32_t* line = row(y);
        for (int32_t x = std::max(0, left); x < std::min(width, left + textWidth + dot * 2); ++x) {
            // The mask drops the two bits each channel's shift pushes into the one below; white
            // becomes 0xFF3F3F3F.
            line[x] = 0xFF000000u | ((line[x] >> 2) & 0x003F3F3Fu);
        }
    }
    for (size_t i = 0; i < text.size() && i < 256; ++i) {
        const uint8_t* glyph = fontGlyph(static_cast<uint8_t>(text[i]));
        for (int32_t gy = 0; gy < 8; ++gy) {
            for (int32_t gx = 0; gx < 8; ++gx) {
                if ((glyph[gy] & (0x80 >> gx)) == 0) continue;
                for (int32_t py = 0; py < dot; ++py) {
                    const int32_t y = top + dot + gy * dot + py;
                    if (y < 0 || y >= height) continue;
                    uint32_t* line = row(y);
                    for (int32_t px = 0; px < dot; ++px) {
                        const int32_t x = left + dot + static_cast<int32_t>(i) * cell + gx * dot + px;
                        if (x >= 0 && x < width) line[x] = 0xFFFFFFFFu;
                    }
                }
            }
        }
    }
}
