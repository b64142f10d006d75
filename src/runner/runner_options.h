// Command line of the ombrix-headless runner: runner options first, then
// the program's own command line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Frames FIRST to LAST, both inclusive.
struct FrameRange {
    int32_t first = 0;
    int32_t last = 0;
};

// Scan codes that read as held during a range of frames (--press, --key).
struct HeldKeys {
    FrameRange frames;
    std::vector<int32_t> scanCodes;
};

// A picture written at the end of one frame (--screenshot-at, --frame-png-at).
struct FramePicture {
    enum class Kind { screenshot, framePng } kind;
    int32_t frame = 0;
    std::string path;
};

// What is printed at the end, in the order the options were given.
struct EndReport {
    enum class Kind { cpuDump, vramDump, bench } kind;
    int32_t address = 0;
    int32_t length = 0;
};

// --save-state F:PATH: the state at the end of frame F.
struct StateSave {
    int32_t frame = 0;
    std::string path;
};

// A script call that runs more Lua instructions than this is stopped.
constexpr int64_t defaultScriptLimit = 100000000;
// A script call that runs longer than this (milliseconds) ends the run.
constexpr int64_t defaultScriptTimeout = 10000;
// The Lua state of a script holds at most this many megabytes.
constexpr int64_t defaultScriptMemory = 256;

struct RunnerOptions {
    int32_t frames = 120;  // Esc reads as held from this frame on
    bool framesGiven = false;
    std::vector<HeldKeys> heldKeys;
    std::string tracePath;
    bool disassemble = false;  // --disasm: each trace line shows its instruction
    bool traceAllFrames = true;
    FrameRange traceFrames;
    std::string hashesPath;
    std::string screenshotPath;
    std::string framePngPath;
    std::vector<FramePicture> framePictures;
    std::vector<EndReport> endReports;
    std::string loadStatePath;
    std::vector<StateSave> stateSaves;
    std::string recordPath;
    std::string batteryPath;  // --battery: 0x6000-0x7FFF read at the start, written at the end
    std::string replayPath;
    std::string scriptPath;
    int64_t scriptLimit = defaultScriptLimit;  // Lua instructions per call
    bool scriptLimitGiven = false;
    int64_t scriptTimeout = defaultScriptTimeout;  // milliseconds per call
    bool scriptTimeoutGiven = false;
    int64_t scriptMemory = defaultScriptMemory;  // megabytes
    bool scriptMemoryGiven = false;
    // --script-arg NAME=VALUE, in the order given: ombrix.args.NAME.
    std::vector<std::pair<std::string, std::string>> scriptArguments;
    bool quiet = false;  // --quiet: the program's console text off standard output
    bool help = false;
    bool version = false;
    std::vector<std::string> programArguments;
};

// Splits the arguments after the runner's name. Runner options begin with
// "--"; a lone "--" ends them, and so does the first argument that does not
// begin with "--" (it and everything after it belong to the program).
// Returns false with error set to what is wrong on a bad runner option.
bool parseRunnerOptions(const std::vector<std::string>& arguments, RunnerOptions& options, std::string& error);

// One line of a movie after its header: "--press ...", "--key ..." or
// "--frames N", applied as the option would be (--frames sets movieEnd, not
// frames). Blank lines and lines beginning with # change nothing.
bool applyMovieLine(const std::string& line, RunnerOptions& options, int32_t& movieEnd, std::string& error);

// Button names ("a", "b", "select", "start", "up", "down", "left",
// "right") joined by "+", as scan codes appended to codes; false on an
// unknown name or an empty part.
bool parseButtonNames(const std::string& text, std::vector<int32_t>& codes);

// The text of --help: a line for each option of the table the parser reads,
// made from the table, so no option is left out of it.
std::string runnerHelpText();
