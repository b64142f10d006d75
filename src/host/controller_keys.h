// The controller's eight buttons in the order the port reads them: the
// names that the runner's options, movies and the settings file give them,
// and the PC set-1 scan codes the machine reads for them (X, Z, right
// Shift, Enter and the arrow keys). Whatever a host binds to a button, the
// machine sees its code held.
#pragma once

#include <cstdint>

constexpr int32_t controllerButtonCount = 8;
inline constexpr const char* controllerButtonNames[controllerButtonCount] = {"a",  "b",    "select", "start",
                                                                             "up", "down", "left",   "right"};
inline constexpr int32_t controllerKeyMap[controllerButtonCount] = {0x2D, 0x2C, 0x36, 0x1C, 0x48, 0x50, 0x4B, 0x4D};
