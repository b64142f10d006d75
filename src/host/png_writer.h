// PNG output of palette-index pictures. The encoder is our own, so the
// runner needs no library and builds for every host, Node's included: RGB
// at 8 bits a channel, no filtering, and a zlib stream of stored
// (uncompressed) deflate blocks, one block to each IDAT chunk.
#pragma once

#include <cstdint>
#include <string>

// Writes width x height indices (row by row, `pitch` apart) as an RGB PNG,
// each index shown as palette[index]. Returns false if the file could not
// be written.
bool writeIndexedPng(const std::string& path, const uint8_t* indices, int32_t width, int32_t height, int32_t pitch,
                     const uint8_t (*palette)[3]);
