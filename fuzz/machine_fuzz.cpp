// Fuzz target: the whole machine. The input is an iNES image whose header
// is forced valid, so its bytes reach the CPU, the mappers and the PPU; it
// runs through the program entry as in ombrix-headless, with the exit trap
// on, for a few frames of fuzzed button input, and ends on Esc.
//
// Header bytes 8-15, which the loader never reads, steer the run:
//   byte 8:      bit 0: Esc after frame 3 instead of 2 (frame 2 is the
//                first drawn); bits 1-2: window size (default, 128x120,
//                300.5x200.5, 520x481)
//   bytes 9-15:  held buttons in frame k come from byte 9 + k % 7, bit n
//                being button n (A, B, Select, Start, Up, Down, Left, Right)
// A plain image with zeros there runs two frames at the default size.
// "-fps" is left out: its text depends on the clock, and runs from a fixed
// seed must take the same paths every time.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cart/controller.h"
#include "frontend/emulation.h"
#include "frontend/program_entry.h"
#include "fuzz_support.h"

namespace {

fuzzing::MemoryFile* imageFile;
std::vector<uint8_t> image;
int32_t escFrame;
uint8_t buttonBytes[7];

int32_t fuzzedKeys(int32_t scanCode) {
    if (scanCode == 1) return frameCount >= escFrame ? 1 : 0;
    const uint8_t held = buttonBytes[frameCount % 7];
    for (int32_t button = 0; button < 8; ++button) {
        if (controllerKeyMap[button] == scanCode) return (held >> button) & 1;
    }
    return 0;
}

// Counts 1-32 of PRG-ROM and 0-32 of CHR-ROM, and mapper 0, 1, 2 or 66.
void forceValidHeader() {
    if (image.size() < 16) image.resize(16, 0);
    image[0] = 'N';
    image[1] = 'E';
    image[2] = 'S';
    image[3] = 0x1A;
    if (image[4] == 0 || image[4] > 32) image[4] = static_cast<uint8_t>(image[4] % 32 + 1);
    if (image[5] > 32) image[5] = static_cast<uint8_t>(image[5] % 33);
    const int32_t mapper = (image[6] >> 4) + (image[7] & 0xF0);
    if (mapper > 2 && mapper != 66) {
        image[6] = static_cast<uint8_t>((image[6] & 0x0F) | ((mapper % 3) << 4));
        image[7] &= 0x0F;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::silenceConsole();
    imageFile = new fuzzing::MemoryFile;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    image.assign(data, data + size);
    forceValidHeader();
    const uint8_t run = image[8];
    for (int32_t i = 0; i < 7; ++i) buttonBytes[i] = image[9 + i];

    std::vector<std::string> arguments = {imageFile->path()};
    static const char* const sizes[] = {nullptr, "128x120", "300.5x200.5", "520x481"};
    if (const char* res = sizes[(run >> 1) & 3]) {
        arguments.push_back("-res");
        arguments.push_back(res);
    }

    fuzzing::freshMachine();
    imageFile->write(image.data(), image.size());
    headlessSetArguments(arguments);
    escFrame = 2 + (run & 1);
    headlessKeyScript = fuzzedKeys;
    try {
        programEntry();
    } catch (const HostExit& end) {
        if (end.code != 0) std::abort();
    }
    // Only Esc ends a run of a valid image.
    if (frameCount != escFrame) std::abort();
    return 0;
}
