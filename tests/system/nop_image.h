// A 32 KB image made in place for the frame-loop tests: NOPs everywhere,
// `code` at 0x8000, the reset and BRK vectors at 0x8000 and the NMI vector
// at `nmiAt`.
#pragma once

#include <cstdint>
#include <vector>

#include "cart/cartridge.h"
#include "cart/cpu_bus.h"
#include "frontend/machine_state.h"
#include "host/host_display.h"

namespace fixtures {

inline void loadNopImage(const std::vector<uint8_t>& code, int32_t nmiAt) {
    clearMachineState();
    hostResetDisplay();
    prgRomBankCount = 2;
    chrRomBankCount = 1;
    for (int32_t unit = 0; unit < 4; ++unit)
        for (int32_t i = 0; i < prgUnitSize; ++i) PrgRom[unit][i] = 0xEA;
    for (int32_t slot = 0; slot < 4; ++slot) PrgSlots[slot] = slot;
    prgSlotsChanged();
    for (size_t i = 0; i < code.size(); ++i) PrgRom[0][i] = code[i];
    const uint8_t vectors[6] = {
        static_cast<uint8_t>(nmiAt & 0xFF), static_cast<uint8_t>(nmiAt >> 8), 0x00, 0x80, 0x00, 0x80};
    for (int32_t i = 0; i < 6; ++i) PrgRom[3][0x1FFA + i] = vectors[i];
}

}  // namespace fixtures
