// Host services that do not depend on the backend: the command line, the
// pages and palette, pixel plotting, text drawing and the timer.
#include "host/host_display.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host/host.h"

HostDisplay hostDisplay;

namespace {

std::vector<std::string> programArguments;

// The timer counts from process start, so its values stay small enough for
// the single-precision start time that the frame loop keeps.
const std::chrono::steady_clock::time_point timerOrigin = std::chrono::steady_clock::now();

constexpr int32_t largestSide = 16384;
constexpr uint8_t textForeground = 15;
constexpr uint8_t textBackground = 0;

void freePages() {
    std::free(hostDisplay.pages[0]);
    hostDisplay.pages[0] = nullptr;
    hostDisplay.pages[1] = nullptr;
}

// Text cells per row; a row of text wraps after the last whole cell.
int64_t textColumns() {
    int64_t columns = hostDisplay.width / 8;
    return columns < 1 ? 1 : columns;
}

void drawCharacter(uint8_t character) {
    if (hostDisplay.textColumn > textColumns()) {
        hostDisplay.textColumn = 1;
        hostDisplay.textRow += 1;
    }
    const int64_t left = (hostDisplay.textColumn - 1) * 8;
    const int64_t top = (hostDisplay.textRow - 1) * 8;
    hostDisplay.textColumn += 1;
    if (left >= hostDisplay.width || top >= hostDisplay.height || left + 8 <= 0 || top + 8 <= 0) {
        return;
    }
    const uint8_t* glyph = fontGlyph(character);
    for (int64_t row = 0; row < 8; ++row) {
        const int64_t y = top + row;
        if (y < 0 || y >= hostDisplay.height) {
            continue;
        }
        uint8_t* line = workPageRow(static_cast<int32_t>(y));
        for (int64_t column = 0; column < 8; ++column) {
            const int64_t x = left + column;
            if (x < 0 || x >= hostDisplay.width) {
                continue;
            }
            const bool set = (glyph[row] >> (7 - column)) & 1;
            line[x] = set ? textForeground : textBackground;
        }
    }
}

}  // namespace

void hostSetArguments(std::vector<std::string> arguments) {
    programArguments = std::move(arguments);
}

std::string commandArgument(int32_t index) {
    if (index == -1) {
        std::string joined;
        for (size_t i = 0; i < programArguments.size(); ++i) {
            if (i > 0) {
                joined += ' ';
            }
            joined += programArguments[i];
        }
        return joined;
    }
    if (index >= 1 && static_cast<size_t>(index) <= programArguments.size()) {
        return programArguments[static_cast<size_t>(index) - 1];
    }
    return "";
}

std::string* hostConsoleCapture = nullptr;
int hostConsoleError = 0;

void hostConsoleWrite(const std::string& text) {
    if (hostConsoleCapture != nullptr) {
        *hostConsoleCapture += text;
        return;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if ((std::fflush(stdout) != 0 || !written) && hostConsoleError == 0) hostConsoleError = errno;
}

std::string* hostDiagnosticCapture = nullptr;

void printDiagnostic(const std::string& line) {
    if (hostDiagnosticCapture != nullptr) {
        *hostDiagnosticCapture += line + "\n";
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

void showMessage(const std::string& text) {
    hostDisplay.message = text;
    hostDisplay.messageTime = secondsTimer();
}

int32_t rewindFrames() {
    return hostDisplay.rewindFrames;
}

std::string takeImageToOpen() {
    std::string path = std::move(hostDisplay.imageToOpen);
    hostDisplay.imageToOpen.clear();
    return path;
}

void hostWindowFailure(const std::string& reason) {
    hostConsoleWrite("Could not open the window: " + reason + "\n");
    endProgram(0);
}

void hostOpenPages(int32_t width, int32_t height) {
    if (width < 1 || height < 1 || width > largestSide || height > largestSide) {
        hostWindowFailure("the size " + std::to_string(width) + " x " + std::to_string(height) + " is outside 1 to " +
                          std::to_string(largestSide) + " pixels a side");
    }
    freePages();
    const size_t pageSize = static_cast<size_t>(width) * static_cast<size_t>(height);
    // calloc: both pages start as entry 0, and large pages are not touched
    // until they are drawn.
    auto* memory = static_cast<uint8_t*>(std::calloc(2, pageSize));
    if (memory == nullptr) {
        hostWindowFailure("not enough memory for two pages of " + std::to_string(width) + " x " +
                          std::to_string(height) + " pixels");
    }
    hostDisplay.pages[0] = memory;
    hostDisplay.pages[1] = memory + pageSize;
    hostDisplay.width = width;
    hostDisplay.height = height;
    hostDisplay.workPage = 0;
    hostDisplay.visiblePage = 0;
    hostDisplay.windowOpen = true;
}

void hostSelectPages(int32_t workPage, int32_t visiblePage) {
    if (workPage == 0 || workPage == 1) {
        hostDisplay.workPage = workPage;
    }
    if (visiblePage == 0 || visiblePage == 1) {
        hostDisplay.visiblePage = visiblePage;
    }
}

void hostResetDisplay() {
    freePages();
    hostDisplay = HostDisplay{};
}

void printText(const std::string& text, bool endOfLine) {
    if (!hostDisplay.windowOpen) {
        hostConsoleWrite(endOfLine ? text + "\n" : text);
        return;
    }
    for (char character : text) {
        drawCharacter(static_cast<uint8_t>(character));
    }
    if (endOfLine) {
        hostDisplay.textRow += 1;
        hostDisplay.textColumn = 1;
    }
}

void setPaletteEntry(int32_t index, int32_t red, int32_t green, int32_t blue) {
    if (index < 0 || index > 255) {
        return;
    }
    auto clamp = [](int32_t value) -> uint8_t {
        return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    };
    uint8_t* entry = hostDisplay.paletteRgb[index];
    entry[0] = clamp(red);
    entry[1] = clamp(green);
    entry[2] = clamp(blue);
    hostDisplay.paletteArgb[index] =
        0xFF000000u | (uint32_t{entry[0]} << 16) | (uint32_t{entry[1]} << 8) | uint32_t{entry[2]};
}

void plotPixel(int32_t x, int32_t y, int32_t paletteIndex) {
    if (x < 0 || y < 0 || x >= hostDisplay.width || y >= hostDisplay.height || !hostDisplay.windowOpen) {
        return;
    }
    workPageRow(y)[x] = static_cast<uint8_t>(paletteIndex & 0xFF);
}

uint8_t* workPageRow(int32_t y) {
    if (!hostDisplay.windowOpen || y < 0 || y >= hostDisplay.height) return nullptr;
    return hostDisplay.pages[hostDisplay.workPage & 1] +
           static_cast<size_t>(y) * static_cast<size_t>(hostDisplay.width);
}

int32_t pageWidth() {
    return hostDisplay.width;
}

int32_t pageHeight() {
    return hostDisplay.height;
}

void locateText(int32_t row, int32_t column) {
    hostDisplay.textRow = row;
    hostDisplay.textColumn = column;
}

double secondsTimer() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - timerOrigin).count();
}
