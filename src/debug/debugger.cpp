// Breakpoints and stops through the CPU's trace hook, which runs before
// every instruction while it is set. A stop before the instruction about to
// run parks the CPU: PC is pointed at a NOP in plain memory, which runs in
// the instruction's place and ends the run (stopCpuRun); when the run has
// ended, PC, the opcode, the operand address, the cycle balance and the
// byte under the NOP are put back, so that the machine is exactly as it
// stood before the instruction.
#include "debug/debugger.h"

#include <cstring>

#include "cart/cpu_bus.h"
#include "cpu/cpu.h"
#include "cpu/instruction_set.h"
#include "cpu/opcode_rows.h"
#include "frontend/emulation.h"

namespace {

struct Breakpoint {
    int64_t id;
    AccessKind kind;
    int32_t first, last;
};

Breakpoint breakpoints[maxBreakpoints];
int32_t breakpointCount = 0;
int64_t lastBreakpointId = 0;
// Per address the kinds of the breakpoints there (bits 1 << kind).
uint8_t watchedKinds[0x10000];
uint8_t kindsUsed = 0;

constexpr uint8_t bitOf(AccessKind kind) {
    return static_cast<uint8_t>(1u << static_cast<uint32_t>(kind));
}

// What the hook stops for besides the breakpoints.
// afterOne: a step, which stops before the instruction after the one the
// machine stands before.
enum class Pending { none, pause, afterOne, frame };
Pending pending = Pending::none;
int32_t frameOfStep = 0;  // Pending::frame: the frame it started in
bool goingOn = false;     // the first instruction after a stop runs without its breakpoints
bool stopped = false;
StopInfo stop{};

// Plain memory that no code store holds (the CPU fetches it through the
// bus, without side effects): the NOP of a parked stop.
constexpr int32_t parkAddress = 0x5FFF;
constexpr int32_t nopOpcode = 0xEA;
struct Parked {
    bool active;
    int32_t pc, opcode, effectiveAddress, cycleBalance, byte;
};
Parked parked{};

void traceHook();

void updateHook() {
    const bool wanted = kindsUsed != 0 || pending != Pending::none;
    if (wanted) {
        cpuTraceHook = traceHook;
    } else if (cpuTraceHook == traceHook) {
        cpuTraceHook = nullptr;
        goingOn = false;
    }
}

void rebuildKinds() {
    std::memset(watchedKinds, 0, sizeof watchedKinds);
    kindsUsed = 0;
    for (int32_t i = 0; i < breakpointCount; ++i) {
        const Breakpoint& b = breakpoints[i];
        for (int32_t address = b.first; address <= b.last; ++address) watchedKinds[address] |= bitOf(b.kind);
        kindsUsed |= bitOf(b.kind);
    }
    updateHook();
}

// The run ended at the stop: the parked instruction is put back.
void atStop() {
    if (parked.active) {
        CpuRegisters& r = cpuRegisters;
        r.PC = parked.pc;
        r.opcode = parked.opcode;
        r.effectiveAddress = parked.effectiveAddress;
        r.cycleBalance = parked.cycleBalance;
        CpuMemory[parkAddress] = parked.byte;
        parked.active = false;
    }
    if (stop.reason != StopReason::breakpoint) stop.pc = stop.address = cpuRegisters.PC & 0xFFFF;
    stopped = true;
    goingOn = true;
    pending = Pending::none;
    updateHook();
}

void stopBeforeThisInstruction(const StopInfo& info) {
    CpuRegisters& r = cpuRegisters;
    stop = info;
    parked = {true, r.PC, r.opcode, r.effectiveAddress, r.cycleBalance, CpuMemory[parkAddress]};
    CpuMemory[parkAddress] = nopOpcode;
    r.PC = parkAddress;
    stopCpuRun(atStop);
}

// The breakpoint whose kind and range hold the address (the first added).
const Breakpoint* breakpointAt(AccessKind kind, int32_t address) {
    for (int32_t i = 0; i < breakpointCount; ++i) {
        const Breakpoint& b = breakpoints[i];
        if (b.kind == kind && address >= b.first && address <= b.last) return &b;
    }
    return nullptr;
}

void traceHook() {
    stopped = false;
    const int32_t pc = cpuRegisters.PC & 0xFFFF;
    if (goingOn) {
        // The instruction the machine stood before runs; a step stops
        // before the next one.
        goingOn = false;
        return;
    }
    if (pending == Pending::pause || pending == Pending::afterOne) {
        stopBeforeThisInstruction(
            {pending == Pending::pause ? StopReason::pause : StopReason::step, 0, AccessKind::exec, pc, 0, pc});
        return;
    }
    if (pending == Pending::frame && frameCount != frameOfStep) {
        stopBeforeThisInstruction({StopReason::frame, 0, AccessKind::exec, pc, 0, pc});
        return;
    }
    if ((watchedKinds[pc] & bitOf(AccessKind::exec)) != 0) {
        const Breakpoint* b = breakpointAt(AccessKind::exec, pc);
        stopBeforeThisInstruction({StopReason::breakpoint, b->id, AccessKind::exec, pc, 0, pc});
        return;
    }
    if ((kindsUsed & (bitOf(AccessKind::read) | bitOf(AccessKind::write))) == 0) return;
    DebugAccess accesses[maxInstructionAccesses];
    const int32_t count = nextAccesses(accesses);
    for (int32_t i = 0; i < count; ++i) {
        const DebugAccess& a = accesses[i];
        if ((watchedKinds[a.address] & bitOf(a.kind)) == 0) continue;
        const Breakpoint* b = breakpointAt(a.kind, a.address);
        stopBeforeThisInstruction({StopReason::breakpoint, b->id, a.kind, a.address, a.value, pc});
        return;
    }
}

// Accumulates an instruction's accesses.
struct AccessList {
    DebugAccess (&out)[maxInstructionAccesses];
    int32_t count = 0;
    int32_t s;
    void read(int32_t address) { add(AccessKind::read, address & 0xFFFF, cpuPeek(address)); }
    void write(int32_t address, int32_t value) {
        if (address <= 0xFFFF) add(AccessKind::write, address & 0xFFFF, value & 0xFF);
    }
    void push(int32_t value) {
        write(0x100 + s, value);
        s = (s - 1) & 0xFF;
    }
    void pull() {
        s = (s + 1) & 0xFF;
        read(0x100 + s);
    }
    void add(AccessKind kind, int32_t address, int32_t value) {
        if (count < maxInstructionAccesses) out[count++] = {kind, address, value};
    }
};

int32_t peekWord(int32_t address) {
    return cpuPeek(address) + 256 * cpuPeek(address + 1);
}

}  // namespace

