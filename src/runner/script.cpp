// The Lua side of the runner. Lua reports errors by longjmp, so a function
// called from Lua raises an error only from a frame where no C++ object
// with a destructor is alive: the work that needs std::string or
// std::vector happens in a helper that returns the problem as plain text.
#include "runner/script.h"

#if OMBRIX_HAS_LUA

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lua.hpp>
#include <vector>

#include "cart/cpu_bus.h"
#include "cpu/cpu.h"
#include "debug/access_callbacks.h"
#include "frontend/emulation.h"
#include "host/host_tools.h"
#include "host/message_text.h"
#include "host/watchdog.h"
#include "ppu/ppu.h"
#include "runner/pictures.h"
#include "runner/runner.h"
#include "runner/runner_options.h"
#include "runner/script_internal.h"

namespace {

// Far more than any script needs.
constexpr size_t scriptFileLimit = 64 << 20;

lua_State* lua = nullptr;
int mainChunk = LUA_NOREF;
int beforeFrameFunction = LUA_NOREF;
int onFrameFunction = LUA_NOREF;
int onEndFunction = LUA_NOREF;
bool mainRan = false;
bool inCall = false;           // inside a call of the script
bool inFrameFunction = false;  // inside before_frame or on_frame
bool exitRequested = false;
int32_t exitCode = 0;

// The instruction limit. The count hook fires every limitStep instructions
// of any coroutine (each inherits the hook) and adds them to one count for
// the whole call. Once the limit is reached every instruction fails, so
// that pcall inside the script cannot keep a stuck call alive.
int64_t instructionLimit = defaultScriptLimit;
int limitStep = 1000;
int64_t instructionsInCall = 0;
bool limitReached = false;
char limitMessage[512];
// What the current call is, for the messages: "on_frame, frame 12", or
// empty for the main chunk (whose errors name no call).
std::string callContext;

// Once the limit is reached, code that escapes the stop (an xpcall message
// handler, a __close handler run while hooks are off) has this long before
// the watchdog ends the process with the same line.
constexpr double limitGrace = 1.0;

// The wall-clock limit of a call, in seconds.
double callSeconds = 10;

// The state's memory: what its blocks cost the process, at most the limit.
// The first refusal in a call keeps the place of the script it happened
// at, since Lua reports "not enough memory" without one.
size_t memoryUsed = 0;
size_t memoryLimit = 0;
int64_t memoryMegabytes = 0;
bool memoryRefused = false;
char memoryWhere[LUA_IDSIZE + 32];

// Messages quote at most this much of a value they name (a path).
constexpr size_t quoteLength = 200;
// A script's own error text is cut after this much.
constexpr size_t messageLength = 1000;
// The longest path a script may name.
constexpr size_t pathLength = 4096;

// Room for the messages of the functions below.
using Problem = char[512];

// The text cut to `length` bytes, at a character of UTF-8, with "..." when
// it was cut.
std::string shortened(const std::string& text, size_t length) {
    if (text.size() <= length) return text;
    return text.substr(0, utf8CutAt(text, length)) + "...";
}

// "ombrix-headless: MESSAGE (in CONTEXT)", as the runner prints a script's
// error, for the watchdog; written over `line`, whose storage is reused.
void setStopLine(std::string& line, const std::string& message, const std::string& context) {
    line.assign("ombrix-headless: ").append(message);
    if (!context.empty()) line.append(" (in ").append(context).append(")");
}

std::string stopLine(const std::string& message, const std::string& context) {
    std::string line;
    setStopLine(line, message, context);
    return line;
}

// Sets the watchdog's line to the limit's message: a call that does not
// end soon after the stop ends the process with it.
void limitWatchdog() {
    shortenWatchdog(limitGrace, stopLine(limitMessage, callContext));
}

void countHook(lua_State* L, lua_Debug* ar) {
    instructionsInCall += limitStep;
    if (!limitReached && instructionsInCall <= instructionLimit) return;
    if (!limitReached) {
        limitReached = true;
        lua_getinfo(L, "Sl", ar);
        std::snprintf(limitMessage, sizeof limitMessage,
                      "%s:%d: stopped after more than %" PRId64
                      " Lua instructions in one call (--script-limit sets the limit)",
                      ar->short_src, ar->currentline, instructionLimit);
        limitWatchdog();
    }
    lua_sethook(L, countHook, LUA_MASKCOUNT, 1);
    lua_pushstring(L, limitMessage);
    lua_error(L);
}

// What a block of `size` bytes costs: glibc's malloc adds 8 bytes of its
// own and rounds up to 16, 32 at least. Above the limit: more than it.
size_t blockCost(size_t size) {
    if (size > memoryLimit) return memoryLimit + 1;
    return size == 0 ? 0 : std::max<size_t>(32, (size + 8 + 15) & ~static_cast<size_t>(15));
}

// Where the script is, as "file:line: ", from the innermost Lua function of
// the main thread (for a coroutine, the line that resumed it). Reads the
// call stack only, which is whole whenever Lua allocates.
void noteRefusal() {
    if (memoryRefused) return;
    memoryRefused = true;
    memoryWhere[0] = '\0';
    if (lua == nullptr || !inCall) return;
    lua_Debug ar;
    for (int level = 0; lua_getstack(lua, level, &ar) != 0; ++level) {
        if (lua_getinfo(lua, "Sl", &ar) != 0 && ar.currentline > 0) {
            std::snprintf(memoryWhere, sizeof memoryWhere, "%s:%d: ", ar.short_src, ar.currentline);
            return;
        }
    }
}

// The state's allocator: the limit on what its blocks cost. Lua collects
// its garbage and tries again before it reports the failure.
void* allocate(void*, void* block, size_t oldSize, size_t newSize) {
    const size_t oldCost = block != nullptr ? blockCost(oldSize) : 0;
    if (newSize == 0) {
        std::free(block);
        memoryUsed -= oldCost;
        return nullptr;
    }
    const size_t newCost = blockCost(newSize);
    if (newCost > oldCost && newCost - oldCost > memoryLimit - memoryUsed) {
        noteRefusal();
        return nullptr;
    }
    void* moved = std::realloc(block, newSize);
    if (moved != nullptr) memoryUsed = memoryUsed - oldCost + newCost;
    return moved;
}

// An error value as text, cut to messageLength; Lua adds file and line to
// the messages it makes.
std::string errorText(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TSTRING || lua_type(L, index) == LUA_TNUMBER) {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return shortened(std::string(text, std::min(length, messageLength + 4)), messageLength);
    }
    return std::string("(error object is a ") + luaL_typename(L, index) + " value)";
}

