// One routine per instruction id, the handlers built from them, one per
// opcode, and the run loop that dispatches to them.
//
// A routine with an operand computes its effective address first and then
// reads the operand once through effectiveAddress (for #imm that is the
// byte after the opcode). NOP and the undefined opcodes, TSB, TRB and STZ
// have no routine: they cost their base cycles, and PC stays one past the
// opcode, so any operand bytes are fetched as opcodes next.
//
// The routines are templates over the addressing mode and base count of
// the opcode: each row of the opcode listing becomes one handler, generated
// below, with its mode's code and its routine inline. They work on the
// CpuState of the run loop, which lives in host registers while it runs.
#include <cstdint>

#include "cart/cpu_bus.h"
#include "cpu/addressing_modes.h"
#include "cpu/cpu.h"
#include "cpu/cpu_internal.h"
#include "cpu/opcode_rows.h"

namespace {

// Where an opcode's operand comes from: its mode and base count, known at
// compile time (the base count decides the page-crossing cycle).
// The bus its data accesses go through comes with it.
template <AddressingMode addressingMode, int32_t baseCycles, typename DataBus>
struct FixedMode {
    static constexpr AddressingMode mode = addressingMode;
    using Bus = DataBus;
    [[gnu::always_inline]] static void computeAddress(CpuState& s) {
        formEffectiveAddress<addressingMode, baseCycles, Bus>(s);
    }
};

template <typename Mode>
[[gnu::always_inline]] inline int32_t readOperand(CpuState& s) {
    Mode::computeAddress(s);
    return readOperandAt<Mode::mode, typename Mode::Bus>(s, cpuRegisters.effectiveAddress);
}

[[gnu::always_inline]] inline void setFlag(CpuState& s, int32_t flag, bool on) {
    s.P = on ? (s.P | flag) : (s.P & ~flag);
}

[[gnu::always_inline]] inline bool flagSet(const CpuState& s, int32_t flag) {
    return (s.P & flag) != 0;
}

// Loads, logic and BIT

template <typename Mode>
[[gnu::always_inline]] inline void load(CpuState& s, int32_t& target) {
    target = readOperand<Mode>(s);
    setZeroNegative(s, target);
}

template <typename Mode>
[[gnu::always_inline]] inline void store(CpuState& s, int32_t value) {
    Mode::computeAddress(s);
    Mode::Bus::write(s, cpuRegisters.effectiveAddress, value);
}

template <typename Mode>
[[gnu::always_inline]] inline void bitTest(CpuState& s) {
    // The immediate form sets N and V from the operand as well.
    const int32_t value = readOperand<Mode>(s);
    s.zeroNegative = (s.A & value) | ((value & 0x80) << 8);
    setFlag(s, flagOverflow, (value & 0x40) != 0);
}

template <typename Mode>
[[gnu::always_inline]] inline void compare(CpuState& s, int32_t reg) {
    const int32_t difference = reg + 256 - readOperand<Mode>(s);
    setFlag(s, flagCarry, difference > 255);
    setZeroNegative(s, difference & 0xFF);
}

// Arithmetic

[[gnu::always_inline]] inline int32_t signedByte(int32_t value) {
    return value >= 0x80 ? value - 256 : value;
}

// A + value + carry, setting V from the signed sum and carry from the
// unsigned one.
[[gnu::always_inline]] inline void addToAccumulator(CpuState& s, int32_t value) {
    const int32_t carryIn = s.P & flagCarry;
    const int32_t signedSum = signedByte(s.A) + signedByte(value) + carryIn;
    setFlag(s, flagOverflow, signedSum < -128 || signedSum > 127);
    const int32_t sum = s.A + value + carryIn;
    setFlag(s, flagCarry, sum > 255);
    s.A = sum & 0xFF;
}

// The decimal correction looks only at the two nibbles of the binary
// result; the carry it leaves comes from the high-digit test alone.
[[gnu::always_inline]] inline void decimalAdjust(CpuState& s) {
    setFlag(s, flagCarry, false);
    if ((s.A & 0x0F) > 9) s.A = (s.A + 6) & 0xFF;
    if ((s.A & 0xF0) > 0x90) {
        s.A = (s.A + 0x60) & 0xFF;
        setFlag(s, flagCarry, true);
    }
}

// Binary ADC and SBC cost one cycle more than their base count; decimal
// ones do not.
template <typename Mode>
[[gnu::always_inline]] inline void addWithCarry(CpuState& s) {
    addToAccumulator(s, readOperand<Mode>(s));
    if (flagSet(s, flagDecimal)) {
        decimalAdjust(s);
    } else {
        s.cycleBalance += 1;
    }
    setZeroNegative(s, s.A);
}

template <typename Mode>
[[gnu::always_inline]] inline void subtractWithBorrow(CpuState& s) {
    addToAccumulator(s, readOperand<Mode>(s) ^ 0xFF);
    if (flagSet(s, flagDecimal)) {
        s.A = (s.A - 0x66) & 0xFF;
        decimalAdjust(s);
    } else {
        s.cycleBalance += 1;
    }
    setZeroNegative(s, s.A);
}

// Increments and decrements

// The flags come from a second read of the address, not from the value
// written; on an I/O port that read has its usual side effects.
template <typename Mode>
[[gnu::always_inline]] inline void stepMemory(CpuState& s, int32_t delta) {
    const int32_t value = readOperand<Mode>(s);
    Mode::Bus::write(s, cpuRegisters.effectiveAddress, (value + delta) & 0xFF);
    setZeroNegative(s, Mode::Bus::read(s, cpuRegisters.effectiveAddress));
}

[[gnu::always_inline]] inline void stepRegister(CpuState& s, int32_t& reg, int32_t delta) {
    reg = (reg + delta) & 0xFF;
    setZeroNegative(s, reg);
}

// Shifts and rotates, on a value; the memory forms read once, write once.

[[gnu::always_inline]] inline int32_t shiftLeft(CpuState& s, int32_t value, int32_t carryIn) {
    setFlag(s, flagCarry, (value & 0x80) != 0);
    const int32_t result = ((value << 1) & 0xFF) | carryIn;
    setZeroNegative(s, result);
    return result;
}

[[gnu::always_inline]] inline int32_t shiftRight(CpuState& s, int32_t value, int32_t carryIn) {
    setFlag(s, flagCarry, (value & 0x01) != 0);
    const int32_t result = (value >> 1) | (carryIn ? 0x80 : 0);
    setZeroNegative(s, result);
    return result;
}

[[gnu::always_inline]] inline int32_t carryBit(const CpuState& s) {
    return s.P & flagCarry;
}

template <typename Mode, int32_t (*operation)(CpuState&, int32_t, int32_t)>
[[gnu::always_inline]] inline void modifyMemory(CpuState& s, int32_t carryIn) {
    const int32_t value = readOperand<Mode>(s);
    Mode::Bus::write(s, cpuRegisters.effectiveAddress, operation(s, value, carryIn));
}

// Branches: the offset is read only when the branch is taken. Taken costs
// one cycle more, page crossing nothing.
template <typename Mode>
[[gnu::always_inline]] inline void branchIf(CpuState& s, bool taken) {
    if (taken) {
        Mode::computeAddress(s);
        advanceProgramCounter(s, cpuRegisters.effectiveAddress);
        s.cycleBalance += 1;
    } else {
        advanceProgramCounter(s, 1);
    }
}

// Jumps and subroutines

// Pushes the address of the JSR's last byte, as the 6502 does.
template <typename Mode>
[[gnu::always_inline]] inline void jumpToSubroutine(CpuState& s) {
    Mode::Bus::pushWord(s, programCounter(s) + 1);
    Mode::computeAddress(s);
    setProgramCounter(s, cpuRegisters.effectiveAddress);
}

template <typename Bus>
[[gnu::always_inline]] inline void returnFromSubroutine(CpuState& s) {
    const int32_t low = Bus::pull(s);
    const int32_t high = Bus::pull(s);
    setProgramCounter(s, low + 256 * high + 1);
}

// Stack

template <typename Bus>
[[gnu::always_inline]] inline void pullInto(CpuState& s, int32_t& reg) {
    reg = Bus::pull(s);
    setZeroNegative(s, reg);
}

// Transfers

[[gnu::always_inline]] inline void transfer(CpuState& s, int32_t& target, int32_t value) {
    target = value;
    setZeroNegative(s, target);
}

// Whether the branch with this id is taken; false for any other id.
[[gnu::always_inline]] inline bool branchTaken(InstructionId id, const CpuState& s) {
    switch (id) {
    case InstructionId::BPL: return !negativeFlag(s);
    case InstructionId::BMI: return negativeFlag(s);
    case InstructionId::BVC: return !flagSet(s, flagOverflow);
    case InstructionId::BVS: return flagSet(s, flagOverflow);
    case InstructionId::BCC: return !flagSet(s, flagCarry);
    case InstructionId::BCS: return flagSet(s, flagCarry);
    case InstructionId::BNE: return !zeroFlag(s);
    case InstructionId::BEQ: return zeroFlag(s);
    case InstructionId::BRA: return true;
    default: return false;
    }
}

// The routine of an instruction id. The id is a template argument, so that
// each instantiation keeps only its own case.
template <InstructionId id, typename Mode>
[[gnu::always_inline]] inline void executeRoutine(CpuState& s) {
    using Bus = typename Mode::Bus;
    if constexpr (runsNoRoutine(id)) return;
    switch (id) {
    case InstructionId::BRK: executeBrk<Bus>(s); break;
    case InstructionId::RTI: executeRti<Bus>(s); break;

    case InstructionId::LDA: load<Mode>(s, s.A); break;
    case InstructionId::LDX: load<Mode>(s, s.X); break;
    case InstructionId::LDY: load<Mode>(s, s.Y); break;
    case InstructionId::STA: store<Mode>(s, s.A); break;
    case InstructionId::STX: store<Mode>(s, s.X); break;
    case InstructionId::STY: store<Mode>(s, s.Y); break;

    case InstructionId::ORA:
        s.A |= readOperand<Mode>(s);
        setZeroNegative(s, s.A);
        break;
    case InstructionId::AND:
        s.A &= readOperand<Mode>(s);
        setZeroNegative(s, s.A);
        break;
    case InstructionId::EOR:
        s.A ^= readOperand<Mode>(s);
        setZeroNegative(s, s.A);
        break;
    case InstructionId::BIT: bitTest<Mode>(s); break;

    case InstructionId::CMP: compare<Mode>(s, s.A); break;
    case InstructionId::CPX: compare<Mode>(s, s.X); break;
    case InstructionId::CPY: compare<Mode>(s, s.Y); break;

    case InstructionId::ADC: addWithCarry<Mode>(s); break;
    case InstructionId::SBC: subtractWithBorrow<Mode>(s); break;

    case InstructionId::INC: stepMemory<Mode>(s, 1); break;
    case InstructionId::DEC: stepMemory<Mode>(s, -1); break;
    case InstructionId::INC_A: stepRegister(s, s.A, 1); break;
    case InstructionId::DEC_A: stepRegister(s, s.A, -1); break;
    case InstructionId::INX: stepRegister(s, s.X, 1); break;
    case InstructionId::INY: stepRegister(s, s.Y, 1); break;
    case InstructionId::DEX: stepRegister(s, s.X, -1); break;
    case InstructionId::DEY: stepRegister(s, s.Y, -1); break;

    case InstructionId::ASL: modifyMemory<Mode, shiftLeft>(s, 0); break;
    case InstructionId::ROL: modifyMemory<Mode, shiftLeft>(s, carryBit(s)); break;
    case InstructionId::LSR: modifyMemory<Mode, shiftRight>(s, 0); break;
    case InstructionId::ROR: modifyMemory<Mode, shiftRight>(s, carryBit(s)); break;
    case InstructionId::ASL_A: s.A = shiftLeft(s, s.A, 0); break;
    case InstructionId::ROL_A: s.A = shiftLeft(s, s.A, carryBit(s)); break;
    case InstructionId::LSR_A: s.A = shiftRight(s, s.A, 0); break;
    case InstructionId::ROR_A: s.A = shiftRight(s, s.A, carryBit(s)); break;

    case InstructionId::BPL:
    case InstructionId::BMI:
    case InstructionId::BVC:
    case InstructionId::BVS:
    case InstructionId::BCC:
    case InstructionId::BCS:
    case InstructionId::BNE:
    case InstructionId::BEQ:
    case InstructionId::BRA: branchIf<Mode>(s, branchTaken(id, s)); break;

    case InstructionId::JMP:
        Mode::computeAddress(s);
        setProgramCounter(s, cpuRegisters.effectiveAddress);
        break;
    case InstructionId::JSR: jumpToSubroutine<Mode>(s); break;
    case InstructionId::RTS: returnFromSubroutine<Bus>(s); break;

    case InstructionId::PHA: Bus::push(s, s.A); break;
    case InstructionId::PHX: Bus::push(s, s.X); break;
    case InstructionId::PHY: Bus::push(s, s.Y); break;
    // P is pushed as held: bit 5 set, B only if P has it (the 6502 would
    // always push B set).
    case InstructionId::PHP: Bus::push(s, statusRegister(s)); break;
    case InstructionId::PLA: pullInto<Bus>(s, s.A); break;
    case InstructionId::PLX: pullInto<Bus>(s, s.X); break;
    case InstructionId::PLY: pullInto<Bus>(s, s.Y); break;
    case InstructionId::PLP: loadStatus(s, Bus::pull(s) | flagUnused); break;

    case InstructionId::TAX: transfer(s, s.X, s.A); break;
    case InstructionId::TAY: transfer(s, s.Y, s.A); break;
    case InstructionId::TXA: transfer(s, s.A, s.X); break;
    case InstructionId::TYA: transfer(s, s.A, s.Y); break;
    case InstructionId::TSX: transfer(s, s.X, s.S); break;
    case InstructionId::TXS: s.S = s.X; break;

    case InstructionId::CLC: s.P &= ~flagCarry; break;
    case InstructionId::SEC: s.P |= flagCarry; break;
    case InstructionId::CLI: s.P &= ~flagInterrupt; break;
    case InstructionId::SEI: s.P |= flagInterrupt; break;
    case InstructionId::CLD: s.P &= ~flagDecimal; break;
    case InstructionId::SED: s.P |= flagDecimal; break;
    case InstructionId::CLV: s.P &= ~flagOverflow; break;
    default: break;  // the ids of runsNoRoutine
    }
}

// Whether an instruction can set PC anywhere, backwards included: every
// other one moves it forward past its own bytes.
constexpr bool setsProgramCounter(InstructionId id) {
    using enum InstructionId;
    return isBranch(id) || id == BRK || id == RTI || id == JMP || id == JSR || id == RTS;
}

// The closing jump and head of a loop as code positions.
struct RejectedJump {
    uintptr_t closing;
    uintptr_t head;
};

// Whether the watch needs to hear of a jump back from `from` to `to`, in
// code positions (one base maps PC to them one to one, four host bytes to
// a byte of the span). One that cannot close a wait loop, or closes the
// loop last found to be none, would change nothing there: leaving them out
// keeps the cost of ordinary loops to this test. (A pass is only ever
// counted after the watch saw its start and its end with exactly the
// pass's instructions between them; jumps it did not hear of in between
// cannot fake that.) The span, unsigned, is over the longest for a jump
// forward too.
[[gnu::always_inline]] inline bool mayCloseWaitLoopAt(uintptr_t from, uintptr_t to, const RejectedJump& rejected) {
    // The rejected loop first: the loop of a busy program is often it.
    return !(from == rejected.closing && to == rejected.head) &&
           from - to <= static_cast<uintptr_t>(longestWaitLoopSpan) * sizeof(int32_t);
}

// What the run loop keeps besides the registers.
struct RunContext {
    uint32_t budget;
    uint32_t transfers;  // instructions run in this call that can set PC
    // The balance at which the loop leaves its fast path: the budget, or 0
    // (before every instruction) while a trace hook is set or the steps of
    // a wait loop's pass are taken.
    uint32_t limit;
    // The loop the watch last found to be none, as code positions (its
    // closing jump, its head), taken again wherever the watch may have
    // changed it or the positions' base moved: after a report, off the
    // fast path and when the window moves.
    RejectedJump& rejected;
};

RejectedJump runRejected;

// The rejected loop as code positions, formed with the base of the moment.
[[gnu::always_inline]] inline RejectedJump rejectedJump() {
    const RejectedLoop loop = rejectedLoop();
    return {codePosition(loop.closing), codePosition(loop.head)};
}

[[gnu::always_inline]] inline uint32_t fastPathLimit(uint32_t budget) {
    return cpuTraceHook || waitLoopRecording ? 0 : budget;
}

// A jump back may close a wait loop (wait_loop.cpp), which may count the
// loop's remaining passes at once. The watch gets copies of the registers:
// the state itself never leaves the run loop, so that it can stay in host
// registers.
template <typename Bus>
[[gnu::always_inline]] inline void reportBackwardJump(CpuState& s, uintptr_t from, RunContext& run) {
    const LoopRegisters registers{s.A, s.X, s.Y, statusRegister(s), s.S, programCounter(s)};
    s.cycleBalance =
        noteBackwardJump(registers, s.cycleBalance, programCounterAt(from), run.transfers, run.budget, Bus::kinds != 0);
    run.limit = fastPathLimit(run.budget);
    run.rejected = rejectedJump();
}

// The handler of one row of the listing: its base count charged, then its
// mode and routine, all fixed at compile time and inline. PC is at the
// opcode, whose code position is `at`, and moves past it here: each
// handler moves it on once by its whole length.
template <int32_t opcode, typename Bus>
[[gnu::always_inline]] inline void executeOpcode(CpuState& s, uintptr_t at, RunContext& run) {
    constexpr OpcodeRow row = opcodeRows[opcode];
    // A watched access stores this opcode and position for the watch.
    using InstructionBus = typename Bus::template ForOpcode<opcode>;
    if constexpr (Bus::kinds != 0) s.at = at;
    advanceProgramCounter(s, 1);
    // Base cycles first; page crossings and the like add while running.
    s.cycleBalance += static_cast<uint32_t>(row.baseCycles);
    executeRoutine<row.id, FixedMode<row.mode, row.baseCycles, InstructionBus>>(s);
    if constexpr (setsProgramCounter(row.id)) {
        ++run.transfers;
        // A branch forward lands past `at`, inside the window or past its
        // end, which the fetch checks; and it closes no wait loop.
        if (row.mode != AddressingMode::Relative || s.position <= at) {
            // Every other instruction moves PC forward, so the fetch checks
            // only the window's end; a jump below its start closes it.
            if (s.position < codeWindow.begin) [[unlikely]]
                codeWindow.end = 0;
            // Only a jump that can close a wait loop is reported; the others
            // still count in transfers, so that no pass across them is taken
            // for a straight one.
            if constexpr (canCloseWaitLoop(row.id, row.mode)) {
                if (mayCloseWaitLoopAt(at, s.position, run.rejected)) [[unlikely]] {
                    reportBackwardJump<Bus>(s, at, run);
                }
            }
        }
    }
}

// Far from both ends of the int32 range: one instruction moves PC by at
// most a few hundred.
constexpr int32_t pcFoldLimit = 0x7FFF0000;

// The number of operand bytes an instruction reads: none for NOP and the
// other opcodes without a routine, the offset of a branch only when it is
// taken, otherwise the length of its mode's operand.
int32_t operandBytesRead(int32_t opcode, const CpuState& s) {
    const OpcodeRow& row = opcodeRows[opcode & 0xFF];
    if (runsNoRoutine(row.id)) return 0;
    if (row.mode == AddressingMode::Relative) return branchTaken(row.id, s) ? 1 : 0;
    return operandLength(row.mode);
}

// An exec watch sees the registers as they stand before the fetch.
template <typename Bus>
[[gnu::always_inline]] inline void noteExec(CpuState& s, int32_t pc) {
    if (Bus::sees(watchExec, pc)) [[unlikely]] {
        reportAccess(s, watchExec, pc, 0);
    }
}

// The code window moved to pc and the code position of the instruction's
// bytes there: in the window, or for the last two bytes of a store or no
// store, read now through cpuRead in their order into scratch, the opcode
// and the operand bytes the instruction will read (and the window closed:
// pointCodeAt). Reading them before the instruction's other accesses
// changes nothing they see: those come after the operand in any case, but
// for JSR's pushes, which go to page 1 while these bytes lie elsewhere. Out
// of line: the run loop's fast path stays small, and only the flags a
// branch's operand depends on come along.
template <bool clipExec>
[[gnu::noinline]] uintptr_t codeAt(int32_t pc, int32_t zeroNegative, int32_t status, int32_t (&scratch)[3]) {
    openCodeWindow<clipExec>(pc);
    const uintptr_t position = codePosition(pc);
    if (inCodeWindow(position)) return position;
    CpuState s{};
    s.zeroNegative = zeroNegative;
    s.P = status;
    scratch[0] = cpuRead(pc);
    const int32_t count = operandBytesRead(scratch[0], s);
    for (int32_t i = 1; i <= count; ++i) scratch[i] = cpuRead(pc + i);
    pointCodeAt(s, scratch, pc);
    return s.position;
}

// The opcode at PC, with the code position at the instruction's bytes.
// Outside the code window the window moves to PC first (and with it the
// positions' base: the rejected loop is formed again). PC is not reduced
// to 16 bits, but a program that runs on and on must not take it past the
// 32-bit range: near either end it moves by a multiple of 0x10000, which
// changes no address the bus decodes. Such a PC is never inside a window.
// A loop that checks executions checks them here: its window leaves out
// every watched address, so that a fetch from one never takes the fast
// path.
template <typename Bus>
[[gnu::always_inline]] inline int32_t fetchOpcode(CpuState& s, RunContext& run, int32_t (&scratch)[3]) {
    constexpr bool checksExec = (Bus::kinds & watchExec) != 0;
    if (s.position >= codeWindow.end) [[unlikely]] {
        int32_t pc = programCounter(s);
        if (pc > pcFoldLimit || pc < -pcFoldLimit) {
            pc = (pc & 0xFFFF) + (pc > 0 ? 0x10000 : -0x10000);
            setProgramCounter(s, pc);
        }
        if constexpr (checksExec) noteExec<Bus>(s, pc);
        s.position = codeAt<checksExec>(pc, s.zeroNegative, s.P, scratch);
        run.rejected = rejectedJump();
    }
    return codeBytes(s)[0] & 0xFF;
}

// The trace hook sees cpuRegisters as they stand before the fetch, and may
// change them; the code window opens again at the next fetch.
[[gnu::always_inline]] inline void callTraceHook(CpuState& s) {
    storeCpuState(s);
    cpuTraceHook();
    s = loadCpuState();
}

// Every opcode, 0x00 to 0xFF, given to X; written out with the
// preprocessor.
// clang-format off
#define OMBRIX_OPCODE_ROW(X, high) \
    X(0x##high##0) X(0x##high##1) X(0x##high##2) X(0x##high##3) X(0x##high##4) X(0x##high##5) X(0x##high##6) \
    X(0x##high##7) X(0x##high##8) X(0x##high##9) X(0x##high##A) X(0x##high##B) X(0x##high##C) X(0x##high##D) \
    X(0x##high##E) X(0x##high##F)
#define OMBRIX_EVERY_OPCODE(X) \
    OMBRIX_OPCODE_ROW(X, 0) OMBRIX_OPCODE_ROW(X, 1) OMBRIX_OPCODE_ROW(X, 2) OMBRIX_OPCODE_ROW(X, 3) \
    OMBRIX_OPCODE_ROW(X, 4) OMBRIX_OPCODE_ROW(X, 5) OMBRIX_OPCODE_ROW(X, 6) OMBRIX_OPCODE_ROW(X, 7) \
    OMBRIX_OPCODE_ROW(X, 8) OMBRIX_OPCODE_ROW(X, 9) OMBRIX_OPCODE_ROW(X, A) OMBRIX_OPCODE_ROW(X, B) \
    OMBRIX_OPCODE_ROW(X, C) OMBRIX_OPCODE_ROW(X, D) OMBRIX_OPCODE_ROW(X, E) OMBRIX_OPCODE_ROW(X, F)
// clang-format on

// GCC and clang jump to a handler through a table of label addresses:
// one load and one jump, without the range check a switch keeps on the
// opcode (its unreachable default shares case 0's code). The browser
// build, where WebAssembly makes an indexed branch of either form, keeps
// the switch.
// Each handler compares the balance with run.limit itself (see the loop).
#if defined(__GNUC__) && !defined(__EMSCRIPTEN__)
#define OMBRIX_HANDLER_TABLE 1
#define OMBRIX_OPCODE_HANDLER(op)                            \
    opcode##op : executeOpcode<op, Bus>(s, at, run);         \
    if (leavesFastPath<op, Bus>(s, run)) goto leaveFastPath; \
    if (!nextInWindow<Bus>(s)) [[unlikely]]                  \
        goto fetch;                                          \
    at = s.position;                                         \
    goto* handlers[codeBytes(s)[0] & 0xFF];
#else
#define OMBRIX_HANDLER_TABLE 0
#define OMBRIX_OPCODE_HANDLER(op)                                \
    case op:                                                     \
        executeOpcode<op, Bus>(s, at, run);                      \
        if (leavesFastPath<op, Bus>(s, run)) goto leaveFastPath; \
        goto fetch;
#endif

// Whether the loop leaves its fast path after the instruction of this
// handler. The opcode is stored then: before, only a watch's call looks at
// it, and a read or write watch's call stores it itself. A loop that
// checks executions stores it at each fetch as well, since its watch sees
// the last instruction's opcode before the next fetch.
template <int32_t opcode, typename Bus>
[[gnu::always_inline]] inline bool leavesFastPath(const CpuState& s, const RunContext& run) {
    if (s.cycleBalance < run.limit) [[likely]]
        return false;
    cpuRegisters.opcode = opcode;  // of the instruction just run
    return true;
}

// Whether the next instruction's bytes lie in the code window, so that a
// handler may jump straight to the next one's: a loop that checks
// executions takes every fetch through fetchOpcode.
template <typename Bus>
[[gnu::always_inline]] inline bool nextInWindow(const CpuState& s) {
    if constexpr ((Bus::kinds & watchExec) != 0) return false;
    return s.position < codeWindow.end;
}

// The run loop over one bus: PlainBus without a watch, a WatchedBus for
// the kinds a watch uses.
template <typename Bus>
[[gnu::flatten]] void runInstructionsOn(uint32_t budget) {
    CpuState s = loadCpuState<WindowOnLoad::keep>();
    RunContext run{budget, 0, fastPathLimit(budget), runRejected};
    run.rejected = rejectedJump();
    int32_t scratch[3] = {};  // the instruction's bytes outside the code window
    uintptr_t at = 0;         // the code position of the instruction running
#if OMBRIX_HANDLER_TABLE
#define OMBRIX_HANDLER_ADDRESS(op) &&opcode##op,
    static const void* const handlers[256] = {OMBRIX_EVERY_OPCODE(OMBRIX_HANDLER_ADDRESS)};
#endif
    // One compare per instruction, at the end of its handler: the loop
    // leaves its fast path at run.limit, and then calls the trace hook or
    // takes a wait loop's step (leavesFastPath).
    for (;;) {
        if (s.cycleBalance >= run.limit) [[unlikely]] {
        leaveFastPath:
            if (s.cycleBalance >= budget) break;
            if (cpuTraceHook) {
                callTraceHook(s);
            } else {
                recordWaitLoopStep({s.A, s.X, s.Y, statusRegister(s), s.S, programCounter(s)}, cpuRegisters.opcode,
                                   cpuRegisters.effectiveAddress, s.cycleBalance);
            }
            run.limit = fastPathLimit(budget);
            run.rejected = rejectedJump();
        }
    fetch:
        const int32_t opcode = fetchOpcode<Bus>(s, run, scratch);
        // An exec watch's call, before the next fetch, sees this opcode.
        if constexpr ((Bus::kinds & watchExec) != 0) cpuRegisters.opcode = opcode;
        at = s.position;
#if OMBRIX_HANDLER_TABLE
        goto* handlers[opcode];
        OMBRIX_EVERY_OPCODE(OMBRIX_OPCODE_HANDLER)
#else
        switch (static_cast<uint8_t>(opcode)) { OMBRIX_EVERY_OPCODE(OMBRIX_OPCODE_HANDLER) }
#endif
    }
    storeCpuState(s);
}

}  // namespace

CodeWindow codeWindow{};
uintptr_t accessPosition = 0;
uintptr_t codeBase = 0;

void reportAccess(CpuWatchKind kind, int32_t address, int32_t value) {
    cpuAccessInstruction = programCounterAt(accessPosition);
    if (kind == watchExec) {
        watchInUse->exec(address);
    } else if (kind == watchRead) {
        watchInUse->read(address, value);
    } else {
        watchInUse->write(address, value);
    }
}

// A watched loop also counts the cycles for the watch's tools.
template <uint8_t kinds>
void runWatched(uint32_t budget) {
    runInstructionsOn<WatchedBus<kinds>>(budget);
    cpuCyclesRun += budget;
}

RunLoop runInstructions = runInstructionsOn<PlainBus>;

#if OMBRIX_ACCESS_WATCH

// A watch of writes alone gets the loop that checks only writes, which
// stores nothing per instruction; one with executions and no reads, the
// loop that checks executions and writes; one with reads, the loop that
// checks all three (measured, a loop for reads without executions keeps
// less of the state in host registers and runs slower). Each in two
// forms: with the checks of pushes and pulls when a watch lies in the
// stack page, without them otherwise.
template <uint8_t stack>
RunLoop runLoopFor(uint8_t kinds) {
    if (kinds == watchWrite) return runWatched<watchWrite | stack>;
    if ((kinds & watchRead) == 0) return runWatched<watchExec | watchWrite | stack>;
    return runWatched<watchExec | watchRead | watchWrite | stack>;
}

RunLoop runLoopFor(const CpuWatch* watch) {
    const uint8_t kinds = watch == nullptr ? 0 : watch->kindsUsed & ~watchStack;
    if (kinds == 0) return runInstructionsOn<PlainBus>;
    return (watch->kindsUsed & watchStack) != 0 ? runLoopFor<watchStack>(kinds) : runLoopFor<0>(kinds);
}

#else  // A build without the watched loops (the browser's) runs the plain one.

RunLoop runLoopFor(const CpuWatch*) {
    return runInstructionsOn<PlainBus>;
}

#endif
