#include "runner/runner_options.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "host/controller_keys.h"
#include "host/message_text.h"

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
    "  --disasm                 each trace line also shows its instruction's\n"
    "                           bytes, mnemonic and operand\n"
    "  --hashes PATH            FNV-1a 64 hash of every presented frame\n"
    "  --dump ADDR:LEN          print CPU memory at the end (ADDR hex)\n"
    "  --dump-vram ADDR:LEN     print VRAM at the end\n"
    "  --screenshot PATH        the visible page as PNG at the end\n"
    "  --frame-png PATH         the frame buffer (256 x 240) as PNG at the end\n"
    "  --screenshot-at F:PATH   the visible page at the end of frame F\n"
    "  --frame-png-at F:PATH    the frame buffer at the end of frame F\n"
    "  --bench                  print frames, seconds and frames per second\n"
    "  --load-state PATH        start from a saved state instead of power-on\n"
    "  --save-state F:PATH      save the state at the end of frame F (repeatable)\n"
    "  --record PATH            write the run's held keys as a movie\n"
    "  --replay PATH            hold the keys a movie gives, from its start\n"
    "  --battery PATH           the cartridge RAM (0x6000-0x7FFF, 8192 bytes)\n"
    "                           from this file at the start, into it at the end\n"
    "  --script PATH            run a Lua script alongside (see the README)\n"
    "  --script-limit N         stop a script call after N Lua instructions\n"
    "                           (default 100000000; 1 or more)\n"
    "  --script-timeout SECONDS end the run when one script call takes longer\n"
    "                           (default 10; fractions such as 0.5 too)\n"
    "  --script-memory MB       the script's Lua memory at most (default 256)\n"
    "  --script-arg NAME=VALUE  ombrix.args.NAME for the script (repeatable)\n"
    "  --quiet                  leave the program's own console text (banner,\n"
    "                           summary, prompt) out of standard output\n"
    "  --version                the version\n"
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

}  // namespace

// Each name is held as its key of the controller.

bool parseButtonNames(const std::string& text, std::vector<int32_t>& codes) {
    size_t start = 0;
    for (;;) {
        const size_t plus = text.find('+', start);
        const std::string name = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        bool found = false;
        for (int32_t button = 0; button < controllerButtonCount; ++button) {
            if (name == controllerButtonNames[button]) {
                codes.push_back(controllerKeyMap[button]);
                found = true;
            }
        }
        if (!found) return false;
        if (plus == std::string::npos) return true;
        start = plus + 1;
    }
}