// The seconds of the wall-clock limit as given: "10", "0.5".
std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    std::string result = text;
    while (result.back() == '0') result.pop_back();
    if (result.back() == '.') result.pop_back();
    return result;
}

// The script's name as Lua's messages give it.
char scriptName[LUA_IDSIZE];

// The watchdog's message for a call that runs too long, made once the
// script is loaded, and the line of the call running now. A callback may
// run many times a frame: its line is written into the same storage each
// time rather than built anew.
std::string timeoutMessage;
std::string watchdogLine;
// The message handler of every call: an error value that is not text (as
// from error({})) gets the file and line where it was raised, which Lua
// adds to text messages only.
int addWhere(lua_State* L) {
    if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER) return 1;
    lua_Debug ar;
    for (int level = 1; lua_getstack(L, level, &ar) != 0; ++level) {
        if (lua_getinfo(L, "Sl", &ar) != 0 && ar.currentline > 0) {
            lua_pushfstring(L, "%s:%d: (error object is a %s value)", ar.short_src, ar.currentline,
                            luaL_typename(L, 1));
            return 1;
        }
    }
    lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    return 1;
}

}  // namespace

bool callScript(int nargs, const std::string& context, std::string& error) {
    const int base = lua_gettop(lua) - nargs;  // the function's slot
    lua_pushcfunction(lua, addWhere);
    lua_insert(lua, base);
    instructionsInCall = 0;
    memoryRefused = false;
    if (context.empty()) {
        callContext.clear();
        setStopLine(watchdogLine, timeoutMessage,
                    "the main chunk, before frame " + std::to_string(int64_t{frameCount} + 1));
    } else if (callContext != context) {
        // A callback's line is made again only when its context changed:
        // callContext is that of the line (empty after the main chunk's,
        // and when the message changes).
        callContext.assign(context);
        setStopLine(watchdogLine, timeoutMessage, context);
    }
    armWatchdog(callSeconds, watchdogLine);
    inCall = true;
    const int status = lua_pcall(lua, nargs, 0, base);
    inCall = false;
    disarmWatchdog();
    if (status == LUA_OK && !limitReached) {
        lua_pop(lua, 1);
        return true;
    }
    if (limitReached) {
        error = limitMessage;
    } else if (status == LUA_ERRMEM && memoryRefused) {
        error = std::string(memoryWhere) + "not enough memory (more than " + std::to_string(memoryMegabytes) +
                " MB; --script-memory sets the limit)";
    } else {
        error = errorText(lua, -1);
    }
    if (!context.empty()) error += " (in " + context + ")";
    lua_settop(lua, base - 1);
    return false;
}

