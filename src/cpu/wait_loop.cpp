// Wait loops. A program that waits for the next vertical blank spins in a
// loop such as "wait: CMP $01 / BEQ wait" until the NMI handler changes the
// byte it watches, or "wait: BIT $2002 / BPL wait" until the status
// register shows the blank. Nothing but the CPU runs inside one runCpu
// call, so a pass of such a loop depends only on the registers, the memory
// it reads and the few port states its reads use; it writes nothing, and
// its reads change nothing but those port states. Once a pass has brought
// the registers and those port states back to what they were at its start,
// every further pass in the same call repeats it exactly. The run loop
// then adds the cycles of the passes that fit in the budget at once
// instead of running them one by one. Registers, memory, ports and the
// cycle balance come out the same as when every pass is run; a trace hook,
// which must see every instruction, turns this off.
//
// A loop that settled in one call usually goes on in the next (the next
// line's share of the CPU): its first pass there starts wherever the last
// call stopped. When that pass ends with the registers and port states
// that the settled passes had, and the loop's code and the values its
// reads would return are those of the settled pass, the pass that begins
// then repeats the settled pass too, so the passes are counted from there.
//
// The reads a loop may make are at fixed addresses the bus lets settle
// (readSettles, PortState in cpu_bus.h): the status register 0x2002 (its
// read clears vblankFlag and sets writeToggle: the same again once done)
// and the controller port 0x4016 (each read steps readIndex until it rests
// at 8) among them.
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cart/cpu_bus.h"
#include "cpu/cpu.h"
#include "cpu/cpu_internal.h"
#include "cpu/opcode_rows.h"

namespace {

// What a pass of a wait loop starts from, besides its code and the memory
// it reads.
struct PassStart {
    int32_t A = 0, X = 0, Y = 0, P = 0, S = 0;
    PortState ports;
    bool operator==(const PassStart&) const = default;
};

PassStart passStart(const LoopRegisters& r) {
    return {r.A, r.X, r.Y, r.P, r.S, portState()};
}

// The code of a wait loop as looked at: its length and the fixed addresses
// it reads.
constexpr uint32_t longestLoop = 8;  // instructions
struct LoopCode {
    uint32_t length = 0;  // instructions in one pass; 0: no wait loop
    int32_t end = 0;      // one past the closing instruction
    int32_t reads[longestLoop] = {};
    uint32_t readCount = 0;
};

// The pass of the watched loop that began last, its code found a wait loop.
struct LoopPass {
    LoopCode code;
    bool begun = false;
    uint32_t beganAt = 0;  // instructions that can set PC run in this call by then
    uint32_t balance = 0;  // then
    PassStart start;
    bool kept = false;  // settledLoop holds this loop, as it stands in this call
};
LoopPass loopPass;

// The loop that settled last, in this call or an earlier one: its code
// bytes, what its reads returned and what its passes started from and
// cost. Key: all of these, compared against the machine as it stands each
// time a pass may repeat it (repeatsSettledLoop), so no write, load or
// reset needs to bump or clear anything.
//
// steps: the registers before each instruction of one settled pass, from
// the head on, with the cycles the pass had run by then (kept once a pass
// after the loop settled has been seen whole). From these, a later runCpu
// call that begins within a settled pass is run at once (carrySettledLoop).
// The registers of a step, laid out as the first eight of CpuRegisters, so
// that a step is compared with them and taken as one block.
struct alignas(16) StepRegisters {
    int32_t A = 0, X = 0, Y = 0, P = 0, S = 0, PC = 0, effectiveAddress = 0, opcode = 0;
};
static_assert(offsetof(CpuRegisters, A) == offsetof(StepRegisters, A) &&
              offsetof(CpuRegisters, X) == offsetof(StepRegisters, X) &&
              offsetof(CpuRegisters, Y) == offsetof(StepRegisters, Y) &&
              offsetof(CpuRegisters, P) == offsetof(StepRegisters, P) &&
              offsetof(CpuRegisters, S) == offsetof(StepRegisters, S) &&
              offsetof(CpuRegisters, PC) == offsetof(StepRegisters, PC) &&
              offsetof(CpuRegisters, effectiveAddress) == offsetof(StepRegisters, effectiveAddress) &&
              offsetof(CpuRegisters, opcode) == offsetof(StepRegisters, opcode) &&
              offsetof(CpuRegisters, cycleBalance) == sizeof(StepRegisters));
bool sameRegisters(const CpuRegisters& r, const StepRegisters& step) {
#if defined(__SSE2__)
    const auto* const registers = reinterpret_cast<const __m128i*>(&r);
    const auto* const stepRegisters = reinterpret_cast<const __m128i*>(&step);
    const __m128i same =
        _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(registers), _mm_load_si128(stepRegisters)),
                      _mm_cmpeq_epi32(_mm_loadu_si128(registers + 1), _mm_load_si128(stepRegisters + 1)));
    return _mm_movemask_epi8(same) == 0xFFFF;
