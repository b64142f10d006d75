// The eight pixels of a pattern row, decoded at once for the renderers.
#pragma once

#include <array>
#include <cstdint>

namespace pattern_row {

// Bit 7 - c of a byte moved to bit 8c: one bit plane spread over eight
// columns of eight bits, so that two planes combine with one shift and OR.
constexpr std::array<uint64_t, 256> spreadPlane = [] {
    std::array<uint64_t, 256> spread{};
    for (uint32_t value = 0; value < 256; ++value) {
        for (uint32_t column = 0; column < 8; ++column) {
            spread[value] |= static_cast<uint64_t>((value >> (7 - column)) & 1) << (8 * column);
        }
    }
    return spread;
}();

}  // namespace pattern_row

// Bits 8c to 8c + 1 hold patternPixel's value (0-3) for column c of the row
// whose bit planes are low and high. Only their low eight bits count, as in
// patternPixel.
inline uint64_t decodePatternRow(int32_t low, int32_t high) {
    return pattern_row::spreadPlane[low & 0xFF] | (pattern_row::spreadPlane[high & 0xFF] << 1);
}

// The pixel value of column c (0-7) of a decoded row.
inline uint32_t patternRowPixel(uint64_t pixels, int32_t column) {
    return static_cast<uint32_t>(pixels >> (8 * column)) & 3;
}
