// Program entry: banner, usage text or option list, switch scan, image
// load, key prompt, then the emulation.
#include "frontend/program_entry.h"

#include <cfloat>
#include <cmath>

#include "cart/cartridge.h"
#include "frontend/emulation.h"
#include "host/host.h"

const char* const versionText = "v0.9.23.10-dev";
std::string imagePath;
float requestedWidth;
float requestedHeight;
bool showFps;

namespace {

// clang-format off
const char* const optionList[] = {
    "Options:",
    "  -cycle          Run CPU cycles during scanline rendering. Should be",
    "                  far more accurate, but it's currently very buggy.",
    "",
    "  -res            Use a custom video resolution, follow this command",
    "                  with the values. i.e. -res 1024x768",
    "",
    "  -save           Saves game state upon exiting Brunnel. Follow with a",
    "                  filename you wish to save to. (not working)",
    "",
    "  -load           Loads a previously saved game state. Follow with a",
    "                  filename. (not working)",
    "",
    "  -fps            Displays a frames per second counter on the screen.",
};
// clang-format on

std::string lowerCase(std::string text) {
    // Only A to Z change, whatever the locale; other bytes stay as they are.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Narrowing to float saturates instead of leaving the float range.
float toFloat(double value) {
    // FLT_MAX is about 3.4e38, so 1e39 gives infinity; casting a double beyond float's range
    // directly is undefined in C++.
    if (value > FLT_MAX) return INFINITY;
    if (value < -FLT_MAX) return -INFINITY;
    return static_cast<float>(value);
}

}  // namespace

// Argument 1 is the image path, so the scan starts at 2 and runs to the first empty argument.
// Switches match in either case, and unknown ones are passed over without a message.
void scanSwitches() {
    int32_t i = 2;
    while (!commandArgument(i).empty()) {
        const std::string argument = lowerCase(commandArgument(i));
        if (argument == "-res") {
            // Steps onto the value, so that the value itself is not scanned as a switch.
            ++i;
            const std::string value = commandArgument(i);
            // The first "x" of the lower-cased value, so "X" counts too.
            size_t x = 0;
            while (x < value.size() && value[x] != 'x' && value[x] != 'X') ++x;
            // "1024x768" splits at x = 4 into 1024 and 768. Without an x both sizes keep their
            // earlier values.
            if (x < value.size()) {
                requestedWidth = toFloat(readNumber(value.substr(0, x)));
                requestedHeight = toFloat(readNumber(value.substr(x + 1)));
            }
        } else if (argument == "-fps") {
            showFps = true;
        }
        ++i;
    }
}

void programEntry() {
    printText(std::string("Ombrix ") + versionText, true);
    printText("[A Nintendo Entertainment System emulator]", true);
    setWindowTitle(std::string("Ombrix ") + versionText);
    printText("", true);

    const std::string arguments = commandArgument(-1);
    if (arguments.empty() || arguments == "-?") {
        printText("Syntax:", true);
        printText("  ombrix.exe romfile.nes [options]", true);
        printText("", true);
        if (arguments.empty()) {
            printText("For a list of options, start Ombrix with -?", true);
        } else {
            for (const char* line : optionList) printText(line, true);
        }
        // endProgram does not return, so the image load below is reached only with arguments other
        // than a lone "-?".
        endProgram(0);
    }

    imagePath = commandArgument(1);
    scanSwitches();

    loadRomImage(imagePath);
    printText("", true);
    printText("Press any key to begin emulation...", true);
    // An empty string stands for no key yet, so the loop polls until a key arrives.
    while (pollKeyPress().empty()) {
    }

    // Comes back once Esc is found held at the end of a frame; programEntry is marked noreturn, so
    // endProgram must follow.
    runEmulation();
    endProgram(0);
}
