// The register set as the run loop keeps it, and the stack and word
// helpers shared by the CPU's own source files (and its tests); private to
// the CPU.
#pragma once

#include <climits>
#include <cstdint>

#include "cart/cpu_bus.h"
#include "cpu/cpu.h"
#include "cpu/instruction_set.h"

// The registers as runCpu keeps them while it runs: a local copy of
// cpuRegisters that the compiler can hold in host registers, written back
// before anything outside the CPU could look at them (the trace hook, the
// end of the call).
//
// What differs from CpuRegisters (effectiveAddress and opcode are not
// held here: the handlers store them in cpuRegisters itself):
// - N and Z are kept as the value they come from, since nearly every
//   instruction sets them and few read them: Z is set when the low byte of
//   zeroNegative is 0, N when its bit 7 or bit 15 is set. A result byte
//   gives both; BIT, whose N does not follow its Z, and a status byte use
//   bit 15 for N. P holds its N and Z bits clear while the loop runs;
//   statusRegister puts them in.
// - The code window: the store that holds the instruction bytes around PC,
//   so that fetching an opcode costs one compare and one load. It covers
//   work RAM, the ROM unit of one slot or the cartridge RAM, whose reads
//   have no side effects, less its last two bytes, so that the operand
//   bytes of an opcode fetched through it lie in the same store. Key: the
//   PRG slots; writeMemory closes it after every cartridge-space write (the
//   only writes that change the slots).
// - PC is kept as the code position: the host address where the byte at
//   PC lies in the window's store (codeBase + 4 * PC, an integer:
//   it may lie outside any store). The handlers read their operand bytes
//   there and move it on as they move PC; PC itself is formed from it only
//   where a value is needed (pushes, reports, the end of the run). For an
//   opcode outside the window the fetch reads the bytes the instruction
//   reads through cpuRead into a scratch copy and points the position
//   there (pointCodeAt).
struct CpuState {
    int32_t A, X, Y, S;
    int32_t P;  // every flag but N and Z, which come from the two below
    int32_t zeroNegative;
    uint32_t cycleBalance;
    uintptr_t position;  // the code position of PC
    // The code position of the instruction a watched loop runs, for the
    // watch's call; unused (and so in no register) in the plain loop.
    uintptr_t at;
};

// The code window of the run loop (see above). It lives in memory, not in
// the loop's state: its fetch compares it there, and the host registers
// stay free for the registers. A runCpu call goes on with the window the
// last one left while the PRG slot it shows holds the same unit (work RAM
// and the cartridge RAM never move); setCpuWatch closes it, since an exec
// watch clips windows.
// `base` maps PC to the code position and back. Any value will do while
// the window is closed, as long as positions are formed from the same one;
// an open window keeps it with its own bytes (base + 4 * start = begin).
struct CodeWindow {
    uintptr_t begin;  // the code positions of the window's first byte
    uintptr_t end;    // and of the one past its last; end 0: no window
    int32_t slot;     // the PRG slot shown, -1 for RAM
    int32_t unit;     // the unit in that slot when the window opened
};
extern CodeWindow codeWindow;
// The code position of PC 0 (see above), on its own: read where PC is
// formed or set, it needs no register for the window's address.
extern uintptr_t codeBase;

// Closes the code window when the PRG slot it shows has been switched
// since it opened (a state loaded, a mapper written outside the loop).
[[gnu::always_inline]] inline void checkCodeWindow() {
    CodeWindow& w = codeWindow;
    if (w.slot >= 0 && PrgSlots[w.slot] != w.unit) w.end = 0;
}

// Whether the code window holds the byte at a code position: two compares
// with memory, no register taken.
[[gnu::always_inline]] inline bool inCodeWindow(uintptr_t position) {
    return position >= codeWindow.begin && position < codeWindow.end;
}

// The code position of pc, and the PC of a code position (see CpuState).
// Unsigned arithmetic: a position far outside every store is only a
// number.
[[gnu::always_inline]] inline uintptr_t codePosition(int32_t pc) {
    return codeBase + static_cast<uintptr_t>(static_cast<intptr_t>(pc)) * sizeof(int32_t);
}

[[gnu::always_inline]] inline int32_t programCounterAt(uintptr_t position) {
    return static_cast<int32_t>(static_cast<uint32_t>((position - codeBase) / sizeof(int32_t)));
}

