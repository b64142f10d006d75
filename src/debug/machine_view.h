// The machine as debugging tools look at it and set it: the PPU's
// registers by name, its address space as the renderers see it, the
// picture's palette indices and region hashes, the image's facts and the
// CPU's registers. Plain C++ for any face (the runner's Lua scripts, a
// debugger in the browser page); nothing here has a side effect on the
// machine but setCpuRegisters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// One field of PpuRegisters by its name in the code; count is 8 for
// lastWritten, 1 for the others.
struct PpuField {
    const char* name;
    const int32_t* values;
    int32_t count;
};
// The fields in their order in PpuRegisters, and how many there are.
constexpr int32_t ppuFieldCount = 18;
const PpuField* ppuFields();

// A PPU address 0x0000-0x3FFF as the renderers read it: pattern tables
// through ChrSlots (CHR-ROM, or Vram without it), 0x2000-0x3EFF through
// NametableLayout (0x3000-0x3EFF as 0x2000-0x2EFF), the palette folded to
// its 32 entries. The caller checks the range.
int32_t readPpu(int32_t address);

// The picture the renderers left: FrameBuffer lines 0-239, 256 columns.
constexpr int32_t pictureWidth = 256;
constexpr int32_t pictureHeight = 240;
// The palette index at column x, line y (inside the picture; the caller
// checks).
int32_t pixelAt(int32_t x, int32_t y);
// FNV-1a 64 over the region's elements, line by line, one byte (the low
// 8 bits) per element: over the whole picture it is the hash of --hashes.
uint64_t regionHash(int32_t x, int32_t y, int32_t width, int32_t height);
// Why a region does not lie inside the picture; empty when it does (width
// and height at least 1).
std::string regionProblem(int64_t x, int64_t y, int64_t width, int64_t height);

// What the loaded image is.
struct ImageFacts {
    uint64_t fingerprint;   // as states and movies name the image
    int32_t mapper;         // as run (66 runs as 2)
    int32_t prgBanks;       // 16 KB
    int32_t chrBanks;       // 8 KB; 0: pattern tables in VRAM
    const char* mirroring;  // "horizontal", "vertical" or "four-screen", from the header
};
ImageFacts imageFacts();

// The CPU registers a tool may set; those not given stay. A, X, Y, P and S
// take 0-255 (P keeps its bit 5 set, as the CPU always does), PC
// 0x0000-0xFFFF.
struct RegisterChange {
    std::optional<int64_t> A, X, Y, P, S, PC;
};
// Sets them between runCpu calls; false with error set (naming the first
// register out of its range), and nothing changed, when one is.
bool setCpuRegisters(const RegisterChange& change, std::string& error);
