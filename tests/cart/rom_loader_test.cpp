// Loading images that pass the checks: header decoding, trainer skip, bank
// copies, truncated files and the initial slots and layout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "cart/cartridge.h"
#include "frontend/machine_state.h"
#include "host/headless/headless.h"
#include "support/console_capture.h"
#include "support/ines_image.h"
#include "support/non_regular_files.h"

using fixtures::ImageShape;
using fixtures::makeImage;
using fixtures::NonRegularFile;
using fixtures::TempFile;

namespace {

// Clears the machine state first, so data left by an earlier case cannot satisfy a check. HostExit
// is not caught here, so an image the loader rejects fails the test with an exception; loadPath is
// the variant that records the exit.
void load(const std::vector<uint8_t>& bytes) {
    TempFile file(bytes);
    clearMachineState();
    loadRomImage(file.path());
}

// The two flag bytes go into the header; the other fields are what the loader must make of them,
// layout being the base address behind each of the four nametables.
struct HeaderCase {
    uint8_t flags6, flags7;
    int32_t mapper, mirroring;
    int32_t layout[4];
};

class HeaderDecoding : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderDecoding, MapperMirroringAndLayout) {
    const HeaderCase& c = GetParam();
    ImageShape shape;
    shape.flags6 = c.flags6;
    shape.flags7 = c.flags7;
    load(makeImage(shape));
    EXPECT_EQ(mapperNumber, c.mapper);
    EXPECT_EQ(mirroringMode, c.mirroring);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(NametableLayout[i], c.layout[i]) << "entry " << i;
}

// The high half of flags6 gives the mapper's low nibble and the high half of flags7 its high
// nibble: 0x20 with 0x40 makes 0x42, which is 66. Bit 3 of flags6 overrides bit 0, so 0x08 and
// 0x09 expect the same mode.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderDecoding,
    ::testing::Values(HeaderCase{0x00, 0x00, 0, 0, {0x2000, 0x2000, 0x2400, 0x2400}},    // horizontal
                      HeaderCase{0x01, 0x00, 0, 1, {0x2000, 0x2400, 0x2000, 0x2400}},    // vertical
                      HeaderCase{0x08, 0x00, 0, 3, {0x2000, 0x2400, 0x2800, 0x2C00}},    // four-screen
                      HeaderCase{0x09, 0x00, 0, 3, {0x2000, 0x2400, 0x2800, 0x2C00}},    // four-screen wins
                      HeaderCase{0x10, 0x00, 1, 0, {0x2000, 0x2000, 0x2400, 0x2400}},    // low nibble: mapper 1
                      HeaderCase{0x21, 0x00, 2, 1, {0x2000, 0x2400, 0x2000, 0x2400}},    // mapper 2
                      HeaderCase{0x20, 0x40, 2, 0, {0x2000, 0x2000, 0x2400, 0x2400}},    // 66 runs as 2
                      HeaderCase{0x02, 0x0F, 0, 0, {0x2000, 0x2000, 0x2400, 0x2400}}));  // unused bits

TEST(RomLoader, CopiesBanksIntoUnitsInOrder) {
    ImageShape shape;
    shape.prgBanks = 2;
    shape.chrBanks = 2;
    load(makeImage(shape));
    for (int32_t bank = 0; bank < 2; ++bank) {
        // These offsets touch both ends of each 8 KB unit, where a wrong split of a 16 KB bank
        // would show.
        for (int32_t offset : {0, 1, 8191, 8192, 16383}) {
            // A PRG bank fills two units of 8192 bytes: bank 1, offset 8192 lands in PrgRom[3][0].
            // CHR banks split the same way into units of 4096.
            EXPECT_EQ(PrgRom[2 * bank + offset / 8192][offset % 8192], fixtures::prgPattern(bank, offset));
        }
        for (int32_t offset : {0, 4095, 4096, 8191}) {
            EXPECT_EQ(ChrRom[2 * bank + offset / 4096][offset % 4096], fixtures::chrPattern(bank, offset));
        }
    }
    // Two banks occupy units 0 to 3, so data in unit 4 would mean that a copy ran past the last
    // bank.
    EXPECT_EQ(PrgRom[4][0], 0);
    EXPECT_EQ(ChrRom[4][0], 0);
    EXPECT_EQ(prgRomBankCount, 2);
    EXPECT_EQ(chrRomBankCount, 2);
}