int32_t nextAccesses(DebugAccess (&out)[maxInstructionAccesses]) {
    using enum InstructionId;
    using enum AddressingMode;
    const CpuRegisters& r = cpuRegisters;
    AccessList list{out, 0, r.S & 0xFF};
    const int32_t pc = r.PC;
    const OpcodeRow& row = opcodeRows[cpuPeek(pc) & 0xFF];
    if (runsNoRoutine(row.id)) return 0;
    const int32_t b1 = cpuPeek(pc + 1);
    const int32_t word = peekWord(pc + 1);
    // The operand address, and the pointer reads that form it.
    int32_t ea = 0;
    switch (row.mode) {
    case ZeroPage: ea = b1; break;
    case ZeroPageX: ea = (b1 + r.X) & 0xFF; break;
    case ZeroPageY: ea = (b1 + r.Y) & 0xFF; break;
    case Absolute: ea = word; break;
    case AbsoluteX: ea = word + r.X; break;
    case AbsoluteY: ea = word + r.Y; break;
    case ZpIndirectX: {
        const int32_t pointer = (b1 + r.X) & 0xFF;
        list.read(pointer);
        list.read(pointer + 1);
        ea = peekWord(pointer);
        break;
    }
    case ZpIndirectY:
    case ZpIndirect:
        list.read(b1);
        list.read(b1 + 1);
        ea = peekWord(b1) + (row.mode == ZpIndirectY ? r.Y : 0);
        break;
    case AbsIndirect:
        list.read(word);
        list.read(word + 1);
        break;
    case AbsIndirectX:
        list.read(word + r.X);
        list.read(word + r.X + 1);
        break;
    default: break;
    }
    const int32_t operand = cpuPeek(ea);
    const int32_t carry = r.P & flagCarry;
    int32_t result = 0;
    switch (row.id) {
    case LDA:
    case LDX:
    case LDY:
    case ORA:
    case AND:
    case EOR:
    case BIT:
    case CMP:
    case CPX:
    case CPY:
    case ADC:
    case SBC:
        if (row.mode != Immediate) list.read(ea);
        break;
    case STA: list.write(ea, r.A); break;
    case STX: list.write(ea, r.X); break;
    case STY: list.write(ea, r.Y); break;
    case INC:
    case DEC:
        // The flags come from a second read, which sees the byte written.
        result = (operand + (row.id == INC ? 1 : -1)) & 0xFF;
        list.read(ea);
        list.write(ea, result);
        list.add(AccessKind::read, ea & 0xFFFF, (ea & 0xFFFF) < 0x2000 ? result : cpuPeek(ea));
        break;
    case ASL:
    case ROL:
        list.read(ea);
        list.write(ea, (operand << 1) | (row.id == ROL ? carry : 0));
        break;
    case LSR:
    case ROR:
        list.read(ea);
        list.write(ea, (operand >> 1) | (row.id == ROR && carry != 0 ? 0x80 : 0));
        break;
    case JSR:
        list.push((pc + 2) >> 8);
        list.push(pc + 2);
        break;
    case RTS:
        list.pull();
        list.pull();
        break;
    case RTI:
        list.pull();
        list.pull();
        list.pull();
        break;
    case BRK:
        list.push((pc + 2) >> 8);
        list.push(pc + 2);
        list.push(r.P);
        list.read(0xFFFE);
        list.read(0xFFFF);
        break;
    case PHA: list.push(r.A); break;
    case PHX: list.push(r.X); break;
    case PHY: list.push(r.Y); break;
    case PHP: list.push(r.P); break;
    case PLA:
    case PLX:
    case PLY:
    case PLP: list.pull(); break;
    default: break;
    }
    return list.count;
}

