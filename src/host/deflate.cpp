/*
 * Compresses the input in one pass from front to back, writing at each position either the longest
 * earlier repeat it found or the plain byte. Repeats are looked up by a hash of three bytes: head
 * gives the newest position with that hash, and previous links each position to an older one.
 * Everything in the block goes through one BitWriter, whose unfinished byte carries over between
 * calls, so writes must follow stream order and flush must precede the checksum.
 */
#include "host/deflate.h"

#include <algorithm>

namespace {

constexpr size_t windowSize = 32768;
constexpr size_t minMatch = 3;
constexpr size_t maxMatch = 258;
constexpr int32_t chainLimit = 48;  // candidates tried per position
constexpr int32_t hashBits = 15;

// Entry i belongs to symbol 257 + i. Length 258 has its own entry without extra bits, so the entry
// for 227 serves only 227 to 257.
constexpr uint16_t lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t distanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                       33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                       1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t distanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Bits go out from the lowest bit of each byte up; Huffman codes are
// written from their top bit, so they are reversed on the way in.
struct BitWriter {
    std::vector<uint8_t>& out;
    uint32_t buffer = 0;
    int32_t count = 0;

    // The value must fit in length bits, since higher bits would be ORed into whatever is written
    // next. Fewer than 8 bits are pending on entry, so the 13 extra bits of a far distance still
    // fit the buffer.
    void bits(uint32_t value, int32_t length) {
        buffer |= value << count;
        count += length;
        while (count >= 8) {
            out.push_back(static_cast<uint8_t>(buffer));
            buffer >>= 8;
            count -= 8;
        }
    }
    void code(uint32_t value, int32_t length) {
        uint32_t reversed = 0;
        for (int32_t i = 0; i < length; ++i) reversed |= ((value >> i) & 1) << (length - 1 - i);
        bits(reversed, length);
    }
    void flush() {
        // The last byte is padded with zero bits, so the checksum starts on a byte boundary.
        if (count > 0) out.push_back(static_cast<uint8_t>(buffer));
        buffer = 0;
        count = 0;
    }
};

// The fixed literal/length code of a symbol 0-287.
void literalCode(BitWriter& writer, uint32_t symbol) {
    if (symbol < 144) {
        writer.code(0x30 + symbol, 8);
    } else if (symbol < 256) {
        writer.code(0x190 + symbol - 144, 9);
    } else if (symbol < 280) {
        writer.code(symbol - 256, 7);
    } else {
        writer.code(0xC0 + symbol - 280, 8);
    }
}

// Both searches run down from the top entry and need length >= 3 and distance >= 1 to stop inside
// the tables. Length 20 gives base 19, so symbol 269 and 2 extra bits holding 1; distance 100
// gives base 97, so code 13 and 5 extra bits holding 3.
void match(BitWriter& writer, size_t length, size_t distance) {
    int32_t l = 28;
    while (lengthBase[l] > length) --l;
    literalCode(writer, 257 + static_cast<uint32_t>(l));
    writer.bits(static_cast<uint32_t>(length - lengthBase[l]), lengthExtra[l]);
    int32_t d = 29;
    while (distanceBase[d] > distance) --d;
    writer.code(static_cast<uint32_t>(d), 5);
    writer.bits(static_cast<uint32_t>(distance - distanceBase[d]), distanceExtra[d]);
}

uint32_t hashAt(const uint8_t* p) {
    const uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    return (v * 2654435761u) >> (32 - hashBits);
}

uint32_t adler32(const uint8_t* data, size_t size) {
    uint32_t a = 1, b = 0;
    while (size > 0) {
        // 5552 bytes is the longest run for which b cannot overflow 32 bits before the modulo.
        const size_t run = std::min<size_t>(size, 5552);
        for (size_t i = 0; i < run; ++i) {
            a += data[i];
            b += a;
        }
        a %= 65521;
        b %= 65521;
        data += run;
        size -= run;
    }
    return (b << 16) | a;
}

}  // namespace

std::vector<uint8_t> zlibCompress(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out = {0x78, 0x01};  // deflate, 32 KB window, no dictionary
    BitWriter writer{out};
    writer.bits(1, 1);  // BFINAL
    writer.bits(1, 2);  // BTYPE 01: fixed Huffman codes
    std::vector<int32_t> head(size_t{1} << hashBits, -1);
    std::vector<int32_t> previous(windowSize, -1);
    auto insert = [&](size_t at) {
        // hashAt reads three bytes, so the last two positions are never indexed.
        if (at + minMatch > size) return;
        const uint32_t h = hashAt(data + at);
        previous[at % windowSize] = head[h];
        head[h] = static_cast<int32_t>(at);
    };
    size_t at = 0;
    while (at < size) {
        size_t bestLength = 0, bestDistance = 0;
        if (at + minMatch <= size) {
            const size_t most = std::min(maxMatch, size - at);
            int32_t candidate = head[hashAt(data + at)];
            for (int32_t tries = 0; candidate >= 0 && tries < chainLimit; ++tries) {
                const size_t from = static_cast<size_t>(candidate);
                // Chains run from newer to older positions, so the remaining candidates would be
                // farther still.
                if (at - from > windowSize - 1) break;
                // The match may run past at into the bytes it produces: in "aaaa", position 1
                // matches position 0 for length 3 at distance 1.
                size_t length = 0;
                while (length < most && data[from + length] == data[at + length]) ++length;
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = at - from;
                    if (length == most) break;
                }
                const int32_t next = previous[from % windowSize];
                if (next >= candidate) break;  // the slot was reused by a newer position
                candidate = next;
            }
        }
        if (bestLength >= minMatch) {
            match(writer, bestLength, bestDistance);
            // Positions inside the match are indexed too, so later matches can start there.
            for (size_t i = 0; i < bestLength; ++i) insert(at + i);
            at += bestLength;
        } else {
            literalCode(writer, data[at]);
            insert(at);
            ++at;
        }
    }
    literalCode(writer, 256);  // end of block
    writer.flush();
    const uint32_t check = adler32(data, size);
    // The checksum goes out highest byte first, unlike the bit stream; empty input gives 0, 0, 0,
    // 1.
    for (int32_t shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(check >> shift));
    return out;
}
