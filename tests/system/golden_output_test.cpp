// Whole-machine output against recordings: the demo and every shared image
// run a few thousand frames with a scripted keyboard, and every presented
// frame must match its recorded line in tests/golden/ exactly: the
// FrameBuffer hash, the hash of the page it was drawn into, a hash of the
// machine state (CPU and PPU registers, CpuMemory, Vram, Oam) and a hash of
// the CPU trace (registers before every instruction, and every NMI) since
// the previous presented frame. A last line holds more of the state at the
// end. Speed work must leave every one of these unchanged.
//
// Each image runs twice: with the trace hook, which sees every instruction,
// and without it, as the program normally runs (where the CPU may count the
// passes of a settled wait loop at once); the second run must give the same
// pictures and machine states.
//
// Builds without NDEBUG (Debug, the sanitizer build) compare only the first
// lines, to stay quick.
//
// To re-record on purpose, after a reviewed change of behaviour:
//     scripts/record-golden            (or OMBRIX_RECORD_GOLDEN=1 test_system --gtest_filter='*Golden*')
#include <gtest/gtest.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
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
#include "host/headless/headless.h"
#include "host/host_display.h"
#include "ppu/ppu.h"
#include "runner/runner.h"

namespace {

constexpr int32_t up = 0x48, down = 0x50, left = 0x4B, right = 0x4D;
constexpr int32_t start = 0x1C, select = 0x36, buttonA = 0x2D, buttonB = 0x2C;

#ifdef NDEBUG
constexpr int32_t checkedFrameLimit = 1 << 30;  // the whole recording
#else
constexpr int32_t checkedFrameLimit = 400;
#endif

// Keys held from frame `first` to `last`, both inclusive, as with the
// runner's --press. Every image gets the same script: menus are left, the
// figures walk, scroll and draw.
struct HeldKeys {
    int32_t first, last;
    std::vector<int32_t> scanCodes;
};
// clang-format off
const std::vector<HeldKeys> keyScript = {
    {20, 21, {start}},          {40, 100, {right}},       {110, 150, {down}},
    {160, 162, {buttonA}},      {180, 182, {buttonB}},    {200, 260, {left}},
    {270, 300, {up}},           {320, 322, {start}},      {400, 700, {right}},
    {720, 760, {buttonA}},      {800, 900, {left, down}}, {1000, 1002, {select}},
    {1100, 1300, {start}},      {1400, 1500, {up, left}}, {1600, 1602, {start}},
    {1700, 1900, {right, down}}, {2000, 2010, {buttonB}}, {2100, 2400, {up}},
    {2500, 2502, {start}},      {2600, 2800, {left}},     {2900, 2950, {buttonA, buttonB}},
};
// clang-format on

struct GoldenRun {
    const char* name;     // golden file tests/golden/NAME.golden
    const char* image;    // file name in the shared folder; nullptr: the demo
    int32_t frames;       // an even count, so the run ends on a presented frame
    float width, height;  // requested window size; 0: the default
};

// clang-format off
const GoldenRun goldenRuns[] = {
    {"demo", nullptr, 3000, 0, 0},
    // Other window sizes, for the point sampling into the page.
    {"demo-512x480", nullptr, 600, 512, 480},
    {"demo-300.5x217", nullptr, 600, 300.5f, 217},
    {"demo-128x120", nullptr, 600, 128, 120},
    {"example", "bbbradsmith__NES-ca65-example__example.nes", 3000, 0, 0},
    {"pads", "nesdoug__08_Pads__Pads.nes", 3000, 0, 0},
    {"scroll_h", "nesdoug__10_Scroll_H__scroll_h.nes", 3000, 0, 0},
    {"scroll_up", "nesdoug__16_Scroll_Up__scroll_up.nes", 3000, 0, 0},
    {"hello_mmc1", "nesdoug__32_MMC1__hello_mmc1.nes", 3000, 0, 0},
    {"nrom-template", "pinobatch__nrom-template__nrom-template.nes", 3000, 0, 0},
    {"uorom-template", "pinobatch__snrom-template__uorom-template.nes", 3000, 0, 0},
};
// clang-format on

// FNV-1a 64, fed with 32-bit values one byte at a time, low byte first.
struct Fnv64 {
    uint64_t value = 0xcbf29ce484222325ULL;
    void add(int32_t word) {
        auto bits = static_cast<uint32_t>(word);
        for (int32_t i = 0; i < 4; ++i) {
            value ^= bits & 0xFF;
            value *= 0x100000001b3ULL;
            bits >>= 8;
        }
    }
    void addAll(const int32_t* words, size_t count) {
        for (size_t i = 0; i < count; ++i) add(words[i]);
    }
};

// The same kind of hash a word at a time, for the large stores.
uint64_t wordHash(uint64_t hash, const int32_t* words, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        hash ^= static_cast<uint32_t>(words[i]);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

// Registers and stores as they stand when a frame is presented.
std::string machineStateHash() {
    const CpuRegisters& r = cpuRegisters;
    const int32_t cpuFields[] = {r.A, r.X, r.Y, r.P, r.S, r.PC, r.effectiveAddress, r.opcode, r.cycleBalance};
    const PpuRegisters& p = ppuRegisters;
    const int32_t ppuFields[] = {p.nmiEnabled,
                                 p.backgroundPatternBase,
                                 p.spritePatternBase,
                                 p.addressIncrement,
                                 p.baseNametable,
                                 p.spritesShown,
                                 p.backgroundShown,
                                 p.clipSpritesLeft,
                                 p.clipBackgroundLeft,
                                 p.vblankFlag,
                                 p.spriteHitFlag,
                                 p.spriteOverflowFlag,
                                 p.oamAddress,
                                 p.vramAddress,
                                 p.writeToggle,
                                 p.scrollX,
                                 p.scrollY};
    uint64_t hash = 0xcbf29ce484222325ULL;
    hash = wordHash(hash, cpuFields, std::size(cpuFields));
    hash = wordHash(hash, ppuFields, std::size(ppuFields));
    hash = wordHash(hash, CpuMemory, std::size(CpuMemory));
    hash = wordHash(hash, Vram, std::size(Vram));
    hash = wordHash(hash, Oam, std::size(Oam));
    return hex(hash);
}

int32_t lastFrame;
Fnv64 traceHash;
std::vector<std::string> producedLines;

int32_t scriptedKeys(int32_t scanCode) {
    if (scanCode == 1) return frameCount >= lastFrame ? 1 : 0;
    for (const HeldKeys& held : keyScript) {
        if (frameCount < held.first || frameCount > held.last) continue;
        for (int32_t code : held.scanCodes) {
            if (code == scanCode) return 1;
        }
    }
    return 0;
}

// The fields of the runner's --trace line.
void traceInstruction() {
    const CpuRegisters& r = cpuRegisters;
    const int32_t fields[] = {frameCount, r.PC, r.A, r.X, r.Y, r.P, r.S, r.cycleBalance};
    traceHash.addAll(fields, std::size(fields));
}

void traceNmi() {
    traceHash.add(0x4E4D49);  // "NMI"
    traceHash.add(frameCount);
}

// At the retrace wait the work page holds the picture just drawn.
void recordPresentedFrame() {
    uint64_t page = 0xcbf29ce484222325ULL;
    for (int32_t y = 0; y < hostDisplay.height; ++y) {
        const uint8_t* row = workPageRow(y);
        for (int32_t x = 0; x < hostDisplay.width; ++x) {
            page ^= row[x];
            page *= 0x100000001b3ULL;
        }
    }
    producedLines.push_back(std::to_string(frameCount) + " " + hex(frameBufferHash()) + " " + hex(page) + " " +
                            machineStateHash() + (cpuTraceHook != nullptr ? " " + hex(traceHash.value) : ""));
    traceHash = Fnv64{};
}

// What the run leaves behind: memories, registers, slots and the controller.
std::string endStateLine() {
    Fnv64 memory, video, registers;
    memory.addAll(CpuMemory, std::size(CpuMemory));
    video.addAll(Vram, std::size(Vram));
    video.addAll(Oam, std::size(Oam));
    const PpuRegisters& p = ppuRegisters;
    registers.addAll(p.lastWritten, std::size(p.lastWritten));
    const int32_t ppuFields[] = {p.nmiEnabled,
                                 p.backgroundPatternBase,
                                 p.spritePatternBase,
                                 p.addressIncrement,
                                 p.baseNametable,
                                 p.spritesShown,
                                 p.backgroundShown,
                                 p.clipSpritesLeft,
                                 p.clipBackgroundLeft,
                                 p.vblankFlag,
                                 p.spriteHitFlag,
                                 p.spriteOverflowFlag,
                                 p.oamAddress,
                                 p.vramAddress,
                                 p.writeToggle,
                                 p.scrollX,
                                 p.scrollY};
    registers.addAll(ppuFields, std::size(ppuFields));
    const CpuRegisters& r = cpuRegisters;
    const int32_t cpuFields[] = {r.A, r.X, r.Y, r.P, r.S, r.PC, r.effectiveAddress, r.opcode, r.cycleBalance};
    registers.addAll(cpuFields, std::size(cpuFields));
    registers.addAll(PrgSlots, std::size(PrgSlots));
    registers.addAll(ChrSlots, std::size(ChrSlots));
    registers.addAll(NametableLayout, std::size(NametableLayout));
    const Mapper1State& m = mapper1State;
    const int32_t mapperFields[] = {m.shiftValue, m.shiftWeight, m.prgSwitchLow, m.prg16kMode, m.chr4kMode};
    registers.addAll(mapperFields, std::size(mapperFields));
    registers.addAll(controllerPort.buttons, std::size(controllerPort.buttons));
    registers.add(controllerPort.readIndex);
    return "end " + hex(memory.value) + " " + hex(video.value) + " " + hex(registers.value);
}

void runGolden(const std::string& image, const GoldenRun& run, int32_t frames, bool traced) {
    clearMachineState();
    headlessReset();
    loadRomImage(image);
    requestedWidth = run.width;
    requestedHeight = run.height;
    lastFrame = frames;
    traceHash = Fnv64{};
    producedLines.clear();
    headlessKeyScript = scriptedKeys;
    headlessRetraceHook = recordPresentedFrame;
    cpuTraceHook = traced ? traceInstruction : nullptr;
    cpuNmiHook = traced ? traceNmi : nullptr;
    runEmulation();
    producedLines.push_back(endStateLine());
    cpuTraceHook = nullptr;
    cpuNmiHook = nullptr;
    headlessReset();
}

std::string goldenPath(const GoldenRun& run) {
    return std::string(OMBRIX_SOURCE_DIR) + "/tests/golden/" + run.name + ".golden";
}

std::string headerLine(const GoldenRun& run) {
    std::string header =
        std::string("# ") + (run.image ? run.image : "demo") + ", " + std::to_string(run.frames) + " frames";
    if (run.width != 0) {
        char size[64];
        std::snprintf(size, sizeof size, ", -res %gx%g", run.width, run.height);
        header += size;
    }
    return header +
           "; per presented frame: frame, FrameBuffer hash, page hash, machine state hash, CPU trace hash; "
           "then the "
           "end state";
}

// The test names say which run it is; this keeps gtest from printing bytes.
void PrintTo(const GoldenRun& run, std::ostream* out) {
    *out << run.name;
}

class Golden : public ::testing::TestWithParam<GoldenRun> {};

// Without the trace the lines end before their trace hash.
std::string withoutTraceHash(const std::string& line) {
    if (line.rfind("end ", 0) == 0) return line;
    return line.substr(0, line.rfind(' '));
}

void checkAgainstRecording(const GoldenRun& run, bool traced) {
    const std::string image = run.image ? std::string(OMBRIX_SHARED_ROMS) + "/" + run.image : OMBRIX_DEMO_ROM;
    if (image.empty() || !std::filesystem::exists(image)) GTEST_SKIP() << "no image " << image;

    const char* record = std::getenv("OMBRIX_RECORD_GOLDEN");
    if (record != nullptr && std::string(record) == "1") {
        if (!traced) GTEST_SKIP() << "recording comes from the traced run";
        runGolden(image, run, run.frames, true);
        std::filesystem::create_directories(std::filesystem::path(goldenPath(run)).parent_path());
        std::ofstream out(goldenPath(run));
        out << headerLine(run) << "\n";
        for (const std::string& line : producedLines) out << line << "\n";
        ASSERT_TRUE(out.good()) << "cannot write " << goldenPath(run);
        std::printf("recorded %s\n", goldenPath(run).c_str());
        return;
    }

    std::ifstream in(goldenPath(run));
    ASSERT_TRUE(in.good()) << "no recording " << goldenPath(run) << " (scripts/record-golden makes it)";
    std::vector<std::string> expected;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') expected.push_back(traced ? line : withoutTraceHash(line));
    }
    ASSERT_EQ(expected.size(), static_cast<size_t>(run.frames / 2 + 1)) << goldenPath(run);

    const bool whole = run.frames <= checkedFrameLimit;
    const int32_t frames = whole ? run.frames : checkedFrameLimit;
    runGolden(image, run, frames, traced);
    // A shortened run ends early, so its end state is not the recorded one.
    if (!whole) expected.resize(static_cast<size_t>(frames / 2));
    if (!whole) producedLines.pop_back();
    ASSERT_EQ(producedLines.size(), expected.size());
    int32_t mismatches = 0;
    for (size_t i = 0; i < expected.size() && mismatches < 5; ++i) {
        if (producedLines[i] == expected[i]) continue;
        ++mismatches;
        ADD_FAILURE() << run.name << (traced ? "" : " untraced") << ": expected \"" << expected[i]
                      << "\"\n           got \"" << producedLines[i] << "\"";
    }
}

TEST_P(Golden, TracedRunMatchesRecording) {
    checkAgainstRecording(GetParam(), true);
}

TEST_P(Golden, UntracedRunGivesTheSamePicturesAndStates) {
    checkAgainstRecording(GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(Images, Golden, ::testing::ValuesIn(goldenRuns),
                         [](const ::testing::TestParamInfo<GoldenRun>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
