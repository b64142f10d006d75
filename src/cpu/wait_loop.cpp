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
// The reads a loop may make, at fixed addresses: work RAM and ROM, plain
// memory, the PPU registers whose reads return the last byte written, the
// status register 0x2002 (its read clears vblankFlag and sets writeToggle:
// the same again once done) and the controller port 0x4016 (each read
// steps readIndex until it rests at 8). Not 0x2004 or 0x2007, whose reads
// step an address each time.
#include "cart/controller.h"
#include "cart/cpu_bus.h"
#include "cpu/cpu.h"
#include "cpu/cpu_internal.h"
#include "ppu/ppu.h"

namespace {

// What the reads of a wait loop may change.
struct PortState {
    int32_t vblankFlag = 0;
    int32_t writeToggle = 0;
    int32_t controllerReadIndex = 0;
    bool operator==(const PortState&) const = default;
};

PortState portState() {
    return {ppuRegisters.vblankFlag, ppuRegisters.writeToggle, controllerPort.readIndex};
}

// The pass of the watched loop that began last, its code found a wait loop.
struct LoopPass {
    uint32_t length = 0;  // instructions in one pass
    bool begun = false;
    uint32_t beganAt = 0;  // instructions that can set PC run in this call by then
    uint32_t balance = 0;  // the registers then
    int32_t A = 0, X = 0, Y = 0, P = 0, S = 0;
    PortState ports;
};
LoopPass loopPass;

// A code byte of a loop: only work RAM and ROM, whose reads have no side
// effects, can hold one.
bool codeByte(int32_t address, int32_t& value) {
    if ((address >= 0 && address < 0x2000) || (address >= 0x8000 && address <= 0xFFFF)) {
        value = cpuRead(address);
        return true;
    }
    return false;
}

// Whether a read of the address can be part of a wait loop (see the top).
bool readSettles(int32_t address) {
    if (address >= 0x2000 && address < 0x4000) {
        const int32_t reg = address & 7;
        return reg != 4 && reg != 7;
    }
    return true;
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
// whose reads settle. 0 when it cannot be part of a wait loop.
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
        return readSettles(low + 256 * high) ? 3 : 0;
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

WatchedLoop watchedLoop;

// Between runCpu calls the frame loop may raise an NMI, and the code of a
// loop may change (a bank switch, a write to work RAM), so each call
// starts afresh.
void startWaitLoopWatch() {
    watchedLoop = WatchedLoop{};
    loopPass = LoopPass{};
}

uint32_t noteBackwardJump(const LoopRegisters& r, uint32_t cycleBalance, int32_t from, uint32_t transfers,
                          uint32_t budget) {
    WatchedLoop& w = watchedLoop;
    LoopPass& pass = loopPass;
    if (from != w.closing || r.PC != w.head) {
        w = WatchedLoop{r.PC, from, false};
        pass = LoopPass{};
    }
    if (pass.begun && transfers - pass.beganAt == 1) {
        // One straight pass of the wait-loop code seen when it began: from
        // the head, no instruction but the closing one could set PC, so the
        // instructions in between were those that follow the head, the
        // loop's body; it wrote nothing, so that is still the code. If the
        // pass ended with the same registers and port states, the loop has
        // settled.
        if (r.A == pass.A && r.X == pass.X && r.Y == pass.Y && r.P == pass.P && r.S == pass.S &&
            portState() == pass.ports && cpuTraceHook == nullptr && cycleBalance < budget) {
            const uint32_t passCycles = cycleBalance - pass.balance;
            if (passCycles > 0) {
                // Every skipped pass would have run whole: each begins
                // below the budget minus one pass.
                const uint32_t passes = (budget - 1 - cycleBalance) / passCycles;
                cycleBalance += passes * passCycles;
            }
        }
    } else {
        // The first pass, or one after other code ran: look at the code.
        if (w.notWaitLoop) return cycleBalance;
        pass.length = waitLoopLength(w.head, w.closing);
        if (pass.length == 0) {
            w.notWaitLoop = true;
            pass.begun = false;
            return cycleBalance;
        }
    }
    pass.begun = true;
    pass.beganAt = transfers;
    pass.balance = cycleBalance;
    pass.A = r.A;
    pass.X = r.X;
    pass.Y = r.Y;
    pass.P = r.P;
    pass.S = r.S;
    pass.ports = portState();
    return cycleBalance;
}
