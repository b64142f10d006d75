// Zeroes every component's state, as at process start. The program itself
// never calls it; tests and fuzzing use it to begin each case afresh.
#pragma once

void clearMachineState();
// What the CPU and the renderers keep between calls dropped, so that they
// start from the machine state as it stands: to be called after a machine
// state was written as a whole (clearMachineState calls it).
void machineStateReplaced();
