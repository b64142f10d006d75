// The state file in-process: a saved machine loads back to the same
// machine, the layout is the documented one, the fingerprint names what the
// image runs, and every bad file is refused with its message while the
// machine stays exactly as it was.
#include "frontend/save_state.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cart/cartridge.h"
#include "cart/controller.h"
#include "cart/cpu_bus.h"
#include "cart/key_state.h"
#include "cart/mapper.h"
#include "cpu/cpu.h"
#include "frontend/emulation.h"
#include "frontend/machine_state.h"
#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"
#include "support/console_capture.h"
#include "support/files.h"
#include "support/ines_image.h"
#include "system/whole_machine_support.h"

namespace {

using fixtures::readFile;
using fixtures::TempFolder;
using fixtures::writeFile;

namespace fs = std::filesystem;

// Exercises saving and loading of machine states against the one global machine that the
// emulator's registers, memories and tables make up. As that machine is shared, a test first
// brings it to a known point, by running the demo or by clearing it and loading an image, and then
// compares. Encoding the machine again serves as the yardstick: equal bytes mean an equal machine,
// whether after a good load or after a refused one. Damaged files are made by editing an encoded
// state at the offsets below, with a checksum worked out by this file's own helper.
constexpr size_t header = 32;
// The contents have a fixed size: 35504 bytes up to the frame buffer and 256 * 240 = 61440 pixels
// of one byte each make 96944, so a whole file is 96976 bytes.
constexpr size_t stateSize = header + 96944;

// Offsets in the contents, as the README's table gives them.
constexpr size_t atFrameCount = 0, atA = 4, atS = 20, atPC = 24, atCycleBalance = 36, atWorkRam = 40,
                 atPlainMemory = 2088, atPrgSlots = 18472, atChrSlots = 18488, atLayout = 18496, atShiftValue = 18512,
                 atShiftWeight = 18516, atPrgSwitchLow = 18520, atButtons = 18523, atReadIndex = 18531,
                 atKeyState = 18532, atLastWritten = 18788, atPpuWords = 18796, atOam = 18864, atVram = 19120,
                 atFrameBuffer = 35504;
// The PPU's words in order from atPpuWords.
constexpr size_t atBackgroundBase = atPpuWords + 4, atAddressIncrement = atPpuWords + 12,
                 atBaseNametable = atPpuWords + 16, atOamAddress = atPpuWords + 48, atVramAddress = atPpuWords + 52,
                 atScrollY = atPpuWords + 64;

// Goes from the last byte, the most significant, down to the first. The bytes 96 00 00 00 stay 0
// for three rounds and end as 0x96 = 150. The cast to uint8_t keeps bytes from 0x80 up from
// counting as negative where char is signed.
uint64_t littleEndian(const std::string& bytes, size_t at, int size) {
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value * 256 + static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// Writes just the low size bytes of the value, so a negative number keeps its two's complement
// form: -5 in four bytes becomes FB FF FF FF.
void putLittleEndian(std::string& bytes, size_t at, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// FNV-1a 64, written out here so the test does not lean on the code it checks.
uint64_t contentsChecksum(const std::string& bytes) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    // Starts after the header, because the checksum is itself stored there, in bytes 24 to 31, and
    // cannot cover itself.
    for (size_t i = header; i < bytes.size(); ++i) {
        // FNV-1a mixes the byte in before it multiplies; the other order is FNV-1 and gives other
        // sums. Without the cast a negative char would flip the upper bits of the hash as well.
        hash ^= static_cast<uint8_t>(bytes[i]);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// A value changed in the contents, the checksum made to match again: only
// the range checks stand between such a file and the machine.
std::string withValue(std::string bytes, size_t contentOffset, int64_t value, int size = 4) {
    // The string came in by value, so the caller's state stays whole and can serve for the next
    // case.
    putLittleEndian(bytes, header + contentOffset, static_cast<uint64_t>(value), size);
    // Has to follow the edit, since the sum is taken over the changed contents.
    putLittleEndian(bytes, 24, contentsChecksum(bytes), 8);
    return bytes;
}

// Where this is false, the tests that run the demo skip themselves instead of failing.
bool haveDemo() {
    return !std::string(OMBRIX_DEMO_ROM).empty() && fs::exists(OMBRIX_DEMO_ROM);
}

// The demo after 150 frames of walking and scrolling.
void runDemo() {
    // Each entry is a first frame, a last frame and a scan code. The last one reaches frame 150,
    // where the run ends, so A (0x2D) is still held in the state that the tests take.
    fixtures::runImage(OMBRIX_DEMO_ROM, 150, {{30, 60, 0x4D}, {70, 70, 0x1C}, {90, 140, 0x48}, {100, 150, 0x2D}});
}

// The single fields are compared while the globals still hold the run's machine. Only then is it
// cleared and loaded back, and the closing comparison of all bytes covers the fields not looked at
// one by one.
TEST(SaveState, LoadsBackToTheSameMachineAndFollowsTheLayout) {
    if (!haveDemo()) GTEST_SKIP() << "demo image not built";
    runDemo();
    const std::string saved = encodeMachineState();
    // An ASSERT, because the checks below index the string at fixed offsets and would read past
    // the end of a shorter one.
    ASSERT_EQ(saved.size(), stateSize);
    EXPECT_EQ(saved.substr(0, 8), "OMBRIXST");
    EXPECT_EQ(littleEndian(saved, 8, 4), 1u);
    EXPECT_EQ(littleEndian(saved, 12, 4), stateSize - header);
    EXPECT_EQ(littleEndian(saved, 16, 8), imageFingerprint());
    EXPECT_EQ(littleEndian(saved, 24, 8), contentsChecksum(saved));

    // Fields where the README puts them.
    EXPECT_EQ(littleEndian(saved, header + atFrameCount, 4), 150u);
    EXPECT_EQ(littleEndian(saved, header + atA, 4), static_cast<uint64_t>(cpuRegisters.A));
    EXPECT_EQ(littleEndian(saved, header + atS, 4), static_cast<uint64_t>(cpuRegisters.S));
    EXPECT_EQ(littleEndian(saved, header + atPC, 4), static_cast<uint64_t>(cpuRegisters.PC));
    EXPECT_EQ(littleEndian(saved, header + atCycleBalance, 4), static_cast<uint64_t>(cpuRegisters.cycleBalance));
    EXPECT_EQ(static_cast<uint8_t>(saved[header + atWorkRam + 0x300]), CpuMemory[0x300]);
    // This field starts at CPU address 0x4000, directly after the 2048 bytes of work RAM, so
    // 0x4016 lies at 0x16 within it.
    EXPECT_EQ(static_cast<uint8_t>(saved[header + atPlainMemory + 0x16]), CpuMemory[0x4016]);
    // Slots are four bytes each, which puts slot 3 at 3 * 4 = 12.
    EXPECT_EQ(littleEndian(saved, header + atPrgSlots + 12, 4), static_cast<uint64_t>(PrgSlots[3]));
    EXPECT_EQ(littleEndian(saved, header + atChrSlots + 4, 4), static_cast<uint64_t>(ChrSlots[1]));
    EXPECT_EQ(littleEndian(saved, header + atLayout + 4, 4), static_cast<uint64_t>(NametableLayout[1]));
    EXPECT_EQ(littleEndian(saved, header + atShiftWeight, 4), 1u);
    EXPECT_EQ(saved[header + atPrgSwitchLow], 1);
    EXPECT_EQ(saved[header + atButtons], 1) << "A was held when the game last latched";
    EXPECT_EQ(saved[header + atReadIndex], controllerPort.readIndex);
    EXPECT_EQ(saved[header + atKeyState + 0x2D], -1) << "A is held in frame 150's key state";
    // Esc, which ended the run at frame 150, is left out.
    EXPECT_NE(KeyState[1], 0);
    // The live entry is nonzero at this moment, so a 0 here shows that the encoder drops the key,
    // not that it was never down.
    EXPECT_EQ(saved[header + atKeyState + 1], 0);
    EXPECT_EQ(static_cast<uint8_t>(saved[header + atLastWritten]), ppuRegisters.lastWritten[0]);
    EXPECT_EQ(littleEndian(saved, header + atPpuWords, 4), static_cast<uint64_t>(ppuRegisters.nmiEnabled));
    EXPECT_EQ(littleEndian(saved, header + atScrollY, 4), static_cast<uint64_t>(ppuRegisters.scrollY));
    EXPECT_EQ(static_cast<uint8_t>(saved[header + atOam + 1]), Oam[1]);
    EXPECT_EQ(static_cast<uint8_t>(saved[header + atVram + 0x3F00]), Vram[0x3F00]);
    EXPECT_EQ(static_cast<uint8_t>(saved[header + atFrameBuffer + 100 * 256 + 50]), FrameBuffer[100][50]);

    // Into a machine that has only loaded the image: the same machine.
    clearMachineState();
    // The image goes in before the state, as a state is refused when its fingerprint differs from
    // that of the loaded image.
    loadRomImage(OMBRIX_DEMO_ROM);
    std::string error;
    ASSERT_TRUE(applyMachineState(saved, error)) << error;
    EXPECT_EQ(frameCount, 150);
    // EXPECT_EQ would print both strings of 96976 bytes on a mismatch; comparing inside
    // EXPECT_TRUE keeps the report short.
    EXPECT_TRUE(encodeMachineState() == saved);
}

// A state file saved by an earlier build (ombrix-headless --key 30-60:4D
// --key 70-70:1C --key 90-140:48 --key 100-150:2D --save-state 150:... on
// the demo): it loads, saves back to the same bytes, and is the state this
// build reaches on the same run.
TEST(SaveState, AStateSavedByAnEarlierBuildLoadsToTheSameBytes) {
    if (!haveDemo()) GTEST_SKIP() << "demo image not built";
    const std::string earlier =
        readFile(std::string(OMBRIX_SOURCE_DIR) + "/tests/frontend/states/demo-frame-150.state");
    // A field added to or taken from the format changes stateSize and shows up here first.
    ASSERT_EQ(earlier.size(), stateSize);
    clearMachineState();
    loadRomImage(OMBRIX_DEMO_ROM);
    std::string error;
    ASSERT_TRUE(applyMachineState(earlier, error)) << error;
    EXPECT_EQ(frameCount, 150);
    EXPECT_TRUE(encodeMachineState() == earlier);
    // Replaces the machine just loaded with a fresh run. If only the comparison after it fails,
    // the format still reads the old file and it is the emulation that has changed.
    runDemo();
    EXPECT_TRUE(encodeMachineState() == earlier) << "this build's run of the same keys ends elsewhere";
}

TEST(SaveState, FingerprintNamesWhatTheImageRuns) {
    // Builds an image file, loads it and asks for the fingerprint of what is then in the machine.
    // A flip of 0 stands for no change, so the first byte of a file cannot be flipped with it.
    auto fingerprintOf = [](const fixtures::ImageShape& shape, size_t flip = 0) {
        std::vector<uint8_t> bytes = fixtures::makeImage(shape);
        if (flip != 0) bytes[flip] ^= 1;
        fixtures::TempFile file(bytes);
        clearMachineState();
        const fixtures::ConsoleCapture console;
        loadRomImage(file.path());
        return imageFingerprint();
    };
    // The shape gives the 16 KB PRG banks, the 8 KB CHR banks and the two iNES flag bytes, in that
    // order.
    const uint64_t plain = fingerprintOf({2, 1, 0x00, 0x00});
    EXPECT_EQ(fingerprintOf({2, 1, 0x00, 0x00}), plain);
    // A trainer is skipped and mapper 66 runs as 2: the machine is the same.
    EXPECT_EQ(fingerprintOf({2, 1, 0x00, 0x00, true}), plain);
    // The first flag byte holds the mapper number's low four bits in its upper half, the second
    // holds the high four. So 0x20 with 0x00 is mapper 2, and 0x20 with 0x40 is 0x42 = 66.
    EXPECT_EQ(fingerprintOf({2, 1, 0x20, 0x00}), fingerprintOf({2, 1, 0x20, 0x40}));
    EXPECT_NE(fingerprintOf({2, 1, 0x01, 0x00}), plain) << "mirroring";
    EXPECT_NE(fingerprintOf({2, 1, 0x10, 0x00}), plain) << "mapper";
    EXPECT_NE(fingerprintOf({2, 0, 0x00, 0x00}), plain) << "CHR count";
    // The iNES header takes 16 bytes, and 20000 falls in the second of the two PRG banks, past
    // 16384.
    EXPECT_NE(fingerprintOf({2, 1, 0x00, 0x00}, 16 + 20000), plain) << "one PRG bit";
    // CHR data begins after 2 * 16384 = 32768 bytes of PRG, and 8000 is still inside its 8192
    // bytes.
    EXPECT_NE(fingerprintOf({2, 1, 0x00, 0x00}, 16 + 32768 + 8000), plain) << "one CHR bit";
}

// Each bad file: its message, and the machine exactly as before.
TEST(SaveState, BadFilesAreRefusedAndChangeNothing) {
    if (!haveDemo()) GTEST_SKIP() << "demo image not built";
    runDemo();
    const TempFolder folder("save-state");
    // Both the base of the damaged copies and the measure for the machine having stayed as it was.
    const std::string good = encodeMachineState();
    std::string otherImage = good;
    // The checksum covers the contents alone, so an edited header field leaves it matching and the
    // file is refused for that field.
    putLittleEndian(otherImage, 16, 0x0123456789abcdefULL, 8);
    std::string truncated = good.substr(0, 40000);
    std::string longer = good + "x";
    std::string version = good;
    putLittleEndian(version, 8, 2, 4);
    std::string versionZero = good;
    putLittleEndian(versionZero, 8, 0, 4);
    std::string length = good;
    putLittleEndian(length, 12, 5, 4);
    std::string flipped = good;
    // Edited without a new checksum, unlike the cases made by withValue, so it is the sum that has
    // to catch it.
    flipped[header + atVram + 0x2000] ^= 0x10;
    std::string badChecksum = good;
    // The reverse of the case before: the contents are intact and the stored sum is wrong.
    badChecksum[24] ^= 1;
    const std::string running = hashText(imageFingerprint());
    const std::string never = ", which the machine never holds";

    struct Case {
        std::string name;
        std::string contents;
        std::string message;
    };
    // The rows before "frame" damage the size or the header, or leave the checksum wrong. Those
    // from "frame" to "scroll" carry a matching checksum, and several lie one past a value that
    // the test of the edges loads: PRG slot 65 against 64, read position 9 against 8, sprite
    // address 256 against 255.
    const Case cases[] = {
        {"empty", "", "not an Ombrix state file"},
        {"text", "hello\n", "not an Ombrix state file"},
        {"magic-only", "OMBRIXST", "truncated: 8 bytes, shorter than the header"},
        {"image", std::string("NES\x1a", 4) + std::string(40, '\0'), "not an Ombrix state file"},
        {"truncated", truncated, "truncated: 40000 of 96976 bytes"},
        {"longer", longer, "corrupted: longer than a state (1 bytes more)"},
        {"version", version, "state format version 2, this build reads version 1"},
        {"version-0", versionZero, "state format version 0, this build reads version 1"},
        {"length", length, "corrupted: the header gives 5 bytes of contents, version 1 has 96944"},
        {"flipped", flipped, "corrupted: the checksum does not match the contents"},
        {"checksum", badChecksum, "corrupted: the checksum does not match the contents"},
        {"other-image", otherImage,
         "made for another image (fingerprint 0123456789abcdef, this image is " + running + ")"},
        {"frame", withValue(good, atFrameCount, -5), "corrupted: frame count holds -5" + never},
        // The top of the count leaves no room to run.
        {"frame-top", withValue(good, atFrameCount, 0x7FFFFFFF), "corrupted: frame count holds 2147483647" + never},
        {"frame-past-room", withValue(good, atFrameCount, (1 << 30) + 1),
         "corrupted: frame count holds 1073741825" + never},
        {"S", withValue(good, atS, 256), "corrupted: S holds 256" + never},
        {"PC", withValue(good, atPC, 0x7FFFFFFF), "corrupted: PC holds 2147483647" + never},
        {"balance", withValue(good, atCycleBalance, -1), "corrupted: cycle balance holds -1" + never},
        {"prg-slot", withValue(good, atPrgSlots + 12, 65), "corrupted: a PRG slot holds 65" + never},
        {"chr-slot", withValue(good, atChrSlots + 4, -1), "corrupted: a CHR slot holds -1" + never},
        {"layout", withValue(good, atLayout + 4, 0x2C00), "corrupted: the nametable layout is none the machine uses"},
        {"weight", withValue(good, atShiftWeight, 3), "corrupted: the mapper's shift weight holds 3" + never},
        {"shift", withValue(good, atShiftValue, 1), "corrupted: the mapper's shift value holds 1" + never},
        {"flag", withValue(good, atPrgSwitchLow, 2, 1), "corrupted: a mapper flag is neither 0 nor 1"},
        {"button", withValue(good, atButtons + 3, 2, 1), "corrupted: a latched button holds 2" + never},
        {"read-index", withValue(good, atReadIndex, 9, 1), "corrupted: the controller's read position holds 9" + never},
        {"key", withValue(good, atKeyState + 0x10, 1, 1), "corrupted: a key state entry holds 1" + never},
        {"pattern-base", withValue(good, atBackgroundBase, 0x800),
         "corrupted: the background pattern base holds 2048" + never},
        {"step", withValue(good, atAddressIncrement, 2), "corrupted: the VRAM address step holds 2" + never},
        {"nametable", withValue(good, atBaseNametable, 4), "corrupted: the base nametable holds 4" + never},
        {"oam-address", withValue(good, atOamAddress, 256), "corrupted: the sprite memory address holds 256" + never},
        {"vram-address", withValue(good, atVramAddress, 0x10000), "corrupted: the VRAM address holds 65536" + never},
        {"scroll", withValue(good, atScrollY, 256), "corrupted: scroll Y holds 256" + never},
        {"huge", std::string(2 << 20, 'O'), "not an Ombrix state file (larger than 1048576 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / (c.name + ".state");
        writeFile(path, c.contents);
        std::string error;
        EXPECT_FALSE(loadMachineState(path, error));
        EXPECT_EQ(error, path + ": " + c.message);
        // Encoding everything again after each file also catches a loader that wrote some fields
        // before a later one was refused, and names the row that did it.
        EXPECT_TRUE(encodeMachineState() == good) << "the machine changed";
    }
    std::string error;
    EXPECT_FALSE(loadMachineState(folder / "missing.state", error));
    // The / binds tighter than the +, so the path is joined first and the message is appended to
    // it.
    EXPECT_EQ(error, folder / "missing.state" + ": cannot read: No such file or directory");
    fs::create_directories(folder / "a-folder.state");
    EXPECT_FALSE(loadMachineState(folder / "a-folder.state", error));
    EXPECT_EQ(error, folder / "a-folder.state" + ": cannot read: is a folder");
    EXPECT_TRUE(encodeMachineState() == good);
}

// RetroArch saves a core's state inside a container of its own ("RASTATE",
// chunks of name, size and data): the state in its "MEM " chunk loads, also
// after other chunks; a container without one, or with it cut short, does
// not, and nothing changes.
TEST(SaveState, ReadsTheStateInsideARetroArchContainer) {
    if (!haveDemo()) GTEST_SKIP() << "demo image not built";
    runDemo();
    const TempFolder folder("retroarch-state");
    const std::string good = encodeMachineState();
    // Makes one chunk: four bytes of name, four of size, the data, then zeros up to a multiple of
    // 8.
    auto chunk = [](const std::string& name, const std::string& data) {
        // The outer % 8 turns a padding of 8 into 0. Data of 5 bytes gets (8 - 5) % 8 = 3 zeros; a
        // state of 96976 bytes, a multiple of 8, gets none.
        std::string bytes = name + std::string(4, '\0') + data + std::string((8 - data.size() % 8) % 8, '\0');
        // The size leaves the padding out, so "12345" is stored as 5 though it takes up 8 bytes. A
        // reader has to round up to find the next chunk.
        putLittleEndian(bytes, 4, data.size(), 4);
        return bytes;
    };
    const std::string start = std::string("RASTATE\x01", 8), end = chunk("END ", "");
    struct Case {
        std::string name;
        std::string contents;
        std::string message;  // "" for a state that loads
    };
    // In "cut-short" the chunk promises more bytes than the file has, so the container is at
    // fault. In "damaged-inside" the chunk is whole and its size is right, but the state within it
    // ends after 1000 bytes, so the state's own message appears.
    const Case cases[] = {
        {"plain", start + chunk("MEM ", good) + end, ""},
        {"after-another", start + chunk("ACHV", "12345") + chunk("MEM ", good) + end, ""},
        {"no-core-state", start + chunk("ACHV", "12345") + end, "a RetroArch state without the core's state in it"},
        {"cut-short", (start + chunk("MEM ", good)).substr(0, 40000),
         "a RetroArch state without the core's state in it"},
        {"damaged-inside", start + chunk("MEM ", good.substr(0, 1000)) + end, "truncated: 1000 of 96976 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / (c.name + ".state");
        writeFile(path, c.contents);
        // A short run puts another machine in place before each load. Otherwise a load that did
        // nothing would still find the good state there and pass.
        fixtures::runImage(OMBRIX_DEMO_ROM, 2, {});
        const std::string before = encodeMachineState();
        std::string error;
        EXPECT_EQ(loadMachineState(path, error), c.message.empty()) << error;
        if (c.message.empty()) {
            EXPECT_TRUE(encodeMachineState() == good);
        } else {
            EXPECT_EQ(error, path + ": " + c.message);
            EXPECT_TRUE(encodeMachineState() == before) << "the machine changed";
        }
    }
}

// On a CHR-RAM image the patterns are part of the state: the line drawn
// after a load shows the state's patterns, not the ones the renderer drew
// with before the load.
TEST(SaveState, ALoadedStateDrawsWithItsOwnPatterns) {
    // One PRG bank and no CHR bank, which gives the machine CHR-RAM that the test can write.
    std::vector<uint8_t> bytes = fixtures::makeImage({1, 0, 0x00, 0x00});
    const uint8_t loop[] = {0x4C, 0x00, 0x80};  // JMP $8000
    std::copy(std::begin(loop), std::end(loop), bytes.begin() + 16);
    // The last six bytes of the bank hold the NMI, reset and IRQ vectors. Each is stored low byte
    // first, so the byte at vector + 1 is the high one.
    for (size_t vector = 0x3FFA; vector < 0x4000; vector += 2) bytes[16 + vector + 1] = 0x80;  // all to 0x8000
    const fixtures::TempFile file(bytes);
    clearMachineState();
    {
        const fixtures::ConsoleCapture console;
        loadRomImage(file.path());
    }
    ppuRegisters.backgroundShown = 1;
    // 0x2000 to 0x23BF are the 32 * 30 = 960 tile numbers of the first nametable; the attribute
    // bytes after them are left alone.
    for (int32_t address = 0x2000; address < 0x23C0; ++address) vramWrite(address, 1);  // every tile is tile 1
    vramWrite(0x3F00, 0x0F);
    vramWrite(0x3F01, 0x30);
    // Tile 1 takes the 16 bytes from 0x10: eight rows of the low bit plane, then eight of the high
    // one. With the high plane at 0, a low plane of 0xFF makes every pixel color 1 and 0x00 makes
    // every pixel color 0.
    const auto tileOne = [](int32_t planeZero) {
        for (int32_t row = 0; row < 8; ++row) {
            vramWrite(0x10 + row, planeZero);
            vramWrite(0x18 + row, 0);
        }
    };
    const auto lineZero = [] {
        // Wipes the line first, so that pixels of an earlier draw, or of a loaded frame buffer,
        // cannot pass for those of this one.
        std::fill(std::begin(FrameBuffer[0]), std::end(FrameBuffer[0]), lineFill);
        renderBackgroundLine(0);
        return std::vector<int32_t>(std::begin(FrameBuffer[0]), std::end(FrameBuffer[0]));
    };
    tileOne(0xFF);
    const std::vector<int32_t> solid = lineZero();
    const std::string state = encodeMachineState();
    // Emptied and drawn after the state is taken, so that whatever the renderer keeps from drawing
    // belongs to the empty tile when the load comes.
    tileOne(0x00);
    const std::vector<int32_t> clear = lineZero();
    // If both lines looked alike, the last check would hold whichever patterns were drawn.
    ASSERT_NE(solid, clear);
    std::string error;
    ASSERT_TRUE(applyMachineState(state, error)) << error;
    // The loaded frame buffer already contains the solid line, so the line has to be drawn anew to
    // tell anything about the patterns.
    EXPECT_EQ(lineZero(), solid);
}

// Values at the edges of what the machine can hold load, and the machine
// runs on from them without leaving its stores (checked under the
// sanitizers).
TEST(SaveState, ValuesAtTheEdgesOfTheirRangesLoadAndRun) {
    if (!haveDemo()) GTEST_SKIP() << "demo image not built";
    runDemo();
    // Each withValue below takes the result of the one before and renews the checksum, so the
    // edits add up in one valid file.
    std::string edges = encodeMachineState();
    edges = withValue(edges, atS, 0);
    // As 32 bits this is 0x8000F000, only 0xF000 above the lowest int32_t. The program counter is
    // kept wider than 16 bits and may be negative.
    edges = withValue(edges, atPC, -0x7FFF0000 - 0x1000);
    edges = withValue(edges, atPrgSlots, 64);
    edges = withValue(edges, atChrSlots + 4, 64);
    // Goes together with the shift value of 15 on the next line, which is below this weight; the
    // table of bad files has a value of 1 refused at weight 1.
    edges = withValue(edges, atShiftWeight, 16);
    edges = withValue(edges, atShiftValue, 15);
    // The field is one byte wide. The default of four would run over into the key state that
    // follows it.
    edges = withValue(edges, atReadIndex, 8, 1);
    edges = withValue(edges, atVramAddress, 0xFFFF);
    edges = withValue(edges, atOamAddress, 255);
    edges = withValue(edges, atAddressIncrement, 0);
    std::string error;
    ASSERT_TRUE(applyMachineState(edges, error)) << error;
    EXPECT_EQ(cpuRegisters.PC, -0x7FFF0000 - 0x1000);
    EXPECT_EQ(PrgSlots[0], 64);
    EXPECT_EQ(ppuRegisters.vramAddress, 0xFFFF);

    // The start-up resets the CPU, so the state goes in just before the
    // first frame, as --load-state does.
    static std::string pending;
    // Static, so that the lambda below can use it without a capture. Statics keep their values
    // between runs of the test, hence the fresh assignments that follow.
    static bool applied;
    pending = edges;
    applied = false;
    frameHooks.beforeLoop = [] {
        std::string ignored;
        // The program counter is compared inside the hook because the frames that follow move it
        // on.
        applied = applyMachineState(pending, ignored) && cpuRegisters.PC == -0x7FFF0000 - 0x1000;
    };
    // Holds down Esc, scan code 1, from frame 160 on, which ends the run. The state starts at
    // frame 150, so the machine runs ten frames from the edge values.
    headlessKeyScript = [](int32_t scanCode) { return scanCode == 1 && frameCount >= 160 ? 1 : 0; };
    runEmulation();
    // The hook is global and would otherwise load this state into later runs in the same process.
    frameHooks.beforeLoop = nullptr;
    headlessReset();
    EXPECT_TRUE(applied);
    EXPECT_EQ(frameCount, 160);
}

TEST(SaveState, SavingReplacesTheFileAndLeavesNoTemporaryFile) {
    if (!haveDemo()) GTEST_SKIP() << "demo image not built";
    runDemo();
    const TempFolder folder("save-state");
    const std::string path = folder / "slot.state";
    // An older file under the same name, so that the save has to replace something.
    writeFile(path, "the state saved before");
    std::string error;
    ASSERT_TRUE(saveMachineState(path, error)) << error;
    EXPECT_TRUE(readFile(path) == encodeMachineState());
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder / "")) ++files;
    // The new state is the one entry; a temporary file left behind would make it two.
    EXPECT_EQ(files, 1);

    // Where the file cannot be written, nothing is.
    EXPECT_FALSE(saveMachineState(folder / "no-folder/slot.state", error));
    // The parent folder is not created, and the message names the path asked for, not that of a
    // temporary file.
    EXPECT_EQ(error, folder / "no-folder/slot.state" + ": cannot write: No such file or directory");
}

}  // namespace