[[gnu::always_inline]] inline int32_t programCounter(const CpuState& s) {
    return programCounterAt(s.position);
}

[[gnu::always_inline]] inline void setProgramCounter(CpuState& s, int32_t pc) {
    s.position = codePosition(pc);
}

// PC moved by `bytes` (a taken branch's offset may be negative).
[[gnu::always_inline]] inline void advanceProgramCounter(CpuState& s, int32_t bytes) {
    s.position += static_cast<uintptr_t>(static_cast<intptr_t>(bytes)) * sizeof(int32_t);
}

// The instruction's bytes from PC on; valid while an instruction runs.
[[gnu::always_inline]] inline const int32_t* codeBytes(const CpuState& s) {
    return reinterpret_cast<const int32_t*>(s.position);
}

// PC's bytes taken from `bytes` (a copy of them) instead of the window,
// which closes: its positions belong to another base.
[[gnu::always_inline]] inline void pointCodeAt(CpuState& s, const int32_t* bytes, int32_t pc) {
    codeWindow.end = 0;
    codeBase = reinterpret_cast<uintptr_t>(bytes) - static_cast<uintptr_t>(static_cast<intptr_t>(pc)) * sizeof(int32_t);
    s.position = reinterpret_cast<uintptr_t>(bytes);
}

// ZN(value): Z when the byte is 0, N from its bit 7. Every value that
// comes here is a byte.
[[gnu::always_inline]] inline void setZeroNegative(CpuState& s, int32_t value) {
    s.zeroNegative = value;
}

[[gnu::always_inline]] inline bool zeroFlag(const CpuState& s) {
    return (s.zeroNegative & 0xFF) == 0;
}

[[gnu::always_inline]] inline bool negativeFlag(const CpuState& s) {
    return (s.zeroNegative & 0x8080) != 0;
}

// Z and N taken from a whole status byte (PLP, RTI, the start of a run).
[[gnu::always_inline]] inline void loadStatus(CpuState& s, int32_t status) {
    s.P = status & ~(flagZero | flagNegative);
    s.zeroNegative = ((status & flagZero) ? 0 : 1) | ((status & flagNegative) << 8);
}

// P with its N and Z bits as the last results left them: N is bit 7 of
// zeroNegative or of its high byte.
[[gnu::always_inline]] inline int32_t statusRegister(const CpuState& s) {
    return s.P | (zeroFlag(s) ? flagZero : 0) | ((s.zeroNegative | (s.zeroNegative >> 8)) & flagNegative);
}

// Whether loading the state closes the code window (after anything that
// may have switched a bank or moved PC: a trace hook, a watch's call, an
// NMI) or keeps it while it still shows what it showed (the start of a
// runCpu call).
enum class WindowOnLoad { close, keep };

template <WindowOnLoad window = WindowOnLoad::close>
[[gnu::always_inline]] inline CpuState loadCpuState() {
    const CpuRegisters& r = cpuRegisters;
    CpuState s{};
    s.A = r.A;
    s.X = r.X;
    s.Y = r.Y;
    s.S = r.S;
    loadStatus(s, r.P);
    s.cycleBalance = static_cast<uint32_t>(r.cycleBalance);
    s.position = codePosition(r.PC);
    if constexpr (window == WindowOnLoad::keep) {
        checkCodeWindow();
        // The fetch checks only the window's end (the run loop closes it
        // after a jump below its start): so does a PC set between calls.
        if (s.position < codeWindow.begin) codeWindow.end = 0;
    } else {
        codeWindow.end = 0;  // the first fetch opens one
    }
    return s;
}

[[gnu::always_inline]] inline void storeCpuState(const CpuState& s) {
    CpuRegisters& r = cpuRegisters;
    r.A = s.A;
    r.X = s.X;
    r.Y = s.Y;
    r.S = s.S;
    r.PC = programCounter(s);
    r.P = statusRegister(s);
    r.cycleBalance = static_cast<int32_t>(s.cycleBalance);
}

// The store around an address where code can be read without side
// effects: the ROM unit of its slot, work RAM (one mirror of its 2 KB) or
// the cartridge RAM, with the first address it holds and its size; none
// elsewhere (or outside 0-0xFFFF).
struct CodeStore {
    const int32_t* bytes;
    int32_t start;
    uint32_t size;
};

