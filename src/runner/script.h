// Lua scripts beside a run (--script): the sandboxed state, the table
// `ombrix` and the limits of each call. The runner calls these from its
// frame hooks; nothing in the machine knows about Lua.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The --script-arg pairs the next loadScript gives the script as
// ombrix.args.
void setScriptArguments(const std::vector<std::pair<std::string, std::string>>& arguments);

// What one call of the script (the main chunk, one before_frame, on_frame
// or on_end) may take, and the memory of the whole state.
struct ScriptLimits {
    int64_t instructions = 0;  // Lua instructions; more stop the call
    int64_t milliseconds = 0;  // wall-clock time; more end the process
    int64_t megabytes = 0;     // the state's memory; more is "not enough memory"
};

// Opens the sandbox and compiles the script without running it, so that an
// unreadable file or a syntax error is found before the run starts. A call
// that runs more instructions than the limit is stopped with an error that
// the script cannot catch. A call that takes longer than its time, however
// it is stuck, ends the process at once: one line on standard error and
// exit code 2 (see host/watchdog.h; what the run wrote must be flushed
// before each call). An allocation past the memory limit fails as Lua's
// "not enough memory". False with error set.
bool loadScript(const std::string& path, const ScriptLimits& limits, std::string& error);

// The script's main chunk, once, after the machine's start-up and before
// the first frame. False with the script's error.
bool runScriptMain(std::string& error);

// The functions given to ombrix.before_frame and ombrix.on_frame, if any,
// with the frame number. Neither runs once the script has asked to exit.
// False with the script's error.
bool runScriptBeforeFrame(int32_t frame, std::string& error);
bool runScriptOnFrame(int32_t frame, std::string& error);

// The function given to ombrix.on_end, if any, with the last frame's
// number: once, when the run has ended without ombrix.exit. It may call
// ombrix.exit. False with the script's error.
bool runScriptEnd(int32_t frame, std::string& error);

// Whether the main chunk has run (it has not when the program ended before
// the emulation started).
bool scriptMainRan();

// Whether the script called ombrix.exit, and with what code.
bool scriptExitRequested();
int32_t scriptExitCode();

// Closes the state. Scripts cannot set finalizers (__gc), so no script
// code runs here. Whether the main chunk ran and how the script asked to
// exit stay readable.
void closeScript();
