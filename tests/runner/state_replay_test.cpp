// Save states and movies end to end through ombrix-headless: a run resumed
// from a state saved at frame N, and a run replayed from its own movie,
// give the frames, memory, trace and final state of the run they came from;
// bad state and movie files stop the runner with one line and code 2.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/ines_image.h"
#include "support/non_regular_files.h"
#include "support/run_process.h"

namespace {

using fixtures::readFile;
using fixtures::TempFolder;
using fixtures::writeFile;

using fixtures::runProcess;
namespace fs = std::filesystem;

// "<frame> <hash>" lines by frame.
std::map<int, std::string> readHashes(const std::string& path) {
    std::map<int, std::string> hashes;
    std::istringstream lines(readFile(path));
    for (std::string frame, hash; lines >> frame >> hash;) hashes[std::stoi(frame)] = hash;
    return hashes;
}

// What the runner printed after the key prompt: the dumps.
std::string afterPrompt(const std::string& output) {
    const std::string prompt = "Press any key to begin emulation...\n";
    const size_t at = output.find(prompt);
    return at == std::string::npos ? output : output.substr(at + prompt.size());
}

// The checksum in a state file's header, as the runner prints it.
std::string checksumOf(const std::string& state) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value * 256 + static_cast<uint8_t>(state[24 + i]);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

bool ciRun() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// The demo and every image of the shared collection.
std::vector<std::string> images() {
    std::vector<std::string> paths;
    if (!std::string(OMBRIX_DEMO_ROM).empty()) paths.push_back(OMBRIX_DEMO_ROM);
    for (const char* name : {"bbbradsmith__NES-ca65-example__example.nes", "nesdoug__08_Pads__Pads.nes",
                             "nesdoug__10_Scroll_H__scroll_h.nes", "nesdoug__16_Scroll_Up__scroll_up.nes",
                             "nesdoug__32_MMC1__hello_mmc1.nes", "pinobatch__nrom-template__nrom-template.nes",
                             "pinobatch__snrom-template__uorom-template.nes"}) {
        paths.push_back(std::string(OMBRIX_SHARED_ROMS) + "/" + name);
    }
    return paths;
}

// Buttons of every kind, held across both save points (201 and 250).
const std::vector<std::string> keyScript = {
    "--press", "20-60:right",         "--press", "70-72:start",  "--press", "100-140:a+right",
    "--press", "180-230:left",        "--press", "240-260:b+up", "--press", "300-302:start",
    "--press", "330-380:down+select", "--key",   "190-210:39",   "--press", "245-255:a"};

const std::vector<std::string> dumps = {"--dump", "0:0x800", "--dump", "6000:0x2000", "--dump-vram", "0:0x4000"};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// For each image, saved at an odd and at an even frame and resumed: the
// frames after N, the trace of the frames after N, the memory and VRAM at
// the end and the state at the end equal those of the run that never
// stopped.
TEST(SaveState, ResumedRunEqualsTheUninterruptedRun) {
    constexpr int lastFrame = 400;
    constexpr int traced = 12;  // frames traced after each save point
    for (const std::string& image : images()) {
        SCOPED_TRACE(image);
        if (!fs::exists(image)) {
            if (ciRun()) ADD_FAILURE() << image << " missing";
            continue;
        }
        const TempFolder folder(fs::path(image).stem().string());
        for (const int savedAt : {201, 250}) {
            SCOPED_TRACE("saved at frame " + std::to_string(savedAt));
            const std::string traceFrames = std::to_string(savedAt + 1) + "-" + std::to_string(savedAt + traced);
            const std::string state = folder / ("at-" + std::to_string(savedAt) + ".state");
            const auto whole = runProcess(OMBRIX_HEADLESS_BIN,
                                          concat(concat({"--frames", std::to_string(lastFrame), "--save-state",
                                                         std::to_string(savedAt) + ":" + state, "--save-state",
                                                         "400:" + (folder / "end-a"), "--hashes", folder / "hashes-a",
                                                         "--trace", folder / "trace-a", "--trace-frames", traceFrames},
                                                        concat(keyScript, dumps)),
                                                 {image}));
            ASSERT_EQ(whole.exitCode, 0);
            const auto resumed =
                runProcess(OMBRIX_HEADLESS_BIN,
                           concat(concat({"--frames", std::to_string(lastFrame), "--load-state", state, "--save-state",
                                          "400:" + (folder / "end-b"), "--hashes", folder / "hashes-b", "--trace",
                                          folder / "trace-b", "--trace-frames", traceFrames},
                                         concat(keyScript, dumps)),
                                  {image}));
            ASSERT_EQ(resumed.exitCode, 0);

            std::map<int, std::string> expected = readHashes(folder / "hashes-a");
            expected.erase(expected.begin(), expected.upper_bound(savedAt));
            EXPECT_EQ(expected.size(), static_cast<size_t>(lastFrame / 2 - savedAt / 2));  // the even frames
            EXPECT_EQ(readHashes(folder / "hashes-b"), expected);
            const std::string trace = readFile(folder / "trace-a");
            EXPECT_GT(trace.size(), 1000u);
            EXPECT_TRUE(readFile(folder / "trace-b") == trace) << "traces differ";
            EXPECT_EQ(afterPrompt(resumed.output), afterPrompt(whole.output));
            const std::string end = readFile(folder / "end-a");
            EXPECT_GT(end.size(), 1000u);
            EXPECT_TRUE(readFile(folder / "end-b") == end) << "states at frame 400 differ";
        }
    }
}

// A movie recorded by the runner replays to the same frames and end state,
// from power-on and from a loaded state; the movie names where it starts.
TEST(Movie, ReplayEqualsTheRecordedRun) {
    const std::string image = OMBRIX_DEMO_ROM;
    if (image.empty() || !fs::exists(image)) GTEST_SKIP() << "demo image not built";
    const TempFolder folder("movie");
    const auto recorded = runProcess(
        OMBRIX_HEADLESS_BIN,
        concat(concat({"--frames", "400", "--record", folder / "run.movie", "--hashes", folder / "hashes-a",
                       "--save-state", "150:" + (folder / "at-150.state"), "--save-state", "400:" + (folder / "end-a")},
                      keyScript),
               {image}));
    ASSERT_EQ(recorded.exitCode, 0);
    const std::string movie = readFile(folder / "run.movie");
    EXPECT_TRUE(std::regex_search(movie, std::regex("^ombrix-movie 1 image [0-9a-f]{16} power-on\n"
                                                    "--press 20-60:right\n--press 70-72:start\n")))
        << movie;
    EXPECT_NE(movie.find("\n--key 190-210:39\n"), std::string::npos) << movie;
    EXPECT_NE(movie.find("\n--press 245-255:a+b+up\n"), std::string::npos) << movie;
    EXPECT_EQ(movie.substr(movie.size() - 13), "--frames 400\n") << movie;

    // No --frames: the movie's end applies.
    const auto replayed =
        runProcess(OMBRIX_HEADLESS_BIN, {"--replay", folder / "run.movie", "--hashes", folder / "hashes-b",
                                         "--save-state", "400:" + (folder / "end-b"), image});
    ASSERT_EQ(replayed.exitCode, 0);
    EXPECT_EQ(readHashes(folder / "hashes-b"), readHashes(folder / "hashes-a"));
    EXPECT_TRUE(readFile(folder / "end-b") == readFile(folder / "end-a"));

    // A --frames of the user's own wins over the movie's end, shorter or
    // longer (past the movie's end no key is held). A movie with CRLF line
    // ends (edited on Windows) replays the same.
    std::string crlf;
    for (const char c : movie) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    writeFile(folder / "crlf.movie", crlf);
    struct Case {
        std::string movie;
        std::vector<std::string> frames;  // the user's --frames, if any
        int lastFrame;
    };
    const Case cases[] = {
        {"run.movie", {"--frames", "300"}, 300}, {"run.movie", {"--frames", "420"}, 420}, {"crlf.movie", {}, 400}};
    const auto longer =
        runProcess(OMBRIX_HEADLESS_BIN,
                   concat(concat({"--frames", "420", "--hashes", folder / "hashes-420"}, keyScript), {image}));
    ASSERT_EQ(longer.exitCode, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.movie + " " + std::to_string(c.lastFrame));
        ASSERT_EQ(runProcess(OMBRIX_HEADLESS_BIN,
                             concat(concat({"--replay", folder / c.movie, "--hashes", folder / "hashes-d"}, c.frames),
                                    {image}))
                      .exitCode,
                  0);
        std::map<int, std::string> expected = readHashes(folder / "hashes-420");
        expected.erase(expected.upper_bound(c.lastFrame), expected.end());
        EXPECT_EQ(readHashes(folder / "hashes-d"), expected);
    }

