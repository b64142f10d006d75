// Runs whole images in-process on the headless host with a scripted
// keyboard, as ombrix-headless does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cart/cartridge.h"
#include "frontend/emulation.h"
#include "frontend/machine_state.h"
#include "host/headless/headless.h"
#include "ppu/ppu.h"
#include "runner/runner.h"

namespace fixtures {

struct HeldButton {
    int32_t first, last, scanCode;
};

inline std::vector<HeldButton> heldButtons;
inline int32_t lastFrame;
inline std::vector<std::pair<int32_t, uint64_t>> presentedHashes;

inline int32_t scriptedKeys(int32_t scanCode) {
    if (scanCode == 1) return frameCount >= lastFrame ? 1 : 0;
    for (const HeldButton& held : heldButtons) {
        if (held.scanCode == scanCode && frameCount >= held.first && frameCount <= held.last) return 1;
    }
    return 0;
}

inline void recordHash() {
    presentedHashes.emplace_back(frameCount, frameBufferHash());
}

// Loads the image and runs it until the end of frame `frames`.
inline void runImage(const std::string& path, int32_t frames, std::vector<HeldButton> buttons) {
    clearMachineState();
    headlessReset();
    loadRomImage(path);
    heldButtons = std::move(buttons);
    lastFrame = frames;
    presentedHashes.clear();
    headlessKeyScript = scriptedKeys;
    headlessRetraceHook = recordHash;
    runEmulation();
    headlessReset();
}

}  // namespace fixtures
