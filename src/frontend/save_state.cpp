// Save states: the header (magic, version, size, image fingerprint,
// checksum) and the order of the components in the contents. Each
// component lists its own fields and their ranges in a transfer function
// beside its code (state/state_io.h); reading checks every value before
// anything is applied.
#include "frontend/save_state.h"

#include <algorithm>
#include <cstring>

#include "cart/cartridge.h"
#include "cart/controller.h"
#include "cart/cpu_bus.h"
#include "cart/key_state.h"
#include "cart/mapper.h"
#include "cpu/cpu.h"
#include "frontend/emulation.h"
#include "host/host.h"
#include "ppu/ppu.h"
#include "state/state_io.h"

namespace {

// A state file is about 100 KB; anything far larger is not one.
constexpr size_t stateFileLimit = 1 << 20;

// The contents, in file order; gives the frame count the file holds.
int32_t transferMachine(StateIo& io) {
    // Counting, writing, checking and applying all run through this one list, which keeps their
    // layouts in step. Swapping two entries moves bytes without changing the total size, so only a
    // new machineStateVersion would tell older files apart.
    const int32_t frames = frameCountTransfer(io);
    cpuTransfer(io);
    cpuMemoryTransfer(io);
    cartridgeTransfer(io);
    mapperTransfer(io);
    controllerTransfer(io);
    keyStateTransfer(io);
    ppuTransfer(io);
    return frames;
}

// Found by a dry run of transferMachine that only counts. The result is kept for the life of the
// program, even when another image is opened, so the components must transfer the same number of
// bytes whatever the machine holds.
size_t contentSize() {
    static const size_t size = [] {
        StateIo counter = StateIo::counting();
        transferMachine(counter);
        return counter.size();
    }();
    return size;
}

// Shifting, rather than copying memory, puts the low byte first on any host: 0x01020304 is stored
// as 04 03 02 01. The string must already reach past the last byte written, since nothing here
// grows it.
void putWord32(std::string& out, size_t at, uint32_t value) {
    for (int32_t i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void putWord64(std::string& out, size_t at, uint64_t value) {
    for (int32_t i = 0; i < 8; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Points into the string itself, so it holds only while bytes lives unchanged. Callers must have
// checked that the header is there.
const unsigned char* contents(const std::string& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data()) + machineStateHeaderSize;
}

// The cast to uint8_t comes first because a char of 0x80 or more may be negative, and widening it
// directly would set all the higher bits. The size is at most 8.
uint64_t getWord(const std::string& bytes, size_t at, int32_t size) {
    uint64_t value = 0;
    for (int32_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    return value;
}

// Header checks, then every value of the contents against its range.
bool decode(const std::string& bytes, MachineStateInfo& info, std::string& error) {
    // The length is tested first, so memcmp cannot read past the end of a short file.
    if (bytes.size() < sizeof machineStateMagic ||
        std::memcmp(bytes.data(), machineStateMagic, sizeof machineStateMagic) != 0) {
        error = "not an Ombrix state file";
        return false;
    }
    if (bytes.size() < machineStateHeaderSize) {
        error = "truncated: " + std::to_string(bytes.size()) + " bytes, shorter than the header";
        return false;
    }
    // The fields lie at 8 (version), 12 (size), 16 (fingerprint) and 24 (checksum), as
    // encodeMachineState puts them. The version is judged before the size because contentSize
    // knows only this version's layout.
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
    // Filled before the last checks, so a caller may use info only when decode returns true.
    info.fingerprint = getWord(bytes, 16, 8);
    info.checksum = getWord(bytes, 24, 8);
    // The sum covers the contents alone, since it is itself stored in the header.
    if (fnv1a64(bytes.data() + machineStateHeaderSize, expected) != info.checksum) {
        error = "corrupted: the checksum does not match the contents";
        return false;
    }
    StateIo checker = StateIo::checking(contents(bytes));
    info.frameCount = transferMachine(checker);
    if (checker.failed()) {
        error = checker.fault();
        return false;
    }
    return true;
}

// RetroArch keeps a core's state in a container of its own: "RASTATE", a
// version byte, then chunks of a 4-byte name, a 4-byte little-endian size
// and the data, each padded to 8 bytes; "MEM " holds the core's bytes and
// "END " closes the list. The core's bytes are taken out of it.
bool unwrapRetroArchState(std::string& bytes, std::string& error) {
    // Skips the seven letters and the version byte. The caller has matched only the letters, but a
    // file ending there fails the loop's test and gets the error below.
    size_t at = 8;
    while (at + 8 <= bytes.size()) {
        const std::string name = bytes.substr(at, 4);
        uint32_t size = 0;
        for (int i = 3; i >= 0; --i) size = size * 256 + static_cast<uint8_t>(bytes[at + 4 + static_cast<size_t>(i)]);
        // Compared by subtraction, which cannot wrap because the loop's condition leaves at least
        // 8 bytes after at; a sum with a huge size could wrap where size_t has 32 bits.
        if (size > bytes.size() - at - 8) break;
        if (name == "MEM ") {
            bytes = bytes.substr(at + 8, size);
            return true;
        }
        if (name == "END ") break;
        // The size is rounded up to a multiple of 8: a chunk of 13 bytes takes 16, so at moves on
        // by 24 with the chunk's name and size.
        at += 8 + ((size_t{size} + 7) & ~size_t{7});
    }
    error = "a RetroArch state without the core's state in it";
    return false;
}

// The file's bytes (from RetroArch's container too); a file far larger
// than a state is none.
bool readStateFile(const std::string& path, std::string& bytes, std::string& error) {
    if (readWholeFile(path, stateFileLimit, bytes, error)) {
        if (bytes.rfind("RASTATE", 0) != 0 || unwrapRetroArchState(bytes, error)) return true;
        error = path + ": " + error;
        return false;
    }
    // Recognised by how readWholeFile's message begins, so rewording that message would turn this
    // case into "cannot read".
    const bool tooLarge = error.rfind("larger than", 0) == 0;
    error = path + ": " + (tooLarge ? "not an Ombrix state file (" + error + ")" : "cannot read: " + error);
    return false;
}

}  // namespace

// Filled from the last digit backwards over a string of zeros, which keeps the width at 16: 0x1F
// gives fourteen zeros and "1f".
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
    // Each bank counts as two units, and a count of 0 leaves the loop below with nothing to hash.
    const int32_t chrUnits = std::min<int32_t>(2 * chrRomBankCount, bankStoreUnits - 1);
    // Shared by both loops, so a CHR unit must not be larger than a PRG unit.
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

// The header is laid down as zeros and the contents are appended behind it; size and checksum are
// filled in last, as they are known only then.
std::string encodeMachineState(uint64_t fingerprint) {
    std::string out;
    out.reserve(machineStateHeaderSize + contentSize());
    out.assign(machineStateHeaderSize, '\0');
    std::memcpy(out.data(), machineStateMagic, sizeof machineStateMagic);
    StateIo writer = StateIo::writing(out);
    transferMachine(writer);
    const size_t size = out.size() - machineStateHeaderSize;
    putWord32(out, 8, machineStateVersion);
    putWord32(out, 12, static_cast<uint32_t>(size));
    putWord64(out, 16, fingerprint);
    putWord64(out, 24, fnv1a64(out.data() + machineStateHeaderSize, size));
    return out;
}

bool checkMachineState(const std::string& bytes, MachineStateInfo& info, std::string& error) {
    return decode(bytes, info, error);
}

bool applyMachineState(const std::string& bytes, std::string& error) {
    MachineStateInfo info;
    if (!decode(bytes, info, error)) return false;
    const uint64_t running = imageFingerprint();
    // Tested after decode, so a damaged file is reported as damaged rather than as another
    // image's.
    if (info.fingerprint != running) {
        error = "made for another image (fingerprint " + hashText(info.fingerprint) + ", this image is " +
                hashText(running) + ")";
        return false;
    }
    // This pass writes straight into the machine and has no way back, which is why decode has
    // already run the same list over the same bytes.
    StateIo applier = StateIo::applying(contents(bytes));
    transferMachine(applier);
    return true;
}

bool saveMachineState(const std::string& path, std::string& error) {
    if (!replaceFile(path, encodeMachineState(), error)) {
        error = path + ": cannot write: " + error;
        return false;
    }
    return true;
}

// On success bytes holds the bare state, already out of any container, ready for
// applyMachineState. The image is not compared, so the caller can look at info.fingerprint first,
// as loadSlot does before it ends a recording.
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
    // Only this error still needs the path; readStateFile puts it in its own messages.
    if (!applyMachineState(bytes, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}