namespace {

// "FIRST[-LAST]:WHAT": the frames, then what is held in them.
bool parseHeldKeys(const std::string& value, bool (*parseWhat)(const std::string&, std::vector<int32_t>&),
                   RunnerOptions& options) {
    const size_t colon = value.find(':');
    HeldKeys held;
    if (colon == std::string::npos || !parseFrameRange(value.substr(0, colon), false, held.frames) ||
        !parseWhat(value.substr(colon + 1), held.scanCodes)) {
        return false;
    }
    options.heldKeys.push_back(held);
    return true;
}

bool parseScanCode(const std::string& text, std::vector<int32_t>& codes) {
    int64_t code = 0;
    if (!parseHex(text, 255, code)) return false;
    codes.push_back(static_cast<int32_t>(code));
    return true;
}

// "ADDR:LEN" inside a space of `size` bytes.
bool addDump(const std::string& value, EndReport::Kind kind, int64_t size, RunnerOptions& options) {
    const size_t colon = value.find(':');
    int64_t address = 0;
    int64_t length = 0;
    if (colon == std::string::npos || !parseHex(value.substr(0, colon), size - 1, address) ||
        !parseLength(value.substr(colon + 1), size, length) || address + length > size) {
        return false;
    }
    options.endReports.push_back({kind, static_cast<int32_t>(address), static_cast<int32_t>(length)});
    return true;
}

// What each option does with its value; false: the value is bad.

bool setHelp(const std::string&, RunnerOptions& options) {
    options.help = true;
    return true;
}

bool setVersion(const std::string&, RunnerOptions& options) {
    options.version = true;
    return true;
}

bool setDisassemble(const std::string&, RunnerOptions& options) {
    options.disassemble = true;
    return true;
}

bool setScriptLimit(const std::string& value, RunnerOptions& options) {
    int64_t limit = 0;
    if (!parseUnsigned(value, 10, INT64_C(1000000000000), limit) || limit == 0) return false;
    options.scriptLimit = limit;
    options.scriptLimitGiven = true;
    return true;
}

// NAME=VALUE with a name of at least one character; the value may be empty.
bool addScriptArgument(const std::string& value, RunnerOptions& options) {
    const size_t equals = value.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    options.scriptArguments.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    return true;
}

bool setQuiet(const std::string&, RunnerOptions& options) {
    options.quiet = true;
    return true;
}

// Seconds with up to three decimals ("10", "0.5"), more than 0, as
// milliseconds.
bool setScriptTimeout(const std::string& value, RunnerOptions& options) {
    const size_t point = value.find('.');
    const std::string whole = value.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : value.substr(point + 1);
    int64_t seconds = 0;
    int64_t thousandths = 0;
    if (!parseUnsigned(whole, 10, 1000000, seconds) || (point != std::string::npos && fraction.empty()) ||
        fraction.size() > 3 || (!fraction.empty() && !parseUnsigned(fraction, 10, 999, thousandths))) {
        return false;
    }
    thousandths *= fraction.size() == 1 ? 100 : fraction.size() == 2 ? 10 : 1;
    const int64_t milliseconds = seconds * 1000 + thousandths;
    if (milliseconds == 0) return false;
    options.scriptTimeout = milliseconds;
    options.scriptTimeoutGiven = true;
    return true;
}

bool setScriptMemory(const std::string& value, RunnerOptions& options) {
    int64_t megabytes = 0;
    if (!parseUnsigned(value, 10, 1 << 20, megabytes) || megabytes == 0) return false;
    options.scriptMemory = megabytes;
    options.scriptMemoryGiven = true;
    return true;
}

bool addBench(const std::string&, RunnerOptions& options) {
    options.endReports.push_back({EndReport::Kind::bench});
    return true;
}

bool setFrames(const std::string& value, RunnerOptions& options) {
    int64_t frames = 0;
    if (!parseUnsigned(value, 10, INT32_MAX, frames)) return false;
    options.frames = static_cast<int32_t>(frames);
    options.framesGiven = true;
    return true;
}

// "F:PATH": the state at the end of frame F (1 or later).
bool addStateSave(const std::string& value, RunnerOptions& options) {
    const size_t colon = value.find(':');
    int64_t frame = 0;
    if (colon == std::string::npos || !parseUnsigned(value.substr(0, colon), 10, INT32_MAX, frame) || frame == 0 ||
        colon + 1 == value.size()) {
        return false;
    }
    options.stateSaves.push_back({static_cast<int32_t>(frame), value.substr(colon + 1)});
    return true;
}

bool addPress(const std::string& value, RunnerOptions& options) {
    return parseHeldKeys(value, parseButtonNames, options);
}

bool addKey(const std::string& value, RunnerOptions& options) {
    return parseHeldKeys(value, parseScanCode, options);
}

bool setTraceFrames(const std::string& value, RunnerOptions& options) {
    if (!parseFrameRange(value, true, options.traceFrames)) return false;
    options.traceAllFrames = false;
    return true;
}

bool addCpuDump(const std::string& value, RunnerOptions& options) {
    return addDump(value, EndReport::Kind::cpuDump, 0x10000, options);
}

bool addVramDump(const std::string& value, RunnerOptions& options) {
    return addDump(value, EndReport::Kind::vramDump, 0x4000, options);
}

// "F:PATH": a picture at the end of frame F (1 or later).
template <FramePicture::Kind kind>
bool addFramePicture(const std::string& value, RunnerOptions& options) {
    const size_t colon = value.find(':');
    int64_t frame = 0;
    if (colon == std::string::npos || !parseUnsigned(value.substr(0, colon), 10, INT32_MAX, frame) || frame == 0 ||
        colon + 1 == value.size()) {
        return false;
    }
    options.framePictures.push_back({kind, static_cast<int32_t>(frame), value.substr(colon + 1)});
    return true;
}

// An output file; any name but the empty one.
template <std::string RunnerOptions::*path>
bool setPath(const std::string& value, RunnerOptions& options) {
    if (value.empty()) return false;
    options.*path = value;
    return true;
}

struct RunnerOption {
    const char* name;
    bool takesValue;  // the next argument is its value
    bool (*apply)(const std::string& value, RunnerOptions& options);
};

// clang-format off
const RunnerOption runnerOptionTable[] = {
    {"--help",         false, setHelp},
    {"--version",      false, setVersion},
    {"--bench",        false, addBench},
    {"--frames",       true,  setFrames},
    {"--press",        true,  addPress},
    {"--key",          true,  addKey},
    {"--trace",        true,  setPath<&RunnerOptions::tracePath>},
    {"--trace-frames", true,  setTraceFrames},
    {"--disasm",       false, setDisassemble},
    {"--hashes",       true,  setPath<&RunnerOptions::hashesPath>},
    {"--dump",         true,  addCpuDump},
    {"--dump-vram",    true,  addVramDump},
    {"--screenshot",   true,  setPath<&RunnerOptions::screenshotPath>},
    {"--frame-png",    true,  setPath<&RunnerOptions::framePngPath>},
    {"--screenshot-at", true, addFramePicture<FramePicture::Kind::screenshot>},
    {"--frame-png-at", true,  addFramePicture<FramePicture::Kind::framePng>},
    {"--load-state",   true,  setPath<&RunnerOptions::loadStatePath>},
    {"--save-state",   true,  addStateSave},
    {"--record",       true,  setPath<&RunnerOptions::recordPath>},
    {"--replay",       true,  setPath<&RunnerOptions::replayPath>},
    {"--battery",      true,  setPath<&RunnerOptions::batteryPath>},
    {"--script",       true,  setPath<&RunnerOptions::scriptPath>},
    {"--script-limit", true,  setScriptLimit},
    {"--script-timeout", true, setScriptTimeout},
    {"--script-memory", true, setScriptMemory},
    {"--script-arg",   true,  addScriptArgument},
    {"--quiet",        false, setQuiet},
};
// clang-format on

const RunnerOption* findRunnerOption(const std::string& name) {
    for (const RunnerOption& option : runnerOptionTable) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

// The runner option at arguments[i], with its value if it takes one (i then
// moves onto the value).
bool applyRunnerOption(const std::vector<std::string>& arguments, size_t& i, RunnerOptions& options,
                       std::string& error) {
    const std::string& name = arguments[i];
    const RunnerOption* option = findRunnerOption(name);
    if (option == nullptr) {
        error = "unknown option " + (name.size() > 200 ? quoteForMessage(name) : name);
        return false;
    }
    std::string value;
    if (option->takesValue) {
        if (i + 1 >= arguments.size()) {
            error = name + " needs a value";
            return false;
        }
        value = arguments[++i];
    }
    if (!option->apply(value, options)) {
        error = "bad value for " + name + ": " + quoteForMessage(value);
        return false;
    }
    return true;
}

// What one option cannot tell alone: options that only act with another,
// and pictures and states of frames the run never reaches.
bool checkOptionsTogether(const RunnerOptions& options, std::string& error) {
    if (options.help || options.version) return true;  // nothing runs
    if (options.disassemble && options.tracePath.empty()) {
        error = "--disasm needs --trace";
        return false;
    }
    if (!options.traceAllFrames && options.tracePath.empty()) {
        error = "--trace-frames needs --trace";
        return false;
    }
    const std::pair<bool, const char*> scriptOptions[] = {{options.scriptLimitGiven, "--script-limit"},
                                                          {options.scriptTimeoutGiven, "--script-timeout"},
                                                          {options.scriptMemoryGiven, "--script-memory"},
                                                          {!options.scriptArguments.empty(), "--script-arg"}};
    for (const auto& [given, name] : scriptOptions) {
        if (given && options.scriptPath.empty()) {
            error = std::string(name) + " needs --script";
            return false;
        }
    }
    // Esc held from frame N on ends the run at the end of frame N, and of
    // frame 1 at the earliest. A movie replayed without --frames ends where
    // it says, which is known once it is read.
    if (!options.replayPath.empty() && !options.framesGiven) return true;
    const int32_t lastFrame = std::max(options.frames, 1);
    for (const FramePicture& picture : options.framePictures) {
        if (picture.frame > lastFrame) {
            error = (picture.kind == FramePicture::Kind::screenshot ? "--screenshot-at" : "--frame-png-at") +
                    std::string(" frame ") + std::to_string(picture.frame) + " is after the last frame (" +
                    std::to_string(lastFrame) + ")";
            return false;
        }
    }
    if (!options.traceAllFrames && options.traceFrames.first > lastFrame) {
        error = "--trace-frames frame " + std::to_string(options.traceFrames.first) + " is after the last frame (" +
                std::to_string(lastFrame) + ")";
        return false;
    }
    for (const StateSave& save : options.stateSaves) {
        if (save.frame > lastFrame) {
            error = "--save-state frame " + std::to_string(save.frame) + " is after the last frame (" +
                    std::to_string(lastFrame) + ")";
            return false;
        }
    }
    return true;
}

}  // namespace

bool applyMovieLine(const std::string& line, RunnerOptions& options, int32_t& movieEnd, std::string& error) {
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') return true;
    const size_t blank = line.find(' ');
    const std::string name = line.substr(0, blank);
    if (name != "--press" && name != "--key" && name != "--frames") {
        error = "not a --press, --key or --frames line";
        return false;
    }
    std::vector<std::string> arguments{name};
    if (blank != std::string::npos) arguments.push_back(line.substr(blank + 1));
    RunnerOptions parsed;
    size_t i = 0;
    if (!applyRunnerOption(arguments, i, parsed, error) || i + 1 != arguments.size()) {
        if (error.empty()) error = "text after the value";
        return false;
    }
    if (name == "--frames") {
        movieEnd = parsed.frames;
    } else {
        options.heldKeys.insert(options.heldKeys.end(), parsed.heldKeys.begin(), parsed.heldKeys.end());
    }
    return true;
}

bool parseRunnerOptions(const std::vector<std::string>& arguments, RunnerOptions& options, std::string& error) {
    options = RunnerOptions{};
    size_t i = 0;
    for (; i < arguments.size() && arguments[i].rfind("--", 0) == 0; ++i) {
        if (arguments[i] == "--") {
            ++i;
            break;
        }
        if (!applyRunnerOption(arguments, i, options, error)) return false;
    }
    options.programArguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
    return checkOptionsTogether(options, error);
}
