/*
 * Turns the runner's command line into a RunnerOptions, applies single movie lines by the same
 * rules, and builds the help text. One table drives it: each row pairs an option name with a
 * function that checks the value and stores it, so parsing and help read the same rows.
 * parseRunnerOptions starts from default options, applies rows from left to right, hands the rest
 * to the program and only then checks options against each other, since they may come in any
 * order. The value parsers report failure by returning false, and applyRunnerOption turns that
 * into the error text.
 */
#include "runner/runner_options.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "host/controller_keys.h"
#include "host/message_text.h"

namespace {

// Takes digits only: the character check turns away signs, blanks and a 0x prefix, which strtoll
// by itself would accept. A result above limit is already in value when this returns false, so
// callers must test the result before using it.
bool parseUnsigned(const std::string& text, int base, int64_t limit, int64_t& value) {
    // Twelve digits are at most 2^48 - 1 in hex and 999999999999 in decimal, so strtoll cannot
    // overflow int64_t. Leading zeros count towards the twelve.
    if (text.empty() || text.size() > 12) return false;
    for (char c : text) {
        const bool digit = (c >= '0' && c <= '9') || (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!digit) return false;
    }
    value = std::strtoll(text.c_str(), nullptr, base);
    return value <= limit;
}

bool hasHexPrefix(const std::string& text) {
    // A bare "0x" does not count as a prefix. It then goes to parseUnsigned whole and is refused
    // there because of its x.
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// Hex with or without 0x.
bool parseHex(const std::string& text, int64_t limit, int64_t& value) {
    // The prefix has to go first, since parseUnsigned refuses an x. "10" and "0x10" both give 16.
    return parseUnsigned(hasHexPrefix(text) ? text.substr(2) : text, 16, limit, value);
}

// Decimal, or hex after 0x.
bool parseLength(const std::string& text, int64_t limit, int64_t& value) {
    // Here "10" is ten and "0x10" is sixteen, while "1F" is refused for want of the prefix.
    if (hasHexPrefix(text)) return parseUnsigned(text.substr(2), 16, limit, value);
    return parseUnsigned(text, 10, limit, value);
}

// Reads "5-9" as frames 5 to 9 and, unless lastRequired is set, "5" as 5 to 5. The split is at the
// first dash, so "-5" and "5-" fail on an empty half, "1-2-3" fails on the dash left in "2-3", and
// "9-5" fails because it runs backwards. Frame 0 is accepted. range is written only on success.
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
    // Cuts the text at each + and looks every piece up by exact, case-sensitive comparison. Codes
    // are appended as they are found, so "a+foo" returns false with the code for "a" already in
    // codes; callers have to drop the vector on failure. "a+a" appends the same code twice.
    size_t start = 0;
    for (;;) {
        const size_t plus = text.find('+', start);
        // After a trailing + start equals the text's size, which substr allows: it yields an empty
        // name, and that matches no button.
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
    // The range is read by parseFrameRange and the rest by parseWhat, which is what lets --press
    // and --key share this code. "10-20:a+b" becomes one entry for frames 10 to 20 with two codes.
    const size_t colon = value.find(':');
    HeldKeys held;
    if (colon == std::string::npos || !parseFrameRange(value.substr(0, colon), false, held.frames) ||
        !parseWhat(value.substr(colon + 1), held.scanCodes)) {
        return false;
    }
    // Reached only when both halves were good, so codes gathered before a failure vanish with the
    // local held. Repeated options add entries rather than replace them.
    options.heldKeys.push_back(held);
    return true;
}

// Has the signature of parseButtonNames so that parseHeldKeys can take either. It reads one hex
// code from 0 to 255: "39" means 0x39, which is 57.
bool parseScanCode(const std::string& text, std::vector<int32_t>& codes) {
    int64_t code = 0;
    if (!parseHex(text, 255, code)) return false;
    codes.push_back(static_cast<int32_t>(code));
    return true;
}

// "ADDR:LEN" inside a space of `size` bytes.
bool addDump(const std::string& value, EndReport::Kind kind, int64_t size, RunnerOptions& options) {
    // The address is hex with or without 0x, but the length is decimal unless it has 0x: "10:10"
    // is ten bytes from address 16. The sum is checked as well as the parts: with size 0x10000,
    // "FFF0:16" ends exactly at 65536 and passes, while "FFF0:17" is refused. A length of 0 is
    // accepted.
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
    // Parsing goes on after this, so a bad option further along is still an error. Only the checks
    // in checkOptionsTogether are skipped.
    options.help = true;
    return true;
}

bool setVersion(const std::string&, RunnerOptions& options) {
    options.version = true;
    return true;
}

bool setDisassemble(const std::string&, RunnerOptions& options) {
    // Whether --trace is there too cannot be judged yet, as it may come later on the line.
    options.disassemble = true;
    return true;
}

bool setScriptLimit(const std::string& value, RunnerOptions& options) {
    int64_t limit = 0;
    // parseUnsigned accepts 0, so it needs a test of its own.
    if (!parseUnsigned(value, 10, INT64_C(1000000000000), limit) || limit == 0) return false;
    options.scriptLimit = limit;
    // A limit equal to the default looks the same as none given. This flag lets
    // checkOptionsTogether demand --script in that case too.
    options.scriptLimitGiven = true;
    return true;
}

// NAME=VALUE with a name of at least one character; the value may be empty.
bool addScriptArgument(const std::string& value, RunnerOptions& options) {
    // Only the first = splits, so "a=b=c" is the name "a" with the value "b=c". A name given twice
    // is kept twice, in order.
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
    // Without a point, find returns npos and substr(0, npos) takes the whole text. Digits are
    // needed on both sides of a point: ".5" fails on the empty whole part and "5." on the empty
    // fraction.
    const size_t point = value.find('.');
    const std::string whole = value.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : value.substr(point + 1);
    int64_t seconds = 0;
    int64_t thousandths = 0;
    if (!parseUnsigned(whole, 10, 1000000, seconds) || (point != std::string::npos && fraction.empty()) ||
        fraction.size() > 3 || (!fraction.empty() && !parseUnsigned(fraction, 10, 999, thousandths))) {
        return false;
    }
    // Scales the fraction by its number of digits, because leading zeros are lost in parsing:
    // "0.5" gives 5 * 100 = 500, "0.05" gives 5 * 10 = 50 and "0.005" gives 5. With no fraction
    // thousandths is 0 and stays 0.
    thousandths *= fraction.size() == 1 ? 100 : fraction.size() == 2 ? 10 : 1;
    const int64_t milliseconds = seconds * 1000 + thousandths;
    // Tested on the sum, so that "0.001" passes while "0" and "0.000" do not.
    if (milliseconds == 0) return false;
    options.scriptTimeout = milliseconds;
    options.scriptTimeoutGiven = true;
    return true;
}

bool setScriptMemory(const std::string& value, RunnerOptions& options) {
    int64_t megabytes = 0;
    // loadScript shifts this number left by 20 to get bytes, so the upper bound of 1 << 20
    // megabytes comes to 2^40 bytes.
    if (!parseUnsigned(value, 10, 1 << 20, megabytes) || megabytes == 0) return false;
    options.scriptMemory = megabytes;
    options.scriptMemoryGiven = true;
    return true;
}

bool addBench(const std::string&, RunnerOptions& options) {
    // Goes into the same list as the dumps, which keeps the order of the command line across all
    // three kinds. address and length stay at their default of 0.
    options.endReports.push_back({EndReport::Kind::bench});
    return true;
}

bool setFrames(const std::string& value, RunnerOptions& options) {
    int64_t frames = 0;
    // 0 is accepted here; checkOptionsTogether counts it as a run whose last frame is 1.
    if (!parseUnsigned(value, 10, INT32_MAX, frames)) return false;
    options.frames = static_cast<int32_t>(frames);
    // Tells an explicit 120 from the default, which matters with --replay: only a given --frames
    // lets the last frame be known before the movie is read.
    options.framesGiven = true;
    return true;
}

// "F:PATH": the state at the end of frame F (1 or later).
bool addStateSave(const std::string& value, RunnerOptions& options) {
    // The first colon ends the frame number, so the path may hold colons itself. An empty path is
    // refused by the colon + 1 test, and frame 0 by its own test, since parseUnsigned lets it
    // through.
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
    // --press and --key fill the same heldKeys list; once parsed, nothing in an entry says which
    // option it came from.
    return parseHeldKeys(value, parseButtonNames, options);
}

bool addKey(const std::string& value, RunnerOptions& options) {
    return parseHeldKeys(value, parseScanCode, options);
}

bool setTraceFrames(const std::string& value, RunnerOptions& options) {
    // lastRequired is true, so a single frame has to be written "5-5". A second --trace-frames
    // replaces the first range.
    if (!parseFrameRange(value, true, options.traceFrames)) return false;
    // Also serves as the mark that the option was given: checkOptionsTogether reads it to demand
    // --trace and to compare the range with the last frame.
    options.traceAllFrames = false;
    return true;
}

bool addCpuDump(const std::string& value, RunnerOptions& options) {
    // The size is one past the highest address, so 0xFFFF is the last byte that can be dumped.
    return addDump(value, EndReport::Kind::cpuDump, 0x10000, options);
}

bool addVramDump(const std::string& value, RunnerOptions& options) {
    // The last address is 0x3FFF.
    return addDump(value, EndReport::Kind::vramDump, 0x4000, options);
}

// "F:PATH": a picture at the end of frame F (1 or later).
template <FramePicture::Kind kind>
bool addFramePicture(const std::string& value, RunnerOptions& options) {
    // The kind is a template argument because the table holds plain function pointers, which can
    // carry no data. The value is split and checked as in addStateSave.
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
    // The field is chosen by a pointer to member given as a template argument, so each path option
    // in the table gets its own instance of this function. When an option is repeated the last
    // path stands.
    if (value.empty()) return false;
    options.*path = value;
    return true;
}

// An option: its name, the name of its value in the help (nullptr: it takes
// none; otherwise the next argument is its value), what it does, and its
// line in --help (lines of a longer text split by \n).
struct RunnerOption {
    const char* name;
    const char* value;
    // Gets an empty string when the option takes no value. Returning false ends the parsing with a
    // "bad value" message.
    bool (*apply)(const std::string& value, RunnerOptions& options);
    const char* help;
};

// In the order --help lists them.
// clang-format off
const RunnerOption runnerOptionTable[] = {
    {"--frames",         "N",                   setFrames,       "Esc is held from frame N on (default 120)"},
    {"--press",          "FIRST[-LAST]:BUTTONS", addPress,       "hold buttons (a, b, select, start, up, down,\n"
                                                                 "left, right, joined by +) in those frames"},
    {"--key",            "FIRST[-LAST]:CODE",   addKey,          "hold the PC set-1 scan code CODE (hex)"},
    {"--trace",          "PATH",                setPath<&RunnerOptions::tracePath>,
                                                                 "one line per instruction, before its fetch"},
    {"--trace-frames",   "FIRST-LAST",          setTraceFrames,  "trace only these frames"},
    {"--disasm",         nullptr,               setDisassemble,  "each trace line also shows its instruction's\n"
                                                                 "bytes, mnemonic and operand"},
    {"--hashes",         "PATH",                setPath<&RunnerOptions::hashesPath>,
                                                                 "FNV-1a 64 hash of every presented frame"},
    {"--dump",           "ADDR:LEN",            addCpuDump,      "print CPU memory at the end (ADDR hex)"},
    {"--dump-vram",      "ADDR:LEN",            addVramDump,     "print VRAM at the end"},
    {"--screenshot",     "PATH",                setPath<&RunnerOptions::screenshotPath>,
                                                                 "the visible page as PNG at the end"},
    {"--frame-png",      "PATH",                setPath<&RunnerOptions::framePngPath>,
                                                                 "the frame buffer (256 x 240) as PNG at the end"},
    {"--screenshot-at",  "F:PATH",              addFramePicture<FramePicture::Kind::screenshot>,
                                                                 "the visible page at the end of frame F"},
    {"--frame-png-at",   "F:PATH",              addFramePicture<FramePicture::Kind::framePng>,
                                                                 "the frame buffer at the end of frame F"},
    {"--bench",          nullptr,               addBench,        "print frames, seconds and frames per second"},
    {"--load-state",     "PATH",                setPath<&RunnerOptions::loadStatePath>,
                                                                 "start from a saved state instead of power-on"},
    {"--save-state",     "F:PATH",              addStateSave,    "save the state at the end of frame F (repeatable)"},
    {"--record",         "PATH",                setPath<&RunnerOptions::recordPath>,
                                                                 "write the run's held keys as a movie"},
    {"--replay",         "PATH",                setPath<&RunnerOptions::replayPath>,
                                                                 "hold the keys a movie gives, from its start"},
    {"--battery",        "PATH",                setPath<&RunnerOptions::batteryPath>,
                                                                 "the cartridge RAM (0x6000-0x7FFF, 8192 bytes)\n"
                                                                 "from this file at the start, into it at the end"},
    {"--script",         "PATH",                setPath<&RunnerOptions::scriptPath>,
                                                                 "run a Lua script alongside (see the README)"},
    {"--script-limit",   "N",                   setScriptLimit,  "stop a script call after N Lua instructions\n"
                                                                 "(default 100000000; 1 or more)"},
    {"--script-timeout", "SECONDS",             setScriptTimeout, "end the run when one script call takes longer\n"
                                                                  "(default 10; fractions such as 0.5 too)"},
    {"--script-memory",  "MB",                  setScriptMemory, "the script's Lua memory at most (default 256)"},
    {"--script-arg",     "NAME=VALUE",          addScriptArgument, "ombrix.args.NAME for the script (repeatable)"},
    {"--quiet",          nullptr,               setQuiet,        "leave the program's own console text (banner,\n"
                                                                 "summary, prompt) out of standard output"},
    {"--version",        nullptr,               setVersion,      "the version"},
    {"--help",           nullptr,               setHelp,         "this text"},
};
// clang-format on

const RunnerOption* findRunnerOption(const std::string& name) {
    // Compares whole names, so neither an abbreviation nor "--frames=5" is found. The pointer
    // returned is into the constant table and stays valid.
    for (const RunnerOption& option : runnerOptionTable) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

// The runner option at arguments[i], with its value if it takes one (i then
// moves onto the value).
bool applyRunnerOption(const std::vector<std::string>& arguments, size_t& i, RunnerOptions& options,
                       std::string& error) {
    // A reference bound to this element, so it still names the option after i has moved on to the
    // value.
    const std::string& name = arguments[i];
    const RunnerOption* option = findRunnerOption(name);
    if (option == nullptr) {
        error = "unknown option " + (name.size() > 200 ? quoteForMessage(name) : name);
        return false;
    }
    std::string value;
    if (option->value != nullptr) {
        // The next argument is taken whatever it looks like: in "--trace --quiet" the trace path
        // is "--quiet", and quiet stays off.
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
    // Script options paired with whether they were given. --script-arg needs no flag, because a
    // list that is not empty says the same.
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
    // With --frames 0 this is 1, so a picture of frame 1 still passes.
    const int32_t lastFrame = std::max(options.frames, 1);
    for (const FramePicture& picture : options.framePictures) {
        if (picture.frame > lastFrame) {
            // The choice yields a plain const char*, so the next piece has to be a std::string for
            // + to join the texts.
            error = (picture.kind == FramePicture::Kind::screenshot ? "--screenshot-at" : "--frame-png-at") +
                    std::string(" frame ") + std::to_string(picture.frame) + " is after the last frame (" +
                    std::to_string(lastFrame) + ")";
            return false;
        }
    }
    // Only the start of the range is compared. With 120 frames, 100-500 passes and 121-500 is
    // refused.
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

// Runs the line through applyRunnerOption as if it were an option and its value, after limiting it
// to three names so that a movie cannot set paths or script options.
bool applyMovieLine(const std::string& line, RunnerOptions& options, int32_t& movieEnd, std::string& error) {
    // The # must be the very first character. For an empty line the search already gives npos, so
    // line[0] is not read.
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') return true;
    // Splits at the first space and leaves the remainder whole as the value. A line that begins
    // with a space gets an empty name and is refused, and a tab does not separate name from value.
    const size_t blank = line.find(' ');
    const std::string name = line.substr(0, blank);
    if (name != "--press" && name != "--key" && name != "--frames") {
        error = "not a --press, --key or --frames line";
        return false;
    }
    std::vector<std::string> arguments{name};
    // Without a space there is no second argument, and applyRunnerOption reports that the option
    // needs a value.
    if (blank != std::string::npos) arguments.push_back(line.substr(blank + 1));
    // A scratch object takes the result, so options is untouched when the line is bad and
    // options.frames is never overwritten by a movie.
    RunnerOptions parsed;
    size_t i = 0;
    if (!applyRunnerOption(arguments, i, parsed, error) || i + 1 != arguments.size()) {
        if (error.empty()) error = "text after the value";
        return false;
    }
    if (name == "--frames") {
        movieEnd = parsed.frames;
    } else {
        // Added behind the keys already there, so those from the command line or earlier lines
        // stay.
        options.heldKeys.insert(options.heldKeys.end(), parsed.heldKeys.begin(), parsed.heldKeys.end());
    }
    return true;
}

bool parseRunnerOptions(const std::vector<std::string>& arguments, RunnerOptions& options, std::string& error) {
    // Clears whatever the caller's object held, since the list options only append.
    options = RunnerOptions{};
    size_t i = 0;
    // rfind with position 0 can match only at the start, which makes this a "begins with" test.
    for (; i < arguments.size() && arguments[i].rfind("--", 0) == 0; ++i) {
        if (arguments[i] == "--") {
            // Steps over the lone "--" so that it does not reach the program; what follows does,
            // even if it begins with "--".
            ++i;
            break;
        }
        // Leaves i on the last argument it used, the option or its value, and the loop's ++i then
        // moves to the next one.
        if (!applyRunnerOption(arguments, i, options, error)) return false;
    }
    // i may equal the size, which gives an empty list. The cast makes the offset signed, as
    // iterator arithmetic expects.
    options.programArguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
    // options is fully filled in by now, even when this check returns false.
    return checkOptionsTogether(options, error);
}

std::string runnerHelpText() {
    // The descriptions begin in this column; a name and value that reach it
    // are followed by two blanks when the description is one line, and by a
    // line break before a longer one.
    constexpr size_t column = 27;
    std::string text =
        "Usage: ombrix-headless [runner options] [--] romfile.nes [program options]\n"
        "\n"
        "Runs Ombrix without a window: the key prompt is answered at once, the\n"
        "retrace wait returns at once, and the keyboard follows the options below.\n"
        "Frame numbers are the program's frame count when it samples the keyboard.\n"
        "\n";
    for (const RunnerOption& option : runnerOptionTable) {
        std::string line =
            std::string("  ") + option.name + (option.value != nullptr ? std::string(" ") + option.value : "");
        const std::string help = option.help;
        // "  --frames N" has 12 characters and is padded to 27. "  --trace-frames FIRST-LAST" has
        // exactly 27 and so gets two blanks instead; padding would leave no gap. "  --press
        // FIRST[-LAST]:BUTTONS" has 30 and a description of two lines, which therefore starts on a
        // line of its own.
        if (line.size() < column) {
            line.resize(column, ' ');
        } else if (help.find('\n') == std::string::npos) {
            line += "  ";
        } else {
            line += "\n" + std::string(column, ' ');
        }
        // Each line break in a description is followed by 27 blanks, so that its further lines
        // start in the same column.
        for (const char c : help) line += c == '\n' ? "\n" + std::string(column, ' ') : std::string(1, c);
        text += line + "\n";
    }
    return text;
}
