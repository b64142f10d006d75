// The debugger's breakpoints, stops and steps, for a face that holds the
// machine stopped between two instructions (the browser page's
// ombrixDebug). It works through the CPU's trace hook, which it sets only
// while a breakpoint or a stop is wanted, so that a run without either
// pays nothing; the frame loop's stopCpuRun (frontend/emulation.h) ends the
// CPU's run at the stop, and the host's waitWhileStopped holds it there.
//
// Every stop is before an instruction: a pause, the end of a step, the
// start of a frame, or the instruction a breakpoint hits, which has not run
// yet (an exec breakpoint on its address; a read or write breakpoint on an
// address its data accesses, worked out from the registers and memory
// before it runs, will reach). Going on from a stop runs that instruction
// without its breakpoints hitting again.
#pragma once

#include <cstdint>

#include "debug/access_callbacks.h"

// One data access an instruction makes: pointers, operand, stack, vectors,
// in their order. value is the byte read (as memory holds it before the
// instruction; for a port, its stored byte) or written.
struct DebugAccess {
    AccessKind kind;  // read or write
    int32_t address;  // 0x0000-0xFFFF
    int32_t value;
};
constexpr int32_t maxInstructionAccesses = 8;
// The data accesses of the instruction at PC, from cpuRegisters and memory
// read without side effects; returns how many.
int32_t nextAccesses(DebugAccess (&out)[maxInstructionAccesses]);

// A breakpoint on first to last (0x0000-0xFFFF, first <= last; the face
// checks), with its id, 1 and up in the order of adding; 0 when
// maxBreakpoints are set already.
constexpr int32_t maxBreakpoints = 64;
int64_t addBreakpoint(AccessKind kind, int32_t first, int32_t last);
// False when there was none with that id.
bool removeBreakpoint(int64_t id);
// All breakpoints and stops removed, the trace hook with them (a new run).
void clearDebugger();

// Why the machine stopped.
enum class StopReason : int32_t { none, pause, step, frame, breakpoint };
struct StopInfo {
    StopReason reason;
    // For a breakpoint: its id and kind, the address it watched that was
    // reached (the PC for exec), the value and the instruction's address.
    int64_t breakpoint;
    AccessKind kind;
    int32_t address, value, pc;
};

// How to go on: run until a breakpoint or a pause, one instruction, or to
// the first instruction of a later frame (a breakpoint stops it sooner).
enum class GoOn : int32_t { run, instruction, frame };

// While running: stop before the next instruction.
void requestPause();
// While stopped: go on as asked (the host's wait returns after this).
// While running, instruction and frame stop at the next instruction and the
// next frame.
void goOn(GoOn how);

// Whether the machine stands at a stop now, and the last stop.
bool debuggerStopped();
const StopInfo& lastStop();

// Whether the debugger can use the CPU's trace hook: false while another
// tool (the runner's trace) holds it.
bool debuggerAvailable();
