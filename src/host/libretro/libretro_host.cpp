// Host services inside a libretro core: pages and palette in memory (the
// core converts the visible page for the frontend), no waiting, the RetroPad
// as the keyboard, no key presses after the prompt and no file requests.
#include "host/libretro/libretro_host.h"

#include <libretro.h>

#include <cstdio>

#include "host/host.h"
#include "host/host_display.h"
#include "host/host_tools.h"

namespace {

// RetroPad id and the set-1 scan code of the key it holds.
struct PadKey {
    uint32_t retroPadId;
    int32_t scanCode;
};
constexpr PadKey padKeys[] = {
    {RETRO_DEVICE_ID_JOYPAD_A, 0x2D},     {RETRO_DEVICE_ID_JOYPAD_B, 0x2C},     {RETRO_DEVICE_ID_JOYPAD_SELECT, 0x36},
    {RETRO_DEVICE_ID_JOYPAD_START, 0x1C}, {RETRO_DEVICE_ID_JOYPAD_UP, 0x48},    {RETRO_DEVICE_ID_JOYPAD_DOWN, 0x50},
    {RETRO_DEVICE_ID_JOYPAD_LEFT, 0x4B},  {RETRO_DEVICE_ID_JOYPAD_RIGHT, 0x4D},
};

int32_t keyHeld[128] = {};
bool resetPressed = false;

}  // namespace

void libretroSetHeldButtons(uint32_t retroPadButtons) {
    for (const PadKey& key : padKeys) keyHeld[key.scanCode] = (retroPadButtons >> key.retroPadId) & 1 ? -1 : 0;
}

void setWindowTitle(const std::string& title) {
    hostDisplay.title = title;
}

void openWindow(int32_t width, int32_t height, int32_t /*bitsPerPixel*/, int32_t /*pages*/) {
    hostOpenPages(width, height);
}

void setPages(int32_t workPage, int32_t visiblePage) {
    hostSelectPages(workPage, visiblePage);
}

// The frontend paces the frames: retro_run returns after each presented one.
void waitVerticalRetrace() {}

// No debugger stops the machine here.
void waitWhileStopped() {}

int32_t isKeyHeld(int32_t scanCode) {
    if (scanCode < 0 || scanCode > 127) return 0;
    return keyHeld[scanCode];
}

void sampleKeys(int8_t* held) {
    sampleKeysOneByOne(held);
}

// The key prompt is answered at once; afterwards no key presses arrive.
std::string pollKeyPress() {
    return hostDisplay.windowOpen ? "" : "\r";
}

void libretroPressReset() {
    resetPressed = true;
}

void libretroForgetRequests() {
    resetPressed = false;
}

// The frontend keeps states itself (retro_serialize): no keys for them
// here; only its reset.
HostRequest takeHostRequest() {
    const bool reset = resetPressed;
    resetPressed = false;
    return reset ? HostRequest::reset : HostRequest::none;
}

void endProgram(int32_t exitCode) {
    std::fflush(stdout);
    throw LibretroProgramEnd{exitCode};
}
