#include "host/png_writer.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "host/host.h"

namespace {

constexpr size_t storedBlockLimit = 65535;  // a stored deflate block's largest length

const std::array<uint32_t, 256> crcTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

uint32_t crc32(const uint8_t* data, size_t length, uint32_t crc) {
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) crc = crcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Adler-32 as zlib keeps it: two sums modulo 65521, reduced often enough
// that they stay inside 32 bits.
struct Adler32 {
    uint32_t a = 1;
    uint32_t b = 0;
    void add(const uint8_t* data, size_t length) {
        while (length > 0) {
            const size_t run = length < 5552 ? length : 5552;
            for (size_t i = 0; i < run; ++i) {
                a += data[i];
                b += a;
            }
            a %= 65521;
            b %= 65521;
            data += run;
            length -= run;
        }
    }
    uint32_t value() const { return (b << 16) | a; }
};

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

    // The filtered image: each row is filter type 0 and its RGB bytes. Its
    // size is known ahead, so every block knows whether it is the last.
    const size_t rowBytes = 1 + static_cast<size_t>(width) * 3;
    const size_t total = rowBytes * static_cast<size_t>(height);
    std::vector<uint8_t> row(rowBytes, 0);
    size_t rowUsed = rowBytes;  // bytes of `row` already passed on
    int32_t nextRow = 0;
    size_t done = 0;
    Adler32 adler;
    std::vector<uint8_t> data;
    data.reserve(storedBlockLimit + 16);
    while (done < total) {
        data.clear();
        if (done == 0) data.insert(data.end(), {0x78, 0x01});  // zlib header: deflate, 32 KB window, no dictionary
        const size_t length = total - done < storedBlockLimit ? total - done : storedBlockLimit;
        const bool last = done + length == total;
        data.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00 (stored)
        data.push_back(static_cast<uint8_t>(length & 0xFF));
        data.push_back(static_cast<uint8_t>(length >> 8));
        data.push_back(static_cast<uint8_t>(~length & 0xFF));
        data.push_back(static_cast<uint8_t>((~length >> 8) & 0xFF));
        size_t wanted = length;
        while (wanted > 0) {
            if (rowUsed == rowBytes) {
                const uint8_t* source = indices + static_cast<size_t>(nextRow++) * static_cast<size_t>(pitch);
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t* colour = palette[source[x]];
                    uint8_t* target = &row[1 + static_cast<size_t>(x) * 3];
                    target[0] = colour[0];
                    target[1] = colour[1];
                    target[2] = colour[2];
                }
                rowUsed = 0;
            }
            const size_t take = rowBytes - rowUsed < wanted ? rowBytes - rowUsed : wanted;
            const size_t start = data.size();
            data.insert(data.end(), row.begin() + static_cast<std::ptrdiff_t>(rowUsed),
                        row.begin() + static_cast<std::ptrdiff_t>(rowUsed + take));
            adler.add(data.data() + start, take);
            rowUsed += take;
            wanted -= take;
        }
        done += length;
        if (last) putBigEndian(data, adler.value());
        putChunk(out, "IDAT", data);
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
    return std::fwrite(png.data(), 1, png.size(), file) == png.size() && std::fflush(file) == 0;
}

bool writeIndexedPng(const std::string& path, const uint8_t* indices, int32_t width, int32_t height, int32_t pitch,
                     const uint8_t (*palette)[3], std::string& error) {
    if (width <= 0 || height <= 0) return error = "the picture has no size", false;
    return replaceFile(path, encodeIndexedPng(indices, width, height, pitch, palette), error);
}