    // Recorded after a state load, the movie starts from that state.
    const auto fromState =
        runProcess(OMBRIX_HEADLESS_BIN, concat(concat({"--frames", "400", "--load-state", folder / "at-150.state",
                                                       "--record", folder / "from-150.movie"},
                                                      keyScript),
                                               {image}));
    ASSERT_EQ(fromState.exitCode, 0);
    const std::string resumedMovie = readFile(folder / "from-150.movie");
    const std::string header = resumedMovie.substr(0, resumedMovie.find('\n'));
    EXPECT_NE(header.find(" state "), std::string::npos) << header;
    // The state lies beside the movie: named relative to it.
    EXPECT_EQ(header.substr(header.size() - 13), " at-150.state") << header;
    // Only the frames after the state's frame 150 are in the movie.
    EXPECT_NE(resumedMovie.find("\n--press 180-230:left\n--key 190-210:39\n--press 240-244:b+up\n"), std::string::npos)
        << resumedMovie;
    EXPECT_EQ(resumedMovie.find("100-140"), std::string::npos) << resumedMovie;
    const auto replayedFromState =
        runProcess(OMBRIX_HEADLESS_BIN, {"--replay", folder / "from-150.movie", "--hashes", folder / "hashes-c",
                                         "--save-state", "400:" + (folder / "end-c"), image});
    ASSERT_EQ(replayedFromState.exitCode, 0);
    std::map<int, std::string> expected = readHashes(folder / "hashes-a");
    expected.erase(expected.begin(), expected.upper_bound(150));
    EXPECT_EQ(readHashes(folder / "hashes-c"), expected);
    EXPECT_TRUE(readFile(folder / "end-c") == readFile(folder / "end-a"));
}

