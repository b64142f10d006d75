// The controller on port 0x4016: a write of 1 rewinds the read position, a
// write of 0 latches the keys, and each read returns the next button.
#include "cart/controller.h"

#include "cart/key_state.h"
#include "state/state_io.h"

ControllerPort controllerPort;

void latchButtons() {
    for (int32_t i = 0; i < 8; ++i) {
        controllerPort.buttons[i] = KeyState[controllerKeyMap[i]] != 0 ? 1 : 0;
    }
}

int32_t readControllerPort() {
    if (controllerPort.readIndex >= 8) return 0;
    return controllerPort.buttons[controllerPort.readIndex++];
}

void writeControllerStrobe(int32_t value) {
    if (value == 1) {
        controllerPort.readIndex = 0;
    } else if (value == 0) {
        latchButtons();
    }
}

void controllerTransfer(StateIo& io) {
    ControllerPort& port = controllerPort;
    for (int32_t& button : port.buttons) io.inRange("a latched button", io.byte(button), 0, 1);
    io.inRange("the controller's read position", io.signedByte(port.readIndex), 0, 8);
}
