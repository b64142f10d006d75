// Cartridge state left by the image loader and changed by the mappers:
// the PRG and CHR bank stores, the slots through which the CPU and the
// PPU see them, and the nametable layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t prgUnitSize = 8192;   // one PRG unit: half a 16 KB bank
constexpr int32_t chrUnitSize = 4096;   // one CHR unit: half an 8 KB bank
constexpr int32_t bankStoreUnits = 65;  // units 0-64: room for 32 banks

// Bank k of the image occupies units 2k and 2k + 1.
extern int32_t PrgRom[bankStoreUnits][prgUnitSize];
extern int32_t ChrRom[bankStoreUnits][chrUnitSize];

// PRG units seen at 0x8000, 0xA000, 0xC000, 0xE000.
extern int32_t PrgSlots[4];
// The unit each slot shows, PrgRom[PrgSlots[slot]], through which the CPU
// bus reads: a read from the cartridge space then costs a load of the
// pointer and one of the byte. Whatever changes PrgSlots calls
// prgSlotsChanged: the mappers, the loader and a cleared machine (through
// resetMapper1State), a state load, and tests that set the slots.
extern const int32_t* PrgSlotBytes[4];
void prgSlotsChanged();
// CHR units seen at PPU 0x0000 and 0x1000 (only with CHR-ROM present).
extern int32_t ChrSlots[2];
// VRAM base address of logical nametables 0 (top-left) to 3 (bottom-right).
extern int32_t NametableLayout[4];

extern int32_t mapperNumber;     // 0, 1 or 2 after a successful load
extern int32_t mirroringMode;    // 0 horizontal, 1 vertical, 3 four-screen
extern uint8_t prgRomBankCount;  // 16 KB banks, as in the header
extern uint8_t chrRomBankCount;  // 8 KB banks; 0: pattern tables in Vram
extern bool batteryBacked;       // the header's battery flag (flags 6 bit 1); the machine never reads it

// Reads, checks and stores the image, prints the summary; on a bad image
// prints one line and ends the program with code 0.
void loadRomImage(const std::string& path);

// The loader's checks alone: false with its message for a bad image.
bool checkRomImage(const std::string& path, std::string& problem);

// The same checks and stores for an image that replaces the running one,
// without printing or ending: false with the loader's message for a bad
// image (nothing changed then), otherwise the summary lines.
bool replaceRomImage(const std::string& path, std::string& problem, std::vector<std::string>& summary);

// The nametable layouts the loader and mapper 1 choose from, the first four
// in the order of mapper 1's control bits 1-0.
enum class NametableMirroring : int32_t {
    singleLower,  // all four at 0x2000
    singleUpper,  // all four at 0x2400
    vertical,     // 0x2000 0x2400 0x2000 0x2400
    horizontal,   // 0x2000 0x2000 0x2400 0x2400
    fourScreen,   // 0x2000 0x2400 0x2800 0x2C00
};

// Sets NametableLayout to one of the layouts.
void setNametableLayout(NametableMirroring mirroring);
// Whether four nametable bases are one of the layouts.
bool isNametableLayout(const int32_t (&bases)[4]);

class StateIo;
// The slots and the nametable layout in a state file.
void cartridgeTransfer(StateIo& io);
