// The Lua face of the debugging tools (src/debug): callbacks on the CPU's
// accesses, the PPU's registers and address space, pixels and region
// hashes, script arguments, the image's facts, the buttons held, and the
// control of registers, reset and in-memory states. Each function checks
// its arguments, then asks the debug library or the runner; as in
// script.cpp, errors are raised only from frames without C++ objects that
// have destructors.
#include "runner/script.h"

#if OMBRIX_HAS_LUA

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "debug/access_callbacks.h"
#include "debug/machine_view.h"
#include "frontend/emulation.h"
#include "frontend/save_state.h"
#include "host/host.h"
#include "runner/runner.h"
#include "runner/script_internal.h"

namespace {

using Problem = char[512];

lua_State* callbackState = nullptr;
bool inCallback = false;
std::vector<std::pair<std::string, std::string>> scriptArguments;

const char* kindName(AccessKind kind) {
    switch (kind) {
    case AccessKind::exec: return "on_exec";
    case AccessKind::read: return "on_read";
    case AccessKind::write: return "on_write";
    }
    return "";
}

// "on_write callback at 0x0300, frame 12": where a callback's error
// happened. Written into the same storage, without a formatting call, and
// only when the kind, address or frame differs from the last call's: a
// callback may run many times a frame.
std::string context;
struct ContextOf {
    AccessKind kind;
    int32_t address;
    int32_t frame;
    bool made;
};
ContextOf contextOf{};

void setCallbackContext(const AccessEvent& event) {
    if (contextOf.made && contextOf.kind == event.kind && contextOf.address == event.address &&
        contextOf.frame == frameCount)
        return;
    contextOf = {event.kind, event.address, frameCount, true};
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto address = static_cast<uint32_t>(event.address);
    const char where[] = {'0',
                          'x',
                          digits[(address >> 12) & 15],
                          digits[(address >> 8) & 15],
                          digits[(address >> 4) & 15],
                          digits[address & 15]};
    char frame[24];
    const auto end = std::to_chars(frame, frame + sizeof frame, frameCount).ptr;
    context.assign(kindName(event.kind)).append(" callback at ").append(where, sizeof where);
    context.append(", frame ").append(frame, end);
}

// One access for one callback: its function with (pc) or (address, value,
// pc of the instruction),
// as a call of its own under the script's limits. An error stops the run
// at once; after ombrix.exit no callback runs.
void handleAccess(const AccessEvent& event) {
    lua_State* L = callbackState;
    if (L == nullptr || scriptExitRequested()) return;
    lua_rawgeti(L, LUA_REGISTRYINDEX, static_cast<lua_Integer>(event.handle));
    lua_pushinteger(L, event.address);
    int nargs = 1;
    if (event.kind != AccessKind::exec) {
        lua_pushinteger(L, event.value);
        lua_pushinteger(L, event.instruction);
        nargs = 3;
    }
    setCallbackContext(event);
    std::string error;
    flushRunOutputs();
    inCallback = true;
    const bool ok = callScript(nargs, context, error);
    inCallback = false;
    if (!ok) stopRunWith(error);
}

// ombrix.on_exec, on_read and on_write: (first, fn) or (first, last, fn).
template <AccessKind kind>
int luaOnAccess(lua_State* L) {
    const char* name = kind == AccessKind::exec   ? "ombrix.on_exec"
                       : kind == AccessKind::read ? "ombrix.on_read"
                                                  : "ombrix.on_write";
    const bool ranged = lua_gettop(L) >= 3;
    char what[64];
    std::snprintf(what, sizeof what, "%s: %saddress", name, ranged ? "first " : "");
    const lua_Integer first = checkRange(L, 1, cpuAddresses, what);
    lua_Integer last = first;
    if (ranged) {
        std::snprintf(what, sizeof what, "%s: last address", name);
        last = checkRange(L, 2, cpuAddresses, what);
        if (last < first) {
            return luaL_error(L, "%s: the last address %I is below the first %I", name, static_cast<LUAI_UACINT>(last),
                              static_cast<LUAI_UACINT>(first));
        }
    }
    const int function = ranged ? 3 : 2;
    if (lua_type(L, function) != LUA_TFUNCTION) {
        return luaL_error(L, "%s: a function is needed as argument %d, not %s", name, function,
                          luaL_typename(L, function));
    }
    // The CPU's run loop for the watch is chosen between its calls: inside
    // a callback only a callback the running loop already checks for.
    if (scriptInCallback() && !accessCallbackFitsRun(kind, static_cast<int32_t>(first), static_cast<int32_t>(last))) {
        return luaL_error(L, "%s: inside a callback only where callbacks of its kind already watch (%s)", name,
                          "add one outside any callback first");
    }
    lua_settop(L, function);
    const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushinteger(L, addAccessCallback(kind, static_cast<int32_t>(first), static_cast<int32_t>(last), reference));
    return 1;
}

int luaRemoveCallback(lua_State* L) {
    const lua_Integer id = luaL_checkinteger(L, 1);
    int64_t handle = 0;
    const bool removed = removeAccessCallback(id, handle);
    if (removed) luaL_unref(L, LUA_REGISTRYINDEX, static_cast<int>(handle));
    lua_pushboolean(L, removed ? 1 : 0);
    return 1;
}

void setField(lua_State* L, const char* name, lua_Integer value) {
    lua_pushinteger(L, value);
    lua_setfield(L, -2, name);
}

// A new table each call: writing it changes nothing.
int luaPpu(lua_State* L) {
    const PpuField* fields = ppuFields();
    lua_createtable(L, 0, ppuFieldCount);
    for (int32_t i = 0; i < ppuFieldCount; ++i) {
        const PpuField& field = fields[i];
        if (field.count == 1) {
            setField(L, field.name, field.values[0]);
            continue;
        }
        // lastWritten[0] is the byte last written to 0x2000, [7] to 0x2007.
        lua_createtable(L, field.count, 1);
        for (int32_t n = 0; n < field.count; ++n) {
            lua_pushinteger(L, field.values[n]);
            lua_rawseti(L, -2, n);
        }
        lua_setfield(L, -2, field.name);
    }
    return 1;
}

int luaReadPpu(lua_State* L) {
    const lua_Integer address = checkRange(L, 1, vramAddresses, "ombrix.read_ppu: address");
    lua_pushinteger(L, readPpu(static_cast<int32_t>(address)));
    return 1;
}

int luaPixel(lua_State* L) {
    constexpr Range columns = {0, pictureWidth - 1, "0-255"};
    constexpr Range lines = {0, pictureHeight - 1, "0-239"};
    const lua_Integer x = checkRange(L, 1, columns, "ombrix.pixel: x");
    const lua_Integer y = checkRange(L, 2, lines, "ombrix.pixel: y");
    lua_pushinteger(L, pixelAt(static_cast<int32_t>(x), static_cast<int32_t>(y)));
    return 1;
}

bool regionFits(lua_Integer x, lua_Integer y, lua_Integer width, lua_Integer height, Problem& problem) {
    const std::string text = regionProblem(x, y, width, height);
    if (text.empty()) return true;
    std::snprintf(problem, sizeof problem, "ombrix.frame_hash: %s", text.c_str());
    return false;
}

// frame_hash() over the whole picture, frame_hash(x, y, w, h) over a region.
int luaFrameHash(lua_State* L) {
    int32_t region[4] = {0, 0, pictureWidth, pictureHeight};
    if (lua_gettop(L) > 0) {
        lua_Integer values[4];
        for (int i = 0; i < 4; ++i) values[i] = luaL_checkinteger(L, i + 1);
        Problem problem;
        if (!regionFits(values[0], values[1], values[2], values[3], problem)) return luaL_error(L, "%s", problem);
        for (int i = 0; i < 4; ++i) region[i] = static_cast<int32_t>(values[i]);
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, regionHash(region[0], region[1], region[2], region[3]));
    lua_pushstring(L, text);
    return 1;
}

int luaHeld(lua_State* L) {
    const std::vector<std::string> names = buttonsHeldNow();
    lua_createtable(L, static_cast<int>(names.size()), 0);
    for (size_t i = 0; i < names.size(); ++i) {
        lua_pushstring(L, names[i].c_str());
        lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    return 1;
}

void refuseOutsideFrameFunction(lua_State* L, const char* function) {
    if (!scriptInFrameFunction()) luaL_error(L, "%s: only in a before_frame or on_frame function", function);
}

// The registers of ombrix.set_registers' table; false with the problem set.
bool readRegisterChange(lua_State* L, RegisterChange& change, Problem& problem) {
    struct Name {
        const char* name;
        std::optional<int64_t> RegisterChange::*field;
    };
    static const Name names[] = {{"A", &RegisterChange::A}, {"X", &RegisterChange::X}, {"Y", &RegisterChange::Y},
                                 {"P", &RegisterChange::P}, {"S", &RegisterChange::S}, {"PC", &RegisterChange::PC}};
    lua_pushnil(L);
    while (lua_next(L, 1) != 0) {
        const Name* found = nullptr;
        if (lua_type(L, -2) == LUA_TSTRING) {
            for (const Name& name : names) {
                if (std::string(lua_tostring(L, -2)) == name.name) found = &name;
            }
        }
        if (found == nullptr) {
            const char* key = lua_type(L, -2) == LUA_TSTRING ? lua_tostring(L, -2) : luaL_typename(L, -2);
            std::snprintf(problem, sizeof problem,
                          "ombrix.set_registers: unknown register \"%.64s\" (A, X, Y, P, S, PC)", key);
            lua_pop(L, 2);
            return false;
        }
        if (!lua_isinteger(L, -1)) {
            std::snprintf(problem, sizeof problem, "ombrix.set_registers: %s needs an integer, not %s", found->name,
                          luaL_typename(L, -1));
            lua_pop(L, 2);
            return false;
        }
        change.*(found->field) = lua_tointeger(L, -1);
        lua_pop(L, 1);
    }
    std::string error;
    if (setCpuRegisters(change, error)) return true;
    std::snprintf(problem, sizeof problem, "ombrix.set_registers: %s", error.c_str());
    return false;
}

int luaSetRegisters(lua_State* L) {
    refuseOutsideFrameFunction(L, "ombrix.set_registers");
    luaL_checktype(L, 1, LUA_TTABLE);
    Problem problem;
    RegisterChange change;
    if (!readRegisterChange(L, change, problem)) return luaL_error(L, "%s", problem);
    return 0;
}

int luaReset(lua_State* L) {
    refuseOutsideFrameFunction(L, "ombrix.reset");
    requestReset();
    return 0;
}

// Kept outside the function's frame, which an error may leave by longjmp.
std::string snapshotBytes;

int luaSnapshot(lua_State* L) {
    refuseOutsideFrameFunction(L, "ombrix.snapshot");
    snapshotBytes = encodeMachineState();
    lua_pushlstring(L, snapshotBytes.data(), snapshotBytes.size());
    return 1;
}

bool restoreState(const char* data, size_t length, Problem& problem) {
    std::string error;
    if (restoreStateAtFrameEnd(std::string(data, length), error)) return true;
    std::snprintf(problem, sizeof problem, "ombrix.restore: %s", error.c_str());
    return false;
}

int luaRestore(lua_State* L) {
    refuseOutsideFrameFunction(L, "ombrix.restore");
    size_t length = 0;
    const char* data = luaL_checklstring(L, 1, &length);
    Problem problem;
    if (!restoreState(data, length, problem)) return luaL_error(L, "%s", problem);
    return 0;
}

// Its arguments as print shows them, on one line of standard error.
int luaLog(lua_State* L) {
    const int count = lua_gettop(L);
    luaL_Buffer line;
    luaL_buffinit(L, &line);
    for (int i = 1; i <= count; ++i) {
        if (i > 1) luaL_addchar(&line, '\t');
        luaL_tolstring(L, i, nullptr);
        luaL_addvalue(&line);
    }
    luaL_addchar(&line, '\n');
    luaL_pushresult(&line);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    std::fflush(stdout);
    std::fwrite(text, 1, length, stderr);
    return 0;
}

const luaL_Reg machineFunctions[] = {
    {"on_exec", luaOnAccess<AccessKind::exec>},
    {"on_read", luaOnAccess<AccessKind::read>},
    {"on_write", luaOnAccess<AccessKind::write>},
    {"remove_callback", luaRemoveCallback},
    {"ppu", luaPpu},
    {"read_ppu", luaReadPpu},
    {"pixel", luaPixel},
    {"frame_hash", luaFrameHash},
    {"held", luaHeld},
    {"set_registers", luaSetRegisters},
    {"reset", luaReset},
    {"snapshot", luaSnapshot},
    {"restore", luaRestore},
    {"log", luaLog},
    {nullptr, nullptr},
};

}  // namespace

void setScriptArguments(const std::vector<std::pair<std::string, std::string>>& arguments) {
    scriptArguments = arguments;
}

void refuseInCallback(lua_State* L, const char* function) {
    if (inCallback) luaL_error(L, "%s: not inside a memory or exec callback", function);
}

bool scriptInCallback() {
    return inCallback;
}

void addMachineFunctions(lua_State* L) {
    luaL_setfuncs(L, machineFunctions, 0);
    lua_createtable(L, 0, static_cast<int>(scriptArguments.size()));
    for (const auto& [name, value] : scriptArguments) {
        lua_pushlstring(L, value.data(), value.size());
        lua_setfield(L, -2, name.c_str());
    }
    lua_setfield(L, -2, "args");
    callbackState = L;
    setAccessHandler(handleAccess);
}

void setImageTable(lua_State* L) {
    const ImageFacts facts = imageFacts();
    lua_getglobal(L, "ombrix");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_createtable(L, 0, 6);
    const std::string name = std::filesystem::path(commandArgument(1)).filename().string();
    lua_pushlstring(L, name.data(), name.size());
    lua_setfield(L, -2, "name");
    const std::string fingerprint = hashText(facts.fingerprint);
    lua_pushstring(L, fingerprint.c_str());
    lua_setfield(L, -2, "fingerprint");
    setField(L, "mapper", facts.mapper);
    setField(L, "prg_banks", facts.prgBanks);
    setField(L, "chr_banks", facts.chrBanks);
    lua_pushstring(L, facts.mirroring);
    lua_setfield(L, -2, "mirroring");
    lua_setfield(L, -2, "image");
    lua_pop(L, 1);
}

void closeMachineFunctions() {
    clearAccessCallbacks();
    setAccessHandler(nullptr);
    callbackState = nullptr;
    inCallback = false;
}

#else  // A build without Lua (the browser's): nothing to give arguments to.

void setScriptArguments(const std::vector<std::pair<std::string, std::string>>&) {}

#endif
