/*
 * Describes an image as a Picture, palette indices with their size, pitch and colours, and writes
 * it as an indexed PNG. The image comes either from the host window's visible page or from the
 * PPU's frame buffer, which needs no window. Both writers end in writePicture, and their errors
 * name the path.
 */
#include "runner/pictures.h"

#include <cerrno>
#include <cstring>

#include "frontend/video_output.h"
#include "host/host_display.h"
#include "host/png_writer.h"
#include "ppu/ppu.h"

namespace {

std::string cannotWrite(const std::string& path, const std::string& reason) {
    return "cannot write " + path + ": " + reason;
}

bool writePicture(const Picture& picture, const std::string& path, std::string& error) {
    std::string reason;
    if (writeIndexedPng(path, picture.indices, picture.width, picture.height, picture.pitch, picture.palette, reason)) {
        return true;
    }
    error = cannotWrite(path, reason);
    return false;
}

}  // namespace

bool screenshotPicture(Picture& picture, std::string& reason) {
    if (!hostDisplay.windowOpen) {
        reason = "no window was opened, so there is no screenshot";
        return false;
    }
    // The width is given twice because it is also the pitch: the page's rows follow each other
    // without a gap.
    picture = {pageRow(hostDisplay.visiblePage, 0), hostDisplay.width, hostDisplay.height, hostDisplay.width,
               hostDisplay.paletteRgb};
    return true;
}

Picture framePicture() {
    // The 65 palette colours; any other value shows as black.
    static uint8_t palette[256][3] = {};
    for (int32_t i = 0; i < 64; ++i)
        for (int32_t c = 0; c < 3; ++c) palette[i][c] = static_cast<uint8_t>(PaletteTable[i][c]);
    // Static, so the pixels outlive the return; the next call overwrites them.
    static uint8_t indices[240][256];
    for (int32_t line = 0; line < 240; ++line)
        for (int32_t column = 0; column < 256; ++column)
            indices[line][column] = static_cast<uint8_t>(FrameBuffer[line][column] & 0xFF);
    // Each index was cut to its low byte, 0x130 to 0x30, so it stays within the 256 palette
    // entries.
    return {&indices[0][0], 256, 240, 256, palette};
}

bool writeScreenshot(const std::string& path, std::string& error) {
    Picture picture;
    std::string reason;
    if (!screenshotPicture(picture, reason)) {
        // The reason has no path yet; this makes it "cannot write PATH: no window was opened,
        // ...".
        error = cannotWrite(path, reason);
        return false;
    }
    return writePicture(picture, path, error);
}

bool writeFramePng(const std::string& path, std::string& error) {
    return writePicture(framePicture(), path, error);
}
