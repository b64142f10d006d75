// PNG output of palette-index pictures, through libpng.
#pragma once

#include <cstdint>
#include <cstdio>

// Writes width x height indices (row by row, `pitch` apart) as an RGB PNG
// to an open file, each index shown as palette[index]; the file stays open.
// Returns false if libpng or a write failed (nothing is printed).
bool writeIndexedPng(FILE* file, const uint8_t* indices, int32_t width, int32_t height, int32_t pitch,
                     const uint8_t (*palette)[3]);