[[gnu::always_inline]] inline CodeStore codeStoreAt(int32_t address) {
    if (address >= 0x8000 && address <= 0xFFFF) {
        return {PrgRom[PrgSlots[(address - 0x8000) >> 13]], address & ~0x1FFF, 0x2000};
    }
    if (address >= 0 && address < 0x2000) return {CpuMemory, address & ~0x7FF, 0x800};
    if (address >= 0x6000 && address < 0x8000) return {CpuMemory + 0x6000, 0x6000, 0x2000};
    return {nullptr, 0, 0};
}

// The addresses an exec watch covers, one bit each, one bit per 64-address
// word and one per 1 KB block that holds any (setCpuWatch makes them from the watch's table).
// The code window of a loop that checks executions never covers such an
// address: a fetch there always takes the slow path, which checks, so
// that the fetches through the window need no check at all.
struct ExecWatchMap {
    uint64_t blocks;
    uint16_t words[64];  // per block, one bit per 64-address word that holds any
    uint64_t bits[0x10000 / 64];
};
extern ExecWatchMap execWatchMap;

// The window [start, end) of a store narrowed to the run around pc that
// holds no exec-watched address: its first address and length (0 when pc
// is one, or lies outside). Out of line: it runs only when a window opens.
// It takes values, not the run loop's state, whose address must not leave
// the loop, so that the state can stay in host registers.
struct ClippedWindow {
    int32_t start;
    uint32_t length;
};
[[gnu::noinline]] ClippedWindow clipWindowToExecWatch(int32_t pc, int32_t start, int32_t end);

// Points the code window at the store around pc less its last two bytes,
// or leaves none. With `clipExec`, the window leaves out every address an
// exec watch covers.
template <bool clipExec = false>
[[gnu::always_inline]] inline void openCodeWindow(int32_t pc) {
    const CodeStore store = codeStoreAt(pc);
    CodeWindow& w = codeWindow;
    w.slot = store.start >= 0x8000 ? (store.start - 0x8000) >> 13 : -1;
    w.unit = w.slot >= 0 ? PrgSlots[w.slot] : 0;
    int32_t start = store.start;
    uint32_t length = store.size >= 2 ? store.size - 2 : 0;
    if constexpr (clipExec) {
        if (execWatchMap.blocks != 0) {
            const ClippedWindow clipped = clipWindowToExecWatch(pc, start, start + static_cast<int32_t>(length));
            start = clipped.start;
            length = clipped.length;
        }
    }
    const uintptr_t bytes = reinterpret_cast<uintptr_t>(store.bytes);
    codeBase = bytes - static_cast<uintptr_t>(static_cast<intptr_t>(store.start)) * sizeof(int32_t);
    w.begin = codePosition(start);
    w.end = w.begin + length * sizeof(int32_t);
}

// A write through the bus. A cartridge-space write may switch the bank
// the code window shows (only the mappers change PrgSlots), so the window
// is closed after one; the next fetch opens it again.
[[gnu::always_inline]] inline void writeMemory(int32_t address, int32_t value) {
    cpuWrite(address, value);
    if (static_cast<uint32_t>(address) >= 0x8000) codeWindow.end = 0;
}

// The stack lives in page 1 (work RAM); S wraps within it without any
// check. S only ever holds 0-255 (every change masks it or copies X). A
// byte index into the page keeps each access to one load or store.
[[gnu::always_inline]] inline int32_t* stackPage() {
    return CpuMemory + 0x100;
}

[[gnu::always_inline]] inline void pushByte(CpuState& s, int32_t value) {
    stackPage()[static_cast<uint8_t>(s.S)] = value & 0xFF;
    s.S = static_cast<uint8_t>(s.S - 1);
}

[[gnu::always_inline]] inline int32_t pullByte(CpuState& s) {
    s.S = static_cast<uint8_t>(s.S + 1);
    return stackPage()[s.S];
}

// High byte, then low byte: the order of JSR, BRK and NMI.
[[gnu::always_inline]] inline void pushWord(CpuState& s, int32_t value) {
    pushByte(s, (value >> 8) & 0xFF);
    pushByte(s, value & 0xFF);
}

