// Video output: the window, the palette and the point-sampled picture.
#pragma once

#include <cstdint>

extern const int32_t PaletteTable[64][3];
extern int32_t windowWidth;
extern int32_t windowHeight;
extern float scaleX;
extern float scaleY;
extern int32_t workPage;

void openVideo();
void startPaging();
void presentFrame(int32_t frameCount, float startTime);
