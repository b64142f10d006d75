// The runner's two pictures as PNG files: the visible page at the window's
// size, and the frame buffer at 256 x 240.
#pragma once

#include <string>

// The visible page as the window shows it. False with error set when no
// window is open or the file cannot be written.
bool writeScreenshot(const std::string& path, std::string& error);

// FrameBuffer lines 0-239 in the palette's colours; indices above 63 show
// as black. False with error set when the file cannot be written.
bool writeFramePng(const std::string& path, std::string& error);