// With nothing shown the frame buffer keeps the last picture drawn, frame
// after frame: the picture is part of the machine and comes back with it.
TEST(SaveState, PictureKeptWhileNothingIsShownComesBackWithTheState) {
    std::vector<uint8_t> image = fixtures::makeImage({});
    // clang-format off
    const uint8_t program[] = {
        0xA9, 0x10,        // LDA #$10
        0x8D, 0x01, 0x20,  // STA $2001     sprites shown: every line is filled
        0xA2, 0x0A,        // LDX #10
        0xAD, 0x02, 0x20,  // wait: LDA $2002
        0x10, 0xFB,        // BPL wait       until the vertical blank
        0xCA,              // DEX
        0xD0, 0xF8,        // BNE wait       ten times
        0xA9, 0x00,        // LDA #0
        0x8D, 0x01, 0x20,  // STA $2001     nothing shown from now on
        0x4C, 0x14, 0x80,  // JMP *
    };
    // clang-format on
    std::copy(std::begin(program), std::end(program), image.begin() + 16);
    image[16 + 0x3FFC] = 0x00;  // reset vector 0x8000
    image[16 + 0x3FFD] = 0x80;
    const fixtures::TempFile file(image);
    const TempFolder folder("kept-picture");
    ASSERT_EQ(runProcess(OMBRIX_HEADLESS_BIN, {"--frames", "40", "--save-state", "31:" + (folder / "at-31.state"),
                                               "--hashes", folder / "hashes-a", file.path()})
                  .exitCode,
              0);
    ASSERT_EQ(runProcess(OMBRIX_HEADLESS_BIN, {"--frames", "40", "--load-state", folder / "at-31.state", "--hashes",
                                               folder / "hashes-b", file.path()})
                  .exitCode,
              0);
    std::map<int, std::string> expected = readHashes(folder / "hashes-a");
    ASSERT_EQ(expected.size(), 20u);
    // Lines filled with 64, not the zeros of a frame buffer never drawn.
    uint64_t blank = 0xcbf29ce484222325ULL;
    for (int i = 0; i < 240 * 256; ++i) blank *= 0x100000001b3ULL;
    char blankText[17];
    std::snprintf(blankText, sizeof blankText, "%016llx", static_cast<unsigned long long>(blank));
    EXPECT_NE(expected[40], blankText);
    EXPECT_EQ(expected[2], expected[40]) << "the picture of frame 2 is kept to the end";
    expected.erase(expected.begin(), expected.upper_bound(31));
    EXPECT_EQ(readHashes(folder / "hashes-b"), expected);
}

