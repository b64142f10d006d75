// Fuzz target: the image loader on arbitrary file contents. Every input
// must either load or end through endProgram with one message, leaving the
// slots inside the bank stores.
#include <cstdint>
#include <cstdlib>

#include "cart/cartridge.h"
#include "fuzz_support.h"

namespace {
fuzzing::MemoryFile* imageFile;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::silenceConsole();
    imageFile = new fuzzing::MemoryFile;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The loader sets every value it reads before it reads it, so only the
    // display and the exit trap are reset (the stores keep earlier images).
    headlessReset();
    headlessExitTrap = true;
    imageFile->write(data, size);
    try {
        loadRomImage(imageFile->path());
    } catch (const HostExit& end) {
        if (end.code != 0) std::abort();
        return 0;
    }
    // A loaded image names only units inside the stores.
    for (int32_t slot : PrgSlots) {
        if (slot < 0 || slot >= bankStoreUnits) std::abort();
    }
    if (mapperNumber < 0 || mapperNumber > 2) std::abort();
    return 0;
}
