// The CPU's access callbacks against the trace: a traced run gives each
// instruction's PC and registers, an untraced run with callbacks must see
// the same instructions, and every read and write its callbacks hear must
// be the data accesses those instructions make (as the debugger works them
// out from the opcode's row and the registers before it). Over 2,000
// frames of three images; and what the callbacks do to a run (nothing),
// ranges, removal and the wait-loop shortcut.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cart/cpu_bus.h"
#include "cpu/cpu.h"
#include "debug/access_callbacks.h"
#include "debug/debugger.h"
#include "system/whole_machine_support.h"

namespace {

constexpr int32_t start = 0x1C, right = 0x4D, buttonA = 0x2D;

struct Access {
    AccessKind kind;
    int32_t address;
    int32_t value;  // -1: any
    bool operator==(const Access&) const = default;
};

std::string describe(const std::vector<Access>& accesses) {
    std::string text;
    for (const Access& a : accesses) {
        char cell[32];
        std::snprintf(cell, sizeof cell, " %s %04X=%d", a.kind == AccessKind::read ? "R" : "W", a.address, a.value);
        text += cell;
    }
    return text.empty() ? " (none)" : text;
}

// The data accesses of the instruction at PC as the debugger works them
// out from its opcode's row, the registers and memory (nextAccesses):
// pointers, the operand, the stack, vectors. Operand bytes are the
// instruction's own (exec sees them). A read is not held to the value:
// a port's read returns what its side effects give.
std::vector<Access> expectedAccesses() {
    DebugAccess next[maxInstructionAccesses];
    const int32_t count = nextAccesses(next);
    std::vector<Access> out;
    for (int32_t i = 0; i < count; ++i) {
        out.push_back({next[i].kind, next[i].address, next[i].kind == AccessKind::read ? -1 : next[i].value});
    }
    return out;
}

// The NMI's pushes and vector reads.
std::vector<Access> nmiAccesses(const CpuRegisters& r) {
    return {{AccessKind::write, 0x100 + r.S, (r.PC >> 8) & 0xFF},
            {AccessKind::write, 0x100 + ((r.S - 1) & 0xFF), r.PC & 0xFF},
            {AccessKind::write, 0x100 + ((r.S - 2) & 0xFF), r.P},
            {AccessKind::read, 0xFFFA, -1},
            {AccessKind::read, 0xFFFB, -1}};
}

// FNV-1a 64 over what the trace shows of each instruction.
struct Chain {
    uint64_t hash = 0xcbf29ce484222325ULL;
    uint64_t count = 0;
    void add(int32_t value) { hash = (hash ^ static_cast<uint32_t>(value)) * 0x100000001b3ULL; }
    void addInstruction() {
        const CpuRegisters& r = cpuRegisters;
        for (int32_t v : {r.PC, r.A, r.X, r.Y, r.P, r.S, r.cycleBalance}) add(v);
        ++count;
    }
};

// What a run saw, frame by frame.
struct Seen {
    std::vector<Chain> frames;
    std::vector<uint64_t> pictures;
    Chain current;
    // The accesses checked against the instruction set, and the first
    // difference.
    std::vector<Access> expected, heard;
    uint64_t checked = 0;
    std::string mismatch;
    int32_t firstPc = 0, lastPc = 0xFFFF;  // the instructions recorded
    bool checkAccesses = false;
    int32_t instruction = 0;  // that makes the accesses heard now
};
Seen seen;

void endFrame() {
    seen.frames.push_back(seen.current);
    seen.current = Chain{};
}

void compareAccesses() {
    if (!seen.checkAccesses) return;
    if (seen.mismatch.empty()) {
        bool same = seen.expected.size() == seen.heard.size();
        for (size_t i = 0; same && i < seen.heard.size(); ++i) {
            const Access& e = seen.expected[i];
            const Access& h = seen.heard[i];
            same = e.kind == h.kind && e.address == h.address && (e.value < 0 || e.value == h.value);
        }
        if (!same) {
            char at[64];
            std::snprintf(at, sizeof at, "frame %d, instruction %llu:", frameCount,
                          static_cast<unsigned long long>(seen.checked));
            seen.mismatch = std::string(at) + " expected" + describe(seen.expected) + ", heard" + describe(seen.heard);
        }
    }
    ++seen.checked;
    seen.heard.clear();
}

void traceHook() {
    const int32_t pc = cpuRegisters.PC & 0xFFFF;
    if (pc >= seen.firstPc && pc <= seen.lastPc) seen.current.addInstruction();
}

void handler(const AccessEvent& event) {
    if (event.kind == AccessKind::exec) {
        compareAccesses();
        const int32_t pc = cpuRegisters.PC & 0xFFFF;
        seen.instruction = pc;
        if (pc >= seen.firstPc && pc <= seen.lastPc) seen.current.addInstruction();
        if (seen.checkAccesses) seen.expected = expectedAccesses();
        return;
    }
    // The value a read returned is what the store held (work RAM, ROM).
    if (event.kind == AccessKind::read && (event.address < 0x2000 || event.address >= 0x8000) &&
        event.value != cpuPeek(event.address) && seen.mismatch.empty()) {
        seen.mismatch = "read of " + std::to_string(event.address) + " reported " + std::to_string(event.value) +
                        ", memory holds " + std::to_string(cpuPeek(event.address));
    }
    if (event.instruction != seen.instruction && seen.mismatch.empty()) {
        seen.mismatch = "an access of the instruction at " + std::to_string(seen.instruction) + " named " +
                        std::to_string(event.instruction);
    }
    seen.heard.push_back({event.kind, event.address, event.value});
}

// The trace's "NMI" line, where the range is watched whole.
void nmiHook() {
    if (seen.firstPc == 0 && seen.lastPc == 0xFFFF) seen.current.add(-1);
    if (cpuTraceHook != nullptr) return;
    compareAccesses();
    seen.instruction = cpuRegisters.PC & 0xFFFF;
    if (seen.checkAccesses) seen.expected = nmiAccesses(cpuRegisters);
}

void recordPicture() {
    seen.pictures.push_back(frameBufferHash());
}

enum class Mode { traced, allAccesses, execRange, none };

// Runs the image in-process for `frames` frames in one of the modes.
Seen runWith(const std::string& path, int32_t frames, Mode mode, int32_t first = 0, int32_t last = 0xFFFF) {
    seen = Seen{};
    seen.firstPc = first;
    seen.lastPc = last;
    clearAccessCallbacks();
    clearMachineState();
    headlessReset();
    loadRomImage(path);
    setAccessHandler(handler);
    if (mode == Mode::traced) cpuTraceHook = traceHook;
    if (mode == Mode::allAccesses) {
        seen.checkAccesses = true;
        addAccessCallback(AccessKind::exec, 0, 0xFFFF, 0);
        addAccessCallback(AccessKind::read, 0, 0xFFFF, 0);
        addAccessCallback(AccessKind::write, 0, 0xFFFF, 0);
    }
    if (mode == Mode::execRange) addAccessCallback(AccessKind::exec, first, last, 0);
    cpuNmiHook = nmiHook;
    fixtures::heldButtons = {{60, 70, start},     {200, 400, right},   {500, 520, start},
                             {700, 760, buttonA}, {1000, 1010, start}, {1200, 1500, right}};
    fixtures::lastFrame = frames;
    headlessKeyScript = fixtures::scriptedKeys;
    headlessRetraceHook = recordPicture;
    frameHooks = FrameHooks{};
    frameHooks.beforeKeySampling = endFrame;
    runEmulation();
    compareAccesses();
    frameHooks = FrameHooks{};
    cpuTraceHook = nullptr;
    cpuNmiHook = nullptr;
    clearAccessCallbacks();
    setAccessHandler(nullptr);
    headlessReset();
    return seen;
}

std::vector<std::string> imagesForTheTrace() {
    std::vector<std::string> images;
    for (const char* image : {OMBRIX_DEMO_ROM, OMBRIX_POLL_ROM}) {
        if (std::string(image).empty() || !std::filesystem::exists(image)) {
            if (std::getenv("CI") != nullptr) ADD_FAILURE() << image << " not built";
            continue;
        }
        images.push_back(image);
    }
    const std::string shared = std::string(OMBRIX_SHARED_ROMS) + "/nesdoug__32_MMC1__hello_mmc1.nes";
    if (std::filesystem::exists(shared)) {
        images.push_back(shared);
    } else if (std::getenv("CI") != nullptr) {
        ADD_FAILURE() << shared << " is missing";
    }
    return images;
}

void expectSameFrames(const Seen& a, const Seen& b, const std::string& what) {
    ASSERT_EQ(a.frames.size(), b.frames.size()) << what;
    for (size_t i = 0; i < a.frames.size(); ++i) {
        ASSERT_EQ(a.frames[i].count, b.frames[i].count) << what << ", frame " << i + 1;
        ASSERT_EQ(a.frames[i].hash, b.frames[i].hash) << what << ", frame " << i + 1;
    }
}

// Every instruction the trace shows, with its registers, reaches the exec
// callback in the same order; every read and write callback is an access
// of those instructions; the pictures stay those of a run without
// callbacks.
TEST(AccessCallbacks, SeeWhatTheTraceShowsOverTwoThousandFrames) {
    const std::vector<std::string> images = imagesForTheTrace();
    if (images.empty()) GTEST_SKIP() << "no image built";
    for (const std::string& image : images) {
        const Seen traced = runWith(image, 2000, Mode::traced);
        const Seen watched = runWith(image, 2000, Mode::allAccesses);
        const Seen plain = runWith(image, 2000, Mode::none);
        expectSameFrames(traced, watched, image);
        EXPECT_GT(watched.checked, 100000u) << image;
        EXPECT_EQ(watched.mismatch, "") << image;
        EXPECT_TRUE(watched.pictures == plain.pictures) << image;
        EXPECT_TRUE(traced.pictures == plain.pictures) << image;
    }
}

// An exec callback on part of the code sees exactly the trace's
// instructions there, with their registers, while wait loops elsewhere keep
// their shortcut; the pictures stay those of a run without it. The ranges
// include a few addresses within code, a 64-byte word and a 1 KB block, so
// that the code window is cut around them at each of its sizes.
TEST(AccessCallbacks, ExecRangeSeesItsInstructionsWithTheShortcutElsewhere) {
    const std::vector<std::string> images = imagesForTheTrace();
    if (images.empty()) GTEST_SKIP() << "no image built";
    for (const std::string& image : images) {
        const Seen plain = runWith(image, 600, Mode::none);
        for (const auto& [first, last] :
             {std::pair{0xC000, 0xC0FF}, std::pair{0xE000, 0xFFFF}, std::pair{0, 0x7FF}, std::pair{0xC010, 0xC012},
              std::pair{0xC040, 0xC07F}, std::pair{0x8400, 0x87FF}}) {
            const std::string what = image + " " + std::to_string(first) + "-" + std::to_string(last);
            const Seen traced = runWith(image, 600, Mode::traced, first, last);
            const Seen watched = runWith(image, 600, Mode::execRange, first, last);
            expectSameFrames(traced, watched, what);
            EXPECT_TRUE(watched.pictures == plain.pictures) << what;
        }
    }
}

}  // namespace