bool scriptInFrameFunction() {
    return inFrameFunction;
}

namespace {

// A function the script gave (before_frame, on_frame, on_end) with the
// frame number; `frameFunction` allows ombrix.press.
bool runFunction(int function, const char* name, bool frameFunction, int32_t frame, std::string& error) {
    if (function == LUA_NOREF || exitRequested) return true;
    lua_rawgeti(lua, LUA_REGISTRYINDEX, function);
    lua_pushinteger(lua, frame);
    inFrameFunction = frameFunction;
    const bool ok = callScript(1, std::string(name) + ", frame " + std::to_string(frame), error);
    inFrameFunction = false;
    return ok;
}

int luaRead(lua_State* L) {
    const lua_Integer address = checkRange(L, 1, cpuAddresses, "ombrix.read: address");
    lua_pushinteger(L, cpuPeek(static_cast<int32_t>(address)));
    return 1;
}

int luaWrite(lua_State* L) {
    refuseInCallback(L, "ombrix.write");
    const lua_Integer address = checkRange(L, 1, cpuAddresses, "ombrix.write: address");
    const lua_Integer value = checkRange(L, 2, bytes, "ombrix.write: value");
    // Cartridge space is ROM; under mappers 1 and 2 a write there would
    // switch banks behind the game's back.
    if (address >= 0x8000) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(address));
        return luaL_error(L, "ombrix.write: address %s is cartridge ROM", text);
    }
    cpuWrite(static_cast<int32_t>(address), static_cast<int32_t>(value));
    return 0;
}

int luaReadVram(lua_State* L) {
    const lua_Integer address = checkRange(L, 1, vramAddresses, "ombrix.read_vram: address");
    lua_pushinteger(L, Vram[address]);
    return 1;
}

int luaReadOam(lua_State* L) {
    const lua_Integer index = checkRange(L, 1, bytes, "ombrix.read_oam: index");
    lua_pushinteger(L, Oam[index]);
    return 1;
}

void setField(lua_State* L, const char* name, lua_Integer value) {
    lua_pushinteger(L, value);
    lua_setfield(L, -2, name);
}

// Inside a callback `cycles` counts the cycles of the frame so far.
int luaRegisters(lua_State* L) {
    const CpuRegisters& r = cpuRegisters;
    lua_createtable(L, 0, 7);
    setField(L, "A", r.A);
    setField(L, "X", r.X);
    setField(L, "Y", r.Y);
    setField(L, "P", r.P);
    setField(L, "S", r.S);
    setField(L, "PC", r.PC);
    setField(L, "cycles", scriptInCallback() ? frameCyclesSoFar() : r.cycleBalance);
    return 1;
}

int luaFrame(lua_State* L) {
    lua_pushinteger(L, frameCount);
    return 1;
}

// One button text of ombrix.press ("a+start") into codes; false with the
// problem set.
bool addButtons(const char* text, size_t length, std::vector<int32_t>& codes, Problem& problem) {
    const std::string names(text, length);
    size_t start = 0;
    for (;;) {
        const size_t plus = names.find('+', start);
        const std::string name = names.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (!parseButtonNames(name, codes)) {
            std::snprintf(problem, sizeof problem,
                          "ombrix.press: unknown button \"%.64s\" (a, b, select, start, up, down, left, right)",
                          name.c_str());
            return false;
        }
        if (plus == std::string::npos) return true;
        start = plus + 1;
    }
}

