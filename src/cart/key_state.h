// The host keyboard as the frame loop last sampled it.
#pragma once

#include <cstdint>

// Indexed by PC set-1 scan code: -1 while held, 0 otherwise.
extern int8_t KeyState[256];

class StateIo;
// The key state in a state file. Esc held ends the program and is no
// input of the machine: it is saved as not held, so that a state saved in
// the frame that ends one run does not end the run it starts.
void keyStateTransfer(StateIo& io);