#else
    return std::memcmp(&r, &step, sizeof step) == 0;
#endif
}
struct PassStep {
    StepRegisters registers;
    uint32_t cycles = 0;
};
// What the step lookup finds at an operand byte: registers no call begins
// with, as no PC near the ends of the int32 range is ever run.
constexpr PassStep noStep = {{0, 0, 0, 0, 0, INT32_MIN, 0, 0}, 0};
// Where a carried call ends: the step, and the cycles from the budget to
// its start. Passes of at most longestCarriedPass cycles are carried (8
// instructions of at most 8 cycles each).
struct CarryEnd {
    const PassStep* step = &noStep;
    uint32_t pastBudget = 0;
};
constexpr uint32_t longestCarriedPass = 64;
// No PrgSlots entry or work RAM ever shows this unit.
constexpr int32_t noUnit = -1;
// A loop of at most quickCode bytes (most are) whose store holds quickCode
// bytes from its head on is compared with them as one block, those past
// its end set to -1 on both sides, in place: the store's bytes stay where
// they are as long as the PRG slot that holds them (if any) shows the same
// unit.
constexpr uint32_t quickCode = 8;
struct SettledLoop {
    bool valid = false;
    int32_t head = 0, closing = 0;
    LoopCode code;
    int32_t codeBytes[3 * longestLoop] = {};
    alignas(16) int32_t quickPast[quickCode] = {};   // 0 for the loop's bytes, -1 past them
    alignas(16) int32_t quickBytes[quickCode] = {};  // codeBytes, -1 past the loop's bytes
    const int32_t* quickAt = nullptr;                // the head's byte in its store; nullptr: not compared as a block
    // The PrgSlots entry of that store, and the unit it showed then; for
    // work RAM quickUnit itself, which always shows itself.
    const int32_t* quickSlot = nullptr;
    int32_t quickUnit = 0;
    // quickSlot where the loop is compared as a block and its reads are all
    // of work RAM, cartridge RAM or PPU registers, so that carrySettledLoop
    // needs no call; otherwise noUnit, which never shows quickUnit.
    const int32_t* carrySlot = &noUnit;
    int32_t readValues[longestLoop] = {};
    // Where a read of plain memory finds its value (what peekRead returns
    // there); nullptr for a port or PRG, which peekRead is asked for.
    const int32_t* readAt[longestLoop] = {};
    // What carrySettledLoop compares for the reads: readAt and readValues
    // for plain memory, lastWritten for a PPU register that reads it back,
    // and for the status register its sprite flags (the vertical-blank flag
    // is a port state, and it stays as it was through a settled pass), which
    // give the same byte again.
    const int32_t* carryReadAt[2 * longestLoop] = {};
    int32_t carryReadValues[2 * longestLoop] = {};
    uint32_t carryReadCount = 0;
    PassStart start;
    uint32_t passCycles = 0;
    PassStep steps[longestLoop];
    bool stepsKept = false;
    // Made once the steps are kept, for carrySettledLoop: the step that
    // begins at each address from the head on (noStep for an operand byte),
    // and for each cycle of a pass the step a call ends at when its budget
    // falls there, with how far past the budget that step begins.
    uint32_t carrySpan = 0;  // bytes from the head that stepAt covers; 0: no call is carried
    const PassStep* stepAt[3 * longestLoop] = {};
    CarryEnd ends[longestCarriedPass] = {};
};
SettledLoop settledLoop;

