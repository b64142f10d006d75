// A small deflate (RFC 1951) compressor inside a zlib stream (RFC 1950): one
// block of the fixed Huffman codes, with matches found through hash chains
// over the 32 KB window. Our own, so that every host has it, the browser's
// included; pictures of large flat areas and repeated rows shrink to a few
// percent of their size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The zlib stream of `size` bytes: header, deflate data, Adler-32.
std::vector<uint8_t> zlibCompress(const uint8_t* data, size_t size);
