/*
 * Holds the key table and passes it entry by entry through a state file.
 */
#include "cart/key_state.h"

#include "host/host.h"
#include "state/state_io.h"

int8_t KeyState[256];

void keyStateTransfer(StateIo& io) {
    for (int32_t code = 0; code < 256; ++code) {
        // Written in place of Esc's entry, so saving leaves KeyState itself unchanged.
        int8_t notHeld = 0;
        int8_t& entry = code == escScanCode && io.isWriting() ? notHeld : KeyState[code];
        io.oneOf("a key state entry", io.signedByte(entry), {0, -1});
    }
}
