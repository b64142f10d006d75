// Emulation start-up and the frame loop.
#pragma once

#include <cstdint>

constexpr uint32_t skippedFrameCycles = 27120;  // 240 lines x 113
constexpr uint32_t vblankCycles = 2373;         // 21 lines x 113
constexpr uint32_t lineCycles = 113;

extern int32_t frameCount;  // 0 before the loop; the first frame is 1
extern float startTime;     // secondsTimer before the first frame

// Runs frames until Esc is found held at the end of one.
void runEmulation();
