// The CPU address space. Addresses outside 0-0xFFFF (indexed modes past
// 0xFFFF, a PC run below 0) are reduced to 16 bits on reads; writes above
// 0xFFFF are ignored, writes below 0 are reduced.
#include "cart/cpu_bus.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cart/cartridge.h"
#include "cart/controller.h"
#include "cart/mapper.h"
#include "ppu/ppu.h"
#include "state/state_io.h"

int32_t CpuMemory[0x8001];

namespace {

// Whether the 16 entries (four sprites) at a and at b differ.
inline bool blockDiffers(const int32_t* a, const int32_t* b) {
#if defined(__SSE2__)
    __m128i any = _mm_setzero_si128();
    for (int32_t i = 0; i < 16; i += 4) {
        any = _mm_or_si128(any, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF;
#else
    int32_t any = 0;
    for (int32_t i = 0; i < 16; ++i) any |= a[i] ^ b[i];
    return any != 0;
#endif
}

// Pages 0x80-0xFF have no CpuMemory behind them; such a transfer copies the
// cartridge bytes a read of the page would return (a page lies within one
// PRG unit).
//
// Only the run of blocks from the first that differs from Oam to the last
// goes through writeSpriteMemory: the entries outside it hold the page's
// bytes already, so Oam and the renderers' sprite tables end as a write of
// the whole page would leave them. Most frames' transfers change one block
// or none.
void oamDma(int32_t page) {
    const int32_t base = page * 256;
    const int32_t* const source = page < 0x80 ? CpuMemory + base : &PrgSlotBytes[(base - 0x8000) >> 13][base & 0x1FFF];
    int32_t first = 0;
    while (first < 256 && !blockDiffers(Oam + first, source + first)) first += 16;
    if (first == 256) return;
    int32_t end = 256;  // the block at first differs: the search ends there at the latest
    while (!blockDiffers(Oam + end - 16, source + end - 16)) end -= 16;
    if (first == 0 && end == 256) {
        writeSpriteMemory(0, source, 256);  // constant bounds: the tightest copy
    } else {
        writeSpriteMemory(first, source + first, end - first);
    }
}

}  // namespace

// The PPU registers are tested first: nearly every access that comes here
// is one of them. The rest of the chain also serves the addresses that
// reach them only once reduced to 16 bits.
int32_t cpuReadRest(int32_t address) {
    // The PPU takes the register from the low three bits.
    if (static_cast<uint32_t>(address) - 0x2000u < 0x2000u) return ppuRegisterRead(address);
    if (static_cast<uint32_t>(address) > 0xFFFF) address &= 0xFFFF;
    if (address > 0x7FFF) return prgByte(address);
    if (address < 0x2000) return CpuMemory[address & 0x7FF];
    if (address < 0x4000) return ppuRegisterRead(0x2000 + (address & 7));
    if (address == 0x4016) return readControllerPort();
    return CpuMemory[address];
}

void cpuWriteRest(int32_t address, int32_t value) {
    if (static_cast<uint32_t>(address) - 0x2000u < 0x2000u) {
        ppuRegisterWrite(address, value);
        return;
    }
    value &= 0xFF;
    if (address < 0) address &= 0xFFFF;
    if (address > 0x7FFF) {
        if (address <= 0xFFFF) mapperWrite(address, value);
        return;
    }
    if (address < 0x2000) {
        CpuMemory[address & 0x7FF] = value;
    } else if (address < 0x4000) {
        ppuRegisterWrite(0x2000 + (address & 7), value);
    } else if (address == 0x4014) {
        oamDma(value);
        CpuMemory[0x4014] = value;
    } else if (address == 0x4016) {
        writeControllerStrobe(value);
        if (value != 1) CpuMemory[0x4016] = value;
    } else {
        CpuMemory[address] = value;
    }
}

bool readSettles(int32_t address) {
    if (address >= 0 && address < 0x2000) return true;        // work RAM
    if (address >= 0x6000 && address <= 0xFFFF) return true;  // cartridge RAM and PRG
    if (address >= 0x2000 && address < 0x4000) {
        // 0x2004 and 0x2007 step an address at each read.
        const int32_t reg = address & 7;
        return reg != 4 && reg != 7;
    }
    return address == 0x4016;
}

int32_t peekRead(int32_t address) {
    if (address >= 0x2000 && address < 0x4000) {
        const int32_t reg = address & 7;
        if (reg == 2) return ppuStatus();
        return ppuRegisters.lastWritten[reg];
    }
    if (address == 0x4016) {
        return controllerPort.readIndex < 8 ? controllerPort.buttons[controllerPort.readIndex] : 0;
    }
    return cpuPeek(address);
}

int32_t cpuPeek(int32_t address) {
    address &= 0xFFFF;
    if (address > 0x7FFF) return prgByte(address);
    if (address < 0x2000) return CpuMemory[address & 0x7FF];
    return CpuMemory[address];
}

void cpuMemoryTransfer(StateIo& io) {
    io.bytes(CpuMemory, 0x800);
    io.bytes(CpuMemory + 0x4000, 0x4000);  // I/O bytes and cartridge RAM
}
