// Video output: the window, the palette and the point-sampled picture.
#pragma once

#include <cstdint>

extern const int32_t PaletteTable[64][3];

// The window's size and scale and the page being drawn, zeroed as at
// process start (clearMachineState).
void clearVideoState();

void openVideo();
void startPaging();
void presentFrame(int32_t frameCount, float startTime);
