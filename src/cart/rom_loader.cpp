// The iNES image loader: header checks, bank copies, initial slots and
// nametable layout, and the summary on the console.
#include <string>
#include <vector>

#include "cart/cartridge.h"
#include "cart/mapper.h"
#include "host/host.h"

namespace {

constexpr int32_t maxBanks = 32;  // what the 65-unit stores hold

// The most the loader reads: header, trainer and 32 banks of each kind.
constexpr size_t imageReadLimit = 16 + 512 + maxBanks * (2 * prgUnitSize + 2 * chrUnitSize);

// Sequential reads; bytes past the end of the file read as 0.
struct ImageReader {
    std::string bytes;
    size_t at = 0;

    void read(char* buffer, int32_t length) {
        for (int32_t i = 0; i < length; ++i) buffer[i] = at < bytes.size() ? bytes[at++] : 0;
    }

    uint8_t readByte() {
        char c;
        read(&c, 1);
        return static_cast<uint8_t>(c);
    }

    void seek(int32_t offset) { at = static_cast<size_t>(offset); }
};

// The header's checks, in the loader's order: the message of the first
// that fails, or nullptr. Fills the counts, flags and mapper number.
struct ImageHeader {
    uint8_t prgBanks = 0;
    uint8_t chrBanks = 0;
    uint8_t flags6 = 0;
    int32_t mapper = 0;
};

const char* readHeader(ImageReader& reader, ImageHeader& header) {
    char magic[4];
    reader.read(magic, 4);
    if (magic[0] != 'N' || magic[1] != 'E' || magic[2] != 'S' || magic[3] != 0x1A) {
        return "This is not a valid NES ROM file.";
    }
    header.prgBanks = reader.readByte();
    header.chrBanks = reader.readByte();
    header.flags6 = reader.readByte();
    const uint8_t flags7 = reader.readByte();
    header.mapper = (header.flags6 & 0xF0) / 16 + (flags7 & 0xF0);
    if (header.mapper == 66) header.mapper = 2;  // runs as mapper 2
    if (header.mapper != 0 && header.mapper != 1 && header.mapper != 2) {
        return "Sorry, only mappers 0, 1 and 2 are currently supported.";
    }
    // Without PRG-ROM there is no reset vector and mapper 2 has nothing to
    // switch; counts above 32 do not fit the bank stores.
    if (header.prgBanks == 0) return "This ROM has no PRG-ROM banks.";
    if (header.prgBanks > maxBanks || header.chrBanks > maxBanks) {
        return "Sorry, ROMs with more than 32 PRG-ROM or 32 CHR-ROM banks are not supported.";
    }
    return nullptr;
}

// A file that cannot be read simply yields no bytes. Neither does
// anything but a regular file (checked without waiting on a FIFO). Only as
// much as an image can hold is read.
void openImage(ImageReader& reader, const std::string& path) {
    std::string error;
    if (!readFileStart(path, imageReadLimit, reader.bytes, error)) reader.bytes.clear();
}

// The banks, slots and layout of a checked header, and the summary lines.
std::vector<std::string> storeImage(ImageReader& reader, const ImageHeader& header) {
    prgRomBankCount = header.prgBanks;
    chrRomBankCount = header.chrBanks;
    mapperNumber = header.mapper;
    batteryBacked = (header.flags6 & 0x02) != 0;
    // Bytes 8-15 and the trainer are skipped.
    reader.seek((header.flags6 & 0x04) ? 528 : 16);

    static char block[prgUnitSize];
    for (int32_t unit = 0; unit < 2 * prgRomBankCount; ++unit) {
        reader.read(block, prgUnitSize);
        for (int32_t i = 0; i < prgUnitSize; ++i) PrgRom[unit][i] = static_cast<uint8_t>(block[i]);
    }
    for (int32_t unit = 0; unit < 2 * chrRomBankCount; ++unit) {
        reader.read(block, chrUnitSize);
        for (int32_t i = 0; i < chrUnitSize; ++i) ChrRom[unit][i] = static_cast<uint8_t>(block[i]);
    }

    // First 16 KB bank at 0x8000, last at 0xC000.
    PrgSlots[0] = 0;
    PrgSlots[1] = 1;
    PrgSlots[2] = 2 * prgRomBankCount - 2;
    PrgSlots[3] = 2 * prgRomBankCount - 1;
    ChrSlots[0] = 0;
    ChrSlots[1] = 1;
    resetMapper1State();

    mirroringMode = (header.flags6 & 0x08) ? 3 : (header.flags6 & 0x01);
    setNametableLayout(mirroringMode == 0   ? NametableMirroring::horizontal
                       : mirroringMode == 1 ? NametableMirroring::vertical
                                            : NametableMirroring::fourScreen);

    return {"The ROM has been loaded into memory.", "PRG-ROM banks: " + std::to_string(prgRomBankCount),
            "CHR-ROM banks: " + std::to_string(chrRomBankCount),
            std::string("Mirroring: ") + (mirroringMode == 0 ? "Horizontal" : "Vertical"),
            "Mapper #" + std::to_string(mapperNumber)};
}

}  // namespace

void loadRomImage(const std::string& path) {
    ImageReader reader;
    openImage(reader, path);
    ImageHeader header;
    // The counts as read are kept even when a check fails, as they always were.
    const char* problem = readHeader(reader, header);
    prgRomBankCount = header.prgBanks;
    chrRomBankCount = header.chrBanks;
    mapperNumber = header.mapper;
    if (problem != nullptr) {
        printText(problem, true);
        endProgram(0);
    }
    for (const std::string& line : storeImage(reader, header)) printText(line, true);
}

bool checkRomImage(const std::string& path, std::string& problem) {
    ImageReader reader;
    openImage(reader, path);
    ImageHeader header;
    const char* message = readHeader(reader, header);
    if (message != nullptr) problem = message;
    return message == nullptr;
}

bool replaceRomImage(const std::string& path, std::string& problem, std::vector<std::string>& summary) {
    ImageReader reader;
    openImage(reader, path);
    ImageHeader header;
    if (const char* message = readHeader(reader, header)) {
        problem = message;
        return false;
    }
    summary = storeImage(reader, header);
    return true;
}
