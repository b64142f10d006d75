// Builds small iNES images for tests and writes them to temporary files.
#pragma once

#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fixtures {

// Byte i of 16 KB PRG bank k, recognisable by bank and offset.
inline uint8_t prgPattern(int32_t bank, int32_t offset) {
    return static_cast<uint8_t>((bank * 37 + offset * 3 + (offset >> 8)) & 0xFF);
}
// Byte i of 8 KB CHR bank k.
inline uint8_t chrPattern(int32_t bank, int32_t offset) {
    return static_cast<uint8_t>((bank * 53 + offset * 5 + 1) & 0xFF);
}

struct ImageShape {
    uint8_t prgBanks = 1;
    uint8_t chrBanks = 1;
    uint8_t flags6 = 0;
    uint8_t flags7 = 0;
    bool trainer = false;  // sets flags 6 bit 2 and writes 512 bytes of 0xEE
};

inline std::vector<uint8_t> makeImage(const ImageShape& shape) {
    const size_t trainer = shape.trainer ? 512 : 0;
    std::vector<uint8_t> bytes(16 + trainer + shape.prgBanks * size_t{16384} + shape.chrBanks * size_t{8192}, 0);
    const uint8_t header[8] = {'N',
                               'E',
                               'S',
                               0x1A,
                               shape.prgBanks,
                               shape.chrBanks,
                               static_cast<uint8_t>(shape.flags6 | (shape.trainer ? 0x04 : 0)),
                               shape.flags7};
    for (size_t i = 0; i < 8; ++i) bytes[i] = header[i];
    size_t at = 16;
    for (size_t i = 0; i < trainer; ++i) bytes[at++] = 0xEE;
    for (int32_t k = 0; k < shape.prgBanks; ++k)
        for (int32_t i = 0; i < 16384; ++i) bytes[at++] = prgPattern(k, i);
    for (int32_t k = 0; k < shape.chrBanks; ++k)
        for (int32_t i = 0; i < 8192; ++i) bytes[at++] = chrPattern(k, i);
    return bytes;
}

// One 16 KB bank, no CHR-ROM, the battery flag set: a game that counts its
// starts in cartridge RAM and logs the controller every frame.
//   reset (0x8000): INC $6000 (the starts, kept by a battery save); NMI on;
//                   loop: JMP loop
//   NMI (0x8020):   strobe 0x4016, read the eight buttons into $00 (A in
//                   bit 7 ... Right in bit 0), store $00 at $0200 + $01,
//                   $01 = ($01 + 1) & 63
inline std::vector<uint8_t> padLogImage() {
    std::vector<uint8_t> image(16 + 16384, 0xEA);
    const uint8_t header[16] = {'N', 'E', 'S', 0x1A, 1, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::copy(header, header + 16, image.begin());
    auto put = [&](uint16_t address, std::vector<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), image.begin() + 16 + (address & 0x3FFF));
    };
    put(0x8000, {0xEE, 0x00, 0x60,    // INC $6000
                 0xA9, 0x80,          // LDA #$80
                 0x8D, 0x00, 0x20,    // STA $2000
                 0x4C, 0x08, 0x80});  // JMP $8008
    put(0x8020, {0xA9, 0x01,          // LDA #1
                 0x8D, 0x16, 0x40,    // STA $4016
                 0xA9, 0x00,          // LDA #0
                 0x8D, 0x16, 0x40,    // STA $4016
                 0x85, 0x00,          // STA $00
                 0xA2, 0x08,          // LDX #8
                 0xAD, 0x16, 0x40,    // read: LDA $4016
                 0x4A,                // LSR A
                 0x26, 0x00,          // ROL $00
                 0xCA,                // DEX
                 0xD0, 0xF7,          // BNE read
                 0xA6, 0x01,          // LDX $01
                 0xA5, 0x00,          // LDA $00
                 0x9D, 0x00, 0x02,    // STA $0200,X
                 0xE8,                // INX
                 0x8A,                // TXA
                 0x29, 0x3F,          // AND #$3F
                 0x85, 0x01,          // STA $01
                 0x40});              // RTI
    put(0xFFFA, {0x20, 0x80, 0x00, 0x80, 0x00, 0x80});
    return image;
}

// A file in the temporary folder that is removed when this goes away.
class TempFile {
  public:
    explicit TempFile(const std::vector<uint8_t>& bytes, const std::string& suffix = ".nes") {
        static int counter = 0;
        path_ = (std::filesystem::temp_directory_path() /
                 ("ombrix-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + suffix))
                    .string();
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace fixtures