// The pass whose steps are being taken (while waitLoopRecording).
struct StepRecording {
    uint32_t count = 0;
    uint32_t startBalance = 0;
};
StepRecording stepRecording;

// A code byte of a loop: only work RAM and ROM, whose reads have no side
// effects, can hold one.
bool codeByte(int32_t address, int32_t& value) {
    if ((address >= 0 && address < 0x2000) || (address >= 0x8000 && address <= 0xFFFF)) {
        value = cpuRead(address);
        return true;
    }
    return false;
}

// Instructions that leave memory alone and change only registers.
bool changesOnlyRegisters(InstructionId id) {
    using enum InstructionId;
    if (runsNoRoutine(id)) return true;
    switch (id) {
    // clang-format off
    case LDA: case LDX: case LDY: case CMP: case CPX: case CPY: case BIT:
    case ORA: case AND: case EOR: case ADC: case SBC:
    case INC_A: case DEC_A: case INX: case INY: case DEX: case DEY:
    case ASL_A: case ROL_A: case LSR_A: case ROR_A:
    case TAX: case TAY: case TXA: case TYA: case TSX: case TXS:
    case CLC: case SEC: case CLI: case SEI: case CLD: case SED: case CLV:
        return true;
    default:
        return false;
        // clang-format on
    }
}

// Whether the instruction at pc, the loop's closing one, is a branch or an
// absolute JMP back to head.
bool jumpsBackTo(int32_t head, int32_t pc, InstructionId id, AddressingMode mode) {
    int32_t low = 0;
    int32_t high = 0;
    if (!canCloseWaitLoop(id, mode)) return false;
    if (mode == AddressingMode::Relative) return codeByte(pc + 1, low) && branchTarget(pc, low) == head;
    return codeByte(pc + 1, low) && codeByte(pc + 2, high) && low + 256 * high == head;
}

// The length in bytes of an instruction of the loop's body at pc: one that
// changes only registers and reads memory, if at all, at a fixed address
// whose reads settle (added to the code's reads). 0 when it cannot be part
// of a wait loop.
int32_t bodyInstructionLength(int32_t pc, InstructionId id, AddressingMode mode, LoopCode& code) {
    if (!changesOnlyRegisters(id)) return 0;
    int32_t low = 0;
    int32_t high = 0;
    // Those that run no routine are one byte, whatever the mode.
    if (operandBytes(id, mode) == 0) return 1;
    if (mode == AddressingMode::Immediate) {
        return codeByte(pc + 1, low) ? 2 : 0;
    }
    if (mode == AddressingMode::ZeroPage) {
        if (!codeByte(pc + 1, low)) return 0;
        code.reads[code.readCount++] = low;
        return 2;
    }
    if (mode == AddressingMode::Absolute) {
        if (!codeByte(pc + 1, low) || !codeByte(pc + 2, high)) return 0;
        const int32_t address = low + 256 * high;
        if (!readSettles(address)) return 0;
        code.reads[code.readCount++] = address;
        return 3;
    }
    return 0;  // indexed and indirect addresses are not fixed
}

// The code from head to closing, both included, when it forms a wait loop:
// a straight run of body instructions closed by a jump back to head.
// length 0 otherwise.
LoopCode lookAtLoop(int32_t head, int32_t closing) {
    LoopCode code;
    int32_t pc = head;
    for (uint32_t count = 1; count <= longestLoop && pc <= closing; ++count) {
        int32_t opcode = 0;
        if (!codeByte(pc, opcode)) return {};
        const InstructionId id = opcodeRows[opcode & 0xFF].id;
        const AddressingMode mode = opcodeRows[opcode & 0xFF].mode;
        if (pc == closing) {
            if (!jumpsBackTo(head, pc, id, mode)) return {};
            code.length = count;
            code.end = pc + (mode == AddressingMode::Relative ? 2 : 3);
            return code;
        }
        const int32_t length = bodyInstructionLength(pc, id, mode, code);
        if (length == 0) return {};
        pc += length;
    }
    return {};
}