// Holds the buttons ombrix.press names in the current frame; false with
// the problem set.
bool pressButtons(lua_State* L, Problem& problem) {
    if (scriptInCallback()) {
        std::snprintf(problem, sizeof problem, "ombrix.press: not inside a memory or exec callback");
        return false;
    }
    if (!inFrameFunction) {
        std::snprintf(problem, sizeof problem, "ombrix.press: only in a before_frame or on_frame function");
        return false;
    }
    std::vector<int32_t> codes;
    size_t length = 0;
    if (lua_type(L, 1) == LUA_TSTRING) {
        const char* text = lua_tolstring(L, 1, &length);
        if (!addButtons(text, length, codes, problem)) return false;
    } else if (lua_type(L, 1) == LUA_TTABLE) {
        const lua_Unsigned count = lua_rawlen(L, 1);
        for (lua_Unsigned i = 1; i <= count; ++i) {
            const bool isText = lua_rawgeti(L, 1, static_cast<lua_Integer>(i)) == LUA_TSTRING;
            const char* text = isText ? lua_tolstring(L, -1, &length) : nullptr;
            const bool ok = isText && addButtons(text, length, codes, problem);
            lua_pop(L, 1);
            if (!isText) {
                std::snprintf(problem, sizeof problem, "ombrix.press: entry %llu of the list is not a button name",
                              static_cast<unsigned long long>(i));
            }
            if (!ok) return false;
        }
    } else {
        std::snprintf(problem, sizeof problem,
                      "ombrix.press: buttons are a text such as \"a+start\" or a list of names, not %s",
                      luaL_typename(L, 1));
        return false;
    }
    holdKeysInFrame(frameCount, codes);
    return true;
}

int luaPress(lua_State* L) {
    Problem problem;
    if (!pressButtons(L, problem)) return luaL_error(L, "%s", problem);
    return 0;
}

// A picture or state file through one of the writers or readers; false
// with the problem set, the path in it cut to quoteLength. A picture is
// written whole: the watchdog waits for it.
bool fileAction(const char* function, bool (*action)(const std::string&, std::string&), const char* path, bool write,
                Problem& problem) {
    std::string error;
    const std::string name(path);
    if (write) holdWatchdog();
    const bool ok = action(name, error);
    if (write) releaseWatchdog();
    if (ok) return true;
    if (name.size() > quoteLength) {
        for (size_t at = error.find(name); at != std::string::npos; at = error.find(name, at)) {
            const std::string cut = shortened(name, quoteLength);
            error.replace(at, name.size(), cut);
            at += cut.size();
        }
    }
    std::snprintf(problem, sizeof problem, "%s: %s", function, error.c_str());
    return false;
}

// The path argument of a file function: a NUL byte in it, or a length the
// system refuses, is an error rather than a path cut short.
const char* checkPath(lua_State* L, const char* function) {
    size_t length = 0;
    const char* path = luaL_checklstring(L, 1, &length);
    if (std::strlen(path) != length) luaL_error(L, "%s: the path holds a NUL byte", function);
    if (length > pathLength) {
        luaL_error(L, "%s: the path is longer than %d bytes", function, static_cast<int>(pathLength));
    }
    return path;
}

template <bool (*action)(const std::string&, std::string&)>
int luaPicture(lua_State* L) {
    const char* name = action == writeScreenshot ? "ombrix.screenshot" : "ombrix.frame_png";
    const char* path = checkPath(L, name);
    Problem problem;
    if (!fileAction(name, action, path, true, problem)) return luaL_error(L, "%s", problem);
    return 0;
}

// The state is saved or loaded at the end of the frame; the file is
// checked now.
template <bool save>
int luaState(lua_State* L) {
    const char* name = save ? "ombrix.save_state" : "ombrix.load_state";
    if (!save) refuseInCallback(L, name);
    const char* path = checkPath(L, name);
    Problem problem;
    if (!fileAction(name, save ? saveStateAtFrameEnd : loadStateAtFrameEnd, path, false, problem)) {
        return luaL_error(L, "%s", problem);
    }
    return 0;
}

int luaExit(lua_State* L) {
    const lua_Integer code = lua_isnoneornil(L, 1) ? 0 : checkRange(L, 1, bytes, "ombrix.exit: code");
    // The first exit counts; the run ends at the end of this frame (of
    // frame 1 when the main chunk asks).
    if (!exitRequested) {
        exitRequested = true;
        exitCode = static_cast<int32_t>(code);
        endRunAtFrame(frameCount);
    }
    return 0;
}

