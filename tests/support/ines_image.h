// Builds small iNES images for tests and writes them to temporary files.
#pragma once

#include <unistd.h>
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
