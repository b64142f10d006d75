// Video output: the window, the palette and the point-sampled picture.
#pragma once

#include <cstdint>

extern const int32_t PaletteTable[64][3];

// The window's size and scale and the page being drawn, zeroed as at
// process start (clearMachineState).
void clearVideoState();

void openVideo();

// The copies presentFrame may put an unscaled row into the page with: the
// widest the processor has (the default), or one chosen for tests, so
// that each is checked on any machine. `sse2` is the 16-element copy (the
// plain loop where the build has no SSE2), `avx2` the 32-element one.
enum class PageCopyPath { widest, sse2, avx2 };
// Takes effect from the next openVideo; false, with nothing changed, when
// the processor or the build lacks the path.
bool choosePageCopyPath(PageCopyPath path);
// The path the rows go through since the last openVideo.
PageCopyPath pageCopyPath();
void startPaging();
void presentFrame(int32_t frameCount, float startTime);
// presentFrame for the frame loop, after its visible lines: an unscaled row
// whose FrameBuffer line was not written since it went into this page
// (frameBufferLineWrites) is left as it is there.
void presentDrawnFrame(int32_t frameCount, float startTime);
