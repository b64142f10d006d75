/*
 * Tracks the open pads through SDL's device events and merges their state into one byte of held
 * buttons. handleGamepadEvent keeps the list, in which a pad stands once and no entry is null.
 * gamepadButtons reads the pads afresh on each call, so nothing held is remembered between calls.
 */
#include "host/sdl/gamepads.h"

#include <vector>

namespace {

std::vector<SDL_GameController*> pads;

// Half the stick's travel: diagonals (about 0.7 of full travel on each
// axis) press both directions.
constexpr int32_t stickThreshold = 16384;

// Bits of the D-pad buttons in the controller's order.
constexpr uint8_t upBit = 1 << 4, downBit = 1 << 5, leftBit = 1 << 6, rightBit = 1 << 7;

}  // namespace

void startGamepads() {
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void handleGamepadEvent(const SDL_Event& event) {
    if (event.type == SDL_CONTROLLERDEVICEADDED) {
        SDL_GameController* pad = SDL_GameControllerOpen(event.cdevice.which);
        if (pad == nullptr) return;
        for (SDL_GameController* open : pads) {
            // SDL hands out the same object when a pad is opened twice.
            if (open == pad) {
                // Each open adds a reference to the shared object; this gives the extra one back,
                // and the pad stays open for its entry in the list.
                SDL_GameControllerClose(pad);
                return;
            }
        }
        pads.push_back(pad);
    } else if (event.type == SDL_CONTROLLERDEVICEREMOVED) {
        // On removal `which` is an instance ID, not the device index it is on arrival. A pad that
        // was never opened matches no entry, so nothing is closed.
        SDL_GameController* pad = SDL_GameControllerFromInstanceID(event.cdevice.which);
        for (size_t i = 0; i < pads.size(); ++i) {
            if (pads[i] == pad) {
                SDL_GameControllerClose(pad);
                pads.erase(pads.begin() + static_cast<std::ptrdiff_t>(i));
                return;
            }
        }
    }
}

uint8_t gamepadButtons(const Settings& settings) {
    uint8_t held = 0;
    for (SDL_GameController* pad : pads) {
        for (int32_t button = 0; button < controllerButtonCount; ++button) {
            for (int32_t padButton : settings.padButtons[button]) {
                if (SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(padButton)) != 0) {
                    held |= static_cast<uint8_t>(1 << button);
                }
            }
        }
        const int32_t x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
        const int32_t y = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
        // The stick adds to the bound buttons and never clears them. For example, x = -20000 with
        // y = 16384 sets left and down, 0x60.
        if (x <= -stickThreshold) held |= leftBit;
        if (x >= stickThreshold) held |= rightBit;
        if (y <= -stickThreshold) held |= upBit;
        if (y >= stickThreshold) held |= downBit;
    }
    return held;
}

int32_t openGamepadCount() {
    return static_cast<int32_t>(pads.size());
}