// The last few loops whose code was found to be no wait loop, where that
// code lies in PRG ROM: a later runCpu call that meets one again, the PRG
// slots that hold it showing the same units, takes the finding without
// looking at the code again. (A finding kept where the code did change
// would only leave a wait loop to run one instruction at a time, which
// ends the same.) A frame's code often runs a few loops that count, one
// after the other, each met again in the next frame.
struct RomNoWaitLoop {
    int32_t head = -1, closing = -1;
    // The PrgSlots entries that hold the head and the closing jump's last
    // byte (noUnit while none is remembered), and the units they showed.
    const int32_t* firstSlot = &noUnit;
    const int32_t* lastSlot = &noUnit;
    int32_t firstUnit = 0, lastUnit = 0;
};
constexpr uint32_t romNoWaitLoopCount = 4;
struct RomNoWaitLoops {
    RomNoWaitLoop loops[romNoWaitLoopCount];
    uint32_t next = 0;  // the one a new finding replaces
};
RomNoWaitLoops romNoWaitLoops;
// The one of them found or met last, which the next call most likely
// meets first (startWaitLoopWatch).
RomNoWaitLoop lastNoWaitLoop;

// The PRG slots that hold the bytes lookAtLoop reads, from head to the
// closing jump's operand, with their units; false (and nothing taken)
// when they do not all lie in PRG ROM.
bool romLoopUnits(int32_t head, int32_t closing, RomNoWaitLoop& loop) {
    const int32_t end = closing + 2;
    if (head < 0x8000 || end > 0xFFFF) return false;
    loop.firstSlot = &PrgSlots[(head - 0x8000) >> 13];
    loop.lastSlot = &PrgSlots[(end - 0x8000) >> 13];
    loop.firstUnit = *loop.firstSlot;
    loop.lastUnit = *loop.lastSlot;
    return true;
}

// Whether the slots that hold a remembered loop still show its units.
bool noWaitLoopHolds(const RomNoWaitLoop& known) {
    return *known.firstSlot == known.firstUnit && *known.lastSlot == known.lastUnit;
}

bool knownNoWaitLoop(int32_t head, int32_t closing) {
    for (const RomNoWaitLoop& known : romNoWaitLoops.loops) {
        if (known.head == head && known.closing == closing && noWaitLoopHolds(known)) {
            lastNoWaitLoop = known;
            return true;
        }
    }
    return false;
}

void rememberNoWaitLoop(int32_t head, int32_t closing) {
    RomNoWaitLoops& known = romNoWaitLoops;
    RomNoWaitLoop& loop = known.loops[known.next];
    if (romLoopUnits(head, closing, loop)) {
        loop.head = head;
        loop.closing = closing;
        lastNoWaitLoop = loop;
        known.next = (known.next + 1) % romNoWaitLoopCount;
    }
}

