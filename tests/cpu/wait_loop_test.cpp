// The run loop's wait-loop shortcut: a program run without a trace hook
// (where settled wait loops have their passes counted at once) must be in
// exactly the state of the same program run with a hook (every instruction
// executed) after each runCpu call, over budgets of every size and with the
// memory and the code changed between calls as an NMI handler or a bank
// switch would.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cart/controller.h"
#include "cpu_test_support.h"
#include "ppu/ppu.h"

namespace {

struct MachineState {
    int32_t A, X, Y, P, S, PC, cycleBalance, opcode, effectiveAddress;
    std::vector<int32_t> workRam;
    int32_t oamAddress, vramAddress, controllerReadIndex, vblankFlag, writeToggle;
    bool operator==(const MachineState&) const = default;
};

MachineState currentState() {
    const CpuRegisters& r = cpuRegisters;
    return {r.A,
            r.X,
            r.Y,
            r.P,
            r.S,
            r.PC,
            r.cycleBalance,
            r.opcode,
            r.effectiveAddress,
            std::vector<int32_t>(CpuMemory, CpuMemory + 0x800),
            ppuRegisters.oamAddress,
            ppuRegisters.vramAddress,
            controllerPort.readIndex,
            ppuRegisters.vblankFlag,
            ppuRegisters.writeToggle};
}

void noHookWork() {}

struct LoopCase {
    const char* name;
    std::vector<int32_t> code;  // at 0x0300, where PC starts
    MemoryBytes memory;
    Registers registers;
    // Called before runCpu call `call` (0-based), as the frame loop's
    // vertical blank or a mapper would change things between calls.
    std::function<void(int32_t call)> betweenCalls;
    int32_t origin = 0x0300;  // where the code goes and PC starts
    // The runCpu budgets, one call each; empty: defaultBudgets.
    std::vector<uint32_t> budgets = {};
};

const std::vector<uint32_t> defaultBudgets = {1, 2, 3, 5, 7, 113, 113, 113, 2373, 27120, 113, 64, 2373, 27120, 113};

// The state after each runCpu call of the case.
std::vector<MachineState> runCase(const LoopCase& c, bool traced) {
    freshMachine();
    for (const auto& [address, value] : c.memory) poke(address, {value});
    poke(c.origin, c.code);
    setRegisters(c.registers);
    cpuRegisters.PC = c.origin;
    cpuTraceHook = traced ? noHookWork : nullptr;
    const std::vector<uint32_t>& budgets = c.budgets.empty() ? defaultBudgets : c.budgets;
    std::vector<MachineState> states;
    for (size_t call = 0; call < budgets.size(); ++call) {
        if (c.betweenCalls) c.betweenCalls(static_cast<int32_t>(call));
        runCpu(budgets[call]);
        states.push_back(currentState());
    }
    cpuTraceHook = nullptr;
    return states;
}

TEST(WaitLoop, UntracedRunEndsLikeTheTracedOne) {
    // clang-format off
    const LoopCase cases[] = {
        // wait: CMP $10 ; BEQ wait  (A equals the byte: settles at once)
        {"CMP zp / BEQ", {0xC5, 0x10, 0xF0, 0xFC}, {{0x10, 0x42}}, {.A = 0x42}, nullptr},
        // wait: LDA $10 ; BNE wait
        {"LDA zp / BNE", {0xA5, 0x10, 0xD0, 0xFC}, {{0x10, 0x01}}, {}, nullptr},
        // here: JMP here
        {"JMP to itself", {0x4C, 0x00, 0x03}, {}, {}, nullptr},
        // wait: NOP ; LDA $8000 ; CMP #$00 ; NOP ; BRA wait  (a longer pass, ROM read)
        {"longer pass", {0xEA, 0xAD, 0x00, 0x80, 0xC9, 0x00, 0xEA, 0x80, 0xF7}, {{0x8000, 0x07}}, {}, nullptr},
        // wait: CLC ; ADC #$00 ; BCC wait  (the extra ADC cycle in each pass)
        {"ADC with its extra cycle", {0x18, 0x69, 0x00, 0x90, 0xFB}, {}, {.A = 0x10}, nullptr},
        // wait: LDA $2002 ; BPL wait  (the read clears vblankFlag once)
        {"status port read", {0xAD, 0x02, 0x20, 0x10, 0xFB}, {}, {}, nullptr},
        // wait: BIT $2002 ; BPL wait ; INC $10 ; JMP wait, with the vertical
        // blank begun between some calls, as the frame loop does.
        {"status polled for the vertical blank",
         {0x2C, 0x02, 0x20, 0x10, 0xFB, 0xE6, 0x10, 0x4C, 0x00, 0x03},
         {},
         {},
         [](int32_t call) {
             if (call % 4 == 2) ppuRegisters.vblankFlag = 1;
         }},
        // wait: BIT $3FFA ; BVC wait, the status register through a
        // mirror, waiting for the sprite hit a sprite pass would set.
        {"status polled for the sprite hit through a mirror",
         {0x2C, 0xFA, 0x3F, 0x50, 0xFB, 0xE6, 0x10, 0x4C, 0x00, 0x03},
         {},
         {},
         [](int32_t call) {
             if (call == 9) ppuRegisters.spriteHitFlag = 1;
         }},
        // LDA #5 ; STA $2005 ; wait: LDA $2002 ; AND #$80 ; BEQ wait ;
        // JMP 0x0300: the first pass finds the write toggle at 0.
        {"status polled after a scroll write",
         {0xA9, 0x05, 0x8D, 0x05, 0x20, 0xAD, 0x02, 0x20, 0x29, 0x80, 0xF0, 0xF9, 0x4C, 0x00, 0x03},
         {},
         {},
         [](int32_t call) {
             if (call % 5 == 3) ppuRegisters.vblankFlag = 1;
         }},
        // wait: LDA $4016 ; AND #1 ; BEQ wait, with the buttons latched
        // and the port rewound between calls: the reads step readIndex
        // until it rests at 8.
        {"controller port polled",
         {0xAD, 0x16, 0x40, 0x29, 0x01, 0xF0, 0xF9, 0xE6, 0x10, 0x4C, 0x00, 0x03},
         {},
         {},
         [](int32_t call) {
             controllerPort.readIndex = 0;
             for (int32_t i = 0; i < 8; ++i) controllerPort.buttons[i] = i == (call % 9) ? 1 : 0;
         }},
        // wait: LDA $2002 ; LDA $2000 ; CMP $6000 ; BEQ wait ; INC $10 ;
        // JMP wait: the last byte written to 0x2000 and cartridge RAM,
        // read without effects, each changed between calls.
        {"register and cartridge RAM reads",
         {0xAD, 0x02, 0x20, 0xAD, 0x00, 0x20, 0xCD, 0x00, 0x60, 0xF0, 0xF5, 0xE6, 0x10, 0x4C, 0x00, 0x03},
         {{0x6000, 0x00}},
         {},
         [](int32_t call) {
             if (call == 6) ppuRegisterWrite(0x2000, 0x05);
             if (call == 10) CpuMemory[0x6000] = 0x05;
         }},
        // wait: LDA $2007 ; BEQ wait ; JMP wait  (each read steps the VRAM
        // address: the byte at 0x0010 ends the first wait)
        {"VRAM data port read", {0xAD, 0x07, 0x20, 0xF0, 0xFB, 0x4C, 0x00, 0x03}, {}, {}, [](int32_t call) {
             if (call == 0) {
                 ppuRegisterWrite(0x2000, 0x00);
                 Vram[0x0010] = 1;
             }
         }},
        // wait: LDA $2004 ; BEQ wait  (each read steps the OAM address)
        {"OAM data port read", {0xAD, 0x04, 0x20, 0xF0, 0xFB}, {}, {}, nullptr},
        // loop: INC $10 ; JMP loop  (writes: no wait loop)
        {"INC zp / JMP", {0xE6, 0x10, 0x4C, 0x00, 0x03}, {}, {}, nullptr},
        // loop: INX ; BNE loop ; LDX #$FE ; JMP loop. The registers at the
        // closing BNE repeat every third time, after the LDX, not after one
        // pass: no settled loop.
        {"registers repeat only across other code", {0xE8, 0xD0, 0xFD, 0xA2, 0xFE, 0x4C, 0x00, 0x03}, {}, {.X = 0xFD},
         nullptr},
        // loop: DEX ; BNE loop ; then JMP to itself
        {"DEX / BNE counts down", {0xCA, 0xD0, 0xFD, 0x4C, 0x03, 0x03}, {}, {.X = 0xF0}, nullptr},
        // wait: LDA $10 ; BEQ wait ; INC $11 ; LDA #0 ; STA $10 ; JMP wait,
        // with the byte set between some calls, as an NMI handler would.
        {"byte changed between calls",
         {0xA5, 0x10, 0xF0, 0xFC, 0xE6, 0x11, 0xA9, 0x00, 0x85, 0x10, 0x4C, 0x00, 0x03},
         {},
         {},
         [](int32_t call) {
             if (call % 3 == 1) CpuMemory[0x10] = 1;
         }},
        // wait: LDA $10 ; BEQ wait, rewritten between calls into
        // INC $10 ; BEQ wait, which writes on every pass.
        {"loop code rewritten between calls",
         {0xA5, 0x10, 0xF0, 0xFC},
         {},
         {},
         [](int32_t call) {
             if (call == 7) CpuMemory[0x0300] = 0xE6;
         }},
        // wait: LDA $10 ; BEQ wait ; INC $12 ; JMP wait, its operand set
        // to $11 (0x42: counts) before every third call and to $10 (0:
        // waits) before the others. A call that starts at the BEQ ends
        // that pass with the registers of the waiting passes, but the loop
        // is no longer the same.
        {"operand rewritten between calls",
         {0xA5, 0x10, 0xF0, 0xFC, 0xE6, 0x12, 0x4C, 0x00, 0x03},
         {{0x11, 0x42}},
         {},
         [](int32_t call) {
             CpuMemory[0x0301] = call % 3 == 2 ? 0x11 : 0x10;
         }},
        // In ROM, the same addresses in two banks: wait: LDA $9010 ;
        // BEQ wait (the byte is 0) and loop: INC $20 ; NOP ; BNE loop,
        // each followed by JMP $9000. The bank is switched between calls.
        {"bank switched between calls",
         {0x4C, 0x00, 0x90},
         {{0x9000, 0xAD}, {0x9001, 0x10}, {0x9002, 0x90}, {0x9003, 0xF0}, {0x9004, 0xFB},
          {0x9005, 0x4C}, {0x9006, 0x00}, {0x9007, 0x90}},
         {},
         [](int32_t call) {
             const int32_t otherBank[] = {0xE6, 0x20, 0xEA, 0xD0, 0xFB, 0x4C, 0x00, 0x90};
             if (call == 0) {
                 for (int32_t i = 0; i < 8; ++i) PrgRom[1][0x1000 + i] = otherBank[i];
             }
             if (call == 9) {
                 PrgSlots[0] = 1;
                 prgSlotsChanged();
             }
         }},
        // wait: LDA $A000 ; BEQ wait, then JMP to itself: the byte it reads
        // in ROM is 0 until the bank at 0xA000 is switched between line
        // shares to one where it is 1.
        {"ROM read switched between line shares",
         {0xAD, 0x00, 0xA0, 0xF0, 0xFB, 0x4C, 0x05, 0x03},
         {{0xA000, 0x00}},
         {},
         [](int32_t call) {
             if (call == 0) PrgRom[2][0] = 1;
             if (call == 9) {
                 PrgSlots[1] = 2;
                 prgSlotsChanged();
             }
         },
         0x0300,
         std::vector<uint32_t>(20, 113)},
        // The same with wait: LDA $10 ; BEQ wait (the byte is 0) and loop:
        // INC $20 ; BNE loop, each followed by JMP $9000: the first reads
        // only work RAM. The bank is switched between line shares, so that
        // calls begin in the middle of a pass.
        {"bank switched between line shares",
         {0x4C, 0x00, 0x90},
         {{0x9000, 0xA5}, {0x9001, 0x10}, {0x9002, 0xF0}, {0x9003, 0xFC}, {0x9004, 0x4C}, {0x9005, 0x00},
          {0x9006, 0x90}},
         {},
         [](int32_t call) {
             const int32_t otherBank[] = {0xE6, 0x20, 0xD0, 0xFC, 0x4C, 0x00, 0x90};
             if (call == 0) {
                 for (int32_t i = 0; i < 7; ++i) PrgRom[1][0x1000 + i] = otherBank[i];
             }
             if (call == 9) {
                 PrgSlots[0] = 1;
                 prgSlotsChanged();
             }
         },
         0x0300,
         std::vector<uint32_t>(20, 113)},

        // The wait of the last two, over many line shares and the odd
        // budget, so that calls begin at every instruction of a settled
        // pass (and run at once from there), the vertical blank begun
        // before some of them.
        {"status polled over many line shares",
         {0x2C, 0x02, 0x20, 0x10, 0xFB, 0xE6, 0x10, 0x4C, 0x00, 0x03},
         {},
         {},
         [](int32_t call) {
             if (call % 17 == 16) ppuRegisters.vblankFlag = 1;
         },
         0x0300,
         {113, 113, 113, 113, 113, 113, 113, 113, 113, 113, 7,   1,   2,   113, 113,  113, 113, 2373, 113, 113,
          113, 113, 113, 113, 113, 3,   4,   5,   113, 113, 113, 113, 113, 27120, 113, 113, 113, 113, 113}},
        {"ADC with its extra cycle over many line shares", {0x18, 0x69, 0x00, 0x90, 0xFB}, {}, {.A = 0x10}, nullptr,
         0x0300, {113, 113, 113, 113, 113, 113, 113, 113, 113, 113, 113, 113, 1, 1, 1, 113, 113, 113, 113}},

        // The operand and byte cases over many line shares.
        {"operand rewritten between many line shares",
         {0xA5, 0x10, 0xF0, 0xFC, 0xE6, 0x12, 0x4C, 0x00, 0x03},
         {{0x11, 0x42}},
         {},
         [](int32_t call) { CpuMemory[0x0301] = call % 3 == 2 ? 0x11 : 0x10; },
         0x0300,
         std::vector<uint32_t>(40, 113)},
        {"byte changed between many line shares",
         {0xA5, 0x10, 0xF0, 0xFC, 0xE6, 0x11, 0xA9, 0x00, 0x85, 0x10, 0x4C, 0x00, 0x03},
         {},
         {},
         [](int32_t call) {
             if (call % 3 == 1) CpuMemory[0x10] = 1;
         },
         0x0300,
         std::vector<uint32_t>(40, 113)},
        // wait: LDA $10 ; CMP $11 ; BEQ wait ; INC $12 ; JMP wait, the
        // second byte it reads set before every fourth call (so that the
        // loop is left) and cleared before the others: both reads are
        // compared before a call goes on with the settled loop.
        {"second read changed between many line shares",
         {0xA5, 0x10, 0xC5, 0x11, 0xF0, 0xFA, 0xE6, 0x12, 0x4C, 0x00, 0x03},
         {},
         {},
         [](int32_t call) { CpuMemory[0x11] = call % 4 == 3 ? 1 : 0; },
         0x0300,
         std::vector<uint32_t>(40, 113)},

        // Loops written to trip the shortcut up.
        // wait: ROL A ; EOR #$01 ; LSR A ; BRA wait. A, N and Z come back
        // the same after every pass; only the carry flips.
        {"only the carry changes", {0x2A, 0x49, 0x01, 0x4A, 0x80, 0xFA}, {}, {}, nullptr},
        // Port reads with side effects, each loop left once a read returns
        // something other than 0, into a JMP to itself:
        // wait: LDA $2007 ; BEQ wait  (each read steps the VRAM address; the
        // 0x151st read finds the 1)
        {"VRAM data port read",
         {0xAD, 0x07, 0x20, 0xF0, 0xFB, 0x4C, 0x05, 0x03},
         {},
         {},
         [](int32_t call) {
             if (call == 0) {
                 ppuRegisterWrite(0x2000, 0);  // steps of 1
                 Vram[0x0150] = 1;
             }
         }},
        // the same through the last mirror of 0x2007: LDA $3FFF
        {"VRAM data port read through a mirror",
         {0xAD, 0xFF, 0x3F, 0xF0, 0xFB, 0x4C, 0x05, 0x03},
         {},
         {},
         [](int32_t call) {
             if (call == 0) {
                 ppuRegisterWrite(0x2000, 0);
                 Vram[0x0150] = 1;
             }
         }},
        // wait: BIT $2004 ; BVC wait  (OAM data: V from bit 6 of entry 0x50)
        {"OAM data port read by BIT",
         {0x2C, 0x04, 0x20, 0x50, 0xFB, 0x4C, 0x05, 0x03},
         {},
         {},
         [](int32_t call) {
             if (call == 0) Oam[0x50] = 0x40;
         }},
        // wait: LDA $4016 ; BEQ wait, then done: INC $20 ; JMP done, which
        // counts the time since the loop was left. Before the ninth call the
        // port is rewound with Right held: the eighth read after it ends
        // the loop, in the middle of that call's 2373 cycles.
        {"controller port read",
         {0xAD, 0x16, 0x40, 0xF0, 0xFB, 0xE6, 0x20, 0x4C, 0x05, 0x03},
         {},
         {},
         [](int32_t call) {
             if (call == 8) {
                 controllerPort.readIndex = 0;
                 controllerPort.buttons[7] = 1;
             }
         }},
        // wait: BIT $2002 (at 0x02FD) ; BMI wait, then done: INC $20 ;
        // JMP done, entered at the BMI as a pass that read 0x80 leaves it
        // (N and Z set, the write toggle at 1), with the vertical blank
        // begun. The pass after it reads 0x80 and leaves the registers
        // and the toggle as they were, but it cleared the flag: the next
        // pass reads 0 and leaves the loop.
        {"status read that clears the vertical blank",
         {0x30, 0xFB, 0xE6, 0x20, 0x4C, 0x02, 0x03},
         {{0x02FD, 0x2C}, {0x02FE, 0x02}, {0x02FF, 0x20}},
         {.P = flags("NZ")},
         [](int32_t call) {
             if (call == 0) {
                 ppuRegisters.vblankFlag = 1;
                 ppuRegisters.writeToggle = 1;
             }
         },
         0x0300,
         {113, 113, 113}},
        // wait: LDA $10 ; BEQ wait. The first call (7 cycles) ends just
        // after a pass has begun; the second begins with an NMI whose
        // handler lies below the loop (NOP ; NOP ; RTI at 0x0200), so its
        // return into the loop mid-pass is no jump back. The pass the watch
        // saw begin in the first call must not count as one pass with what
        // the second call runs.
        {"NMI handler below the loop returns into it",
         {0xA5, 0x10, 0xF0, 0xFC},
         {{0x0200, 0xEA}, {0x0201, 0xEA}, {0x0202, 0x40}, {0xFFFA, 0x00}, {0xFFFB, 0x02}},
         {},
         [](int32_t call) {
             if (call == 1) cpuNmi();
         },
         0x0300,
         {7, 113, 113, 2373}},
        // wait: LDA $10 ; NOP x5 ; CMP $11 ; BEQ wait: 8 instructions, the
        // longest pass the shortcut takes, and the same with 6 NOPs (9).
        {"8 instructions", {0xA5, 0x10, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xC5, 0x11, 0xF0, 0xF5}, {}, {}, nullptr},
        {"9 instructions",
         {0xA5, 0x10, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xC5, 0x11, 0xF0, 0xF4},
         {},
         {},
         nullptr},
        // wait: LDA $10 ; BEQ wait ; JMP wait. Every fourth call begins with
        // an NMI whose handler (LDA #$E6 ; STA $0300 ; RTI) turns the LDA
        // into INC $10, after which every pass writes and leaves the BEQ.
        {"NMI rewrites the loop's body",
         {0xA5, 0x10, 0xF0, 0xFC, 0x4C, 0x00, 0x03},
         {{0x0400, 0xA9}, {0x0401, 0xE6}, {0x0402, 0x8D}, {0x0403, 0x00}, {0x0404, 0x03}, {0x0405, 0x40},
          {0xFFFA, 0x00}, {0xFFFB, 0x04}},
         {},
         [](int32_t call) {
             if (call % 4 == 3) cpuNmi();
         }},
        // wait: LDA $10 ; BNE wait, left with $10 at 0 into JSR $0380 ;
        // JMP $0390, where INC $20 ; RTS and LDX #1 ; JMP $0302 lead back
        // to the BNE, taken now. Every pass from the head ends with the
        // same registers, but it went through a call, a return and jumps
        // the watch does not hear of (from far below): not a settled loop.
        {"a pass through a call that returns",
         {0xA5, 0x10, 0xD0, 0xFC, 0x20, 0x80, 0x03, 0x4C, 0x90, 0x03},
         {{0x0380, 0xE6}, {0x0381, 0x20}, {0x0382, 0x60},
          {0x0390, 0xA2}, {0x0391, 0x01}, {0x0392, 0x4C}, {0x0393, 0x02}, {0x0394, 0x03}},
         {},
         nullptr},
        // wait: LDA $10 ; BNE wait, left with $10 at 0 into JSR $0308,
        // where INC $20, two PLAs, and 0x0301 pushed make the RTS at 0x0312
        // return to the BNE, taken now: a near jump back that no wait loop
        // can end with, which the watch does not hear of. Every pass from
        // the head ends with the same registers, but the count of jumps
        // run tells it is not a straight pass.
        {"a pass through a near return to the loop",
         {0xA5, 0x10, 0xD0, 0xFC, 0x20, 0x08, 0x03, 0xEA,
          0xE6, 0x20, 0x68, 0x68, 0xA9, 0x03, 0x48, 0xA9, 0x01, 0x48, 0x60},
         {},
         {},
         nullptr},
        // The same with a branch taken inside the pass: BEQ $0380, where
        // INC $20 ; LDX #1 ; JMP $0302.
        {"a pass through a branch taken",
         {0xA5, 0x10, 0xD0, 0xFC, 0xF0, 0x7A},
         {{0x0380, 0xE6}, {0x0381, 0x20}, {0x0382, 0xA2}, {0x0383, 0x01},
          {0x0384, 0x4C}, {0x0385, 0x02}, {0x0386, 0x03}},
         {},
         nullptr},
        // wait: BIT $2002 ; BVC wait ; INC $10 ; JMP wait, the sprite hit
        // set before every second call and cleared before the others.
        // Calls of 113 cycles stop the 7-cycle pass at every point in
        // turn, also between the status read and its branch: the pass that
        // call begins with must see the flag the next read returns.
        {"status polled for the sprite hit at line boundaries",
         {0x2C, 0x02, 0x20, 0x50, 0xFB, 0xE6, 0x10, 0x4C, 0x00, 0x03},
         {},
         {},
         [](int32_t call) { ppuRegisters.spriteHitFlag = call % 2; },
         0x0300,
         std::vector<uint32_t>(30, 113)},
        // BRA at 0xFFFF, its offset byte 0xFE read at 0x10000 (work RAM
        // 0x0000): a branch to itself whose operand lies past 0xFFFF.
        {"BRA to itself at 0xFFFF", {0x80}, {{0x0000, 0xFE}}, {}, nullptr, 0xFFFF},
    };
    // clang-format on
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<MachineState> tracedStates = runCase(c, true);
        const std::vector<MachineState> untracedStates = runCase(c, false);
        // After every call, not only the last: a wrong count of passes can
        // be made up for by later calls (a flag that flips every pass).
        size_t call = 0;
        while (call + 1 < tracedStates.size() && untracedStates[call] == tracedStates[call]) ++call;
        SCOPED_TRACE("after call " + std::to_string(call));
        const MachineState& traced = tracedStates[call];
        const MachineState& untraced = untracedStates[call];
        EXPECT_EQ(untraced.A, traced.A);
        EXPECT_EQ(untraced.X, traced.X);
        EXPECT_EQ(untraced.Y, traced.Y);
        EXPECT_EQ(untraced.P, traced.P);
        EXPECT_EQ(untraced.S, traced.S);
        EXPECT_EQ(untraced.PC, traced.PC);
        EXPECT_EQ(untraced.cycleBalance, traced.cycleBalance);
        EXPECT_TRUE(untraced.workRam == traced.workRam) << "work RAM differs";
        EXPECT_EQ(untraced.oamAddress, traced.oamAddress);
        EXPECT_EQ(untraced.vramAddress, traced.vramAddress);
        EXPECT_EQ(untraced.controllerReadIndex, traced.controllerReadIndex);
        EXPECT_EQ(untraced.vblankFlag, traced.vblankFlag);
        EXPECT_EQ(untraced.writeToggle, traced.writeToggle);
    }
}

}  // namespace
