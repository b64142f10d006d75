// Screenshots of the visible page: "<image name>-<date>-<time>.png" in the
// current folder.
#pragma once

#include <ctime>
#include <string>

// "<image name>-YYYYMMDD-HHMMSS" for the image path and the local time; the
// image name is the file name without folders and extension ("ombrix" when
// it has none).
std::string screenshotBaseName(const std::string& imagePath, const std::tm& localTime);

// Writes the visible page at the window's size as PNG to
// folder/baseName.png, or baseName-2.png, -3, ... when that exists. Returns
// the path written, or "" with `error` set.
std::string writeScreenshot(const std::string& folder, const std::string& baseName, std::string& error);
