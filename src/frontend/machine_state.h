// Zeroes every component's state, as at process start. The program itself
// never calls it; tests and fuzzing use it to begin each case afresh.
#pragma once

void clearMachineState();
