// The CPU address space: work RAM and mirrors, the PPU register window,
// sprite DMA, the controller port, plain memory and the cartridge space.
#pragma once

#include <cstdint>

#include "cart/cartridge.h"
#include "cart/controller.h"
#include "ppu/ppu.h"

// Indices 0 to 0x8000; only 0x0000-0x07FF and 0x4000-0x7FFF are written.
extern int32_t CpuMemory[0x8001];

// The parts of the space that cpuRead and cpuWrite below leave to a call:
// the PPU registers, the ports, plain memory, cartridge-space writes and
// addresses outside 0-0xFFFF. Never inlined, so that the CPU's handlers
// keep only the fast paths.
[[gnu::noinline]] int32_t cpuReadRest(int32_t address);
[[gnu::noinline]] void cpuWriteRest(int32_t address, int32_t value);

// The PRG-ROM byte at a cartridge-space address 0x8000-0xFFFF, through the
// slot of its 8 KB window.
[[gnu::always_inline]] inline int32_t prgByte(int32_t address) {
    return PrgSlotBytes[static_cast<uint32_t>(address - 0x8000) >> 13][address & 0x1FFF];
}

// Inline so that the CPU's many fetches from ROM and work RAM cost an index
// and no call.
[[gnu::always_inline]] inline int32_t cpuRead(int32_t address) {
    if (static_cast<uint32_t>(address) - 0x8000u <= 0x7FFFu) return prgByte(address);
    if (static_cast<uint32_t>(address) < 0x2000) return CpuMemory[address & 0x7FF];
    return cpuReadRest(address);
}

[[gnu::always_inline]] inline void cpuWrite(int32_t address, int32_t value) {
    if (static_cast<uint32_t>(address) < 0x2000) {
        CpuMemory[address & 0x7FF] = value & 0xFF;
        return;
    }
    cpuWriteRest(address, value);
}

// What the CPU's wait-loop shortcut needs of the bus. A read of a port may
// change the port (0x2002 clears the vertical blank flag and sets the write
// toggle, 0x4016 steps the controller's read position). A pass of a wait
// loop repeats exactly only when its reads change nothing but PortState,
// and change it back to what it was.
struct PortState {
    int32_t vblankFlag = 0;
    int32_t writeToggle = 0;
    int32_t controllerReadIndex = 0;
    bool operator==(const PortState&) const = default;
};
// Inline: the wait-loop watch takes it at every jump back it hears of.
inline PortState portState() {
    return {ppuRegisters.vblankFlag, ppuRegisters.writeToggle, controllerPort.readIndex};
}
// Whether a read of the address changes nothing but PortState, so that it
// can be part of a wait loop: work RAM, the cartridge space and RAM, the
// PPU registers whose reads return the last byte written, the status
// register and the controller port. Deny by default: any other address,
// a port given a read side effect later among them, does not settle.
bool readSettles(int32_t address);
// What a read of an address readSettles allows would return now, without
// its side effects.
int32_t peekRead(int32_t address);

// What a read would return, without side effects (for tools and dumps):
// work RAM mirrors, CpuMemory as stored at 0x2000-0x7FFF, PRG through the
// slots. Out-of-range addresses are reduced to 16 bits first.
int32_t cpuPeek(int32_t address);

class StateIo;
// Work RAM and plain memory (0x4000-0x7FFF) in a state file.
void cpuMemoryTransfer(StateIo& io);