// Bad files for --load-state, --replay, --save-state and --record: one
// line on standard error, code 2, and not one frame run (the hash file
// stays empty). FIFOs, sockets and devices are refused without waiting on
// them, and left as they were.
TEST(BadFiles, OneLineAndCodeTwoAndNoFrameRun) {
    const std::string image = OMBRIX_DEMO_ROM;
    const std::string other = std::string(OMBRIX_SHARED_ROMS) + "/nesdoug__08_Pads__Pads.nes";
    if (image.empty() || !fs::exists(image)) GTEST_SKIP() << "demo image not built";
    const TempFolder folder("bad");
    const auto f = [&](const std::string& name) { return folder / name; };
    ASSERT_EQ(runProcess(OMBRIX_HEADLESS_BIN, {"--frames", "30", "--save-state", "30:" + f("good.state"), "--record",
                                               f("good.movie"), "--press", "10-12:a", image})
                  .exitCode,
              0);
    const std::string good = readFile(f("good.state"));
    const std::string goodMovie = readFile(f("good.movie"));
    const std::string header = goodMovie.substr(0, goodMovie.find('\n'));
    const std::string demoFingerprint = header.substr(21, 16);

    writeFile(f("empty.state"), "");
    writeFile(f("text.state"), "hello, this is no state\n");
    writeFile(f("short.state"), good.substr(0, good.size() / 2));
    std::string flipped = good;
    flipped[5000] = static_cast<char>(flipped[5000] ^ 1);
    writeFile(f("flipped.state"), flipped);
    std::string version = good;
    version[8] = 2;
    writeFile(f("version.state"), version);
    fs::create_directories(f("folder.state"));

    writeFile(f("empty.movie"), "");
    writeFile(f("noheader.movie"), "--press 1:a\n");
    writeFile(f("version.movie"), "ombrix-movie 7 image " + demoFingerprint + " power-on\n");
    writeFile(f("nofingerprint.movie"), "ombrix-movie 1 image 12 power-on\n");
    writeFile(f("badstart.movie"), "ombrix-movie 1 image " + demoFingerprint + " yesterday\n");
    writeFile(f("badline.movie"), header + "\n--press 1:a\n--press 2:jump\n");
    writeFile(f("otherline.movie"), header + "\n--trace t.txt\n");
    writeFile(f("other.movie"), "ombrix-movie 1 image 0123456789abcdef power-on\n--frames 5\n");
    writeFile(f("nostate.movie"),
              "ombrix-movie 1 image " + demoFingerprint + " state 0123456789abcdef missing.state\n--frames 40\n");
    writeFile(f("cut.movie"), header + "\n--press 1:a\n");
    writeFile(f("twice.movie"), header + "\n--frames 5\n--frames 9\n");
    writeFile(f("after.movie"), header + "\n--frames 5\n\n--press 6:a\n");
    ASSERT_EQ(mkfifo(f("fifo").c_str(), 0600), 0);
    const fixtures::NonRegularFile socket(fixtures::NonRegularFile::Kind::socket);
    const std::string fifoRead = f("fifo") + ": cannot read: is a FIFO, not a regular file";
    writeFile(f("wrongstate.movie"),
              "ombrix-movie 1 image " + demoFingerprint + " state 0123456789abcdef good.state\n--frames 40\n");

    struct Case {
        std::vector<std::string> options;
        std::string message;  // after "ombrix-headless: "
    };
    const Case cases[] = {
        {{"--load-state", f("missing.state")}, f("missing.state") + ": cannot read: No such file or directory"},
        {{"--load-state", f("folder.state")}, f("folder.state") + ": cannot read: is a folder"},
        {{"--load-state", f("empty.state")}, f("empty.state") + ": not an Ombrix state file"},
        {{"--load-state", f("text.state")}, f("text.state") + ": not an Ombrix state file"},
        {{"--load-state", f("short.state")},
         f("short.state") + ": truncated: " + std::to_string(good.size() / 2) + " of " + std::to_string(good.size()) +
             " bytes"},
        {{"--load-state", f("flipped.state")},
         f("flipped.state") + ": corrupted: the checksum does not match the contents"},
        {{"--load-state", f("version.state")},
         f("version.state") + ": state format version 2, this build reads version 1"},
        {{"--replay", f("missing.movie")}, f("missing.movie") + ": cannot read: No such file or directory"},
        {{"--replay", f("empty.movie")}, f("empty.movie") + ": not an Ombrix movie (empty file)"},
        {{"--replay", f("noheader.movie")},
         f("noheader.movie") + ": not an Ombrix movie (no \"ombrix-movie\" header line)"},
        {{"--replay", f("version.movie")}, f("version.movie") + ": movie format version 7, this build reads version 1"},
        {{"--replay", f("nofingerprint.movie")}, f("nofingerprint.movie") + ": bad header line: no image fingerprint"},
        {{"--replay", f("badstart.movie")},
         f("badstart.movie") + ": bad header line: the start is neither power-on nor a state with its checksum"},
        {{"--replay", f("badline.movie")}, f("badline.movie") + ":3: bad value for --press: \"2:jump\""},
        {{"--replay", f("otherline.movie")}, f("otherline.movie") + ":2: not a --press, --key or --frames line"},
        {{"--replay", f("other.movie")},
         f("other.movie") +
             ": recorded on another image (fingerprint 0123456789abcdef, "
             "this image is " +
             demoFingerprint + ")"},
        {{"--replay", f("nostate.movie")},
         f("nostate.movie") + ": its starting state " + f("missing.state") +
             ": cannot read: No such file or directory"},
        {{"--replay", f("wrongstate.movie")},
         f("wrongstate.movie") + ": its starting state " + f("good.state") +
             " is not the one it was recorded from (checksum " + checksumOf(good) +
             ", the movie names 0123456789abcdef)"},
        {{"--replay", f("good.movie"), "--load-state", f("good.state")},
         f("good.movie") + ": a movie names its own start; leave out --load-state"},
        {{"--replay", f("good.movie"), "--save-state", "5:" + f("no-such-folder/x.state")},
         f("no-such-folder/x.state") + ": cannot write: No such file or directory"},
        {{"--replay", f("cut.movie")}, f("cut.movie") + ": no --frames line at its end (the movie is cut short)"},
        {{"--replay", f("twice.movie")}, f("twice.movie") + ":3: a second --frames line (the first is line 2)"},
        {{"--replay", f("after.movie")}, f("after.movie") + ":4: a line after the --frames line (line 2)"},
        {{"--load-state", f("fifo")}, fifoRead},
        {{"--replay", f("fifo")}, fifoRead},
        {{"--load-state", socket.path()}, socket.path() + ": cannot read: is a socket, not a regular file"},
        {{"--load-state", "/dev/null"}, "/dev/null: cannot read: is a device, not a regular file"},
        {{"--save-state", "5:" + f("fifo")}, f("fifo") + ": cannot write: is a FIFO, not a regular file"},
        {{"--save-state", "5:" + f("folder.state")}, f("folder.state") + ": cannot write: Is a directory"},
        {{"--save-state", "5:/dev/null"}, "/dev/null: cannot write: is a device, not a regular file"},
        {{"--record", f("folder.state")}, "cannot write " + f("folder.state") + ": Is a directory"},
        {{"--record", f("fifo")}, "cannot write " + f("fifo") + ": is a FIFO, not a regular file"},
        {{"--record", f("no-such-folder/x.movie")},
         "cannot write " + f("no-such-folder/x.movie") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[1]);
        fs::remove(f("hashes"));
        const auto result = runProcess(
            OMBRIX_HEADLESS_BIN, concat(concat(c.options, {"--hashes", f("hashes")}), {image}), "2>&1 >/dev/null");
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.output, "ombrix-headless: " + c.message + "\n");
        EXPECT_EQ(readFile(f("hashes")), "") << "frames were run";
    }

    // A state of another image is refused before the first frame.
    if (fs::exists(other)) {
        const auto result = runProcess(
            OMBRIX_HEADLESS_BIN, {"--load-state", f("good.state"), "--hashes", f("hashes"), other}, "2>&1 >/dev/null");
        EXPECT_EQ(result.exitCode, 2);
        const std::string prefix = "ombrix-headless: " + f("good.state") + ": made for another image (fingerprint " +
                                   demoFingerprint + ", this image is ";
        EXPECT_EQ(result.output.substr(0, prefix.size()), prefix) << result.output;
        EXPECT_EQ(readFile(f("hashes")), "");
    } else if (ciRun()) {
        ADD_FAILURE() << other << " missing";
    }
}

