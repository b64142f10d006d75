#include "runner/runner_options.h"

#include <cstdlib>

const char* const runnerHelpText =
    "Usage: ombrix-headless [runner options] [--] romfile.nes [program options]\n"
    "\n"
    "Runs Ombrix without a window: the key prompt is answered at once, the\n"
    "retrace wait returns at once, and the keyboard follows the options below.\n"
    "Frame numbers are the program's frame count when it samples the keyboard.\n"
    "\n"
    "  --frames N               Esc is held from frame N on (default 120)\n"
    "  --press FIRST[-LAST]:BUTTONS\n"
    "                           hold buttons (a, b, select, start, up, down,\n"
    "                           left, right, joined by +) in those frames\n"
    "  --key FIRST[-LAST]:CODE  hold the PC set-1 scan code CODE (hex)\n"
    "  --trace PATH             one line per instruction, before its fetch\n"
    "  --trace-frames FIRST-LAST  trace only these frames\n"
    "  --hashes PATH            FNV-1a 64 hash of every presented frame\n"
    "  --dump ADDR:LEN          print CPU memory at the end (ADDR hex)\n"
    "  --dump-vram ADDR:LEN     print VRAM at the end\n"
    "  --screenshot PATH        the visible page as PNG at the end\n"
    "  --frame-png PATH         the frame buffer (256 x 240) as PNG at the end\n"
    "  --bench                  print frames, seconds and frames per second\n"
    "  --help                   this text\n";

namespace {

bool parseUnsigned(const std::string& text, int base, int64_t limit, int64_t& value) {
    if (text.empty() || text.size() > 12) return false;
    for (char c : text) {
        const bool digit = (c >= '0' && c <= '9') || (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!digit) return false;
    }
    value = std::strtoll(text.c_str(), nullptr, base);
    return value <= limit;
}

bool hasHexPrefix(const std::string& text) {
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// Hex with or without 0x.
bool parseHex(const std::string& text, int64_t limit, int64_t& value) {
    return parseUnsigned(hasHexPrefix(text) ? text.substr(2) : text, 16, limit, value);
}

// Decimal, or hex after 0x.
bool parseLength(const std::string& text, int64_t limit, int64_t& value) {
    if (hasHexPrefix(text)) return parseUnsigned(text.substr(2), 16, limit, value);
    return parseUnsigned(text, 10, limit, value);
}

bool parseFrameRange(const std::string& text, bool lastRequired, FrameRange& range) {
    const size_t dash = text.find('-');
    int64_t first = 0;
    int64_t last = 0;
    if (dash == std::string::npos) {
        if (lastRequired || !parseUnsigned(text, 10, INT32_MAX, first)) return false;
        last = first;
    } else if (!parseUnsigned(text.substr(0, dash), 10, INT32_MAX, first) ||
               !parseUnsigned(text.substr(dash + 1), 10, INT32_MAX, last) || last < first) {
        return false;
    }
    range.first = static_cast<int32_t>(first);
    range.last = static_cast<int32_t>(last);
    return true;
}

bool parseButtons(const std::string& text, std::vector<int32_t>& codes) {
    struct Button {
        const char* name;
        int32_t scanCode;
    };
    static const Button buttons[] = {{"a", 0x2D},  {"b", 0x2C},    {"select", 0x36}, {"start", 0x1C},
                                     {"up", 0x48}, {"down", 0x50}, {"left", 0x4B},   {"right", 0x4D}};
    size_t start = 0;
    for (;;) {
        const size_t plus = text.find('+', start);
        const std::string name = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        bool found = false;
        for (const Button& button : buttons) {
            if (name == button.name) {
                codes.push_back(button.scanCode);
                found = true;
            }
        }
        if (!found) return false;
        if (plus == std::string::npos) return true;
        start = plus + 1;
    }
}

}  // namespace

bool parseRunnerOptions(const std::vector<std::string>& arguments, RunnerOptions& options, std::string& error) {
    options = RunnerOptions{};
    size_t i = 0;
    for (; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--") {
            ++i;
            break;
        }
        if (option.rfind("--", 0) != 0) break;

        if (option == "--help") {
            options.help = true;
            continue;
        }
        if (option == "--bench") {
            options.endReports.push_back({EndReport::Kind::bench});
            continue;
        }
        static const char* const withValue[] = {"--frames", "--press", "--key",       "--trace",      "--trace-frames",
                                                "--hashes", "--dump",  "--dump-vram", "--screenshot", "--frame-png"};
        bool known = false;
        for (const char* name : withValue) known |= option == name;
        if (!known) {
            error = "unknown option " + option;
            return false;
        }
        if (i + 1 >= arguments.size()) {
            error = option + " needs a value";
            return false;
        }
        const std::string& value = arguments[++i];
        const std::string bad = "bad value for " + option + ": \"" + value + "\"";

        if (option == "--frames") {
            int64_t frames = 0;
            if (!parseUnsigned(value, 10, INT32_MAX, frames)) return error = bad, false;
            options.frames = static_cast<int32_t>(frames);
        } else if (option == "--press" || option == "--key") {
            const size_t colon = value.find(':');
            HeldKeys held;
            if (colon == std::string::npos || !parseFrameRange(value.substr(0, colon), false, held.frames)) {
                return error = bad, false;
            }
            const std::string what = value.substr(colon + 1);
            if (option == "--press") {
                if (!parseButtons(what, held.scanCodes)) return error = bad, false;
            } else {
                int64_t code = 0;
                if (!parseHex(what, 255, code)) return error = bad, false;
                held.scanCodes.push_back(static_cast<int32_t>(code));
            }
            options.heldKeys.push_back(held);
        } else if (option == "--trace-frames") {
            if (!parseFrameRange(value, true, options.traceFrames)) return error = bad, false;
            options.traceAllFrames = false;
        } else if (option == "--dump" || option == "--dump-vram") {
            const bool vram = option == "--dump-vram";
            const int64_t size = vram ? 0x4000 : 0x10000;
            const size_t colon = value.find(':');
            int64_t address = 0;
            int64_t length = 0;
            if (colon == std::string::npos || !parseHex(value.substr(0, colon), size - 1, address) ||
                !parseLength(value.substr(colon + 1), size, length) || address + length > size) {
                return error = bad, false;
            }
            options.endReports.push_back({vram ? EndReport::Kind::vramDump : EndReport::Kind::cpuDump,
                                          static_cast<int32_t>(address), static_cast<int32_t>(length)});
        } else if (value.empty()) {
            return error = bad, false;
        } else if (option == "--trace") {
            options.tracePath = value;
        } else if (option == "--hashes") {
            options.hashesPath = value;
        } else if (option == "--screenshot") {
            options.screenshotPath = value;
        } else {
            options.framePngPath = value;
        }
    }
    options.programArguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
    return true;
}
