// The host keyboard as the frame loop last sampled it.
#pragma once

#include <cstdint>

// Indexed by PC set-1 scan code: -1 while held, 0 otherwise.
extern int8_t KeyState[256];