// ombrix.before_frame(fn), ombrix.on_frame(fn) and ombrix.on_end(fn): fn,
// or nil to remove it.
template <int* slot>
int luaSetFrameFunction(lua_State* L) {
    if (!lua_isfunction(L, 1) && !lua_isnil(L, 1)) {
        const char* name = slot == &onFrameFunction ? "ombrix.on_frame"
                           : slot == &onEndFunction ? "ombrix.on_end"
                                                    : "ombrix.before_frame";
        return luaL_error(L, "%s: a function (or nil) is needed, not %s", name, luaL_typename(L, 1));
    }
    luaL_unref(L, LUA_REGISTRYINDEX, *slot);
    lua_settop(L, 1);
    *slot = lua_isnil(L, 1) ? LUA_NOREF : luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

const luaL_Reg ombrixFunctions[] = {
    {"on_frame", luaSetFrameFunction<&onFrameFunction>},
    {"before_frame", luaSetFrameFunction<&beforeFrameFunction>},
    {"on_end", luaSetFrameFunction<&onEndFunction>},
    {"read", luaRead},
    {"write", luaWrite},
    {"read_vram", luaReadVram},
    {"read_oam", luaReadOam},
    {"registers", luaRegisters},
    {"frame", luaFrame},
    {"press", luaPress},
    {"screenshot", luaPicture<writeScreenshot>},
    {"frame_png", luaPicture<writeFramePng>},
    {"save_state", luaState<true>},
    {"load_state", luaState<false>},
    {"exit", luaExit},
    {nullptr, nullptr},
};

// setmetatable as the base library has it, but a metatable with a __gc
// field is refused: a finalizer would run when the collector chooses, also
// while the state closes after the run, outside every limit of a call.
int luaSetMetatable(lua_State* L) {
    const int type = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argexpected(L, type == LUA_TNIL || type == LUA_TTABLE, 2, "nil or table");
    if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL) {
        return luaL_error(L, "cannot change a protected metatable");
    }
    lua_pushliteral(L, "__gc");
    if (type == LUA_TTABLE && lua_rawget(L, 2) != LUA_TNIL) {
        return luaL_error(L, "setmetatable: a metatable with __gc is refused (scripts have no finalizers)");
    }
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

// xpcall's message handler around the script's: once the instruction
// limit is reached the script's handler does not run, since Lua runs the
// handler of an error raised from the hook with the hooks off.
int limitedHandler(lua_State* L) {
    if (limitReached) return 1;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// The end of xpcall, also as the continuation after a yield inside it: true
// and the results, or false and the handler's value.
int finishXpcall(lua_State* L, int status, lua_KContext below) {
    if (status != LUA_OK && status != LUA_YIELD) {
        lua_pushboolean(L, 0);
        lua_pushvalue(L, -2);
        return 2;
    }
    return lua_gettop(L) - static_cast<int>(below);
}

// xpcall(f, handler, ...) as the base library has it, with the handler
// wrapped.
int luaXpcall(lua_State* L) {
    const int count = lua_gettop(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, limitedHandler, 1);
    lua_replace(L, 2);
    lua_pushboolean(L, 1);  // the first result
    lua_pushvalue(L, 1);
    lua_rotate(L, 3, 2);  // true and f below f's arguments
    const int status = lua_pcallk(L, count - 2, LUA_MULTRET, 2, 2, finishXpcall);
    return finishXpcall(L, status, 2);
}

// Only the libraries that touch nothing outside the state: no io, os,
// package (so no require) or debug. The base library loses dofile and
// loadfile, load accepts text chunks only (a binary chunk can break the
// interpreter), setmetatable takes no finalizers and xpcall's message
// handler does not outlast the instruction limit.
const char* const sandboxPrelude =
    "dofile, loadfile = nil, nil\n"
    "local load = load\n"
    "_G.load = function(chunk, name, mode, ...) return load(chunk, name, 't', ...) end\n";

bool openSandbox(std::string& error) {
    static const luaL_Reg libraries[] = {
        {LUA_GNAME, luaopen_base},       {LUA_TABLIBNAME, luaopen_table}, {LUA_STRLIBNAME, luaopen_string},
        {LUA_MATHLIBNAME, luaopen_math}, {LUA_UTF8LIBNAME, luaopen_utf8}, {LUA_COLIBNAME, luaopen_coroutine},
    };
    for (const luaL_Reg& library : libraries) {
        luaL_requiref(lua, library.name, library.func, 1);
        lua_pop(lua, 1);
    }
    lua_pushcfunction(lua, luaSetMetatable);
    lua_setglobal(lua, "setmetatable");
    lua_pushcfunction(lua, luaXpcall);
    lua_setglobal(lua, "xpcall");
    luaL_newlib(lua, ombrixFunctions);
    addMachineFunctions(lua);
    lua_setglobal(lua, "ombrix");
    if (luaL_loadbufferx(lua, sandboxPrelude, std::char_traits<char>::length(sandboxPrelude), "=sandbox", "t") !=
            LUA_OK ||
        lua_pcall(lua, 0, 0, 0) != LUA_OK) {
        error = errorText(lua, -1);
        return false;
    }
    return true;
}

}  // namespace

bool loadScript(const std::string& path, const ScriptLimits& limits, std::string& error) {
    closeScript();
    memoryUsed = 0;
    memoryMegabytes = limits.megabytes;
    memoryLimit = static_cast<size_t>(limits.megabytes) << 20;
    lua = lua_newstate(allocate, nullptr);
    if (lua == nullptr) {
        error = "cannot start Lua: out of memory";
        return false;
    }
    instructionLimit = limits.instructions;
    limitStep = static_cast<int>(std::min<int64_t>(limits.instructions, 1000));
    callSeconds = static_cast<double>(limits.milliseconds) / 1000;
    mainRan = inCall = inFrameFunction = exitRequested = limitReached = memoryRefused = false;
    exitCode = 0;
    if (!openSandbox(error)) return false;
    // Set before any script code runs, so that every coroutine inherits it.
    lua_sethook(lua, countHook, LUA_MASKCOUNT, limitStep);
    // Read like every other file (a FIFO or device is refused, never waited
    // on); a first line starting with '#' is skipped as lua does, keeping
    // its line break so that line numbers hold.
    std::string text;
    std::string reason;
    if (!readWholeFile(path, scriptFileLimit, text, reason)) {
        error = "cannot open " + path + ": " + reason;
        return false;
    }
    size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (text.compare(start, 1, "#") == 0) start = std::min(text.find('\n', start), text.size());
    if (luaL_loadbufferx(lua, text.data() + start, text.size() - start, ("@" + path).c_str(), "t") != LUA_OK) {
        error = errorText(lua, -1);
        lua_pop(lua, 1);
        return false;
    }
    lua_Debug ar;
    lua_pushvalue(lua, -1);
    lua_getinfo(lua, ">S", &ar);
    std::snprintf(scriptName, sizeof scriptName, "%s", ar.short_src);
    timeoutMessage = std::string(scriptName) + ": stopped after more than " + secondsText(callSeconds) +
                     " s in one call (--script-timeout sets the limit)";
    callContext.clear();  // the next call's line is made with this message
    mainChunk = luaL_ref(lua, LUA_REGISTRYINDEX);
    return true;
}

bool runScriptMain(std::string& error) {
    if (lua == nullptr || mainRan) return true;
    mainRan = true;
    setImageTable(lua);
    lua_rawgeti(lua, LUA_REGISTRYINDEX, mainChunk);
    return callScript(0, "", error);
}

bool runScriptBeforeFrame(int32_t frame, std::string& error) {
    return lua == nullptr || runFunction(beforeFrameFunction, "before_frame", true, frame, error);
}

bool runScriptOnFrame(int32_t frame, std::string& error) {
    return lua == nullptr || runFunction(onFrameFunction, "on_frame", true, frame, error);
}

bool runScriptEnd(int32_t frame, std::string& error) {
    return lua == nullptr || runFunction(onEndFunction, "on_end", false, frame, error);
}

bool scriptMainRan() {
    return mainRan;
}

bool scriptExitRequested() {
    return exitRequested;
}

int32_t scriptExitCode() {
    return exitCode;
}

void closeScript() {
    if (lua != nullptr) {
        closeMachineFunctions();
        instructionsInCall = 0;
        lua_close(lua);
    }
    lua = nullptr;
    mainChunk = beforeFrameFunction = onFrameFunction = onEndFunction = LUA_NOREF;
}

#else  // A build without Lua (the browser's): --script is refused.

bool loadScript(const std::string&, const ScriptLimits&, std::string& error) {
    error = "Lua scripts are not available in this build";
    return false;
}
bool runScriptMain(std::string&) {
    return true;
}
bool runScriptBeforeFrame(int32_t, std::string&) {
    return true;
}
bool runScriptOnFrame(int32_t, std::string&) {
    return true;
}
bool runScriptEnd(int32_t, std::string&) {
    return true;
}
bool scriptMainRan() {
    return false;
}
bool scriptExitRequested() {
    return false;
}
int32_t scriptExitCode() {
    return 0;
}
void closeScript() {}

#endif
