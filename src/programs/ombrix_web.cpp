// The page's program: the page passes the runner's options (a scripted run)
// or none, then "--" and the program's own command line. A scripted run uses
// the runner itself: its key script, its hash writer and its end reports.
// Any other run is a session as in the window: save states and movies in
// the program's own file system, which the page keeps in its storage.
#include <emscripten.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cart/cpu_bus.h"
#include "cpu/cpu.h"
#include "cpu/opcode_rows.h"
#include "debug/debugger.h"
#include "debug/machine_view.h"
#include "frontend/emulation.h"
#include "frontend/program_entry.h"
#include "frontend/save_state.h"
#include "frontend/session.h"
#include "host/host.h"
#include "host/host_display.h"
#include "host/host_tools.h"
#include "host/scripted_host.h"
#include "host/web/web_host.h"
#include "ppu/ppu.h"
#include "runner/disassembler.h"
#include "runner/runner.h"
#include "runner/runner_options.h"

// The frames run so far: the page records them when a run ends.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t ombrixFrameCount() {
    return frameCount;
}

namespace {

std::string frameHashes;   // "FRAME HASH" lines, as the runner's --hashes writes them
std::string droppedState;  // a state file the page wrote, to be loaded at the end of the frame

void noteFrameHash() {
    char line[40];
    std::snprintf(line, sizeof line, "%" PRId32 " %016" PRIx64 "\n", frameCount, frameBufferHash());
    frameHashes += line;
}

// A state file given to the page (dropped or chosen): refused with the
// reader's message when it is damaged or made for another image, the game
// going on; otherwise it becomes the slot's file and is loaded as F7 loads.
void loadDroppedState() {
    const std::string path = droppedState;
    droppedState.clear();
    std::string bytes, error, slot;
    MachineStateInfo info;
    if (!readMachineState(path, bytes, info, error)) {
        printDiagnostic("ombrix: " + error);
    } else if (info.fingerprint != imageFingerprint()) {
        applyMachineState(bytes, error);  // refuses it, naming both images, and changes nothing
        printDiagnostic("ombrix: " + path + ": " + error);
    } else if (!sessionSlotPath(slot, error) || !replaceFile(slot, bytes, error)) {
        printDiagnostic("ombrix: cannot load the state: " + error);
    } else {
        webQueueRequest(HostRequest::loadState);
    }
}

void afterKeySampling() {
    webInFrameHook = true;
    if (!droppedState.empty()) loadDroppedState();
    sessionAfterKeySampling();
    webInFrameHook = false;
}

void finishScriptedRun() {
    std::string error;
    std::fflush(stdout);
    if (!finishRunner(error)) std::fprintf(stderr, "scripted run: %s\n", error.c_str());
}

}  // namespace

// The page asks for the frame hashes of a run that is not scripted (its
// tests compare them with the native runner's); none are kept otherwise.
extern "C" EMSCRIPTEN_KEEPALIVE void ombrixKeepFrameHashes() {
    setRetraceHook(noteFrameHash);
}
extern "C" EMSCRIPTEN_KEEPALIVE const char* ombrixFrameHashes() {
    return frameHashes.c_str();
}

// The loaded image's fingerprint as 16 hex digits, which the page keys its
// stored states by, and the session's slot file in the program's files.
extern "C" EMSCRIPTEN_KEEPALIVE const char* ombrixFingerprint() {
    static std::string text;
    text = hashText(imageFingerprint());
    return text.c_str();
}
extern "C" EMSCRIPTEN_KEEPALIVE const char* ombrixSlotPath() {
    static std::string path;
    std::string error;
    if (!sessionSlotPath(path, error)) path.clear();
    return path.c_str();
}

// Loads the state file at `path` at the end of the frame (see loadDroppedState).
extern "C" EMSCRIPTEN_KEEPALIVE void ombrixLoadStateFile(const char* path) {
    droppedState = path;
}

// --- The page's debugger (window.ombrixDebug, ombrix-page.js) -----------------
// A thin face over the debugging core (src/debug/): the page checks every
// address and range before it calls.

namespace {
int32_t debugState[16];
uint8_t debugBytes[0x10000];
std::string debugText;
}  // namespace

// The registers (A, X, Y, P, S, PC, the cycle balance, the frame), whether
// the machine stands at a stop, the last stop (reason, kind, address,
// value, the instruction's address, the breakpoint's id) and whether the
// debugger can use the CPU's trace hook.
extern "C" EMSCRIPTEN_KEEPALIVE const int32_t* ombrixDebugState() {
    const CpuRegisters& r = cpuRegisters;
    const StopInfo& stop = lastStop();
    const int32_t values[] = {r.A,
                              r.X,
                              r.Y,
                              r.P,
                              r.S,
                              r.PC & 0xFFFF,
                              r.cycleBalance,
                              frameCount,
                              debuggerStopped() ? 1 : 0,
                              static_cast<int32_t>(stop.reason),
                              static_cast<int32_t>(stop.kind),
                              stop.address,
                              stop.value,
                              stop.pc,
                              static_cast<int32_t>(stop.breakpoint),
                              debuggerAvailable() ? 1 : 0};
    static_assert(sizeof values == sizeof debugState);
    std::copy(std::begin(values), std::end(values), debugState);
    return debugState;
}

