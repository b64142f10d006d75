// One routine per instruction id, and the run loop's handlers built from
// them, one per opcode.
//
// A routine with an operand computes its effective address first and then
// reads the operand once through effectiveAddress (for #imm that is the
// byte after the opcode). NOP and the undefined opcodes, TSB, TRB and STZ
// have no routine: they cost their base cycles, and PC stays one past the
// opcode, so any operand bytes are fetched as opcodes next.
//
// The routines are templates over the addressing mode and base count of
// the opcode: each row of the opcode listing becomes one handler, generated
// below, with its mode's code and its routine inline.
#include <array>
#include <utility>

#include "cart/cpu_bus.h"
#include "cpu/addressing_modes.h"
#include "cpu/cpu.h"
#include "cpu/cpu_internal.h"
#include "cpu/opcode_rows.h"

namespace {

CpuRegisters& r = cpuRegisters;

// Where an opcode's operand comes from: its mode and base count, known at
// compile time (the base count decides the page-crossing cycle).
template <AddressingMode mode, int32_t baseCycles>
struct FixedMode {
    static void computeAddress() { formEffectiveAddress<mode>(baseCycles); }
};

template <typename Mode>
int32_t readOperand() {
    Mode::computeAddress();
    return cpuRead(r.effectiveAddress);
}

void setFlag(int32_t flag, bool on) {
    r.P = on ? (r.P | flag) : (r.P & ~flag);
}

bool flagSet(int32_t flag) {
    return (r.P & flag) != 0;
}

// Loads, logic and BIT

template <typename Mode>
void load(int32_t& target) {
    target = readOperand<Mode>();
    setZeroNegative(target);
}

template <typename Mode>
void store(int32_t value) {
    Mode::computeAddress();
    cpuWrite(r.effectiveAddress, value);
}

template <typename Mode>
void bitTest() {
    // The immediate form sets N and V from the operand as well.
    int32_t value = readOperand<Mode>();
    setFlag(flagZero, (r.A & value) == 0);
    setFlag(flagNegative, (value & 0x80) != 0);
    setFlag(flagOverflow, (value & 0x40) != 0);
}

template <typename Mode>
void compare(int32_t reg) {
    int32_t difference = reg + 256 - readOperand<Mode>();
    setFlag(flagCarry, difference > 255);
    setZeroNegative(difference & 0xFF);
}

// Arithmetic

int32_t signedByte(int32_t value) {
    return value >= 0x80 ? value - 256 : value;
}

// A + value + carry, setting V from the signed sum and carry from the
// unsigned one.
void addToAccumulator(int32_t value) {
    int32_t carryIn = r.P & flagCarry;
    int32_t signedSum = signedByte(r.A) + signedByte(value) + carryIn;
    setFlag(flagOverflow, signedSum < -128 || signedSum > 127);
    int32_t sum = r.A + value + carryIn;
    setFlag(flagCarry, sum > 255);
    r.A = sum & 0xFF;
}

// The decimal correction looks only at the two nibbles of the binary
// result; the carry it leaves comes from the high-digit test alone.
void decimalAdjust() {
    setFlag(flagCarry, false);
    if ((r.A & 0x0F) > 9) r.A = (r.A + 6) & 0xFF;
    if ((r.A & 0xF0) > 0x90) {
        r.A = (r.A + 0x60) & 0xFF;
        setFlag(flagCarry, true);
    }
}

// Binary ADC and SBC cost one cycle more than their base count; decimal
// ones do not.
template <typename Mode>
void addWithCarry() {
    addToAccumulator(readOperand<Mode>());
    if (flagSet(flagDecimal)) {
        decimalAdjust();
    } else {
        r.cycleBalance += 1;
    }
    setZeroNegative(r.A);
}

template <typename Mode>
void subtractWithBorrow() {
    addToAccumulator(readOperand<Mode>() ^ 0xFF);
    if (flagSet(flagDecimal)) {
        r.A = (r.A - 0x66) & 0xFF;
        decimalAdjust();
    } else {
        r.cycleBalance += 1;
    }
    setZeroNegative(r.A);
}

// Increments and decrements

// The flags come from a second read of the address, not from the value
// written; on an I/O port that read has its usual side effects.
template <typename Mode>
void stepMemory(int32_t delta) {
    int32_t value = readOperand<Mode>();
    cpuWrite(r.effectiveAddress, (value + delta) & 0xFF);
    setZeroNegative(cpuRead(r.effectiveAddress));
}

void stepRegister(int32_t& reg, int32_t delta) {
    reg = (reg + delta) & 0xFF;
    setZeroNegative(reg);
}

// Shifts and rotates, on a value; the memory forms read once, write once.

int32_t shiftLeft(int32_t value, int32_t carryIn) {
    setFlag(flagCarry, (value & 0x80) != 0);
    int32_t result = ((value << 1) & 0xFF) | carryIn;
    setZeroNegative(result);
    return result;
}

int32_t shiftRight(int32_t value, int32_t carryIn) {
    setFlag(flagCarry, (value & 0x01) != 0);
    int32_t result = (value >> 1) | (carryIn ? 0x80 : 0);
    setZeroNegative(result);
    return result;
}

int32_t carryBit() {
    return r.P & flagCarry;
}

template <typename Mode, int32_t (*operation)(int32_t, int32_t)>
void modifyMemory(int32_t carryIn) {
    int32_t value = readOperand<Mode>();
    cpuWrite(r.effectiveAddress, operation(value, carryIn));
}

// Branches: the offset is read only when the branch is taken. Taken costs
// one cycle more, page crossing nothing.
template <typename Mode>
void branchIf(bool taken) {
    if (taken) {
        Mode::computeAddress();
        r.PC += r.effectiveAddress;
        r.cycleBalance += 1;
    } else {
        r.PC += 1;
    }
}

// Jumps and subroutines

// Pushes the address of the JSR's last byte, as the 6502 does.
template <typename Mode>
void jumpToSubroutine() {
    r.PC += 1;
    pushWord(r.PC);
    r.PC -= 1;
    Mode::computeAddress();
    r.PC = r.effectiveAddress;
}

void returnFromSubroutine() {
    int32_t low = pullByte();
    int32_t high = pullByte();
    r.PC = low + 256 * high + 1;
}

// Stack

void pullInto(int32_t& reg) {
    reg = pullByte();
    setZeroNegative(reg);
}

// Transfers

void transfer(int32_t& target, int32_t value) {
    target = value;
    setZeroNegative(target);
}

// The routine of an instruction id. The id is a template argument, so that
// each instantiation keeps only its own case.
template <InstructionId id, typename Mode>
void executeRoutine() {
    switch (id) {
    case InstructionId::BRK: executeBrk(); break;
    case InstructionId::RTI: executeRti(); break;

    case InstructionId::NOP:
    case InstructionId::TSB:
    case InstructionId::TRB:
    case InstructionId::STZ: break;

    case InstructionId::LDA: load<Mode>(r.A); break;
    case InstructionId::LDX: load<Mode>(r.X); break;
    case InstructionId::LDY: load<Mode>(r.Y); break;
    case InstructionId::STA: store<Mode>(r.A); break;
    case InstructionId::STX: store<Mode>(r.X); break;
    case InstructionId::STY: store<Mode>(r.Y); break;

    case InstructionId::ORA:
        r.A |= readOperand<Mode>();
        setZeroNegative(r.A);
        break;
    case InstructionId::AND:
        r.A &= readOperand<Mode>();
        setZeroNegative(r.A);
        break;
    case InstructionId::EOR:
        r.A ^= readOperand<Mode>();
        setZeroNegative(r.A);
        break;
    case InstructionId::BIT: bitTest<Mode>(); break;

    case InstructionId::CMP: compare<Mode>(r.A); break;
    case InstructionId::CPX: compare<Mode>(r.X); break;
    case InstructionId::CPY: compare<Mode>(r.Y); break;

    case InstructionId::ADC: addWithCarry<Mode>(); break;
    case InstructionId::SBC: subtractWithBorrow<Mode>(); break;

    case InstructionId::INC: stepMemory<Mode>(1); break;
    case InstructionId::DEC: stepMemory<Mode>(-1); break;
    case InstructionId::INC_A: stepRegister(r.A, 1); break;
    case InstructionId::DEC_A: stepRegister(r.A, -1); break;
    case InstructionId::INX: stepRegister(r.X, 1); break;
    case InstructionId::INY: stepRegister(r.Y, 1); break;
    case InstructionId::DEX: stepRegister(r.X, -1); break;
    case InstructionId::DEY: stepRegister(r.Y, -1); break;

    case InstructionId::ASL: modifyMemory<Mode, shiftLeft>(0); break;
    case InstructionId::ROL: modifyMemory<Mode, shiftLeft>(carryBit()); break;
    case InstructionId::LSR: modifyMemory<Mode, shiftRight>(0); break;
    case InstructionId::ROR: modifyMemory<Mode, shiftRight>(carryBit()); break;
    case InstructionId::ASL_A: r.A = shiftLeft(r.A, 0); break;
    case InstructionId::ROL_A: r.A = shiftLeft(r.A, carryBit()); break;
    case InstructionId::LSR_A: r.A = shiftRight(r.A, 0); break;
    case InstructionId::ROR_A: r.A = shiftRight(r.A, carryBit()); break;

    case InstructionId::BPL: branchIf<Mode>(!flagSet(flagNegative)); break;
    case InstructionId::BMI: branchIf<Mode>(flagSet(flagNegative)); break;
    case InstructionId::BVC: branchIf<Mode>(!flagSet(flagOverflow)); break;
    case InstructionId::BVS: branchIf<Mode>(flagSet(flagOverflow)); break;
    case InstructionId::BCC: branchIf<Mode>(!flagSet(flagCarry)); break;
    case InstructionId::BCS: branchIf<Mode>(flagSet(flagCarry)); break;
    case InstructionId::BNE: branchIf<Mode>(!flagSet(flagZero)); break;
    case InstructionId::BEQ: branchIf<Mode>(flagSet(flagZero)); break;
    case InstructionId::BRA: branchIf<Mode>(true); break;

    case InstructionId::JMP:
        Mode::computeAddress();
        r.PC = r.effectiveAddress;
        break;
    case InstructionId::JSR: jumpToSubroutine<Mode>(); break;
    case InstructionId::RTS: returnFromSubroutine(); break;

    case InstructionId::PHA: pushByte(r.A); break;
    case InstructionId::PHX: pushByte(r.X); break;
    case InstructionId::PHY: pushByte(r.Y); break;
    // P is pushed as held: bit 5 set, B only if P has it (the 6502 would
    // always push B set).
    case InstructionId::PHP: pushByte(r.P); break;
    case InstructionId::PLA: pullInto(r.A); break;
    case InstructionId::PLX: pullInto(r.X); break;
    case InstructionId::PLY: pullInto(r.Y); break;
    case InstructionId::PLP: r.P = pullByte() | flagUnused; break;

    case InstructionId::TAX: transfer(r.X, r.A); break;
    case InstructionId::TAY: transfer(r.Y, r.A); break;
    case InstructionId::TXA: transfer(r.A, r.X); break;
    case InstructionId::TYA: transfer(r.A, r.Y); break;
    case InstructionId::TSX: transfer(r.X, r.S); break;
    case InstructionId::TXS: r.S = r.X; break;

    case InstructionId::CLC: r.P &= ~flagCarry; break;
    case InstructionId::SEC: r.P |= flagCarry; break;
    case InstructionId::CLI: r.P &= ~flagInterrupt; break;
    case InstructionId::SEI: r.P |= flagInterrupt; break;
    case InstructionId::CLD: r.P &= ~flagDecimal; break;
    case InstructionId::SED: r.P |= flagDecimal; break;
    case InstructionId::CLV: r.P &= ~flagOverflow; break;
    }
}

// The handler of one row of the listing: its mode, base count and routine
// fixed at compile time, and all of their code inline (flatten) up to the
// bus's out-of-line paths.
template <int32_t opcode>
[[gnu::flatten]] void executeOpcode() {
    constexpr OpcodeRow row = opcodeRows[opcode];
    executeRoutine<row.id, FixedMode<row.mode, row.baseCycles>>();
}

template <size_t... opcodes>
constexpr std::array<OpcodeHandler, 256> listingHandlers(std::index_sequence<opcodes...>) {
    return {&executeOpcode<static_cast<int32_t>(opcodes)>...};
}

}  // namespace

std::array<OpcodeHandler, 256> opcodeHandlers = listingHandlers(std::make_index_sequence<256>{});
