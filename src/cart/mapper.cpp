// Mapper 2 (16 KB switch at 0x8000) and mapper 1 (serial port feeding the
// control, CHR and PRG registers).
#include "cart/mapper.h"

#include "cart/cartridge.h"
#include "state/state_io.h"

Mapper1State mapper1State;

void resetMapper1State() {
    mapper1State.shiftValue = 0;
    mapper1State.shiftWeight = 1;
    mapper1State.prgSwitchLow = true;
    mapper1State.prg16kMode = true;
    mapper1State.chr4kMode = false;
    prgSlotsChanged();
}

namespace {

// 16 KB bank `bank` into slots `first` and `first + 1`.
void showPrgBank(int32_t first, int32_t bank) {
    PrgSlots[first] = 2 * bank;
    PrgSlots[first + 1] = 2 * bank + 1;
    prgSlotsChanged();
}

void mapper2Write(int32_t value) {
    // The loader rejects images without PRG-ROM; the guard keeps this safe
    // for state set up by other means.
    const int32_t bank = prgRomBankCount ? value % prgRomBankCount : 0;
    showPrgBank(0, bank);
}

void mapper1Load(int32_t address, int32_t loaded) {
    Mapper1State& m = mapper1State;
    if (address < 0xA000) {  // control
        // Bits 1-0: one screen at 0x2000, one at 0x2400, vertical, horizontal.
        setNametableLayout(static_cast<NametableMirroring>(loaded & 3));
        // New modes apply from the next bank-register load.
        m.prgSwitchLow = (loaded & 0x04) != 0;
        m.prg16kMode = (loaded & 0x08) != 0;
        m.chr4kMode = (loaded & 0x10) != 0;
    } else if (address < 0xC000) {  // CHR bank 0
        if (m.chr4kMode) {
            ChrSlots[0] = loaded;
        } else {
            ChrSlots[0] = loaded & 0x1E;
            ChrSlots[1] = ChrSlots[0] + 1;
        }
    } else if (address < 0xE000) {  // CHR bank 1
        if (m.chr4kMode) ChrSlots[1] = loaded;
    } else {  // PRG bank; bit 4 is ignored
        int32_t bank = loaded & 0x0F;
        if (m.prg16kMode) {
            const int32_t first = m.prgSwitchLow ? 0 : 2;
            showPrgBank(first, bank);
        } else {
            bank &= 0x0E;
            showPrgBank(0, bank);
            showPrgBank(2, bank + 1);
        }
    }
}

void mapper1Write(int32_t address, int32_t value) {
    Mapper1State& m = mapper1State;
    if (value & 0x80) {
        // Serial reset: the slots, chr4kMode and the layout stay as they are.
        m.shiftValue = 0;
        m.shiftWeight = 1;
        m.prgSwitchLow = true;
        m.prg16kMode = true;
        return;
    }
    m.shiftValue += (value & 1) * m.shiftWeight;
    if (m.shiftWeight < 16) {
        m.shiftWeight *= 2;
        return;
    }
    // Fifth bit: the address of this write selects the register.
    mapper1Load(address, m.shiftValue);
    m.shiftValue = 0;
    m.shiftWeight = 1;
}

}  // namespace

void mapperWrite(int32_t address, int32_t value) {
    switch (mapperNumber) {
    case 1: mapper1Write(address, value); break;
    case 2: mapper2Write(value); break;
    default: break;  // mapper 0 has no registers
    }
}

void mapperTransfer(StateIo& io) {
    Mapper1State& m = mapper1State;
    const int32_t shiftValue = io.word(m.shiftValue);
    const int32_t shiftWeight = io.word(m.shiftWeight);
    io.flag(m.prgSwitchLow);
    io.flag(m.prg16kMode);
    io.flag(m.chr4kMode);
    io.oneOf("the mapper's shift weight", shiftWeight, {1, 2, 4, 8, 16});
    io.inRange("the mapper's shift value", shiftValue, 0, shiftWeight - 1);
}
