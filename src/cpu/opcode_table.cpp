// The start-up step of the opcode table, whose rows are compile-time data
// (opcode_rows.h).
#include "cpu/cpu.h"

void buildOpcodeTable() {
    cpuReset();
}
