// The runner's two pictures as PNG: the visible page at the window's size,
// and the frame buffer at 256 x 240.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_tools.h"

// The visible page as the window shows it. False with reason set when no
// window is open.
bool screenshotPicture(Picture& picture, std::string& reason);

// FrameBuffer lines 0-239 in the palette's colours; indices above 63 show
// as black. The indices are a copy, kept until the next call.
Picture framePicture();

// Either picture into a file at path, made anew. False with error set
// ("cannot write PATH: REASON") when there is no window for a screenshot or
// the file cannot be written.
bool writeScreenshot(const std::string& path, std::string& error);
bool writeFramePng(const std::string& path, std::string& error);