// Little-endian word, low byte read first. The address is not wrapped.
[[gnu::always_inline]] inline int32_t readWord(int32_t address) {
    int32_t low = cpuRead(address);
    int32_t high = cpuRead(address + 1);
    return low + 256 * high;
}

// The bus as the run loop reaches it for the data accesses of its
// instructions (operands, pointers, the stack, vectors), with the checks
// of an access watch (cpuWatch) for the kinds in `watched` compiled in.
// WatchedBus<0> is the plain bus: runCpu runs a loop built on it while no
// watch is set, so that such a run pays for no check. A watched access
// stores the registers first, so that the watch sees them as they stand;
// the state never leaves the run loop (no pointer to it escapes), so that
// it can stay in host registers.
// The watch of the current runCpu call or NMI, taken from cpuWatch as it
// begins: the run checks its tables even if cpuWatch changes meanwhile.
extern const CpuWatch* watchInUse;

// The code position of the instruction a watched loop runs (of the PC an
// NMI interrupts): the watch's function forms cpuAccessInstruction from
// it, so that the loop pays for no PC per instruction.
extern uintptr_t accessPosition;

// The watch's function for a watched access (instructions.cpp). Out of
// line and cold: the run loop pays for its call only on a watched access.
[[gnu::noinline, gnu::cold]] void reportAccess(CpuWatchKind kind, int32_t address, int32_t value);

// A watched access: the registers stored for the watch, its function
// called, and the registers loaded back (the watch changes none of them).
// As nothing of the state lives across the call, the run loop's state can
// stay in host registers on the fast path. The code window is closed; the
// next fetch opens it again. The instruction goes on reading its bytes
// where it did: the position is formed with the base it had.
[[gnu::always_inline]] inline void reportAccess(CpuState& s, CpuWatchKind kind, int32_t address, int32_t value) {
    const uintptr_t base = codeBase;
    const uintptr_t at = s.at;
    storeCpuState(s);
    reportAccess(kind, address, value);
    codeBase = base;
    s = loadCpuState();
    s.at = at;
}

// `opcode` is that of the instruction whose accesses go through the bus,
// or -1 where no instruction runs (an NMI's pushes and vector reads): a
// watched access stores it and the instruction's position for the watch,
// so that the loop stores neither per instruction (one that checks
// executions still stores the opcode at each fetch, for its watch).
template <uint8_t watched, int32_t opcode = -1>
struct WatchedBus {
    static constexpr uint8_t kinds = watched;
    template <int32_t instruction>
    using ForOpcode = WatchedBus<watched, instruction>;

    [[gnu::always_inline]] static void report(CpuState& s, CpuWatchKind kind, int32_t address, int32_t value) {
        if constexpr (opcode >= 0) {
            cpuRegisters.opcode = opcode;
            accessPosition = s.at;
        }
        reportAccess(s, kind, address, value);
    }

    [[gnu::always_inline]] static bool sees(CpuWatchKind kind, int32_t address) {
        return (watched & kind) != 0 && (watchInUse->kinds[address & 0xFFFF] & kind) != 0;
    }

    [[gnu::always_inline]] static int32_t read(CpuState& s, int32_t address) {
        const int32_t value = cpuRead(address);
        if (sees(watchRead, address)) [[unlikely]] {
            report(s, watchRead, address & 0xFFFF, value);
        }
        return value;
    }

    // Writes above 0xFFFF reach nothing; below 0 the bus reduces them.
    [[gnu::always_inline]] static void noteWrite(CpuState& s, int32_t address, int32_t value) {
        if (sees(watchWrite, address) && address <= 0xFFFF) [[unlikely]] {
            report(s, watchWrite, address & 0xFFFF, value & 0xFF);
        }
    }

    [[gnu::always_inline]] static void write(CpuState& s, int32_t address, int32_t value) {
        noteWrite(s, address, value);
        writeMemory(address, value);
    }

    [[gnu::always_inline]] static void push(CpuState& s, int32_t value) {
        if constexpr ((watched & watchStack) != 0) noteWrite(s, 0x100 + (s.S & 0xFF), value);
        pushByte(s, value);
    }

    [[gnu::always_inline]] static int32_t pull(CpuState& s) {
        const int32_t value = pullByte(s);
        if ((watched & watchStack) != 0 && sees(watchRead, 0x100 + s.S)) [[unlikely]] {
            report(s, watchRead, 0x100 + s.S, value);
        }
        return value;
    }

