/*
 * Builds a screenshot's name and writes the visible page under it through the PNG writer.
 * screenshotBaseName only makes text; writeScreenshot adds the folder, the extension and, where
 * the name is taken, a number.
 */
#include "host/sdl/screenshot.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/host_display.h"
#include "host/png_writer.h"

std::string screenshotBaseName(const std::string& imagePath, const std::tm& localTime) {
    std::string name = std::filesystem::path(imagePath).stem().string();
    if (name.empty() || name == "." || name == "..") name = "ombrix";
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &localTime);
    return name + stamp;
}

std::string writeScreenshot(const std::string& folder, const std::string& baseName, std::string& error) {
    if (!hostDisplay.windowOpen) {
        error = "no window is open";
        return "";
    }
    const std::filesystem::path base = std::filesystem::path(folder) / baseName;
    std::string path = base.string() + ".png";
    // With an error code exists() does not throw: a failed check counts as a free name, and the
    // write then reports what is wrong.
    std::error_code ignored;
    for (int32_t n = 2; std::filesystem::exists(path, ignored) && n < 1000; ++n) {
        path = base.string() + "-" + std::to_string(n) + ".png";
    }
    std::string reason;
    // The width doubles as the pitch, so the page's rows must follow each other without gaps.
    if (!writeIndexedPng(path, pageRow(hostDisplay.visiblePage, 0), hostDisplay.width, hostDisplay.height,
                         hostDisplay.width, hostDisplay.paletteRgb, reason)) {
        error = "cannot write " + path + ": " + reason;
        return "";
    }
    return path;
}
