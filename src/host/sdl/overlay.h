// Lines over the picture in the window: the program's 8 x 8 font, enlarged
// to suit the picture, white on a darkened band. Drawn into the converted
// picture just before it is shown, never into the pages, so screenshots,
// movies and frame hashes never hold them.
#pragma once

#include <cstdint>
#include <string>

enum class OverlayCorner { topRight, bottomLeft };

// The glyph size for a picture of this size: 8 pixels for every 240 lines
// or 256 columns of the smaller of the two, at least 8.
int32_t overlayCellSize(int32_t width, int32_t height);

// Draws `text` into ARGB pixels (`pitch` bytes a row) in a corner, cut at
// the picture's edges.
void drawOverlayLine(uint32_t* pixels, int32_t pitch, int32_t width, int32_t height, const std::string& text,
                     OverlayCorner corner);
