// Save states. One field list (transferFields) gives the layout of the
// contents for both directions; every multi-byte value is written byte by
// byte, low byte first, so the file never depends on struct padding or the
// host's byte order. Reading fills a scratch snapshot, checks every value
// against the range its store allows, and only then copies it into the
// machine.
#include "frontend/save_state.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "cart/cartridge.h"
#include "cart/controller.h"
#include "cart/cpu_bus.h"
#include "cart/key_state.h"
#include "cart/mapper.h"
#include "cpu/cpu.h"
#include "frontend/emulation.h"
#include "frontend/machine_state.h"
#include "host/host.h"
#include "ppu/ppu.h"

namespace {

constexpr size_t workRamSize = 0x800;
constexpr int32_t plainMemoryStart = 0x4000;  // 0x4000-0x7FFF: I/O bytes and cartridge RAM
constexpr size_t plainMemorySize = 0x4000;
constexpr int32_t visibleLines = 240;  // FrameBuffer line 240 is never written

// A state file is about 100 KB; anything far larger is not one.
constexpr size_t stateFileLimit = 1 << 20;

// Everything a state holds, as the machine holds it.
struct Snapshot {
    int32_t frameCount;
    CpuRegisters cpu;
    int32_t workRam[workRamSize];
    int32_t plainMemory[plainMemorySize];
    int32_t prgSlots[4];
    int32_t chrSlots[2];
    int32_t nametableLayout[4];
    Mapper1State mapper1;
    ControllerPort controller;
    int8_t keyState[256];
    PpuRegisters ppu;
    int32_t oam[256];
    int32_t vram[0x4000];
    int32_t frameBuffer[visibleLines][256];
};

// The contents, in file order. Words are 32-bit two's complement, bytes
// are byte-sized stores (values 0-255), flags are one byte 0 or 1.
template <class Io>
void transferFields(Io& io, Snapshot& s) {
    io.word(s.frameCount);

    CpuRegisters& cpu = s.cpu;
    for (int32_t* r :
         {&cpu.A, &cpu.X, &cpu.Y, &cpu.P, &cpu.S, &cpu.PC, &cpu.effectiveAddress, &cpu.opcode, &cpu.cycleBalance}) {
        io.word(*r);
    }
    io.bytes(s.workRam, workRamSize);
    io.bytes(s.plainMemory, plainMemorySize);

    for (int32_t& slot : s.prgSlots) io.word(slot);
    for (int32_t& slot : s.chrSlots) io.word(slot);
    for (int32_t& base : s.nametableLayout) io.word(base);
    io.word(s.mapper1.shiftValue);
    io.word(s.mapper1.shiftWeight);
    io.flag(s.mapper1.prgSwitchLow);
    io.flag(s.mapper1.prg16kMode);
    io.flag(s.mapper1.chr4kMode);

    io.bytes(s.controller.buttons, 8);
    io.signedByte(s.controller.readIndex);
    for (int8_t& key : s.keyState) io.signedByte(key);

    PpuRegisters& ppu = s.ppu;
    io.bytes(ppu.lastWritten, 8);
    for (int32_t* field : {&ppu.nmiEnabled, &ppu.backgroundPatternBase, &ppu.spritePatternBase, &ppu.addressIncrement,
                           &ppu.baseNametable, &ppu.spritesShown, &ppu.backgroundShown, &ppu.clipSpritesLeft,
                           &ppu.clipBackgroundLeft, &ppu.vblankFlag, &ppu.spriteHitFlag, &ppu.spriteOverflowFlag,
                           &ppu.oamAddress, &ppu.vramAddress, &ppu.writeToggle, &ppu.scrollX, &ppu.scrollY}) {
        io.word(*field);
    }
    io.bytes(s.oam, 256);
    io.bytes(s.vram, 0x4000);
    io.bytes(&s.frameBuffer[0][0], visibleLines * 256);
}

struct Writer {
    std::string out;
    void word(const int32_t& value) {
        const uint32_t v = static_cast<uint32_t>(value);
        for (int32_t shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
    void bytes(const int32_t* values, size_t count) {
        for (size_t i = 0; i < count; ++i) out.push_back(static_cast<char>(values[i] & 0xFF));
    }
    void flag(const bool& value) { out.push_back(value ? 1 : 0); }
    void signedByte(const int8_t& value) { out.push_back(static_cast<char>(value)); }
};

struct Counter {
    size_t size = 0;
    void word(const int32_t&) { size += 4; }
    void bytes(const int32_t*, size_t count) { size += count; }
    void flag(const bool&) { size += 1; }
    void signedByte(const int8_t&) { size += 1; }
};

// Reads from contents whose size has been checked to be exactly the
// layout's; a flag other than 0 or 1 is noted as a fault.
struct Reader {
    const unsigned char* at;
    bool badFlag = false;
    uint8_t next() { return *at++; }
    void word(int32_t& value) {
        uint32_t v = 0;
        for (int32_t shift = 0; shift < 32; shift += 8) v |= static_cast<uint32_t>(next()) << shift;
        value = static_cast<int32_t>(v);
    }
    void bytes(int32_t* values, size_t count) {
        for (size_t i = 0; i < count; ++i) values[i] = next();
    }
    void flag(bool& value) {
        const uint8_t v = next();
        badFlag = badFlag || v > 1;
        value = v == 1;
    }
    void signedByte(int8_t& value) { value = static_cast<int8_t>(next()); }
};

size_t contentSize() {
    static const size_t size = [] {
        Counter counter;
        auto unused = std::make_unique<Snapshot>();
        transferFields(counter, *unused);
        return counter.size;
    }();
    return size;
}

void capture(Snapshot& s) {
    s.frameCount = frameCount;
    s.cpu = cpuRegisters;
    std::copy_n(CpuMemory, workRamSize, s.workRam);
    std::copy_n(CpuMemory + plainMemoryStart, plainMemorySize, s.plainMemory);
    std::copy_n(PrgSlots, 4, s.prgSlots);
    std::copy_n(ChrSlots, 2, s.chrSlots);
    std::copy_n(NametableLayout, 4, s.nametableLayout);
    s.mapper1 = mapper1State;
    s.controller = controllerPort;
    std::copy_n(KeyState, 256, s.keyState);
    // Esc held ends the program, it is no input of the machine: a state
    // saved in the frame that ends one run must not end the run it starts.
    s.keyState[1] = 0;
    s.ppu = ppuRegisters;
    std::copy_n(Oam, 256, s.oam);
    std::copy_n(Vram, 0x4000, s.vram);
    std::copy_n(&FrameBuffer[0][0], visibleLines * 256, &s.frameBuffer[0][0]);
}

void apply(const Snapshot& s) {
    frameCount = s.frameCount;
    cpuRegisters = s.cpu;
    std::copy_n(s.workRam, workRamSize, CpuMemory);
    std::copy_n(s.plainMemory, plainMemorySize, CpuMemory + plainMemoryStart);
    std::copy_n(s.prgSlots, 4, PrgSlots);
    std::copy_n(s.chrSlots, 2, ChrSlots);
    std::copy_n(s.nametableLayout, 4, NametableLayout);
    mapper1State = s.mapper1;
    controllerPort = s.controller;
    std::copy_n(s.keyState, 256, KeyState);
    ppuRegisters = s.ppu;
    std::copy_n(s.oam, 256, Oam);
    std::copy_n(s.vram, 0x4000, Vram);
    std::copy_n(&s.frameBuffer[0][0], visibleLines * 256, &FrameBuffer[0][0]);
    // The CPU's wait-loop watch and the renderers' line pictures and
    // sprite tables describe the machine that was there before.
    machineStateReplaced();
}

void putWord32(std::string& out, size_t at, uint32_t value) {
    for (int32_t i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void putWord64(std::string& out, size_t at, uint64_t value) {
    for (int32_t i = 0; i < 8; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t getWord(const std::string& bytes, size_t at, int32_t size) {
    uint64_t value = 0;
    for (int32_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    return value;
}

// A value outside what its store holds: the name and the value.
bool outOfRange(const char* name, int32_t value, std::string& error) {
    error = std::string("corrupted: ") + name + " holds " + std::to_string(value) + ", which the machine never holds";
    return false;
}

bool inRange(const char* name, int32_t value, int32_t low, int32_t high, std::string& error) {
    return (value >= low && value <= high) || outOfRange(name, value, error);
}

bool oneOf(const char* name, int32_t value, std::initializer_list<int32_t> allowed, std::string& error) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end() || outOfRange(name, value, error);
}

// Every value that indexes a store or selects a path is held to what the
// running machine can produce, so no load can reach outside a store.
bool checkRanges(const Snapshot& s, std::string& error) {
    const CpuRegisters& cpu = s.cpu;
    // PC is never reduced to 16 bits, but the run loop folds it back once
    // it passes 0x7FFF0000 either way; one instruction moves it by at most a
    // few hundred.
    constexpr int32_t pcLimit = 0x7FFF0000 + 0x1000;
    if (!inRange("frame count", s.frameCount, 0, INT32_MAX, error) || !inRange("A", cpu.A, 0, 255, error) ||
        !inRange("X", cpu.X, 0, 255, error) || !inRange("Y", cpu.Y, 0, 255, error) ||
        !inRange("P", cpu.P, 0, 255, error) || !inRange("S", cpu.S, 0, 255, error) ||
        !inRange("PC", cpu.PC, -pcLimit, pcLimit, error) || !inRange("opcode", cpu.opcode, 0, 255, error) ||
        !inRange("cycle balance", cpu.cycleBalance, 0, 255, error)) {
        return false;
    }
    for (int32_t i = 0; i < 4; ++i) {
        if (!inRange("a PRG slot", s.prgSlots[i], 0, bankStoreUnits - 1, error)) return false;
    }
    for (int32_t i = 0; i < 2; ++i) {
        if (!inRange("a CHR slot", s.chrSlots[i], 0, bankStoreUnits - 1, error)) return false;
    }
    // The five layouts the loader and mapper 1 set.
    static const int32_t layouts[5][4] = {{0x2000, 0x2000, 0x2400, 0x2400},
                                          {0x2000, 0x2400, 0x2000, 0x2400},
                                          {0x2000, 0x2000, 0x2000, 0x2000},
                                          {0x2400, 0x2400, 0x2400, 0x2400},
                                          {0x2000, 0x2400, 0x2800, 0x2C00}};
    if (std::none_of(std::begin(layouts), std::end(layouts),
                     [&](const int32_t(&layout)[4]) { return std::equal(layout, layout + 4, s.nametableLayout); })) {
        error = "corrupted: the nametable layout is none the machine uses";
        return false;
    }
    const Mapper1State& m = s.mapper1;
    if (!oneOf("the mapper's shift weight", m.shiftWeight, {1, 2, 4, 8, 16}, error) ||
        !inRange("the mapper's shift value", m.shiftValue, 0, m.shiftWeight - 1, error)) {
        return false;
    }
    for (int32_t button : s.controller.buttons) {
        if (!inRange("a latched button", button, 0, 1, error)) return false;
    }
    if (!inRange("the controller's read position", s.controller.readIndex, 0, 8, error)) return false;
    for (int8_t key : s.keyState) {
        if (!oneOf("a key state entry", key, {0, -1}, error)) return false;
    }
    const PpuRegisters& p = s.ppu;
    return oneOf("the background pattern base", p.backgroundPatternBase, {0, 0x1000}, error) &&
           oneOf("the sprite pattern base", p.spritePatternBase, {0, 0x1000}, error) &&
           oneOf("the VRAM address step", p.addressIncrement, {0, 1, 32}, error) &&
           inRange("the base nametable", p.baseNametable, 0, 3, error) &&
           inRange("the NMI enable", p.nmiEnabled, 0, 1, error) &&
           inRange("sprites shown", p.spritesShown, 0, 1, error) &&
           inRange("background shown", p.backgroundShown, 0, 1, error) &&
           inRange("the sprite clip", p.clipSpritesLeft, 0, 1, error) &&
           inRange("the background clip", p.clipBackgroundLeft, 0, 1, error) &&
           inRange("the vertical blank flag", p.vblankFlag, 0, 1, error) &&
           inRange("the sprite hit flag", p.spriteHitFlag, 0, 1, error) &&
           inRange("the sprite overflow flag", p.spriteOverflowFlag, 0, 1, error) &&
           inRange("the sprite memory address", p.oamAddress, 0, 255, error) &&
           inRange("the VRAM address", p.vramAddress, 0, 0xFFFF, error) &&
           inRange("the write toggle", p.writeToggle, 0, 1, error) && inRange("scroll X", p.scrollX, 0, 255, error) &&
           inRange("scroll Y", p.scrollY, 0, 255, error);
}

// Header checks, then the contents into the snapshot and their ranges.
bool decode(const std::string& bytes, Snapshot& s, MachineStateInfo& info, std::string& error) {
    if (bytes.size() < sizeof machineStateMagic ||
        std::memcmp(bytes.data(), machineStateMagic, sizeof machineStateMagic) != 0) {
        error = "not an Ombrix state file";
        return false;
    }
    if (bytes.size() < machineStateHeaderSize) {
        error = "truncated: " + std::to_string(bytes.size()) + " bytes, shorter than the header";
        return false;
    }
    const uint32_t version = static_cast<uint32_t>(getWord(bytes, 8, 4));
    if (version != machineStateVersion) {
        error = "state format version " + std::to_string(version) + ", this build reads version " +
                std::to_string(machineStateVersion);
        return false;
    }
    const uint64_t declared = getWord(bytes, 12, 4);
    const size_t expected = contentSize();
    if (declared != expected) {
        error = "corrupted: the header gives " + std::to_string(declared) + " bytes of contents, version " +
                std::to_string(machineStateVersion) + " has " + std::to_string(expected);
        return false;
    }
    const size_t total = machineStateHeaderSize + expected;
    if (bytes.size() < total) {
        error = "truncated: " + std::to_string(bytes.size()) + " of " + std::to_string(total) + " bytes";
        return false;
    }
    if (bytes.size() > total) {
        error = "corrupted: longer than a state (" + std::to_string(bytes.size() - total) + " bytes more)";
        return false;
    }
    info.fingerprint = getWord(bytes, 16, 8);
    info.checksum = getWord(bytes, 24, 8);
    if (fnv1a64(bytes.data() + machineStateHeaderSize, expected) != info.checksum) {
        error = "corrupted: the checksum does not match the contents";
        return false;
    }
    Reader reader{reinterpret_cast<const unsigned char*>(bytes.data()) + machineStateHeaderSize};
    transferFields(reader, s);
    if (reader.badFlag) {
        error = "corrupted: a mapper flag is neither 0 nor 1";
        return false;
    }
    info.frameCount = s.frameCount;
    return checkRanges(s, error);
}

// The file's bytes; a file far larger than a state is none.
bool readStateFile(const std::string& path, std::string& bytes, std::string& error) {
    if (readWholeFile(path, stateFileLimit, bytes, error)) return true;
    const bool tooLarge = error.rfind("larger than", 0) == 0;
    error = path + ": " + (tooLarge ? "not an Ombrix state file (" + error + ")" : "cannot read: " + error);
    return false;
}

}  // namespace

std::string hashText(uint64_t value) {
    static const char* const digits = "0123456789abcdef";
    std::string text(16, '0');
    for (int32_t i = 15; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = digits[value & 0xF];
    return text;
}

uint64_t fnv1a64(const void* data, size_t size, uint64_t hash) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

uint64_t imageFingerprint() {
    const unsigned char header[8] = {'N',
                                     'E',
                                     'S',
                                     0x1A,
                                     prgRomBankCount,
                                     chrRomBankCount,
                                     static_cast<unsigned char>(mapperNumber & 0xFF),
                                     static_cast<unsigned char>(mirroringMode & 0xFF)};
    uint64_t hash = fnv1a64(header, sizeof header);
    // Room for 32 banks; the loader takes no more.
    const int32_t prgUnits = std::min<int32_t>(2 * prgRomBankCount, bankStoreUnits - 1);
    const int32_t chrUnits = std::min<int32_t>(2 * chrRomBankCount, bankStoreUnits - 1);
    unsigned char unitBytes[prgUnitSize];
    for (int32_t unit = 0; unit < prgUnits; ++unit) {
        for (int32_t i = 0; i < prgUnitSize; ++i) unitBytes[i] = static_cast<unsigned char>(PrgRom[unit][i]);
        hash = fnv1a64(unitBytes, prgUnitSize, hash);
    }
    for (int32_t unit = 0; unit < chrUnits; ++unit) {
        for (int32_t i = 0; i < chrUnitSize; ++i) unitBytes[i] = static_cast<unsigned char>(ChrRom[unit][i]);
        hash = fnv1a64(unitBytes, chrUnitSize, hash);
    }
    return hash;
}

std::string encodeMachineState() {
    return encodeMachineState(imageFingerprint());
}

std::string encodeMachineState(uint64_t fingerprint) {
    auto snapshot = std::make_unique<Snapshot>();
    capture(*snapshot);
    Writer writer;
    writer.out.reserve(machineStateHeaderSize + contentSize());
    writer.out.assign(machineStateHeaderSize, '\0');
    std::memcpy(writer.out.data(), machineStateMagic, sizeof machineStateMagic);
    transferFields(writer, *snapshot);
    const size_t size = writer.out.size() - machineStateHeaderSize;
    putWord32(writer.out, 8, machineStateVersion);
    putWord32(writer.out, 12, static_cast<uint32_t>(size));
    putWord64(writer.out, 16, fingerprint);
    putWord64(writer.out, 24, fnv1a64(writer.out.data() + machineStateHeaderSize, size));
    return writer.out;
}

bool checkMachineState(const std::string& bytes, MachineStateInfo& info, std::string& error) {
    auto scratch = std::make_unique<Snapshot>();
    return decode(bytes, *scratch, info, error);
}

bool applyMachineState(const std::string& bytes, std::string& error) {
    auto scratch = std::make_unique<Snapshot>();
    MachineStateInfo info;
    if (!decode(bytes, *scratch, info, error)) return false;
    const uint64_t running = imageFingerprint();
    if (info.fingerprint != running) {
        error = "made for another image (fingerprint " + hashText(info.fingerprint) + ", this image is " +
                hashText(running) + ")";
        return false;
    }
    apply(*scratch);
    return true;
}

bool saveMachineState(const std::string& path, std::string& error) {
    if (!replaceFile(path, encodeMachineState(), error)) {
        error = path + ": cannot write: " + error;
        return false;
    }
    return true;
}

bool readMachineState(const std::string& path, std::string& bytes, MachineStateInfo& info, std::string& error) {
    if (!readStateFile(path, bytes, error)) return false;
    if (!checkMachineState(bytes, info, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool loadMachineState(const std::string& path, std::string& error) {
    std::string bytes;
    if (!readStateFile(path, bytes, error)) return false;
    if (!applyMachineState(bytes, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}
