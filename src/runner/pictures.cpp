#include "runner/pictures.h"

#include <cstdint>

#include "frontend/video_output.h"
#include "host/host_display.h"
#include "host/png_writer.h"
#include "ppu/ppu.h"

bool writeScreenshot(const std::string& path, std::string& error) {
    if (!hostDisplay.windowOpen) {
        error = "no window was opened; no screenshot written";
        return false;
    }
    if (!writeIndexedPng(path, pageRow(hostDisplay.visiblePage, 0), hostDisplay.width, hostDisplay.height,
                         hostDisplay.width, hostDisplay.paletteRgb)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool writeFramePng(const std::string& path, std::string& error) {
    // The 65 palette colours; any other value shows as black.
    uint8_t palette[256][3] = {};
    for (int32_t i = 0; i < 64; ++i)
        for (int32_t c = 0; c < 3; ++c) palette[i][c] = static_cast<uint8_t>(PaletteTable[i][c]);
    static uint8_t indices[240][256];
    for (int32_t line = 0; line < 240; ++line)
        for (int32_t column = 0; column < 256; ++column)
            indices[line][column] = static_cast<uint8_t>(FrameBuffer[line][column] & 0xFF);
    if (!writeIndexedPng(path, &indices[0][0], 256, 240, 256, palette)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}
