// Bank switching of mappers 1 (MMC1 family) and 2.
#pragma once

#include <cstdint>

struct Mapper1State {
    int32_t shiftValue;   // bits gathered so far, 0-31
    int32_t shiftWeight;  // weight of the next bit: 1, 2, 4, 8 or 16
    bool prgSwitchLow;    // 16 KB mode: on switches 0x8000, off 0xC000
    bool prg16kMode;      // on: 16 KB halves; off: 32 KB at once
    bool chr4kMode;       // on: two 4 KB tables; off: one 8 KB bank
};
extern Mapper1State mapper1State;

// Initial state, in force from the loading of the image. It also takes the
// PRG slots as they stand (prgSlotsChanged): the loader and a cleared
// machine set them just before.
void resetMapper1State();

class StateIo;
// The mappers' registers in a state file (mapper 1's whatever the mapper).
void mapperTransfer(StateIo& io);

// A cartridge-space write (0x8000-0xFFFF): the registers of mapper 1 or 2;
// under mapper 0 it changes nothing.
void mapperWrite(int32_t address, int32_t value);
