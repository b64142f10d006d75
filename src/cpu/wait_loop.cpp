// Wait loops. A program that waits for the next vertical blank spins in a
// loop such as "wait: CMP $01 / BEQ wait" until the NMI handler changes the
// byte it watches. Nothing but the CPU runs inside one runCpu call, so once
// a pass of such a loop has brought every register back to what it was at
// the start of the pass, every further pass in the same call repeats it
// exactly: the loop only reads, from fixed addresses in work RAM and ROM,
// and never writes. The run loop then adds the cycles of the passes that
// fit in the budget at once instead of running them one by one. Registers,
// memory and the cycle balance come out the same as when every pass is
// run; a trace hook, which must see every instruction, turns this off.
#include "cart/cpu_bus.h"
#include "cpu/cpu.h"
#include "cpu/cpu_internal.h"

namespace {

// The loop whose closing jump ran last, within the current runCpu call.
struct WaitLoop {
    int32_t head = -1;         // address of the loop's first instruction
    int32_t closing = -1;      // address of the jump or branch back to head
    bool notWaitLoop = false;  // its code was found to be no wait loop
    uint32_t length = 0;       // instructions in one pass
    // The registers when the last pass began, its code found a wait loop.
    bool passBegun = false;
    uint32_t passBeganAt = 0;  // instructions run in this call by then
    uint32_t balance = 0;
    int32_t A = 0, X = 0, Y = 0, P = 0, S = 0;
};
WaitLoop waitLoop;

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
    switch (id) {
    // clang-format off
    case NOP: case TSB: case TRB: case STZ:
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

bool isBranch(InstructionId id) {
    using enum InstructionId;
    switch (id) {
    case BPL:
    case BMI:
    case BVC:
    case BVS:
    case BCC:
    case BCS:
    case BNE:
    case BEQ:
    case BRA: return true;
    default: return false;
    }
}

// Whether the instruction at pc, the loop's closing one, is a branch or an
// absolute JMP back to head.
bool jumpsBackTo(int32_t head, int32_t pc, InstructionId id, AddressingMode mode) {
    int32_t low = 0;
    int32_t high = 0;
    if (isBranch(id) && mode == AddressingMode::Relative) {
        return codeByte(pc + 1, low) && pc + 2 + (low < 0x80 ? low : low - 256) == head;
    }
    if (id == InstructionId::JMP && mode == AddressingMode::Absolute) {
        return codeByte(pc + 1, low) && codeByte(pc + 2, high) && low + 256 * high == head;
    }
    return false;
}

// The length in bytes of an instruction of the loop's body at pc: one that
// changes only registers and reads memory, if at all, at a fixed address
// in work RAM or ROM. 0 when it cannot be part of a wait loop.
int32_t bodyInstructionLength(int32_t pc, InstructionId id, AddressingMode mode) {
    if (!changesOnlyRegisters(id)) return 0;
    int32_t low = 0;
    int32_t high = 0;
    // NOP, TSB, TRB and STZ run no routine: one byte, whatever the mode.
    const bool routine =
        id != InstructionId::NOP && id != InstructionId::TSB && id != InstructionId::TRB && id != InstructionId::STZ;
    if (!routine || mode == AddressingMode::Implied) return 1;
    if (mode == AddressingMode::Immediate || mode == AddressingMode::ZeroPage) {
        return codeByte(pc + 1, low) ? 2 : 0;
    }
    if (mode == AddressingMode::Absolute) {
        if (!codeByte(pc + 1, low) || !codeByte(pc + 2, high)) return 0;
        const int32_t address = low + 256 * high;
        if (address >= 0x2000 && address < 0x8000) return 0;  // ports and plain memory
        return 3;
    }
    return 0;  // indexed and indirect addresses are not fixed
}

// The number of instructions from head to closing, both included, when they
// form a wait loop: a straight run of body instructions closed by a jump
// back to head. 0 otherwise.
uint32_t waitLoopLength(int32_t head, int32_t closing) {
    constexpr uint32_t longest = 8;
    int32_t pc = head;
    for (uint32_t count = 1; count <= longest && pc <= closing; ++count) {
        int32_t opcode = 0;
        if (!codeByte(pc, opcode)) return 0;
        const auto id = static_cast<InstructionId>(opcodeTable.instructionId[opcode]);
        const auto mode = static_cast<AddressingMode>(opcodeTable.addressingMode[opcode]);
        if (pc == closing) return jumpsBackTo(head, pc, id, mode) ? count : 0;
        const int32_t length = bodyInstructionLength(pc, id, mode);
        if (length == 0) return 0;
        pc += length;
    }
    return 0;
}

}  // namespace

// Between runCpu calls the frame loop may raise an NMI, and the code of a
// loop may change (a bank switch, a write to work RAM), so each call
// starts afresh.
void startWaitLoopWatch() {
    waitLoop = WaitLoop{};
}

void noteBackwardJump(int32_t from, uint32_t executed, uint32_t budget) {
    CpuRegisters& r = cpuRegisters;
    WaitLoop& w = waitLoop;
    if (from != w.closing || r.PC != w.head) {
        w = WaitLoop{};
        w.head = r.PC;
        w.closing = from;
    }
    if (w.passBegun && executed - w.passBeganAt == w.length) {
        // One straight pass of the wait-loop code seen when it began; the
        // pass wrote nothing, so that is still the code. If it ended with
        // the same registers, the loop has settled.
        const auto balance = static_cast<uint32_t>(r.cycleBalance);
        if (r.A == w.A && r.X == w.X && r.Y == w.Y && r.P == w.P && r.S == w.S && cpuTraceHook == nullptr &&
            balance < budget) {
            const uint32_t passCycles = balance - w.balance;
            if (passCycles > 0) {
                // Every skipped pass would have run whole: each begins
                // below the budget minus one pass.
                const uint32_t passes = (budget - 1 - balance) / passCycles;
                r.cycleBalance = static_cast<int32_t>(balance + passes * passCycles);
            }
        }
    } else {
        // The first pass, or one after other code ran: look at the code.
        if (w.notWaitLoop) return;
        w.length = waitLoopLength(w.head, w.closing);
        if (w.length == 0) {
            w.notWaitLoop = true;
            w.passBegun = false;
            return;
        }
    }
    w.passBegun = true;
    w.passBeganAt = executed;
    w.balance = static_cast<uint32_t>(r.cycleBalance);
    w.A = r.A;
    w.X = r.X;
    w.Y = r.Y;
    w.P = r.P;
    w.S = r.S;
}
