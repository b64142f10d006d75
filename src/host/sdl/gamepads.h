// Gamepads through SDL's game controller API, opened and closed as they
// are plugged in and out. Every pad feeds the one emulated controller.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "host/sdl/settings.h"

// Starts SDL's game controller subsystem; pads already plugged in arrive as
// device-added events. Without it there are simply no pads.
void startGamepads();

// Opens a pad on SDL_CONTROLLERDEVICEADDED and closes it on
// SDL_CONTROLLERDEVICEREMOVED; other events are ignored.
void handleGamepadEvent(const SDL_Event& event);

// The controller buttons the open pads hold, bit b for button b: the
// buttons bound in the settings, and the left stick pushed at least half
// way as the D-pad.
uint8_t gamepadButtons(const Settings& settings);

// The number of pads open.
int32_t openGamepadCount();