// Keeps the loop that has just settled, with what its passes depend on.
void keepSettledLoop(int32_t head, int32_t closing, const LoopCode& code, const PassStart& start, uint32_t passCycles) {
    SettledLoop& settled = settledLoop;
    settled.valid = true;
    settled.head = head;
    settled.closing = closing;
    settled.code = code;
    for (int32_t pc = head; pc < code.end; ++pc) codeByte(pc, settled.codeBytes[pc - head]);
    for (uint32_t i = 0; i < quickCode; ++i) {
        settled.quickPast[i] = static_cast<int32_t>(i) < code.end - head ? 0 : -1;
        settled.quickBytes[i] = settled.codeBytes[i] | settled.quickPast[i];
    }
    const CodeStore store = codeStoreAt(head);
    const auto count = static_cast<uint32_t>(code.end - head);
    const auto offset = static_cast<uint32_t>(head - store.start);
    const bool quick = store.bytes != nullptr && count <= quickCode && offset + quickCode <= store.size;
    settled.quickAt = quick ? store.bytes + offset : nullptr;
    settled.quickSlot = head >= 0x8000 ? &PrgSlots[(head - 0x8000) >> 13] : &settled.quickUnit;
    settled.quickUnit = head >= 0x8000 ? *settled.quickSlot : 0;
    settled.carrySlot = quick ? settled.quickSlot : &noUnit;
    settled.carryReadCount = 0;
    const auto carryRead = [&](const int32_t* at) {
        settled.carryReadAt[settled.carryReadCount] = at;
        settled.carryReadValues[settled.carryReadCount++] = *at;
    };
    for (uint32_t i = 0; i < code.readCount; ++i) {
        const int32_t address = code.reads[i];
        settled.readValues[i] = peekRead(address);
        settled.readAt[i] = address >= 0 && address < 0x2000        ? &CpuMemory[address & 0x7FF]
                            : address >= 0x6000 && address < 0x8000 ? &CpuMemory[address]
                                                                    : nullptr;
        if (settled.readAt[i] != nullptr) {
            carryRead(settled.readAt[i]);
        } else if (address >= 0x2000 && address < 0x4000) {
            // The status byte by its sprite flags; the other PPU registers
            // read back the last byte written.
            if ((address & 7) == 2) {
                carryRead(&ppuRegisters.spriteHitFlag);
                carryRead(&ppuRegisters.spriteOverflowFlag);
            } else {
                carryRead(&ppuRegisters.lastWritten[address & 7]);
            }
        } else {
            settled.carrySlot = &noUnit;
        }
    }
    settled.start = start;
    settled.passCycles = passCycles;
    settled.stepsKept = false;
    settled.carrySpan = 0;
}

// Takes the steps of the settled loop's pass as kept, and makes the tables
// carrySettledLoop looks a call up in. A pass too long for them is still
// counted within a call, only not carried.
void keepSteps() {
    SettledLoop& settled = settledLoop;
    settled.stepsKept = true;
    const uint32_t length = settled.code.length;
    if (settled.passCycles > longestCarriedPass) return;
    for (const PassStep*& step : settled.stepAt) step = &noStep;
    for (uint32_t i = 0; i < length; ++i) {
        const auto offset = static_cast<uint32_t>(settled.steps[i].registers.PC - settled.head);
        if (offset < 3 * longestLoop) settled.stepAt[offset] = &settled.steps[i];
    }
    // A call whose budget falls `within` cycles into a pass ends at the
    // first step that begins at or after it: the first instruction that
    // begins at or after the budget is not run.
    for (uint32_t within = 0; within < settled.passCycles; ++within) {
        uint32_t end = 0;
        while (end < length && settled.steps[end].cycles < within) ++end;
        const uint32_t begins = end < length ? settled.steps[end].cycles : settled.passCycles + settled.steps[0].cycles;
        settled.ends[within] = {&settled.steps[end < length ? end : 0], begins - within};
    }
    settled.carrySpan = static_cast<uint32_t>(settled.code.end - settled.head);
}

// Whether the values the settled loop's reads would return are those of
// its settled passes.
[[gnu::always_inline]] inline bool readsAsSettled() {
    const SettledLoop& settled = settledLoop;
    for (uint32_t i = 0; i < settled.code.readCount; ++i) {
        const int32_t* const at = settled.readAt[i];
        if ((at != nullptr ? *at : peekRead(settled.code.reads[i])) != settled.readValues[i]) return false;
    }
    return true;
}

// The same for carrySettledLoop where every read is of plain memory or a
// PPU register (carrySlot): no call.
[[gnu::always_inline]] inline bool plainReadsAsSettled() {
    const SettledLoop& settled = settledLoop;
    for (uint32_t i = 0; i < settled.carryReadCount; ++i) {
        if (*settled.carryReadAt[i] != settled.carryReadValues[i]) return false;
    }
    return true;
}

// Whether the store's slot still shows the unit that held the loop's code.
[[gnu::always_inline]] inline bool quickStoreInPlace() {
    const SettledLoop& settled = settledLoop;
    return settled.quickAt != nullptr && *settled.quickSlot == settled.quickUnit;
}

