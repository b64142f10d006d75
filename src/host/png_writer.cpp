/*
 * Turns rows of palette indices into a complete RGB PNG in memory, then writes it to an open
 * stream or replaces a file with it. encodeIndexedPng looks each index up in the palette, filters
 * the rows, compresses them together and wraps the result in chunks through putChunk. The palette
 * itself is not stored, only the colours it gave. Both writeIndexedPng forms refuse a size without
 * pixels first, since the encoder relies on a positive width and height.
 */
#include "host/png_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/deflate.h"
#include "host/host.h"

namespace {

// The CRC-32 remainder of each byte value, so that crc32 advances a byte at a time instead of a
// bit.
const std::array<uint32_t, 256> crcTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

// The inversions on entry and exit cancel between calls: 0 starts a new sum, and an earlier result
// passed as crc continues it.
uint32_t crc32(const uint8_t* data, size_t length, uint32_t crc) {
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) crc = crcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// PNG integers go most significant byte first: 800 becomes 00 00 03 20.
void putBigEndian(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// Appends one chunk: length, type, data, CRC over type and data.
void putChunk(std::string& out, const char* type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> chunk;
    chunk.reserve(data.size() + 12);
    putBigEndian(chunk, static_cast<uint32_t>(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The sum starts after the four length bytes, which PNG leaves out of the CRC.
    putBigEndian(chunk, crc32(chunk.data() + 4, chunk.size() - 4, 0));
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
}

}  // namespace

std::string encodeIndexedPng(const uint8_t* indices, int32_t width, int32_t height, int32_t pitch,
                             const uint8_t (*palette)[3]) {
    std::string out("\x89PNG\r\n\x1A\n", 8);

    std::vector<uint8_t> header;
    putBigEndian(header, static_cast<uint32_t>(width));
    putBigEndian(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter choice, not interlaced
    putChunk(out, "IHDR", header);

    // The filtered image: each row its filter type and bytes, the filter
    // chosen per row (none, the left neighbour or the row above) by the
    // smallest sum of the bytes as signed values, the usual guess at what
    // compresses best. Then one zlib stream, in IDAT chunks of up to 1 MB.
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> filtered;
    filtered.reserve((rowBytes + 1) * static_cast<size_t>(height));
    // The row over the first one counts as zeros, as the up filter requires.
    std::vector<uint8_t> row(rowBytes), above(rowBytes, 0);
    std::vector<uint8_t> candidates[3] = {std::vector<uint8_t>(rowBytes), std::vector<uint8_t>(rowBytes),
                                          std::vector<uint8_t>(rowBytes)};
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* source = indices + static_cast<size_t>(y) * static_cast<size_t>(pitch);
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* colour = palette[source[x]];
            std::copy(colour, colour + 3, &row[static_cast<size_t>(x) * 3]);
        }
        uint64_t best = UINT64_MAX;
        int32_t chosen = 0;
        for (int32_t filter = 0; filter < 3; ++filter) {
            std::vector<uint8_t>& candidate = candidates[filter];
            uint64_t cost = 0;
            for (size_t i = 0; i < rowBytes; ++i) {
                // Three bytes back is the same colour channel of the pixel to the left; the first
                // pixel has none and subtracts 0.
                const uint8_t before = filter == 1 ? (i >= 3 ? row[i - 3] : 0) : filter == 2 ? above[i] : 0;
                // Wraps modulo 256, which a decoder undoes by adding: 10 - 250 is stored as 16.
                candidate[i] = static_cast<uint8_t>(row[i] - before);
                // Read as signed, 255 costs 1 and not 255, so small steps down count as little as
                // small steps up.
                cost += static_cast<uint64_t>(std::abs(static_cast<int8_t>(candidate[i])));
            }
            // A tie keeps the earlier filter, so the first row, where none and up give equal
            // bytes, never takes up.
            if (cost < best) {
                best = cost;
                chosen = filter;
            }
        }
        const uint8_t types[3] = {0, 1, 2};  // none, sub, up
        filtered.push_back(types[chosen]);
        filtered.insert(filtered.end(), candidates[chosen].begin(), candidates[chosen].end());
        // The next row is predicted from these unfiltered bytes; the buffer received in exchange
        // is wholly overwritten.
        row.swap(above);
    }
    const std::vector<uint8_t> stream = zlibCompress(filtered.data(), filtered.size());
    constexpr size_t chunkLimit = size_t{1} << 20;
    for (size_t at = 0; at < stream.size(); at += chunkLimit) {
        // A stream of 2,500,000 bytes gives chunks of 1,048,576, 1,048,576 and 402,848; decoders
        // join them again.
        const size_t length = std::min(chunkLimit, stream.size() - at);
        putChunk(out, "IDAT",
                 std::vector<uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                      stream.begin() + static_cast<std::ptrdiff_t>(at + length)));
    }
    putChunk(out, "IEND", {});
    return out;
}

bool writeIndexedPng(FILE* file, const uint8_t* indices, int32_t width, int32_t height, int32_t pitch,
                     const uint8_t (*palette)[3]) {
    if (width <= 0 || height <= 0) {
        errno = EINVAL;
        return false;
    }
    const std::string png = encodeIndexedPng(indices, width, height, pitch, palette);
    // The flush brings out write errors that buffering would hide until later; the file stays open
    // for the caller.
    return std::fwrite(png.data(), 1, png.size(), file) == png.size() && std::fflush(file) == 0;
}

bool writeIndexedPng(const std::string& path, const uint8_t* indices, int32_t width, int32_t height, int32_t pitch,
                     const uint8_t (*palette)[3], std::string& error) {
    if (width <= 0 || height <= 0) return error = "the picture has no size", false;
    return replaceFile(path, encodeIndexedPng(indices, width, height, pitch, palette), error);
}
