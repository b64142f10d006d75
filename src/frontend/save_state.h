// The whole machine as one file: a versioned, little-endian, fixed layout
// with a header naming the image it belongs to and a checksum of the rest.
// What can be derived (the opcode table, the image's ROM) and what belongs
// to the host (window, pages, clock) is not in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr char machineStateMagic[8] = {'O', 'M', 'B', 'R', 'I', 'X', 'S', 'T'};
constexpr uint32_t machineStateVersion = 1;
constexpr size_t machineStateHeaderSize = 32;

// FNV-1a 64 over bytes, continuing from `hash`.
constexpr uint64_t fnvOffsetBasis = 0xcbf29ce484222325ULL;
uint64_t fnv1a64(const void* data, size_t size, uint64_t hash = fnvOffsetBasis);
// A 64-bit hash as 16 lower-case hex digits, as files and messages show it.
std::string hashText(uint64_t value);

// The loaded image: FNV-1a 64 over "NES" 0x1A, the PRG and CHR bank counts,
// the mapper number as run and the mirroring mode, then the PRG-ROM and the
// CHR-ROM units the loader filled. Two files that load alike share it.
uint64_t imageFingerprint();

// The machine now, as the bytes of a state file.
std::string encodeMachineState();
// The same with the image's fingerprint as already known (imageFingerprint
// reads every ROM byte; a caller saving each frame keeps it).
std::string encodeMachineState(uint64_t fingerprint);

// What the header of a checked state says.
struct MachineStateInfo {
    uint64_t fingerprint = 0;
    uint64_t checksum = 0;
    int32_t frameCount = 0;
};

// Checks bytes as a state file of any image: magic, version, size,
// checksum, and every value inside the range its store allows. Changes
// nothing. False with error set to what is wrong.
bool checkMachineState(const std::string& bytes, MachineStateInfo& info, std::string& error);

// Checks bytes as above and against the loaded image's fingerprint, and
// only then sets the machine from them; on any fault nothing changes.
bool applyMachineState(const std::string& bytes, std::string& error);

// The state as a file, replaced through a temporary file. Errors name the
// file: "<path>: <what is wrong>".
bool saveMachineState(const std::string& path, std::string& error);
// Reads, checks and applies a state file; on any fault nothing changes.
bool loadMachineState(const std::string& path, std::string& error);
// Reads a state file and checks it for any image, without applying it.
bool readMachineState(const std::string& path, std::string& bytes, MachineStateInfo& info, std::string& error);
