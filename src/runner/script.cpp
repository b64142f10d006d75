// The Lua side of the runner. Lua reports errors by longjmp, so a function
// called from Lua raises an error only from a frame where no C++ object
// with a destructor is alive: the work that needs std::string or
// std::vector happens in a helper that returns the problem as plain text.
#include "runner/script.h"

#if OMBRIX_HAS_LUA

#include <cinttypes>
#include <cstdio>
#include <lua.hpp>
#include <vector>

#include "cart/cpu_bus.h"
#include "cpu/cpu.h"
#include "debug/access_callbacks.h"
#include "frontend/emulation.h"
#include "ppu/ppu.h"
#include "runner/pictures.h"
#include "runner/runner.h"
#include "runner/runner_options.h"
#include "runner/script_internal.h"

namespace {

lua_State* lua = nullptr;
int mainChunk = LUA_NOREF;
int beforeFrameFunction = LUA_NOREF;
int onFrameFunction = LUA_NOREF;
bool mainRan = false;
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

// Room for the messages of the functions below.
using Problem = char[512];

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
    }
    lua_sethook(L, countHook, LUA_MASKCOUNT, 1);
    lua_pushstring(L, limitMessage);
    lua_error(L);
}

// An error value as text; Lua adds file and line to the messages it makes.
std::string errorText(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TSTRING || lua_type(L, index) == LUA_TNUMBER) {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return std::string(text, length);
    }
    return std::string("(error object is a ") + luaL_typename(L, index) + " value)";
}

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
    const int status = lua_pcall(lua, nargs, 0, base);
    if (status == LUA_OK && !limitReached) {
        lua_pop(lua, 1);
        return true;
    }
    error = limitReached ? std::string(limitMessage) : errorText(lua, -1);
    if (!context.empty()) error += " (in " + context + ")";
    lua_settop(lua, base - 1);
    return false;
}

bool scriptInFrameFunction() {
    return inFrameFunction;
}

namespace {

bool runFrameFunction(int function, const char* name, int32_t frame, std::string& error) {
    if (function == LUA_NOREF || exitRequested) return true;
    lua_rawgeti(lua, LUA_REGISTRYINDEX, function);
    lua_pushinteger(lua, frame);
    inFrameFunction = true;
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

// A picture or state file through one of the writers; false with the
// problem set.
bool fileAction(const char* function, bool (*action)(const std::string&, std::string&), const char* path,
                Problem& problem) {
    std::string error;
    if (action(path, error)) return true;
    std::snprintf(problem, sizeof problem, "%s: %s", function, error.c_str());
    return false;
}

template <bool (*action)(const std::string&, std::string&)>
int luaPicture(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    Problem problem;
    const char* name = action == writeScreenshot ? "ombrix.screenshot" : "ombrix.frame_png";
    if (!fileAction(name, action, path, problem)) return luaL_error(L, "%s", problem);
    return 0;
}

// The state is saved or loaded at the end of the frame; the file is
// checked now.
template <bool save>
int luaState(lua_State* L) {
    const char* name = save ? "ombrix.save_state" : "ombrix.load_state";
    if (!save) refuseInCallback(L, name);
    const char* path = luaL_checkstring(L, 1);
    Problem problem;
    if (!fileAction(name, save ? saveStateAtFrameEnd : loadStateAtFrameEnd, path, problem)) {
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

// ombrix.before_frame(fn) and ombrix.on_frame(fn): fn, or nil to remove it.
template <int* slot>
int luaSetFrameFunction(lua_State* L) {
    if (!lua_isfunction(L, 1) && !lua_isnil(L, 1)) {
        return luaL_error(L, "%s: a function (or nil) is needed, not %s",
                          slot == &onFrameFunction ? "ombrix.on_frame" : "ombrix.before_frame", luaL_typename(L, 1));
    }
    luaL_unref(L, LUA_REGISTRYINDEX, *slot);
    lua_settop(L, 1);
    *slot = lua_isnil(L, 1) ? LUA_NOREF : luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

const luaL_Reg ombrixFunctions[] = {
    {"on_frame", luaSetFrameFunction<&onFrameFunction>},
    {"before_frame", luaSetFrameFunction<&beforeFrameFunction>},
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

// Only the libraries that touch nothing outside the state: no io, os,
// package (so no require) or debug. The base library loses dofile and
// loadfile, and load accepts text chunks only: a binary chunk can break
// the interpreter.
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

bool loadScript(const std::string& path, int64_t limit, std::string& error) {
    closeScript();
    lua = luaL_newstate();
    if (lua == nullptr) {
        error = "cannot start Lua: out of memory";
        return false;
    }
    instructionLimit = limit;
    limitStep = static_cast<int>(limit < 1000 ? limit : 1000);
    mainRan = inFrameFunction = exitRequested = limitReached = false;
    exitCode = 0;
    if (!openSandbox(error)) return false;
    // Set before any script code runs, so that every coroutine inherits it.
    lua_sethook(lua, countHook, LUA_MASKCOUNT, limitStep);
    if (luaL_loadfilex(lua, path.c_str(), "t") != LUA_OK) {
        error = errorText(lua, -1);
        lua_pop(lua, 1);
        return false;
    }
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
    return lua == nullptr || runFrameFunction(beforeFrameFunction, "before_frame", frame, error);
}

bool runScriptOnFrame(int32_t frame, std::string& error) {
    return lua == nullptr || runFrameFunction(onFrameFunction, "on_frame", frame, error);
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
    mainChunk = beforeFrameFunction = onFrameFunction = LUA_NOREF;
}

#else  // A build without Lua (the browser's): --script is refused.

bool loadScript(const std::string&, int64_t, std::string& error) {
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
