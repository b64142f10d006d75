#include "cart/cartridge.h"

int32_t PrgRom[bankStoreUnits][prgUnitSize];
int32_t ChrRom[bankStoreUnits][chrUnitSize];
int32_t PrgSlots[4];
int32_t ChrSlots[2];
int32_t NametableLayout[4];
int32_t mapperNumber;
int32_t mirroringMode;
uint8_t prgRomBankCount;
uint8_t chrRomBankCount;

void setNametableLayout(int32_t base0, int32_t base1, int32_t base2, int32_t base3) {
    NametableLayout[0] = base0;
    NametableLayout[1] = base1;
    NametableLayout[2] = base2;
    NametableLayout[3] = base3;
}
