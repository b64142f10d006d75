// Bad input of every kind: damaged and oversized image files, "-res" values
// that no window can take, and programs that drive the machine out of its
// ranges. Each ends in one clear message or a clean run to Esc, with exit
// code 0; the sanitizer build checks that no store is left on the way.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cart/cartridge.h"
#include "cart/controller.h"
#include "cart/cpu_bus.h"
#include "cart/mapper.h"
#include "cpu/cpu.h"
#include "frontend/emulation.h"
#include "frontend/machine_state.h"
#include "frontend/program_entry.h"
#include "frontend/video_output.h"
#include "host/headless/headless.h"
#include "host/host_display.h"
#include "ppu/ppu.h"
#include "ppu/ppu_reference.h"
#include "support/console_capture.h"
#include "support/ines_image.h"

using fixtures::ImageShape;
using fixtures::makeImage;
using fixtures::TempFile;

namespace {

const std::string banner =
    "Ombrix v0.9.23.10-dev\n"
    "[A Nintendo Entertainment System emulator]\n"
    "\n";
const std::string prompt = "\nPress any key to begin emulation...\n";

std::string summary(int prg, int chr, const std::string& mirroring, int mapper) {
    return "The ROM has been loaded into memory.\nPRG-ROM banks: " + std::to_string(prg) +
           "\nCHR-ROM banks: " + std::to_string(chr) + "\nMirroring: " + mirroring + "\nMapper #" +
           std::to_string(mapper) + "\n";
}

int32_t escFrame;
int32_t escAtFrame(int32_t scanCode) {
    return scanCode == 1 && frameCount >= escFrame ? 1 : 0;
}
// Every controller button in turn, one a frame, until Esc.
int32_t buttonsThenEsc(int32_t scanCode) {
    if (scanCode == 1) return frameCount >= escFrame ? 1 : 0;
    return scanCode == controllerKeyMap[frameCount % 8] ? 1 : 0;
}

struct ProgramRun {
    std::string output;
    int32_t code = -1;
};

// The whole program in-process, as ombrix-headless runs it, with Esc held
// from the given frame on.
ProgramRun runProgram(const std::vector<std::string>& arguments, int32_t esc = 2,
                      HeadlessKeyScript script = escAtFrame) {
    clearMachineState();
    headlessReset();
    headlessSetArguments(arguments);
    escFrame = esc;
    headlessKeyScript = script;
    ProgramRun run;
    fixtures::ConsoleCapture console;
    try {
        programEntry();
    } catch (const HostExit& end) {
        run.code = end.code;
    }
    run.output = console.text();
    headlessSetArguments({});
    return run;
}

// One PRG bank whose code is JMP $8000 at 0x8000, reset vector 0x8000.
std::vector<uint8_t> loopImage(ImageShape shape = {}) {
    shape.prgBanks = 1;
    std::vector<uint8_t> bytes = makeImage(shape);
    const size_t prg = shape.trainer ? 528 : 16;
    bytes[prg + 0] = 0x4C;
    bytes[prg + 1] = 0x00;
    bytes[prg + 2] = 0x80;
    bytes[prg + 0x3FFC] = 0x00;
    bytes[prg + 0x3FFD] = 0x80;
    return bytes;
}

class Robustness : public ::testing::Test {
  protected:
    void TearDown() override {
        clearMachineState();
        headlessReset();
        headlessKeyScript = nullptr;
    }
};

// --- Image files -------------------------------------------------------

TEST_F(Robustness, CutImagesRunToEsc) {
    ImageShape shape;
    shape.prgBanks = 2;
    shape.chrBanks = 1;
    shape.flags6 = 0x01;
    ImageShape withTrainer = shape;
    withTrainer.trainer = true;
    struct Case {
        const char* where;
        std::vector<uint8_t> bytes;
        size_t keep;
        std::string mirroring;
    };
    // clang-format off
    const Case cases[] = {
        {"inside the header, after the counts", makeImage(shape), 6, "Horizontal"},
        {"inside the header, after flags 6", makeImage(shape), 7, "Vertical"},
        {"inside the trainer", makeImage(withTrainer), 16 + 200, "Vertical"},
        {"at the end of the trainer", makeImage(withTrainer), 528, "Vertical"},
        {"inside the PRG-ROM", makeImage(shape), 16 + 20000, "Vertical"},
        {"inside the CHR-ROM", makeImage(shape), 16 + 32768 + 5000, "Vertical"},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = c.bytes;
        bytes.resize(c.keep);
        TempFile file(bytes);
        const ProgramRun run = runProgram({file.path()});
        EXPECT_EQ(run.output, banner + summary(2, 1, c.mirroring, 0) + prompt) << c.where;
        EXPECT_EQ(run.code, 0) << c.where;
        EXPECT_EQ(frameCount, 2) << c.where;
    }
}

TEST_F(Robustness, HeaderMessagesForCountsAndShortFiles) {
    const std::string noPrg = "This ROM has no PRG-ROM banks.\n";
    const std::string tooMany = "Sorry, ROMs with more than 32 PRG-ROM or 32 CHR-ROM banks are not supported.\n";
    struct Case {
        std::vector<uint8_t> bytes;
        std::string message;
    };
    // clang-format off
    const Case cases[] = {
        {{'N', 'E', 'S', 0x1A}, noPrg},  // the magic alone: both counts read as 0
        {{'N', 'E', 'S', 0x1A, 0, 5}, noPrg},
        {{'N', 'E', 'S', 0x1A, 255, 255}, tooMany},
        {{'N', 'E', 'S', 0x1A, 32, 255}, tooMany},
        {{'N', 'E', 'S', 0x1A, 255, 0}, tooMany},
        {{'N', 'E', 'S', 0x1A, 0, 255, 0xF0, 0xF0}, "Sorry, only mappers 0, 1 and 2 are currently supported.\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        TempFile file(c.bytes);
        const ProgramRun run = runProgram({file.path()});
        EXPECT_EQ(run.output, banner + c.message) << c.message;
        EXPECT_EQ(run.code, 0);
        EXPECT_FALSE(hostDisplay.windowOpen);
    }
}

// Bytes read by this process so far, from the kernel's own count.
int64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = -1;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return -1;
}

TEST_F(Robustness, FileFarLargerThanItsHeaderSaysIsReadOnlyAsFarAsNeeded) {
    // One PRG bank, one CHR bank, then a marker and a gigabyte of nothing
    // (a sparse file: it takes no disk space).
    std::vector<uint8_t> bytes = loopImage();
    bytes.insert(bytes.end(), 4096, 0x77);
    TempFile file(bytes);
    std::filesystem::resize_file(file.path(), uintmax_t{1} << 30);

    const int64_t before = bytesReadSoFar();
    const ProgramRun run = runProgram({file.path()});
    const int64_t read = bytesReadSoFar() - before;
    EXPECT_EQ(run.output, banner + summary(1, 1, "Horizontal", 0) + prompt);
    EXPECT_EQ(run.code, 0);
    if (before >= 0) {
        EXPECT_LT(read, 1 << 20) << "bytes read";
    }
    EXPECT_EQ(PrgRom[2][0], 0) << "bytes past the CHR-ROM are not stored";
    EXPECT_EQ(ChrRom[2][0], 0);
}

// --- "-res" values -------------------------------------------------------

TEST_F(Robustness, WindowSizesFromAnyResValue) {
    struct Case {
        const char* value;
        int32_t width, height;  // 0: the window cannot be opened
    };
    // clang-format off
    const Case cases[] = {
        {"0x0", 256, 240},
        {"-0x-0", 256, 240},
        {"640x0", 256, 240},
        {"1e999x0", 256, 240},          // infinite width, but the other side is 0
        {"abcxdef", 256, 240},          // not numbers: 0, so the default
        {"300.5x200.5", 300, 200},      // ties to even
        {"1.5x2.5", 2, 2},
        {"16384.4x1", 16384, 1},        // the largest side the host opens
        {"-256x-240", 0, 0},
        {"-1x240", 0, 0},
        {"0.4x0.4", 0, 0},              // rounds to 0 x 0
        {"16384.6x1", 0, 0},
        {"1e30x1e30", 0, 0},
        {"-1e30x240", 0, 0},
        {"1e999x1e999", 0, 0},          // infinite
        {"-1e999x5", 0, 0},
        {"&HFFFFFFFFx&HFFFFFFFF", 0, 0},
        {"&H7FFFFFFFx1", 0, 0},
        {"2147483647.5x2147483648", 0, 0},
        {"4294967296x4294967296", 0, 0},
    };
    // clang-format on
    const TempFile image(loopImage());
    for (const Case& c : cases) {
        const ProgramRun run = runProgram({image.path(), "-res", c.value});
        EXPECT_EQ(run.code, 0) << c.value;
        const std::string loaded = banner + summary(1, 1, "Horizontal", 0) + prompt;
        ASSERT_EQ(run.output.substr(0, loaded.size()), loaded) << c.value;
        const std::string rest = run.output.substr(loaded.size());
        if (c.width == 0) {
            EXPECT_EQ(rest.rfind("Could not open the window: ", 0), 0u) << c.value << ": " << rest;
            EXPECT_EQ(rest.find('\n'), rest.size() - 1) << c.value << ": one line";
            EXPECT_FALSE(hostDisplay.windowOpen) << c.value;
            EXPECT_EQ(frameCount, 0) << c.value;
        } else {
            EXPECT_EQ(rest, "") << c.value;
            EXPECT_EQ(hostDisplay.width, c.width) << c.value;
            EXPECT_EQ(hostDisplay.height, c.height) << c.value;
            EXPECT_EQ(frameCount, 2) << c.value;
        }
    }
}

// --- Programs that leave the ranges --------------------------------------

// A cartridge of two PRG banks, all NOPs, under the given mapper; the
// opcode table built and the registers cleared.
void setUpNops(int32_t mapper) {
    clearMachineState();
    mapperNumber = mapper;
    prgRomBankCount = 2;
    for (int32_t unit = 0; unit < 4; ++unit)
        for (int32_t i = 0; i < prgUnitSize; ++i) PrgRom[unit][i] = 0xEA;
    for (int32_t slot = 0; slot < 4; ++slot) PrgSlots[slot] = slot;
    resetMapper1State();
    buildOpcodeTable();
}

// Runs exactly the instructions that fit in `cycles`.
void runCycles(uint32_t cycles) {
    cpuRegisters.cycleBalance = 0;
    runCpu(cycles);
}

TEST_F(Robustness, PcRunsPastFfffIntoTheFoldedSpace) {
    setUpNops(0);
    cpuWrite(0x0000, 0xA9);  // LDA #$42 at 0x0000, seen at 0x10000
    cpuWrite(0x0001, 0x42);
    cpuWrite(0x0002, 0xE8);  // INX
    cpuRegisters.PC = 0xFFFE;
    runCycles(2 + 2 + 2 + 2);  // NOP, NOP, LDA, INX
    EXPECT_EQ(cpuRegisters.A, 0x42);
    EXPECT_EQ(cpuRegisters.X, 1);
    EXPECT_EQ(cpuRegisters.PC, 0x10003);
}

TEST_F(Robustness, BranchBelowZeroRunsTheTopOfTheSpace) {
    setUpNops(0);
    cpuWrite(0x0000, 0x80);  // BRA -16 at 0x0000: to -14
    cpuWrite(0x0001, 0xF0);
    PrgRom[3][0x1FF2] = 0xA9;  // LDA #$37 at 0xFFF2
    PrgRom[3][0x1FF3] = 0x37;
    cpuRegisters.PC = 0x0000;
    runCycles(3 + 2);  // BRA, LDA
    EXPECT_EQ(cpuRegisters.A, 0x37);
    EXPECT_EQ(cpuRegisters.PC, -12);
    runCycles(2 * 12);  // NOPs at -12 to -1, then 0x0000 again
    EXPECT_EQ(cpuRegisters.PC, 0);
}

TEST_F(Robustness, IndexedAccessesPastFfffReadTheFoldAndWriteNothing) {
    for (int32_t mapper : {0, 1, 2}) {
        setUpNops(mapper);
        cpuWrite(0x0000, 0x5A);
        // clang-format off
        const uint8_t program[] = {
            0xA2, 0x01,        // LDX #1
            0xBD, 0xFF, 0xFF,  // LDA $FFFF,X: 0x10000, read as 0x0000
            0x9D, 0xFF, 0xFF,  // STA $FFFF,X: above 0xFFFF, ignored
            0xA9, 0x01,        // LDA #1
            0x9D, 0xFF, 0xFF,  // STA $FFFF,X again: no mapper bit either
        };
        // clang-format on
        for (size_t i = 0; i < sizeof program; ++i) PrgRom[0][i] = program[i];
        cpuRegisters.PC = 0x8000;
        runCycles(2 + 4 + 5 + 2 + 5);
        EXPECT_EQ(cpuRegisters.PC, 0x8000 + static_cast<int32_t>(sizeof program)) << mapper;
        EXPECT_EQ(cpuRegisters.A, 1) << mapper;
        EXPECT_EQ(cpuRead(0x0000), 0x5A) << mapper;
        EXPECT_EQ(mapper1State.shiftWeight, 1) << mapper;
        EXPECT_EQ(PrgSlots[0], 0) << mapper;
        EXPECT_EQ(PrgSlots[2], 2) << mapper;
    }
}

TEST_F(Robustness, ChrBanksPastTheImageReadZeros) {
    clearMachineState();
    chrRomBankCount = 1;
    for (int32_t unit = 0; unit < 2; ++unit)
        for (int32_t i = 0; i < chrUnitSize; ++i) ChrRom[unit][i] = 0xFF;
    mapperNumber = 1;
    resetMapper1State();
    for (int32_t bit = 0; bit < 5; ++bit) cpuWrite(0x8000, (0x10 >> bit) & 1);  // 4 KB CHR mode
    for (int32_t bit = 0; bit < 5; ++bit) cpuWrite(0xA000, (31 >> bit) & 1);
    EXPECT_EQ(ChrSlots[0], 31);
    EXPECT_EQ(vramRead(0x0000), 0);
    EXPECT_EQ(vramRead(0x0FFF), 0);
    EXPECT_EQ(patternPixel(0x0FF7, 0), 0);
}

TEST_F(Robustness, PaletteBytesAbove63ReachTheWindowAsStored) {
    clearMachineState();
    hostResetDisplay();
    FrameBuffer[10][20] = 0x9A;
    FrameBuffer[10][21] = 0xFF;
    openVideo();
    startPaging();
    presentFrame(2, startTime);
    EXPECT_EQ(pageRow(hostDisplay.visiblePage, 10)[20], 0x9A);
    EXPECT_EQ(pageRow(hostDisplay.visiblePage, 10)[21], 0xFF);
    EXPECT_EQ(hostDisplay.paletteArgb[0x9A], 0u) << "entries past 64 are never set";
}

TEST_F(Robustness, EveryScrollValueStaysInsideTheNametables) {
    clearMachineState();
    setNametableLayout(NametableMirroring::fourScreen);
    uint32_t noise = 12345;
    for (int32_t address = 0x0000; address < 0x3000; ++address) {
        noise = noise * 1103515245u + 12345u;
        Vram[address] = static_cast<int32_t>(noise >> 24);
    }
    for (int32_t i = 0; i < 16; ++i) Vram[0x3F00 + i] = 0x30 + i;
    ppuRegisters.backgroundShown = 1;
    // The CPU is given no time: a balance far above any budget.
    cpuRegisters.cycleBalance = 0x7FFFFFFF;
    const int32_t someX[] = {0, 1, 7, 8, 128, 247, 248, 255};
    const int32_t someY[] = {0, 1, 7, 8, 16, 239, 240, 241, 247, 248, 254, 255};
    const int32_t lines[] = {0, 120, 239};
    auto check = [&](int32_t base, int32_t scrollX, int32_t scrollY) {
        ppuRegisters.baseNametable = base;
        ppuRegisters.scrollX = scrollX;
        ppuRegisters.scrollY = scrollY;
        for (int32_t line : lines) {
            for (int32_t& element : FrameBuffer[line]) element = 64;
            renderBackgroundLine(line);
            int32_t bad = -1;
            for (int32_t x = 0; x < 256 && bad < 0; ++x) {
                if (FrameBuffer[line][x] < 0x30 || FrameBuffer[line][x] > 0x3F) bad = x;
            }
            ASSERT_EQ(bad, -1) << "base " << base << " scroll " << scrollX << "," << scrollY << " line " << line;
        }
    };
    for (int32_t base = 0; base < 4; ++base) {
        for (int32_t scroll = 0; scroll < 256; ++scroll) {
            for (int32_t y : someY) check(base, scroll, y);
            for (int32_t x : someX) check(base, x, scroll);
        }
    }
}

// Images of pseudo-random bytes under every mapper, layout and CHR choice,
// run through the whole program with every button pressed in turn.
TEST_F(Robustness, HostileProgramsRunToEsc) {
    struct Case {
        uint8_t prg, chr, flags6, flags7;
    };
    // clang-format off
    const Case cases[] = {
        {1, 0, 0x00, 0x00}, {2, 1, 0x01, 0x00}, {1, 1, 0x08, 0x00}, {32, 32, 0x00, 0x00},
        {1, 0, 0x10, 0x00}, {8, 2, 0x11, 0x00}, {16, 16, 0x18, 0x00}, {32, 0, 0x10, 0x00},
        {1, 0, 0x20, 0x00}, {4, 1, 0x21, 0x00}, {7, 0, 0x20, 0x40}, {32, 32, 0x28, 0x40},
    };
    // clang-format on
    uint32_t noise = 2024;
    for (const Case& c : cases) {
        for (int32_t variant = 0; variant < 2; ++variant) {
            std::vector<uint8_t> bytes = {'N', 'E', 'S', 0x1A, c.prg, c.chr, c.flags6, c.flags7,
                                          0,   0,   0,   0,    0,     0,     0,        0};
            const size_t data = size_t{16384} * c.prg + size_t{8192} * c.chr;
            for (size_t i = 0; i < data; ++i) {
                noise = noise * 1103515245u + 12345u;
                bytes.push_back(static_cast<uint8_t>(noise >> 23));
            }
            TempFile file(bytes);
            const ProgramRun run = runProgram({file.path(), "-fps"}, 6, buttonsThenEsc);
            EXPECT_EQ(run.code, 0) << int(c.prg) << " " << int(c.flags6);
            EXPECT_EQ(frameCount, 6) << int(c.prg) << " " << int(c.flags6);
            EXPECT_EQ(run.output.substr(run.output.size() - prompt.size()), prompt);
        }
    }
}

}  // namespace