TEST(RomLoader, SkipsTheTrainer) {
    ImageShape shape;
    shape.trainer = true;
    load(makeImage(shape));
    // The 16-byte header and the 512-byte trainer precede PRG-ROM; without the skip, the trainer's
    // first byte would land here.
    EXPECT_EQ(PrgRom[0][0], fixtures::prgPattern(0, 0));  // file offset 528
    EXPECT_EQ(PrgRom[0][100], fixtures::prgPattern(0, 100));
}

struct SlotCase {
    uint8_t prgBanks;
    int32_t slots[4];
};

class InitialSlots : public ::testing::TestWithParam<SlotCase> {};

// Slots hold 8 KB unit numbers, so bank b is units 2b and 2b + 1. With 8 banks the last one is
// units 14 and 15; with a single bank, the first is also the last and appears twice.
TEST_P(InitialSlots, FirstBankLowLastBankHigh) {
    ImageShape shape;
    shape.prgBanks = GetParam().prgBanks;
    shape.chrBanks = 0;
    load(makeImage(shape));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(PrgSlots[i], GetParam().slots[i]) << "slot " << i;
    EXPECT_EQ(ChrSlots[0], 0);
    EXPECT_EQ(ChrSlots[1], 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, InitialSlots,
                         ::testing::Values(SlotCase{1, {0, 1, 0, 1}}, SlotCase{2, {0, 1, 2, 3}},
                                           SlotCase{8, {0, 1, 14, 15}}, SlotCase{32, {0, 1, 62, 63}}));

TEST(RomLoader, NoChrRomLeavesChrStoreEmpty) {
    ImageShape shape;
    shape.chrBanks = 0;
    std::vector<uint8_t> bytes = makeImage(shape);
    // The extra bytes are exactly one CHR bank long, so a loader that went by file length instead
    // of the header's count would copy 0x77 into the store.
    bytes.insert(bytes.end(), 8192, 0x77);  // trailing data is not CHR-ROM
    load(bytes);
    EXPECT_EQ(ChrRom[0][0], 0);
    EXPECT_EQ(ChrRom[1][4095], 0);
}

// Cut points: inside the header, the trainer, the PRG-ROM and the CHR-ROM.
struct TruncationCase {
    bool trainer;
    // File length in bytes after the cut, counted from the start of the header.
    size_t keep;
};

class Truncated : public ::testing::TestWithParam<TruncationCase> {};

TEST_P(Truncated, MissingBytesReadAsZero) {
    ImageShape shape;
    shape.prgBanks = 2;
    shape.chrBanks = 1;
    shape.trainer = GetParam().trainer;
    std::vector<uint8_t> bytes = makeImage(shape);
    const size_t keep = GetParam().keep;
    // The image is built whole and then cut, so a header that survives still announces all banks.
    // Each keep must be below the full length, because resize would otherwise append zeros.
    bytes.resize(keep);
    load(bytes);
    const size_t dataStart = shape.trainer ? 528 : 16;
    // First and last byte of each of the two PRG banks.
    for (size_t offset : {size_t{0}, size_t{16383}, size_t{16384}, size_t{32767}}) {
        const size_t fileOffset = dataStart + offset;
        // A byte is expected only if its file offset survived the cut. With keep 20016, offset
        // 16384 is at 16400 and must match the pattern, while offset 32767 is at 32783 and must
        // read as zero.
        const int32_t expected = fileOffset < keep ? fixtures::prgPattern(static_cast<int32_t>(offset / 16384),
                                                                          static_cast<int32_t>(offset % 16384))
                                                   : 0;
        EXPECT_EQ(PrgRom[offset / 8192][offset % 8192], expected) << "PRG offset " << offset;
    }
    const size_t chrStart = dataStart + 32768;
    EXPECT_EQ(ChrRom[0][0], chrStart < keep ? fixtures::chrPattern(0, 0) : 0);
    // The last CHR byte is 8191 past chrStart. With keep 37784, the first CHR byte at 32784 is
    // present but this one at 40975 is missing.
    EXPECT_EQ(ChrRom[1][4095], chrStart + 8191 < keep ? fixtures::chrPattern(0, 8191) : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Truncated,
                         ::testing::Values(TruncationCase{false, 6},                    // inside the header
                                           TruncationCase{true, 200},                   // inside the trainer
                                           TruncationCase{false, 16 + 20000},           // inside PRG-ROM
                                           TruncationCase{false, 16 + 32768 + 5000}));  // inside CHR

// What loadRomImage printed for a path and how it ended.
struct LoadOutcome {
    std::string output;
    int32_t exitCode = -1;  // -1: it returned, the image loaded
    bool blocked = false;   // it waited in the open of the FIFO
};

// Loads in-process. A FIFO without a writer would make an open wait for
// ever; if the load is still running after five seconds, the FIFO is opened
// for writing and closed again, which lets the open return, and the outcome
// says that it blocked.
LoadOutcome loadPath(const std::string& path, const std::string& fifo) {
    clearMachineState();
    // Both flags cross threads: the loading thread sets done, the watchdog sets blocked.
    std::atomic<bool> done{false};
    std::atomic<bool> blocked{false};
    std::thread watchdog([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Repeats until the load ends, since one attempt may come when no reader is waiting. An
        // empty fifo path ends the watchdog without any attempt.
        while (!done && !fifo.empty()) {
            blocked = true;
            // With O_NONBLOCK, opening a FIFO for writing fails at once if it has no reader, so
            // the watchdog cannot get stuck itself.
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    LoadOutcome outcome;
    {
        fixtures::ConsoleCapture console;
        try {
            loadRomImage(path);
        } catch (const HostExit& end) {
            outcome.exitCode = end.code;
        }
        // The text has to be taken while console still exists, for both a normal return and a
        // HostExit.
        outcome.output = console.text();
    }
    // Must come before the join: the watchdog leaves its second loop only when done is set.
    done = true;
    watchdog.join();
    outcome.blocked = blocked;
    return outcome;
}

// Only a regular file (or a link to one) is read as an image; anything else
// reads as no image at all, at once.
TEST(RomLoader, FileKinds) {
    const std::string invalid = "This is not a valid NES ROM file.\n";
    const TempFile image(makeImage({}));
    const NonRegularFile fifo(NonRegularFile::Kind::fifo);
    const NonRegularFile linkToFifo(NonRegularFile::Kind::symlink, fifo.path());
    const NonRegularFile socket(NonRegularFile::Kind::socket);
    const NonRegularFile linkToImage(NonRegularFile::Kind::symlink, image.path());
    const NonRegularFile danglingLink(NonRegularFile::Kind::symlink, "/nonexistent/ombrix/game.nes");
    // A fixture that could not be created would look like a missing file, and its case would pass
    // without testing its kind.
    ASSERT_TRUE(fifo.made() && linkToFifo.made() && socket.made() && linkToImage.made() && danglingLink.made());
    struct Case {
        const char* kind;
        std::string path;
        bool loads;
    };
    const Case cases[] = {
        {"regular file", image.path(), true},
        {"link to a regular file", linkToImage.path(), true},
        {"FIFO", fifo.path(), false},
        {"link to a FIFO", linkToFifo.path(), false},
        {"Unix socket", socket.path(), false},
        {"character device", "/dev/zero", false},
        {"character device at end of input", "/dev/null", false},
        {"directory", std::filesystem::temp_directory_path().string(), false},
        {"missing file", "/nonexistent/ombrix/game.nes", false},
        {"dangling link", danglingLink.path(), false},
    };
    for (const Case& c : cases) {
        const LoadOutcome outcome = loadPath(c.path, fifo.path());
        EXPECT_FALSE(outcome.blocked) << c.kind;
        if (c.loads) {
            EXPECT_EQ(outcome.exitCode, -1) << c.kind;
            // rfind with position 0 matches only at the start, so this is a prefix check and
            // further output may follow.
            EXPECT_EQ(outcome.output.rfind("The ROM has been loaded into memory.\n", 0), 0u) << c.kind;
            // loadPath cleared the state, so this byte shows that this case really copied the
            // data.
            EXPECT_EQ(PrgRom[0][5], fixtures::prgPattern(0, 5)) << c.kind;
        } else {
            // Zero here means the loader ended through HostExit, as opposed to the -1 of a normal
            // return.
            EXPECT_EQ(outcome.exitCode, 0) << c.kind;
            EXPECT_EQ(outcome.output, invalid) << c.kind;
        }
    }
}

}  // namespace
