// Lua scripts beside a run (--script): the sandboxed state, the table
// `ombrix` and the instruction limit. The runner calls these from its frame
// hooks; nothing in the machine knows about Lua.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The --script-arg pairs the next loadScript gives the script as
// ombrix.args.
void setScriptArguments(const std::vector<std::pair<std::string, std::string>>& arguments);

// Opens the sandbox and compiles the script without running it, so that an
// unreadable file or a syntax error is found before the run starts. A call
// (the main chunk, one before_frame or one on_frame) that runs more than
// instructionLimit Lua instructions is stopped. False with error set.
bool loadScript(const std::string& path, int64_t instructionLimit, std::string& error);

// The script's main chunk, once, after the machine's start-up and before
// the first frame. False with the script's error.
bool runScriptMain(std::string& error);

// The functions given to ombrix.before_frame and ombrix.on_frame, if any,
// with the frame number. Neither runs once the script has asked to exit.
// False with the script's error.
bool runScriptBeforeFrame(int32_t frame, std::string& error);
bool runScriptOnFrame(int32_t frame, std::string& error);

// Whether the main chunk has run (it has not when the program ended before
// the emulation started).
bool scriptMainRan();

// Whether the script called ombrix.exit, and with what code.
bool scriptExitRequested();
int32_t scriptExitCode();

// Closes the state; the script's finalizers run. Whether the main chunk
// ran and how the script asked to exit stay readable.
void closeScript();
