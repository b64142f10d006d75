// What the Lua faces of the runner (script.cpp: the frame functions, memory
// and files; script_machine.cpp: the debugging tools) share. Private to
// the runner.
#pragma once

#include <lua.hpp>
#include <string>

// Calls the function below its nargs arguments on the stack of the
// script's state under the limits of one call. `context` names the call in
// the error message ("on_frame, frame 12"); empty for the main chunk.
bool callScript(int nargs, const std::string& context, std::string& error);

// Whether a before_frame or on_frame function is running.
bool scriptInFrameFunction();

// The ranges of addresses, indices and values the functions take.
struct Range {
    lua_Integer first, last;
    const char* text;
};
constexpr Range cpuAddresses = {0, 0xFFFF, "0x0000-0xFFFF"};
constexpr Range vramAddresses = {0, 0x3FFF, "0x0000-0x3FFF"};
constexpr Range bytes = {0, 0xFF, "0-255"};

// An integer argument inside the range; raises the error otherwise.
inline lua_Integer checkRange(lua_State* L, int argument, const Range& range, const char* what) {
    const lua_Integer value = luaL_checkinteger(L, argument);
    if (value < range.first || value > range.last) {
        return luaL_error(L, "%s %I is outside %s", what, static_cast<LUAI_UACINT>(value), range.text);
    }
    return value;
}

// Raises "<function>: not inside a memory or exec callback" when one runs:
// what changes the machine or the keys is refused there.
void refuseInCallback(lua_State* L, const char* function);

// The debugging functions (script_machine.cpp): added to the table
// `ombrix` on top of the stack; ombrix.image filled once the image is
// loaded; the callbacks dropped when the state closes.
void addMachineFunctions(lua_State* L);
void setImageTable(lua_State* L);
void closeMachineFunctions();
// ombrix.registers().cycles inside a callback: the frame's cycles so far.
bool scriptInCallback();