int64_t addBreakpoint(AccessKind kind, int32_t first, int32_t last) {
    if (breakpointCount == maxBreakpoints) return 0;
    breakpoints[breakpointCount++] = {++lastBreakpointId, kind, first, last};
    rebuildKinds();
    return lastBreakpointId;
}

bool removeBreakpoint(int64_t id) {
    for (int32_t i = 0; i < breakpointCount; ++i) {
        if (breakpoints[i].id != id) continue;
        for (int32_t j = i + 1; j < breakpointCount; ++j) breakpoints[j - 1] = breakpoints[j];
        --breakpointCount;
        rebuildKinds();
        return true;
    }
    return false;
}

void clearDebugger() {
    breakpointCount = 0;
    pending = Pending::none;
    goingOn = false;
    stopped = false;
    stop = {};
    parked = {};
    rebuildKinds();
}

void requestPause() {
    if (stopped) return;
    pending = Pending::pause;
    updateHook();
}

void goOn(GoOn how) {
    const bool wasStopped = stopped;
    pending = how == GoOn::instruction ? Pending::afterOne : how == GoOn::frame ? Pending::frame : Pending::none;
    if (!wasStopped && how == GoOn::instruction) pending = Pending::pause;
    frameOfStep = frameCount;
    if (wasStopped) goingOn = true;
    stopped = false;
    updateHook();
}

bool debuggerStopped() {
    return stopped;
}

const StopInfo& lastStop() {
    return stop;
}

bool debuggerAvailable() {
    return cpuTraceHook == nullptr || cpuTraceHook == traceHook;
}