// What a run was asked to write and could not, at its end: one line and
// code 2, never the success of the program.
TEST(Outputs, NotWrittenFailTheRun) {
    const std::string image = OMBRIX_DEMO_ROM;
    if (image.empty() || !fs::exists(image)) GTEST_SKIP() << "demo image not built";
    const TempFolder folder("outputs");
    const auto f = [&](const std::string& name) { return folder / name; };
    ASSERT_EQ(
        runProcess(OMBRIX_HEADLESS_BIN, {"--frames", "30", "--save-state", "30:" + f("at-30.state"), image}).exitCode,
        0);
    struct Case {
        std::vector<std::string> options;
        std::string message;  // after "ombrix-headless: "
    };
    const Case cases[] = {
        {{"--frames", "10", "--record", f("missing/run.movie")},
         "cannot write " + f("missing/run.movie") + ": No such file or directory"},
        {{"--frames", "40", "--load-state", f("at-30.state"), "--save-state", "20:" + f("x.state")},
         "frame 20 was not run; " + f("x.state") + " not written"},
        {{"--frames", "40", "--load-state", f("at-30.state"), "--frame-png-at", "25:" + f("x.png")},
         "frame 25 was not run; " + f("x.png") + " not written"},
        {{"--frames", "10", "--screenshot", f("missing/shot.png")},
         "cannot write " + f("missing/shot.png") + ": No such file or directory"},
        // A trace window before the loaded state's frame traces nothing.
        {{"--frames", "40", "--load-state", f("at-30.state"), "--trace", f("t.txt"), "--trace-frames", "5-10"},
         "frame 5 was not run; " + f("t.txt") + " not written (--trace-frames 5-10)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto result = runProcess(OMBRIX_HEADLESS_BIN, concat(c.options, {image}), "2>&1 >/dev/null");
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.output, "ombrix-headless: " + c.message + "\n");
    }
}

}  // namespace