// Whether the quickCode bytes at quickAt are those of the settled loop,
// the bytes past its end left out: each byte past the end taken as -1, as
// quickBytes holds there.
[[gnu::always_inline]] inline bool quickCodeAsSettled() {
    const SettledLoop& settled = settledLoop;
    const int32_t* const quick = settled.quickAt;
#if defined(__SSE2__)
    const auto* const bytes = reinterpret_cast<const __m128i*>(quick);
    const auto* const past = reinterpret_cast<const __m128i*>(settled.quickPast);
    const auto* const settledBytes = reinterpret_cast<const __m128i*>(settled.quickBytes);
    const __m128i low =
        _mm_cmpeq_epi32(_mm_or_si128(_mm_loadu_si128(bytes), _mm_load_si128(past)), _mm_load_si128(settledBytes));
    const __m128i high = _mm_cmpeq_epi32(_mm_or_si128(_mm_loadu_si128(bytes + 1), _mm_load_si128(past + 1)),
                                         _mm_load_si128(settledBytes + 1));
    return _mm_movemask_epi8(_mm_and_si128(low, high)) == 0xFFFF;
#else
    int32_t differ = 0;
    for (uint32_t i = 0; i < quickCode; ++i) differ |= (quick[i] | settled.quickPast[i]) ^ settled.quickBytes[i];
    return differ == 0;
#endif
}

// Whether the loop's code bytes and the values its reads would return are
// those of the settled passes.
[[gnu::always_inline]] inline bool codeAndReadsAsSettled() {
    const SettledLoop& settled = settledLoop;
    if (quickStoreInPlace()) {
        // The common case: a short loop, compared as a block.
        return quickCodeAsSettled() && readsAsSettled();
    }
    const int32_t head = settled.head;
    const CodeStore store = codeStoreAt(head);
    const auto count = static_cast<uint32_t>(settled.code.end - head);
    const auto offset = static_cast<uint32_t>(head - store.start);
    if (store.bytes != nullptr && offset + count <= store.size) {
        // The whole loop in one store, compared in place.
        const int32_t* const code = store.bytes + offset;
        for (uint32_t i = 0; i < count; ++i) {
            if (code[i] != settled.codeBytes[i]) return false;
        }
    } else {
        for (int32_t pc = head; pc < settled.code.end; ++pc) {
            int32_t value = 0;
            if (!codeByte(pc, value) || value != settled.codeBytes[pc - head]) return false;
        }
    }
    return readsAsSettled();
}

// Whether a pass of the loop from head to closing that begins now, from
// `start`, repeats the passes of the loop that settled last.
bool repeatsSettledLoop(int32_t head, int32_t closing, const PassStart& start) {
    const SettledLoop& settled = settledLoop;
    if (!settled.valid || settled.head != head || settled.closing != closing || !(settled.start == start)) {
        return false;
    }
    return codeAndReadsAsSettled();
}

// Whether an access watch would miss something if the passes of the loop
// were counted at once: an exec watch on one of its instructions' bytes or
// a read watch on one of its reads. Elsewhere the shortcut stays on while a
// watch is set (the loop writes nothing).
bool watchSeesLoop(int32_t head, const LoopCode& code) {
    const CpuWatch* const watch = cpuWatch;
    if (watch == nullptr) return false;
    if ((watch->kindsUsed & watchExec) != 0) {
        for (int32_t pc = head; pc < code.end; ++pc) {
            if ((watch->kinds[pc & 0xFFFF] & watchExec) != 0) return true;
        }
    }
    if ((watch->kindsUsed & watchRead) != 0) {
        for (uint32_t i = 0; i < code.readCount; ++i) {
            if ((watch->kinds[code.reads[i] & 0xFFFF] & watchRead) != 0) return true;
        }
    }
    return false;
}

// The balance after the passes that fit in the budget from `balance` on:
// every skipped pass would have run whole, as each begins below the budget
// minus one pass.
uint32_t skipPasses(uint32_t balance, uint32_t passCycles, uint32_t budget) {
    if (passCycles == 0 || balance >= budget) return balance;
    return balance + (budget - 1 - balance) / passCycles * passCycles;
}

}  // namespace

WatchedLoop watchedLoop;
bool waitLoopRecording = false;

