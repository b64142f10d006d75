// The one controller behind port 0x4016 and its host key map.
#pragma once

#include <cstdint>

#include "host/controller_keys.h"

struct ControllerPort {
    int32_t buttons[8];  // 1 pressed: A, B, Select, Start, Up, Down, Left, Right
    int8_t readIndex;    // next button to read, 0-8
};
extern ControllerPort controllerPort;

// The scan codes of the buttons, in the order of `buttons`: controllerKeyMap.

// Copies the held keys from KeyState into `buttons`.
void latchButtons();
class StateIo;
// The latched buttons and the read position in a state file.
void controllerTransfer(StateIo& io);

// One read of 0x4016.
int32_t readControllerPort();
// A write of 0 or 1 to 0x4016 (other values are stored as plain memory).
void writeControllerStrobe(int32_t value);
