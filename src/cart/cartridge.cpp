/*
 * Holds the bank stores and the slot numbers that pick units from them, with the PRG pointers
 * derived from those numbers. A state file carries the slots and the nametable layout but not the
 * pointers, which are rebuilt from the slots.
 */
#include "cart/cartridge.h"

#include "state/state_io.h"

int32_t PrgRom[bankStoreUnits][prgUnitSize];
int32_t ChrRom[bankStoreUnits][chrUnitSize];
int32_t PrgSlots[4];
// As the slots stand before any image is loaded: all 0.
const int32_t* PrgSlotBytes[4] = {PrgRom[0], PrgRom[0], PrgRom[0], PrgRom[0]};
int32_t ChrSlots[2];
int32_t NametableLayout[4];
int32_t mapperNumber;
int32_t mirroringMode;
bool batteryBacked;
uint8_t prgRomBankCount;
uint8_t chrRomBankCount;

namespace {

// clang-format off
constexpr int32_t nametableLayouts[][4] = {
    {0x2000, 0x2000, 0x2000, 0x2000},  // singleLower
    {0x2400, 0x2400, 0x2400, 0x2400},  // singleUpper
    {0x2000, 0x2400, 0x2000, 0x2400},  // vertical
    {0x2000, 0x2000, 0x2400, 0x2400},  // horizontal
    {0x2000, 0x2400, 0x2800, 0x2C00},  // fourScreen
};
// clang-format on

}  // namespace

// Slots index PrgRom unchecked, so each must already lie in 0 to 64.
void prgSlotsChanged() {
    for (int32_t slot = 0; slot < 4; ++slot) PrgSlotBytes[slot] = PrgRom[PrgSlots[slot]];
}

void setNametableLayout(NametableMirroring mirroring) {
    // The enum value is the row number, so both orders must match: horizontal is 3, the row 0x2000
    // 0x2000 0x2400 0x2400.
    const int32_t(&layout)[4] = nametableLayouts[static_cast<int32_t>(mirroring)];
    for (int32_t n = 0; n < 4; ++n) NametableLayout[n] = layout[n];
}

bool isNametableLayout(const int32_t (&bases)[4]) {
    for (const auto& layout : nametableLayouts) {
        if (layout[0] == bases[0] && layout[1] == bases[1] && layout[2] == bases[2] && layout[3] == bases[3]) {
            return true;
        }
    }
    return false;
}

void cartridgeTransfer(StateIo& io) {
    for (int32_t& slot : PrgSlots) io.inRange("a PRG slot", io.word(slot), 0, bankStoreUnits - 1);
    // Without this the CPU bus would go on reading the banks shown before the load.
    if (io.isApplying()) prgSlotsChanged();
    for (int32_t& slot : ChrSlots) io.inRange("a CHR slot", io.word(slot), 0, bankStoreUnits - 1);
    // Gathered first because the bases are judged together: 0x2400 0x2000 0x2000 0x2000 has valid
    // bases but matches no row.
    int32_t layout[4];
    for (int32_t n = 0; n < 4; ++n) layout[n] = io.word(NametableLayout[n]);
    // The layouts the loader and mapper 1 set.
    io.require(isNametableLayout(layout), "corrupted: the nametable layout is none the machine uses");
}
