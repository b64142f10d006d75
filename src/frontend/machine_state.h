// Zeroes every component's state, as at process start. The program itself
// never calls it; tests and fuzzing use it to begin each case afresh.
#pragma once

void clearMachineState();
// Zeroes the machine alone (cartridge, bus, CPU, PPU, frame count), as at
// power-on, leaving the window and the command line's settings: for a new
// image opened in the running window.
void clearMachine();
// What the renderers keep between lines and frames dropped, so that they
// start from the machine state as it stands: to be called after a machine
// state was written as a whole (clearMachineState calls it). The CPU's
// wait-loop shortcut needs no such call: a loop it kept counts again only
// once its code, the values its reads return and its registers are found
// the same.
void machineStateReplaced();
