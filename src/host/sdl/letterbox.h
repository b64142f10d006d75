// Where the page goes in a window of another size: scaled to the largest
// size of the same shape that fits, centred, the rest black.
#pragma once

#include <cstdint>

struct ViewRect {
    int32_t x, y, width, height;
    bool operator==(const ViewRect&) const = default;
};

// For a page of pageWidth x pageHeight shown in an output of
// outputWidth x outputHeight pixels (all positive).
inline ViewRect fitPage(int32_t pageWidth, int32_t pageHeight, int32_t outputWidth, int32_t outputHeight) {
    const int64_t widthLimited = int64_t{outputWidth} * pageHeight;
    const int64_t heightLimited = int64_t{outputHeight} * pageWidth;
    ViewRect rect{};
    if (widthLimited <= heightLimited) {
        rect.width = outputWidth;
        rect.height = static_cast<int32_t>(widthLimited / pageWidth);
    } else {
        rect.height = outputHeight;
        rect.width = static_cast<int32_t>(heightLimited / pageHeight);
    }
    rect.x = (outputWidth - rect.width) / 2;
    rect.y = (outputHeight - rect.height) / 2;
    return rect;
}
