// The CPU address space: work RAM and mirrors, the PPU register window,
// sprite DMA, the controller port, plain memory and the cartridge space.
#pragma once

#include <cstdint>

// Indices 0 to 0x8000; only 0x0000-0x07FF and 0x4000-0x7FFF are written.
extern int32_t CpuMemory[0x8001];

int32_t cpuRead(int32_t address);
void cpuWrite(int32_t address, int32_t value);

// What a read would return, without side effects (for tools and dumps):
// work RAM mirrors, CpuMemory as stored at 0x2000-0x7FFF, PRG through the
// slots. Out-of-range addresses are reduced to 16 bits first.
int32_t cpuPeek(int32_t address);
