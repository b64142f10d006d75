// Callbacks on the CPU's accesses for debugging tools: ranges of addresses
// watched for executions, reads or writes, each with a number the tool
// chose (its face: the Lua scripts of the runner, later a debugger in the
// browser page). The callbacks are kept here and reach the CPU as its
// access watch (cpuWatch) only while at least one is registered, so that a
// run without them pays nothing.
#pragma once

#include <cstdint>

enum class AccessKind : uint8_t { exec, read, write };

// What the face's handler hears of an access: the callback's kind and the
// face's own number for it, the address (for exec the PC), the value read
// or about to be written (0 for exec) and the address of the instruction
// that made the access (for an NMI's pushes and vector reads, the PC it
// interrupted; for exec the PC).
struct AccessEvent {
    AccessKind kind;
    int64_t handle;
    int32_t address;
    int32_t value;
    int32_t instruction;
};
using AccessHandler = void (*)(const AccessEvent& event);

// The function every callback's access is handed to; set it before the
// first callback is added.
void setAccessHandler(AccessHandler handler);

// Adds a callback on first to last (0x0000-0xFFFF, first <= last; the
// caller checks) and returns its id, 1 and up in the order of adding.
int64_t addAccessCallback(AccessKind kind, int32_t first, int32_t last, int64_t handle);

// Whether a callback on first to last added now would be heard by the run
// loop the CPU runs now (one of its kind is there, and for reads and
// writes in the stack page one there too); one that would not is heard
// from the next runCpu call on.
bool accessCallbackFitsRun(AccessKind kind, int32_t first, int32_t last);

// Removes the callback with that id: true, with the face's handle, when
// there was one. A callback may remove itself or another while it runs.
bool removeAccessCallback(int64_t id, int64_t& handle);

// Removes them all (the face is done), and the CPU's watch with them.
void clearAccessCallbacks();

// Whether a callback is running now (the handler is on the stack).
bool inAccessCallback();

// The cycles the CPU has run since noteFrameStart was last called (at the
// start of each frame); exact inside a callback and between runCpu calls.
void noteFrameStart();
int64_t frameCyclesSoFar();
