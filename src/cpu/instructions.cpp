// One routine per instruction id, dispatched by id from the run loop.
//
// A routine with an operand calls computeEffectiveAddress first and then
// reads the operand once through effectiveAddress (for #imm that is the
// byte after the opcode). NOP and the undefined opcodes, TSB, TRB and STZ
// have no routine: they cost their base cycles, and PC stays one past the
// opcode, so any operand bytes are fetched as opcodes next.
#include "cpu/cpu.h"

#include "cart/cpu_bus.h"
#include "cpu/cpu_internal.h"

namespace {

CpuRegisters& r = cpuRegisters;

int32_t readOperand() {
    computeEffectiveAddress();
    return cpuRead(r.effectiveAddress);
}

void setFlag(int32_t flag, bool on) {
    r.P = on ? (r.P | flag) : (r.P & ~flag);
}

bool flagSet(int32_t flag) {
    return (r.P & flag) != 0;
}

// Loads, logic and BIT

void load(int32_t& target) {
    target = readOperand();
    setZeroNegative(target);
}

void store(int32_t value) {
    computeEffectiveAddress();
    cpuWrite(r.effectiveAddress, value);
}

void bitTest() {
    // The immediate form sets N and V from the operand as well.
    int32_t value = readOperand();
    setFlag(flagZero, (r.A & value) == 0);
    setFlag(flagNegative, (value & 0x80) != 0);
    setFlag(flagOverflow, (value & 0x40) != 0);
}

void compare(int32_t reg) {
    int32_t difference = reg + 256 - readOperand();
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
void addWithCarry() {
    addToAccumulator(readOperand());
    if (flagSet(flagDecimal)) {
        decimalAdjust();
    } else {
        r.cycleBalance += 1;
    }
    setZeroNegative(r.A);
}

void subtractWithBorrow() {
    addToAccumulator(readOperand() ^ 0xFF);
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
void stepMemory(int32_t delta) {
    int32_t value = readOperand();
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

template <int32_t (*operation)(int32_t, int32_t)>
void modifyMemory(int32_t carryIn) {
    int32_t value = readOperand();
    cpuWrite(r.effectiveAddress, operation(value, carryIn));
}

// Branches: the offset is read only when the branch is taken. Taken costs
// one cycle more, page crossing nothing.
void branchIf(bool taken) {
    if (taken) {
        computeEffectiveAddress();
        r.PC += r.effectiveAddress;
        r.cycleBalance += 1;
    } else {
        r.PC += 1;
    }
}

// Jumps and subroutines

// Pushes the address of the JSR's last byte, as the 6502 does.
void jumpToSubroutine() {
    r.PC += 1;
    pushWord(r.PC);
    r.PC -= 1;
    computeEffectiveAddress();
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

}  // namespace

void executeInstruction(int32_t instructionId) {
    switch (static_cast<InstructionId>(instructionId)) {
    case InstructionId::BRK: executeBrk(); break;
    case InstructionId::RTI: executeRti(); break;

    case InstructionId::NOP:
    case InstructionId::TSB:
    case InstructionId::TRB:
    case InstructionId::STZ:
        break;

    case InstructionId::LDA: load(r.A); break;
    case InstructionId::LDX: load(r.X); break;
    case InstructionId::LDY: load(r.Y); break;
    case InstructionId::STA: store(r.A); break;
    case InstructionId::STX: store(r.X); break;
    case InstructionId::STY: store(r.Y); break;

    case InstructionId::ORA: r.A |= readOperand(); setZeroNegative(r.A); break;
    case InstructionId::AND: r.A &= readOperand(); setZeroNegative(r.A); break;
    case InstructionId::EOR: r.A ^= readOperand(); setZeroNegative(r.A); break;
    case InstructionId::BIT: bitTest(); break;

    case InstructionId::CMP: compare(r.A); break;
    case InstructionId::CPX: compare(r.X); break;
    case InstructionId::CPY: compare(r.Y); break;

    case InstructionId::ADC: addWithCarry(); break;
    case InstructionId::SBC: subtractWithBorrow(); break;

    case InstructionId::INC: stepMemory(1); break;
    case InstructionId::DEC: stepMemory(-1); break;
    case InstructionId::INC_A: stepRegister(r.A, 1); break;
    case InstructionId::DEC_A: stepRegister(r.A, -1); break;
    case InstructionId::INX: stepRegister(r.X, 1); break;
    case InstructionId::INY: stepRegister(r.Y, 1); break;
    case InstructionId::DEX: stepRegister(r.X, -1); break;
    case InstructionId::DEY: stepRegister(r.Y, -1); break;

    case InstructionId::ASL: modifyMemory<shiftLeft>(0); break;
    case InstructionId::ROL: modifyMemory<shiftLeft>(carryBit()); break;
    case InstructionId::LSR: modifyMemory<shiftRight>(0); break;
    case InstructionId::ROR: modifyMemory<shiftRight>(carryBit()); break;
    case InstructionId::ASL_A: r.A = shiftLeft(r.A, 0); break;
    case InstructionId::ROL_A: r.A = shiftLeft(r.A, carryBit()); break;
    case InstructionId::LSR_A: r.A = shiftRight(r.A, 0); break;
    case InstructionId::ROR_A: r.A = shiftRight(r.A, carryBit()); break;

    case InstructionId::BPL: branchIf(!flagSet(flagNegative)); break;
    case InstructionId::BMI: branchIf(flagSet(flagNegative)); break;
    case InstructionId::BVC: branchIf(!flagSet(flagOverflow)); break;
    case InstructionId::BVS: branchIf(flagSet(flagOverflow)); break;
    case InstructionId::BCC: branchIf(!flagSet(flagCarry)); break;
    case InstructionId::BCS: branchIf(flagSet(flagCarry)); break;
    case InstructionId::BNE: branchIf(!flagSet(flagZero)); break;
    case InstructionId::BEQ: branchIf(flagSet(flagZero)); break;
    case InstructionId::BRA: branchIf(true); break;

    case InstructionId::JMP: computeEffectiveAddress(); r.PC = r.effectiveAddress; break;
    case InstructionId::JSR: jumpToSubroutine(); break;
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
