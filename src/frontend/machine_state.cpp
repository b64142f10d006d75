/*
 * Puts the machine back to its power-on values by zeroing the memories and registers that the
 * components share as globals. One function clears the machine and drops what the renderers
 * cached; the wider one calls it, then also clears the image path, the command line's settings and
 * the video state.
 */
#include "frontend/machine_state.h"

#include <cstring>

#include "cart/cartridge.h"
#include "cart/controller.h"
#include "cart/cpu_bus.h"
#include "cart/key_state.h"
#include "cart/mapper.h"
#include "cpu/cpu.h"
#include "frontend/emulation.h"
#include "frontend/program_entry.h"
#include "frontend/video_output.h"
#include "ppu/ppu.h"

void clearMachine() {
    std::memset(PrgRom, 0, sizeof PrgRom);
    std::memset(ChrRom, 0, sizeof ChrRom);
    std::memset(PrgSlots, 0, sizeof PrgSlots);
    std::memset(ChrSlots, 0, sizeof ChrSlots);
    std::memset(NametableLayout, 0, sizeof NametableLayout);
    mapperNumber = 0;
    mirroringMode = 0;
    prgRomBankCount = 0;
    chrRomBankCount = 0;
    batteryBacked = false;
    resetMapper1State();

    std::memset(CpuMemory, 0, sizeof CpuMemory);
    controllerPort = ControllerPort{};
    std::memset(KeyState, 0, sizeof KeyState);

    cpuRegisters = CpuRegisters{};
    cpuTraceHook = nullptr;
    cpuNmiHook = nullptr;
    setCpuWatch(nullptr);
    cpuCyclesRun = 0;

    std::memset(Vram, 0, sizeof Vram);
    const int32_t noSprites[256] = {};
    writeSpriteMemory(0, noSprites, 256);
    std::memset(FrameBuffer, 0, sizeof FrameBuffer);
    ppuRegisters = PpuRegisters{};
    frameCount = 0;
    // Comes after the memories and registers are cleared, so that what the renderers rebuild comes
    // from the zeroed state and not from the old image.
    machineStateReplaced();
}

void clearMachineState() {
    clearMachine();
    imagePath.clear();
    requestedWidth = 0;
    requestedHeight = 0;
    showFps = false;
    startTime = 0;
    clearVideoState();
}

void machineStateReplaced() {
    invalidateRenderCaches();
}
