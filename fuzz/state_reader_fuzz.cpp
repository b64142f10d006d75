// Fuzz target: the state reader. The machine runs a small mapper-1 image
// whose NMI (and BRK) handler reads the controller, writes the mapper and
// reads and writes VRAM and sprite memory; just before its first frame the
// input is loaded as a state. Bits 0-1 of byte 0 say what the rest is:
//   0: a whole state file, as it would be read from disk;
//   1: the contents only, behind a header made valid here (this image's
//      fingerprint, the size and the checksum), so that the input reaches
//      the range checks and, past them, the machine;
//   2, 3: edits of the machine's own state at that moment, four bytes each
//      (a 24-bit offset into the contents, taken modulo their size, and the
//      byte to put there), behind a valid header: short inputs that reach
//      any single field.
// A refused input must leave the machine exactly as it was; an accepted one
// must run two frames from the loaded state without leaving a store.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cart/cartridge.h"
#include "cart/controller.h"
#include "cart/cpu_bus.h"
#include "cart/key_state.h"
#include "cart/mapper.h"
#include "cpu/cpu.h"
#include "frontend/emulation.h"
#include "frontend/program_entry.h"
#include "frontend/save_state.h"
#include "fuzz_support.h"
#include "ppu/ppu.h"

namespace {

fuzzing::MemoryFile* imageFile;
std::vector<uint8_t> image;
std::string state;
int32_t escFrame;

// Two PRG banks and one CHR bank under mapper 1: shows the background and
// the sprites, takes the NMI, and spins.
std::vector<uint8_t> makeImage() {
    std::vector<uint8_t> bytes(16 + 2 * 16384 + 8192, 0);
    const uint8_t header[8] = {'N', 'E', 'S', 0x1A, 2, 1, 0x10, 0x00};
    std::copy(header, header + 8, bytes.begin());
    const size_t last = 16 + 16384;  // the bank seen at 0xC000
    const uint8_t code[] = {
        0xA9, 0x1E, 0x8D, 0x01, 0x20,  // LDA #$1E / STA $2001
        0xA9, 0x80, 0x8D, 0x00, 0x20,  // LDA #$80 / STA $2000
        0x4C, 0x0A, 0xC0,              // JMP *
        0xAD, 0x16, 0x40,              // NMI and BRK: LDA $4016
        0x8D, 0x00, 0xE0,              // STA $E000
        0xAD, 0x07, 0x20,              // LDA $2007
        0x8D, 0x07, 0x20,              // STA $2007
        0xAD, 0x04, 0x20,              // LDA $2004
        0x40,                          // RTI
    };
    std::copy(code, code + sizeof code, bytes.begin() + static_cast<std::ptrdiff_t>(last));
    const uint8_t vectors[6] = {0x0D, 0xC0, 0x00, 0xC0, 0x0D, 0xC0};  // NMI, reset, BRK
    std::copy(vectors, vectors + 6, bytes.begin() + static_cast<std::ptrdiff_t>(last + 0x3FFA));
    for (size_t i = 0; i < 8192; ++i) bytes[16 + 2 * 16384 + i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

int32_t escAtTheEnd(int32_t scanCode) {
    return scanCode == 1 && frameCount >= escFrame ? 1 : 0;
}

void putLittleEndian(std::string& bytes, size_t at, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Everything a state sets, copied whole (cheaper than encoding it).
struct Machine {
    int32_t frameCount;
    CpuRegisters cpu;
    int32_t cpuMemory[0x8001];
    int32_t slots[10];
    int32_t shift[2];
    bool modes[3];
    ControllerPort controller;
    int8_t keyState[256];
    PpuRegisters ppu;
    int32_t oam[256];
    int32_t vram[0x4000];
    int32_t frameBuffer[241][256];
};
Machine before;

void copyMachine(Machine& m) {
    std::memset(&m, 0, sizeof m);
    m.frameCount = frameCount;
    m.cpu = cpuRegisters;
    std::memcpy(m.cpuMemory, CpuMemory, sizeof CpuMemory);
    std::memcpy(m.slots, PrgSlots, sizeof PrgSlots);
    std::memcpy(m.slots + 4, ChrSlots, sizeof ChrSlots);
    std::memcpy(m.slots + 6, NametableLayout, sizeof NametableLayout);
    m.shift[0] = mapper1State.shiftValue;
    m.shift[1] = mapper1State.shiftWeight;
    m.modes[0] = mapper1State.prgSwitchLow;
    m.modes[1] = mapper1State.prg16kMode;
    m.modes[2] = mapper1State.chr4kMode;
    std::memcpy(m.controller.buttons, controllerPort.buttons, sizeof controllerPort.buttons);
    m.controller.readIndex = controllerPort.readIndex;
    std::memcpy(m.keyState, KeyState, sizeof KeyState);
    m.ppu = ppuRegisters;
    std::memcpy(m.oam, Oam, sizeof Oam);
    std::memcpy(m.vram, Vram, sizeof Vram);
    std::memcpy(m.frameBuffer, FrameBuffer, sizeof FrameBuffer);
}

void loadTheInput() {
    static Machine after;
    copyMachine(before);
    std::string error;
    if (!applyMachineState(state, error)) {
        copyMachine(after);
        if (std::memcmp(&before, &after, sizeof before) != 0) std::abort();  // a refused state changed the machine
        endProgram(0);
    }
    // Frame counts run to the top of their range and no further.
    if (frameCount > INT32_MAX - 2) endProgram(0);
    escFrame = frameCount + 2;
}

// The contents behind a header made for the image now loaded.
void wrapAndLoad(std::string contents) {
    state.assign(machineStateHeaderSize, '\0');
    state.replace(0, 8, machineStateMagic, 8);
    putLittleEndian(state, 8, machineStateVersion, 4);
    putLittleEndian(state, 12, contents.size(), 4);
    putLittleEndian(state, 16, imageFingerprint(), 8);
    putLittleEndian(state, 24, fnv1a64(contents.data(), contents.size()), 8);
    state += contents;
    loadTheInput();
}

void wrapAndLoadTheInput() {
    wrapAndLoad(std::move(state));
}

void editAndLoad() {
    std::string contents = encodeMachineState().substr(machineStateHeaderSize);
    for (size_t i = 0; i + 4 <= state.size(); i += 4) {
        const auto byte = [&](size_t k) { return static_cast<size_t>(static_cast<uint8_t>(state[i + k])); };
        contents[(byte(0) | byte(1) << 8 | byte(2) << 16) % contents.size()] = state[i + 3];
    }
    wrapAndLoad(std::move(contents));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::silenceConsole();
    imageFile = new fuzzing::MemoryFile;
    image = makeImage();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzzing::freshMachine();
    imageFile->write(image.data(), image.size());
    headlessSetArguments({imageFile->path()});
    escFrame = 1;
    headlessKeyScript = escAtTheEnd;
    state.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    void (*const loaders[4])() = {loadTheInput, wrapAndLoadTheInput, editAndLoad, editAndLoad};
    frameHooks.beforeLoop = loaders[data[0] & 3];
    try {
        programEntry();
    } catch (const HostExit& end) {
        if (end.code != 0) std::abort();
    }
    frameHooks = FrameHooks{};
    return 0;
}
