// Helpers shared by the picture-processor tests.
#pragma once

#include <cstdint>

#include "cart/cartridge.h"
#include "cart/cpu_bus.h"
#include "cpu/cpu.h"
#include "frontend/emulation.h"
#include "frontend/machine_state.h"
#include "ppu/ppu.h"
#include "ppu/ppu_reference.h"

// Work-RAM byte that the idle loop counts up: non-zero once the CPU ran.
constexpr int32_t idleCounter = 0x00F0;

// Parks the CPU in a loop at 0x0600 that leaves the picture processor
// alone:  INC $F0 ; JMP $0600
inline void parkCpu() {
    const int32_t loop[] = {0xE6, 0xF0, 0x4C, 0x00, 0x06};
    for (int32_t i = 0; i < 5; ++i) {
        CpuMemory[0x0600 + i] = loop[i];
    }
    cpuRegisters.PC = 0x0600;
}

// Zeroed machine with a working CPU that idles.
inline void startMachineWithIdleCpu() {
    clearMachineState();
    buildOpcodeTable();
    parkCpu();
}

// Row `row` of pattern tile `tile` in the pattern table at `tableBase`.
inline void setPatternRow(int32_t tableBase, int32_t tile, int32_t row, int32_t low, int32_t high) {
    Vram[tableBase + tile * 16 + row] = low;
    Vram[tableBase + tile * 16 + row + 8] = high;
}

inline void setSolidTile(int32_t tableBase, int32_t tile, int32_t low, int32_t high) {
    for (int32_t row = 0; row < 8; ++row) {
        setPatternRow(tableBase, tile, row, low, high);
    }
}

inline void fillFrameLine(int32_t line, int32_t value) {
    for (int32_t x = 0; x < 256; ++x) {
        FrameBuffer[line][x] = value;
    }
}

// Places every sprite below the picture (Y 239 covers lines 240-247).
inline void hideAllSprites() {
    for (int32_t n = 0; n < 64; ++n) {
        Oam[4 * n] = 239;
    }
}

inline void setSprite(int32_t n, int32_t y, int32_t tile, int32_t attributes, int32_t x) {
    Oam[4 * n] = y;
    Oam[4 * n + 1] = tile;
    Oam[4 * n + 2] = attributes;
    Oam[4 * n + 3] = x;
}
