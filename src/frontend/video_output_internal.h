// The window's size and scale and the page being drawn, as openVideo and
// presentFrame set them; for video output itself and its tests.
#pragma once

#include <cstdint>

extern int32_t windowWidth;
extern int32_t windowHeight;
extern float scaleX;
extern float scaleY;
extern int32_t workPage;
