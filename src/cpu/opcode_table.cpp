// Fills the OpcodeTable from the listing in opcode_rows.h.
#include "cpu/cpu.h"
#include "cpu/cpu_internal.h"
#include "cpu/opcode_rows.h"

OpcodeTable opcodeTable;

void buildOpcodeTable() {
    for (const OpcodeRow& row : opcodeRows) {
        opcodeTable.baseCycles[row.opcode] = row.baseCycles;
        opcodeTable.instructionId[row.opcode] = static_cast<int32_t>(row.id);
        opcodeTable.addressingMode[row.opcode] = static_cast<int32_t>(row.mode);
    }
    cpuReset();
}