// Between runCpu calls the frame loop may raise an NMI, and the code of a
// loop may change (a bank switch, a write to work RAM), so each call
// starts afresh, but for the loop last found or met as no wait loop while
// its ROM code is still in place: the run loop leaves its jumps back out
// from the start, as after the first of them.
void startWaitLoopWatch() {
    const RomNoWaitLoop& known = lastNoWaitLoop;
    watchedLoop = noWaitLoopHolds(known) ? WatchedLoop{known.head, known.closing, true} : WatchedLoop{};
    loopPass.begun = false;
    loopPass.kept = false;
    waitLoopRecording = false;
}

void recordWaitLoopStep(const LoopRegisters& r, int32_t opcode, int32_t effectiveAddress, uint32_t cycleBalance) {
    StepRecording& recording = stepRecording;
    if (!waitLoopRecording) return;
    if (recording.count >= longestLoop) {
        waitLoopRecording = false;
        return;
    }
    settledLoop.steps[recording.count++] = {{r.A, r.X, r.Y, r.P, r.S, r.PC, effectiveAddress, opcode},
                                            cycleBalance - recording.startBalance};
}

namespace {

// Ends a carried call that begins at `step`: cycles counted from the start
// of the pass the call begins in.
[[gnu::always_inline]] inline bool endCarry(const PassStep& step, uint32_t budget) {
    const SettledLoop& settled = settledLoop;
    CpuRegisters& r = cpuRegisters;
    const auto balance = static_cast<uint32_t>(r.cycleBalance);
    const auto within = static_cast<uint32_t>((uint64_t{step.cycles} + (budget - balance)) % settled.passCycles);
    const CarryEnd end = settled.ends[within];
    r.cycleBalance = static_cast<int32_t>(budget + end.pastBudget);
    std::memcpy(&r, &end.step->registers, sizeof(StepRegisters));
    return true;
}

// A carried call as a watch is set, its code and reads already compared:
// not where the watch sees the loop. A watched run loop counts the cycles
// for the watch's tools; so does a carried call then.
[[gnu::always_inline]] inline bool carryWatched(const PassStep& step, uint32_t budget) {
    const SettledLoop& settled = settledLoop;
    if (watchSeesLoop(settled.head, settled.code)) return false;
    if (runInstructions != runLoopFor(nullptr)) cpuCyclesRun += budget;
    return endCarry(step, budget);
}

// The rest of carrySettledLoop where the loop is not compared as a block,
// or reads a port or PRG: out of line, as it makes calls.
[[gnu::noinline]] bool carryChecked(const PassStep& step, uint32_t budget) {
    if (!codeAndReadsAsSettled()) return false;
    return cpuWatch != nullptr ? carryWatched(step, budget) : endCarry(step, budget);
}

}  // namespace

// A call that begins within a settled pass, with the registers of the
// step there, the port states of the settled passes, and the loop's code
// and reads as they were, runs that pass on and then passes of it, which
// all repeat the recorded one: it ends at the first step at which the
// balance reaches the budget, in the registers of that step. A trace hook
// must see every instruction; a watch only where it sees the loop (its
// code executed or its reads), as the loop writes nothing.
//
// The step is looked up by PC (the steps of a pass have distinct PCs),
// and where the call ends by the cycle of a pass its budget falls at. A
// watched run loop counts the cycles for the watch's tools: so does a
// carried call (carryWatched, as a watch is set).
bool carrySettledLoop(uint32_t budget) {
    const SettledLoop& settled = settledLoop;
    CpuRegisters& r = cpuRegisters;
    const uint32_t offset = static_cast<uint32_t>(r.PC) - static_cast<uint32_t>(settled.head);
    if (offset >= settled.carrySpan) return false;
    const PassStep& step = *settled.stepAt[offset];
    if (static_cast<uint32_t>(r.cycleBalance) >= budget || cpuTraceHook != nullptr) return false;
    if (!sameRegisters(r, step.registers) || !(portState() == settled.start.ports)) return false;
    if (*settled.carrySlot != settled.quickUnit) return carryChecked(step, budget);
    if (!quickCodeAsSettled() || !plainReadsAsSettled()) return false;
    if (cpuWatch != nullptr) [[unlikely]]
        return carryWatched(step, budget);
    return endCarry(step, budget);
}