// `length` bytes from `address` of a space: 0 the CPU's (read without side
// effects), 1 the PPU's as the renderers see it, 2 sprite memory, 3 the
// window's palette as RGB triples.
extern "C" EMSCRIPTEN_KEEPALIVE const uint8_t* ombrixDebugBytes(int32_t space, int32_t address, int32_t length) {
    length = std::min<int32_t>(std::max(length, 0), sizeof debugBytes);
    for (int32_t i = 0; i < length; ++i) {
        const int32_t at = address + i;
        int32_t value = 0;
        if (space == 0) value = cpuPeek(at & 0xFFFF);
        if (space == 1) value = readPpu(at & 0x3FFF);
        if (space == 2) value = Oam[at & 0xFF];
        if (space == 3) value = hostDisplay.paletteRgb[(at / 3) & 0xFF][at % 3];
        debugBytes[i] = static_cast<uint8_t>(value);
    }
    return debugBytes;
}

// The PPU's registers as a JSON object by their names in PpuRegisters.
extern "C" EMSCRIPTEN_KEEPALIVE const char* ombrixDebugPpu() {
    debugText = "{";
    const PpuField* fields = ppuFields();
    for (int32_t f = 0; f < ppuFieldCount; ++f) {
        debugText += (f > 0 ? ",\"" : "\"") + std::string(fields[f].name) + "\":";
        if (fields[f].count > 1) debugText += "[";
        for (int32_t i = 0; i < fields[f].count; ++i) {
            debugText += (i > 0 ? "," : "") + std::to_string(fields[f].values[i]);
        }
        if (fields[f].count > 1) debugText += "]";
    }
    debugText += "}";
    return debugText.c_str();
}

// `count` instructions from `address`, one line each: the address in four
// hex digits, two blanks and the text of the runner's --disasm.
extern "C" EMSCRIPTEN_KEEPALIVE const char* ombrixDebugDisassemble(int32_t address, int32_t count) {
    debugText.clear();
    for (int32_t i = 0; i < count; ++i) {
        char text[disassemblyCapacity];
        disassembleInstruction(address, text);
        char line[8];
        std::snprintf(line, sizeof line, "%04" PRIX32 "  ", static_cast<uint32_t>(address));
        debugText += std::string(line) + text + "\n";
        const int32_t opcode = cpuPeek(address);
        const OpcodeRow& row = opcodeRows[opcode & 0xFF];
        address = (address + 1 + operandBytes(row.id, row.mode)) & 0xFFFF;
    }
    return debugText.c_str();
}

// 0 pause, 1 run, 2 one instruction, 3 to the next frame.
extern "C" EMSCRIPTEN_KEEPALIVE void ombrixDebugControl(int32_t what) {
    if (what == 0) {
        requestPause();
    } else {
        goOn(what == 2 ? GoOn::instruction : what == 3 ? GoOn::frame : GoOn::run);
    }
}

// kind 0 exec, 1 read, 2 write; 0x0000 <= first <= last <= 0xFFFF.
extern "C" EMSCRIPTEN_KEEPALIVE double ombrixDebugAddBreakpoint(int32_t kind, int32_t first, int32_t last) {
    return static_cast<double>(addBreakpoint(static_cast<AccessKind>(kind), first, last));
}
extern "C" EMSCRIPTEN_KEEPALIVE int32_t ombrixDebugRemoveBreakpoint(double id) {
    return removeBreakpoint(static_cast<int64_t>(id)) ? 1 : 0;
}

// A work RAM byte (0x0000-0x1FFF, mirrors included).
extern "C" EMSCRIPTEN_KEEPALIVE void ombrixDebugWrite(int32_t address, int32_t value) {
    CpuMemory[address & 0x7FF] = value & 0xFF;
}

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    RunnerOptions options;
    std::string error;
    if (!parseRunnerOptions(arguments, options, error)) {
        std::fprintf(stderr, "scripted run: %s\n", error.c_str());
        endProgram(2);
    }
    hostSetArguments(options.programArguments);
    webScriptedRun = !arguments.empty() && arguments.front() != "--";
    if (webScriptedRun) {
        if (!startRunner(options, error)) {
            std::fprintf(stderr, "scripted run: %s\n", error.c_str());
            endProgram(2);
        }
        webBeforeEnd = finishScriptedRun;
    } else {
        startSession();
        frameHooks.afterKeySampling = afterKeySampling;
    }
    programEntry();
}