    [[gnu::always_inline]] static void pushWord(CpuState& s, int32_t value) {
        push(s, (value >> 8) & 0xFF);
        push(s, value & 0xFF);
    }

    [[gnu::always_inline]] static int32_t readWord(CpuState& s, int32_t address) {
        const int32_t low = read(s, address);
        const int32_t high = read(s, address + 1);
        return low + 256 * high;
    }
};
using PlainBus = WatchedBus<0>;

// The BRK/RTI frame. The pushed P carries B only if P already held it; B
// and I are set in the register afterwards, so B stays set until PLP or
// RTI clears it.
template <typename Bus>
[[gnu::always_inline]] inline void executeBrk(CpuState& s) {
    advanceProgramCounter(s, 1);  // the byte after BRK is skipped on return
    Bus::pushWord(s, programCounter(s));
    Bus::push(s, statusRegister(s));
    s.P |= flagInterrupt | flagBreak;
    setProgramCounter(s, Bus::readWord(s, 0xFFFE));
}

// No +1 on the pulled address, unlike RTS.
template <typename Bus>
[[gnu::always_inline]] inline void executeRti(CpuState& s) {
    loadStatus(s, Bus::pull(s) | flagUnused);
    const int32_t low = Bus::pull(s);
    const int32_t high = Bus::pull(s);
    setProgramCounter(s, low + 256 * high);
}

// The run loop (instructions.cpp): whole instructions until the balance
// reaches the budget; runCpu then takes the budget off the balance. The
// loop for the watch set (setCpuWatch), the plain one without.
using RunLoop = void (*)(uint32_t budget);
extern RunLoop runInstructions;
RunLoop runLoopFor(const CpuWatch* watch);

// Wait loops (wait_loop.cpp): runInstructions starts the watch at each call
// and reports the instructions at `from` that sent PC back to or below
// itself, with the registers they left and the number of instructions run
// in this call that can set PC (branches, jumps, calls, returns, BRK),
// the report's own included; a settled wait loop then has its remaining
// passes counted at once. noteBackwardJump returns the cycle balance to go
// on with.
struct LoopRegisters {
    int32_t A, X, Y, P, S, PC;
};
void startWaitLoopWatch();
// `watched`: the loop runs with a watch, which may need the passes run.
uint32_t noteBackwardJump(const LoopRegisters& registers, uint32_t cycleBalance, int32_t from, uint32_t transfers,
                          uint32_t budget, bool watched);

// The steps of a settled pass (wait_loop.cpp). While waitLoopRecording
// is set, the run loop hands recordWaitLoopStep its registers before each
// instruction. carrySettledLoop runs a whole runCpu call at once when it
// begins within a settled pass whose steps are kept (cpuRegisters as they
// stand); false when it cannot.
extern bool waitLoopRecording;
void recordWaitLoopStep(const LoopRegisters& registers, int32_t opcode, int32_t effectiveAddress,
                        uint32_t cycleBalance);
bool carrySettledLoop(uint32_t budget);

// The loop whose closing jump the watch saw last in this runCpu call.
struct WatchedLoop {
    int32_t head = -1;         // address of the loop's first instruction
    int32_t closing = -1;      // address of the jump or branch back to head
    bool notWaitLoop = false;  // its code was found to be no wait loop
};
extern WatchedLoop watchedLoop;

// A wait loop has at most eight instructions of at most three bytes, so
// its closing jump lies at most 21 bytes after its head.
constexpr int32_t longestWaitLoopSpan = 21;

// The closing jump and head of the loop last found to be no wait loop,
// which the run loop keeps as a copy (in code positions) so that its test
// of a jump back reads no flag (mayCloseWaitLoopAt, instructions.cpp).
struct RejectedLoop {
    int32_t closing;
    int32_t head;
};

// No PC the run loop fetches from lies near the ends of the int32 range,
// so that a closing address of INT32_MIN matches no jump.
[[gnu::always_inline]] inline RejectedLoop rejectedLoop() {
    const WatchedLoop& w = watchedLoop;
    return w.notWaitLoop ? RejectedLoop{w.closing, w.head} : RejectedLoop{INT32_MIN, 0};
}