namespace {

// All but the common case of noteBackwardJump, out of line: inlined into
// the run loop it would cost the run loop registers on every instruction.
[[gnu::noinline]] uint32_t noteBackwardJumpRest(const LoopRegisters& r, uint32_t cycleBalance, int32_t from,
                                                uint32_t transfers, uint32_t budget, bool watched) {
    WatchedLoop& w = watchedLoop;
    LoopPass& pass = loopPass;
    if (from != w.closing || r.PC != w.head) {
        w = WatchedLoop{r.PC, from, false};
        // A new loop: nothing of the old pass counts (the rest is written
        // before it is read).
        pass.begun = false;
        pass.kept = false;
        // One found no wait loop before, its ROM code the same, is left
        // to run at once.
        if (knownNoWaitLoop(r.PC, from)) {
            waitLoopRecording = false;
            w.notWaitLoop = true;
            return cycleBalance;
        }
    }
    const PassStart start = passStart(r);
    const bool shortcut = cpuTraceHook == nullptr;
    const bool recorded = waitLoopRecording;
    waitLoopRecording = false;
    if (pass.begun && transfers - pass.beganAt == 1) {
        // One straight pass of the wait-loop code seen when it began: from
        // the head, no instruction but the closing one could set PC, so the
        // instructions in between were those that follow the head, the
        // loop's body; it wrote nothing, so that is still the code. If the
        // pass ended with the same registers and port states, the loop has
        // settled.
        if (start == pass.start && shortcut && cycleBalance < budget &&
            !(watched && watchSeesLoop(w.head, pass.code))) {
            const uint32_t passCycles = cycleBalance - pass.balance;
            if (!pass.kept) keepSettledLoop(w.head, w.closing, pass.code, start, passCycles);
            pass.kept = true;
            SettledLoop& settled = settledLoop;
            if (recorded && stepRecording.count == settled.code.length && passCycles == settled.passCycles) {
                keepSteps();
            }
            if (!settled.stepsKept) {
                // The next pass is run one instruction at a time and its
                // steps kept; its passes are counted at once where it ends.
                stepRecording = {0, cycleBalance};
                waitLoopRecording = true;
            } else {
                cycleBalance = skipPasses(cycleBalance, passCycles, budget);
            }
        }
    } else {
        // The first pass, or one after other code ran.
        if (w.notWaitLoop) return cycleBalance;
        if (shortcut && repeatsSettledLoop(w.head, w.closing, start) &&
            !(watched && watchSeesLoop(w.head, settledLoop.code))) {
            // The loop settled in an earlier call and this pass begins as
            // its passes did.
            // Kept already: settledLoop holds this loop as it stands.
            pass.kept = true;
            cycleBalance = skipPasses(cycleBalance, settledLoop.passCycles, budget);
        } else {
            pass.code = lookAtLoop(w.head, w.closing);
            if (pass.code.length == 0) {
                rememberNoWaitLoop(w.head, w.closing);
                w.notWaitLoop = true;
                pass.begun = false;
                return cycleBalance;
            }
        }
    }
    pass.begun = true;
    pass.beganAt = transfers;
    pass.balance = cycleBalance;
    pass.start = start;
    return cycleBalance;
}

}  // namespace

// The common case in the run loop itself: one more straight pass of the
// watched loop that does not begin as the last one did (a loop that
// counts, say), no steps being taken. Such a pass only becomes the pass
// that began last, as in noteBackwardJumpRest.
uint32_t noteBackwardJump(const LoopRegisters& r, uint32_t cycleBalance, int32_t from, uint32_t transfers,
                          uint32_t budget, bool watched) {
    LoopPass& pass = loopPass;
    const WatchedLoop& w = watchedLoop;
    if (from == w.closing && r.PC == w.head && pass.begun && transfers - pass.beganAt == 1 && !waitLoopRecording) {
        const PassStart start = passStart(r);
        if (!(start == pass.start)) {
            pass.beganAt = transfers;
            pass.balance = cycleBalance;
            pass.start = start;
            return cycleBalance;
        }
    }
    return noteBackwardJumpRest(r, cycleBalance, from, transfers, budget, watched);
}
