// PNG output of palette-index pictures. The encoder is our own, so the
// runner needs no library and builds for every host, Node's and the
// browser's included: RGB at 8 bits a channel, each row filtered, and the
// rows compressed with our deflate (host/deflate.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The PNG file of width x height indices (row by row, `pitch` apart), each
// index shown as palette[index]; width and height must be positive.
std::string encodeIndexedPng(const uint8_t* indices, int32_t width, int32_t height, int32_t pitch,
                             const uint8_t (*palette)[3]);

// Writes width x height indices (row by row, `pitch` apart) as an RGB PNG
// to an open file at its position, each index shown as palette[index], and
// flushes it; the file stays open. Returns false if a write failed, with
// errno telling why (EINVAL for a size that is not positive).
bool writeIndexedPng(FILE* file, const uint8_t* indices, int32_t width, int32_t height, int32_t pitch,
                     const uint8_t (*palette)[3]);

// The same as the file at path, which it replaces (replaceFile); false
// with the reason if it could not.
bool writeIndexedPng(const std::string& path, const uint8_t* indices, int32_t width, int32_t height, int32_t pitch,
                     const uint8_t (*palette)[3], std::string& error);
