// The headless runner end to end, on the bundled demo: the end at frame N,
// the key windows, trace and hash formats, dumps and the PNG outputs.
#include <gtest/gtest.h>

#include <png.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_process.h"

namespace {

using fixtures::readFile;

using fixtures::runProcess;

bool haveDemo() {
    return std::string(OMBRIX_DEMO_ROM).size() > 0 && std::filesystem::exists(OMBRIX_DEMO_ROM);
}

std::string tempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("ombrix-runner-" + std::to_string(getpid()) + "-" + name))
        .string();
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Everything after the key prompt: what the runner printed at the end.
std::string afterPrompt(const std::string& output) {
    const std::string prompt = "Press any key to begin emulation...\n";
    const size_t at = output.find(prompt);
    return at == std::string::npos ? output : output.substr(at + prompt.size());
}

struct Png {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

Png readPng(const std::string& path) {
    Png png;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return png;
    image.format = PNG_FORMAT_RGB;
    png.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr)) {
        png.width = static_cast<int>(image.width);
        png.height = static_cast<int>(image.height);
    }
    return png;
}

class Runner : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveDemo()) GTEST_SKIP() << "demo image not built";
    }
};

TEST_F(Runner, EndsAtFrameNAndBenchLineComesLast) {
    const auto result = runProcess(OMBRIX_HEADLESS_BIN, {"--frames", "7", "--bench", OMBRIX_DEMO_ROM});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(std::regex_match(afterPrompt(result.output),
                                 std::regex("frames=7 seconds=[0-9]+\\.[0-9]{3} fps=[0-9]+\\.[0-9]\n")))
        << result.output;
}

TEST_F(Runner, HelpListsTheOptions) {
    const auto result = runProcess(OMBRIX_HEADLESS_BIN, {"--help"});
    EXPECT_EQ(result.exitCode, 0);
    for (const char* option :
         {"--frames", "--press", "--key", "--trace", "--trace-frames", "--disasm", "--hashes", "--dump", "--dump-vram",
          "--screenshot", "--frame-png", "--screenshot-at", "--frame-png-at", "--bench", "--script", "--script-limit",
          "--script-timeout", "--script-memory", "--version"}) {
        EXPECT_NE(result.output.find(option), std::string::npos) << option;
    }
}

TEST_F(Runner, VersionIsTheProgramsVersion) {
    const auto result = runProcess(OMBRIX_HEADLESS_BIN, {"--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(std::regex_match(result.output, std::regex("Ombrix v[0-9][0-9A-Za-z.-]*\n"))) << result.output;
    // The banner the program prints first carries the same text.
    const auto banner = runProcess(OMBRIX_HEADLESS_BIN, {"--frames", "1", OMBRIX_DEMO_ROM});
    EXPECT_EQ(banner.output.rfind(result.output, 0), 0u) << banner.output;
}

TEST_F(Runner, BadOptionIsOneLineOnStderrAndCodeTwo) {
    const auto result = runProcess(OMBRIX_HEADLESS_BIN, {"--press", "1:jump", OMBRIX_DEMO_ROM}, "2>&1 >/dev/null");
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, "ombrix-headless: bad value for --press: \"1:jump\"\n");
}

TEST_F(Runner, TraceAndHashFormats) {
    const std::string trace = tempPath("trace.txt");
    const std::string hashes = tempPath("hashes.txt");
    const auto result = runProcess(OMBRIX_HEADLESS_BIN, {"--frames", "6", "--trace", trace, "--trace-frames", "5-6",
                                                         "--hashes", hashes, OMBRIX_DEMO_ROM});
    EXPECT_EQ(result.exitCode, 0);
    const std::vector<std::string> traceLines = readLines(trace);
    ASSERT_FALSE(traceLines.empty());
    const std::regex instruction(
        "F:[56] PC:[0-9A-F]{4} A:[0-9A-F]{2} X:[0-9A-F]{2} Y:[0-9A-F]{2} P:[0-9A-F]{2} "
        "S:[0-9A-F]{2} CB:[0-9]+");
    int nmiLines = 0;
    for (const std::string& line : traceLines) {
        if (line.rfind("NMI ", 0) == 0) {
            EXPECT_TRUE(line == "NMI F:5" || line == "NMI F:6") << line;
            ++nmiLines;
        } else {
            ASSERT_TRUE(std::regex_match(line, instruction)) << line;
        }
    }
    EXPECT_EQ(nmiLines, 2);  // the demo enables the NMI in frame 4

    const std::vector<std::string> hashLines = readLines(hashes);
    ASSERT_EQ(hashLines.size(), 3u);  // frames 2, 4 and 6 are presented
    for (size_t i = 0; i < hashLines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(hashLines[i], std::regex(std::to_string(2 * (i + 1)) + " [0-9a-f]{16}")))
            << hashLines[i];
    }
    std::remove(trace.c_str());
    std::remove(hashes.c_str());
}

// A --trace-frames window shows exactly the lines of those frames in a
// trace of every frame, with and without a script (the frames outside the
// window run untraced, wait-loop shortcut and all).
TEST_F(Runner, TraceWindowIsThePartOfTheWholeTrace) {
    const std::string whole = tempPath("whole.txt");
    const std::string window = tempPath("window.txt");
    const std::string script = tempPath("frames.lua");
    std::FILE* file = std::fopen(script.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("function before_frame(f) end\n", file);
    std::fclose(file);
    ASSERT_EQ(runProcess(OMBRIX_HEADLESS_BIN, {"--frames", "40", "--trace", whole, OMBRIX_DEMO_ROM}).exitCode, 0);
    std::vector<std::string> expected;
    for (const std::string& line : readLines(whole)) {
        for (const char* frame : {"F:30 ", "F:31 ", "F:32 ", "NMI F:30", "NMI F:31", "NMI F:32"}) {
            if (line.rfind(frame, 0) == 0 || line == frame) expected.push_back(line);
        }
    }
    ASSERT_GT(expected.size(), 1000u);
    for (const bool withScript : {false, true}) {
        std::vector<std::string> arguments = {"--frames", "40", "--trace", window, "--trace-frames", "30-32"};
        if (withScript) arguments.insert(arguments.end(), {"--script", script});
        arguments.push_back(OMBRIX_DEMO_ROM);
        ASSERT_EQ(runProcess(OMBRIX_HEADLESS_BIN, arguments).exitCode, 0);
        EXPECT_TRUE(readLines(window) == expected) << (withScript ? "with a script" : "without a script");
    }
    std::remove(whole.c_str());
    std::remove(window.c_str());
    std::remove(script.c_str());
}

// --disasm adds the instruction to each line and changes nothing before it.
TEST_F(Runner, DisassembledTrace) {
    const std::string plain = tempPath("plain.txt");
    const std::string annotated = tempPath("annotated.txt");
    ASSERT_EQ(runProcess(OMBRIX_HEADLESS_BIN, {"--frames", "12", "--trace", plain, OMBRIX_DEMO_ROM}).exitCode, 0);
    ASSERT_EQ(
        runProcess(OMBRIX_HEADLESS_BIN, {"--frames", "12", "--trace", annotated, "--disasm", OMBRIX_DEMO_ROM}).exitCode,
        0);
    const std::vector<std::string> plainLines = readLines(plain);
    const std::vector<std::string> annotatedLines = readLines(annotated);
    ASSERT_EQ(plainLines.size(), annotatedLines.size());
    ASSERT_GT(plainLines.size(), 1000u);
    const std::regex instruction("[0-9A-F]{2}( [0-9A-F]{2}){0,2}  [A-Z?]{3}( .+)?");
    int nmiLines = 0;
    for (size_t i = 0; i < plainLines.size(); ++i) {
        if (plainLines[i].rfind("NMI ", 0) == 0) {
            EXPECT_EQ(annotatedLines[i], plainLines[i]);
            ++nmiLines;
            continue;
        }
        ASSERT_EQ(annotatedLines[i].substr(0, plainLines[i].size() + 2), plainLines[i] + "  ") << annotatedLines[i];
        ASSERT_TRUE(std::regex_match(annotatedLines[i].substr(plainLines[i].size() + 2), instruction))
            << annotatedLines[i];
    }
    EXPECT_GT(nmiLines, 0);
    // The first instruction is at the reset vector, and the demo's wait
    // for the NMI is "CMP $00 / BEQ" at 0xC081.
    EXPECT_EQ(annotatedLines[0], "F:1 PC:C000 A:00 X:00 Y:00 P:20 S:FF CB:0  78  SEI");
    const auto hasLine = [&](const std::string& tail) {
        return std::any_of(annotatedLines.begin(), annotatedLines.end(), [&](const std::string& line) {
            return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
        });
    };
    EXPECT_TRUE(hasLine("  C5 00  CMP $00"));
    EXPECT_TRUE(hasLine("  F0 FC  BEQ $C081"));
    std::remove(plain.c_str());
    std::remove(annotated.c_str());
}

// Pictures at the end of chosen frames equal the end pictures of runs that
// stop there; an odd frame shows the picture of the frame before it.
TEST_F(Runner, PicturesAtFrames) {
    const std::vector<std::string> press = {"--press", "2-30:right"};
    const auto run = [&](std::vector<std::string> options) {
        std::vector<std::string> arguments = press;
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {"--", OMBRIX_DEMO_ROM, "-res", "512x480"});
        return runProcess(OMBRIX_HEADLESS_BIN, arguments).exitCode;
    };
    const auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::string at = tempPath("at-");
    ASSERT_EQ(run({"--frames", "30", "--frame-png-at", "10:" + at + "f10.png", "--frame-png-at", "11:" + at + "f11.png",
                   "--frame-png-at", "20:" + at + "f20.png", "--screenshot-at", "20:" + at + "s20.png",
                   "--screenshot-at", "21:" + at + "s21.png", "--frame-png-at", "30:" + at + "f30.png"}),
              0);
    for (int frame : {10, 20, 30}) {
        const std::string end = tempPath("end.png");
        const std::string screen = tempPath("end-screen.png");
        ASSERT_EQ(run({"--frames", std::to_string(frame), "--frame-png", end, "--screenshot", screen}), 0);
        const std::string picture = bytes(at + "f" + std::to_string(frame) + ".png");
        EXPECT_FALSE(picture.empty()) << frame;
        EXPECT_EQ(picture, bytes(end)) << frame;
        if (frame == 20) {
            EXPECT_EQ(bytes(at + "s20.png"), bytes(screen));
        }
        std::remove(end.c_str());
        std::remove(screen.c_str());
    }
    EXPECT_EQ(bytes(at + "f11.png"), bytes(at + "f10.png"));
    EXPECT_EQ(bytes(at + "s21.png"), bytes(at + "s20.png"));
    EXPECT_NE(bytes(at + "f20.png"), bytes(at + "f10.png"));  // the ghost moved
    for (const char* name : {"f10.png", "f11.png", "f20.png", "f30.png", "s20.png", "s21.png"}) {
        std::remove((at + name).c_str());
    }
}

// A picture that cannot be written is found before the program starts; one
// that a shortened run never reaches is reported at the end. Both: code 2.
TEST_F(Runner, PicturesAtFramesThatCannotBeWritten) {
    const auto missingFolder =
        runProcess(OMBRIX_HEADLESS_BIN, {"--frame-png-at", "3:/nonexistent-folder/a.png", OMBRIX_DEMO_ROM}, "2>&1");
    EXPECT_EQ(missingFolder.exitCode, 2);
    EXPECT_EQ(missingFolder.output,
              "ombrix-headless: cannot write /nonexistent-folder/a.png: No such file or directory\n");
    const std::string folder = std::filesystem::temp_directory_path().string();
    const auto isFolder = runProcess(OMBRIX_HEADLESS_BIN, {"--screenshot-at", "3:" + folder, OMBRIX_DEMO_ROM}, "2>&1");
    EXPECT_EQ(isFolder.exitCode, 2);
    EXPECT_EQ(isFolder.output, "ombrix-headless: cannot write " + folder + ": Is a directory\n");

    const std::string script = tempPath("early.lua");
    const std::string picture = tempPath("late.png");
    std::ofstream(script) << "ombrix.on_frame(function(f) if f == 3 then ombrix.exit(0) end end)";
    const auto early = runProcess(OMBRIX_HEADLESS_BIN,
                                  {"--script", script, "--frame-png-at", "5:" + picture, OMBRIX_DEMO_ROM}, "2>&1");
    EXPECT_EQ(early.exitCode, 2);
    EXPECT_NE(early.output.find("ombrix-headless: the run ended before frame 5; " + picture + " not written\n"),
              std::string::npos)
        << early.output;
    EXPECT_FALSE(std::filesystem::exists(picture));
    std::remove(script.c_str());
}

TEST_F(Runner, DumpsInTheOrderGiven) {
    const auto result = runProcess(OMBRIX_HEADLESS_BIN,
                                   {"--frames", "4", "--dump-vram", "0x3F00:17", "--dump", "FFFA:6", OMBRIX_DEMO_ROM});
    const std::string end = afterPrompt(result.output);
    EXPECT_TRUE(std::regex_match(end, std::regex("vram 3F00:( [0-9A-F]{2}){16}\n"
                                                 "vram 3F10: [0-9A-F]{2}\n"
                                                 "cpu FFFA:( [0-9A-F]{2}){6}\n")))
        << end;
    EXPECT_EQ(end.substr(end.find("cpu FFFA:") + 15, 6), " 00 C0") << "the demo's reset vector is 0xC000";
}

TEST_F(Runner, PressWindowsDriveTheController) {
    // The demo keeps its figure's position in RAM; holding right moves it.
    const auto still = runProcess(OMBRIX_HEADLESS_BIN, {"--frames", "60", "--hashes", "/dev/stdout", OMBRIX_DEMO_ROM});
    const auto moved = runProcess(
        OMBRIX_HEADLESS_BIN, {"--frames", "60", "--press", "20-40:right", "--hashes", "/dev/stdout", OMBRIX_DEMO_ROM});
    const auto keyed = runProcess(
        OMBRIX_HEADLESS_BIN, {"--frames", "60", "--key", "20-40:0x4D", "--hashes", "/dev/stdout", OMBRIX_DEMO_ROM});
    const auto lastLine = [](const std::string& output) {
        const size_t end = output.find_last_of('\n', output.size() - 2);
        return output.substr(end + 1);
    };
    EXPECT_NE(lastLine(still.output), lastLine(moved.output));
    EXPECT_EQ(lastLine(moved.output), lastLine(keyed.output));
    // Frame 20 is sampled with the key already held; frames before it agree.
    EXPECT_EQ(still.output.substr(0, still.output.find("\n20 ")), moved.output.substr(0, moved.output.find("\n20 ")));
}

// Both ends of a window count: the demo's figure takes one step for each
// frame right is held, so scripts that hold it for the same number of frames
// end in the same picture, and scripts with different counts do not.
// "20:right" is one frame (the last frame of the window is its first).
TEST_F(Runner, PressWindowsIncludeTheirLastFrame) {
    struct Case {
        std::vector<std::string> script;
        int heldFrames;
    };
    const Case cases[] = {
        {{}, 0},
        {{"--press", "20:right"}, 1},
        {{"--press", "20-20:right"}, 1},
        {{"--key", "20:4D"}, 1},
        {{"--press", "20-21:right"}, 2},
        {{"--press", "20:right", "--press", "24:right"}, 2},
        {{"--key", "20-21:0x4d"}, 2},
    };
    std::vector<std::string> lastHash;
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--frames", "30", "--hashes", "/dev/stdout"};
        arguments.insert(arguments.end(), c.script.begin(), c.script.end());
        arguments.push_back(OMBRIX_DEMO_ROM);
        const std::string output = runProcess(OMBRIX_HEADLESS_BIN, arguments).output;
        const size_t at = output.rfind("\n30 ");
        ASSERT_NE(at, std::string::npos) << output;
        lastHash.push_back(output.substr(at + 1));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        for (size_t j = 0; j < i; ++j) {
            EXPECT_EQ(lastHash[i] == lastHash[j], cases[i].heldFrames == cases[j].heldFrames)
                << "script " << i << " (" << cases[i].heldFrames << " frames) against script " << j << " ("
                << cases[j].heldFrames << " frames)";
        }
    }
}

// Runs the runner with standard error into a file; returns the result
// (standard output) and sets `error` to what standard error got.
fixtures::ProcessResult runWithErrors(const std::vector<std::string>& arguments, std::string& error,
                                      const std::string& standardOutput = "") {
    const std::string errors = tempPath("stderr.txt");
    std::string redirect = "2>" + fixtures::shellQuote(errors);
    if (!standardOutput.empty()) redirect += " >" + fixtures::shellQuote(standardOutput);
    const fixtures::ProcessResult result = runProcess(OMBRIX_HEADLESS_BIN, arguments, redirect);
    error = readFile(errors);
    std::remove(errors.c_str());
    return result;
}

const std::string banner = "Ombrix v0.9.23.10-dev\n";

// Every output file the runner cannot write ends it with one line on
// standard error and exit code 2. A path that cannot be opened is found
// before the program starts (nothing on standard output); a write that
// fails after the open (/dev/full) is found when the run has ended. A
// picture replaces its file, so a device is refused before the run.
TEST_F(Runner, OutputPathsThatCannotBeWritten) {
    const std::string regularFile = tempPath("plain.txt");
    std::ofstream(regularFile) << "x";
    struct Kind {
        const char* kind;
        std::string path;
        const char* reason;
        bool beforeTheRun;
    };
    const Kind kinds[] = {
        {"missing folder", "/nonexistent/ombrix/out", "No such file or directory", true},
        {"folder", std::filesystem::temp_directory_path().string(), "Is a directory", true},
        {"inside a plain file", regularFile + "/out", "Not a directory", true},
        {"full device", "/dev/full", "No space left on device", false},
    };
    // The option and what comes before the path in its value.
    const std::pair<const char*, const char*> options[] = {
        {"--trace", ""},     {"--hashes", ""},          {"--screenshot", ""},
        {"--frame-png", ""}, {"--screenshot-at", "3:"}, {"--frame-png-at", "2:"},
    };
    for (const auto& [option, prefix] : options) {
        for (const Kind& k : kinds) {
            SCOPED_TRACE(std::string(option) + " to a " + k.kind);
            std::string error;
            const auto result = runWithErrors({"--frames", "4", option, prefix + k.path, OMBRIX_DEMO_ROM}, error);
            const bool picture = std::string(option).find("--trace") != 0 && std::string(option) != "--hashes";
            const bool device = k.path == "/dev/full";
            EXPECT_EQ(result.exitCode, 2);
            EXPECT_EQ(error, "ombrix-headless: cannot write " + k.path + ": " +
                                 (picture && device ? "is a device, not a regular file" : k.reason) + "\n");
            if (k.beforeTheRun || (picture && device)) {
                EXPECT_EQ(result.output, "");
            } else {
                EXPECT_EQ(result.output.rfind(banner, 0), 0u) << result.output;
            }
        }
    }
    std::remove(regularFile.c_str());
}

// Standard output is an output too, and a screenshot needs a window.
TEST_F(Runner, OtherOutputsThatCannotBeWritten) {
    const std::string missing = "/nonexistent/ombrix/game.nes";
    const std::string noWindow =
        "cannot write " + tempPath("shot.png") + ": no window was opened, so there is no screenshot";
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string standardOutput;  // where it goes; empty: read by the test
        std::string message;
    };
    const Case cases[] = {
        {"a dump",
         {"--frames", "4", "--dump", "0:16", OMBRIX_DEMO_ROM},
         "/dev/full",
         "cannot write standard output: No space left on device"},
        {"the bench line",
         {"--frames", "4", "--bench", OMBRIX_DEMO_ROM},
         "/dev/full",
         "cannot write standard output: No space left on device"},
        {"the version", {"--version"}, "/dev/full", "cannot write standard output: No space left on device"},
        {"the program's text",
         {"--frames", "4", OMBRIX_DEMO_ROM},
         "/dev/full",
         "cannot write standard output: No space left on device"},
        {"a screenshot of an image that is not one", {"--screenshot", tempPath("shot.png"), missing}, "", noWindow},
        {"a screenshot of a window that cannot open",
         {"--screenshot", tempPath("shot.png"), "--", OMBRIX_DEMO_ROM, "-res", "-5x5"},
         "",
         noWindow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const auto result = runWithErrors(c.arguments, error, c.standardOutput);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(error, "ombrix-headless: " + c.message + "\n");
        EXPECT_FALSE(std::filesystem::exists(tempPath("shot.png"))) << "an empty screenshot file stays behind";
    }
    // A screenshot that was there before such a run is left as it was.
    std::ofstream(tempPath("shot.png")) << "earlier";
    std::string error;
    EXPECT_EQ(runWithErrors({"--screenshot", tempPath("shot.png"), missing}, error).exitCode, 2);
    EXPECT_EQ(readFile(tempPath("shot.png")), "earlier");
    std::remove(tempPath("shot.png").c_str());
}

// A picture file holds the picture taken last, alone, whatever was in it
// before. Named twice, under one path or two, it is one file: a picture
// that a run never reached takes nothing away, whichever name comes first.
TEST_F(Runner, PictureFilesHoldThePictureTakenLast) {
    const std::string picture = tempPath("twice.png");
    const std::string otherName =
        (std::filesystem::path(picture).parent_path() / "." / std::filesystem::path(picture).filename()).string();
    // The ghost moves while right is held, so frames 10 and 20 differ.
    const std::vector<std::string> press = {"--press", "2-30:right"};
    const auto run = [&](std::vector<std::string> options) {
        options.insert(options.begin(), press.begin(), press.end());
        options.push_back(OMBRIX_DEMO_ROM);
        return runProcess(OMBRIX_HEADLESS_BIN, options).exitCode;
    };
    const std::string frame10 = tempPath("frame10.png");
    const std::string frame20 = tempPath("frame20.png");
    ASSERT_EQ(run({"--frames", "20", "--frame-png-at", "10:" + frame10, "--frame-png", frame20}), 0);
    ASSERT_NE(readFile(frame10), readFile(frame20));
    const std::string script = tempPath("ends-at-15.lua");
    std::ofstream(script) << "ombrix.on_frame(function(f) if f == 15 then ombrix.exit(0) end end)";
    struct Case {
        const char* what;
        std::vector<std::string> options;
        int exitCode;
        std::string expected;     // the picture file in the end
        std::string before = "";  // in the file before the run; empty: no file
    };
    const Case cases[] = {
        {"frames 10 and 20", {"--frame-png-at", "10:" + picture, "--frame-png-at", "20:" + picture}, 0, frame20},
        {"frames 20 and 10", {"--frame-png-at", "20:" + otherName, "--frame-png-at", "10:" + picture}, 0, frame20},
        {"frame 10 and the end", {"--frame-png-at", "10:" + picture, "--frame-png", otherName}, 0, frame20},
        {"a frame never reached first",
         {"--script", script, "--frame-png-at", "25:" + picture, "--frame-png-at", "10:" + otherName},
         2,
         frame10},
        {"a frame never reached last",
         {"--script", script, "--frame-png-at", "10:" + otherName, "--frame-png-at", "25:" + picture},
         2,
         frame10},
        {"a longer file there before", {"--frame-png", picture}, 0, frame20, std::string(400000, 'x')},
        {"a file there before, two pictures",
         {"--frame-png-at", "10:" + picture, "--frame-png", otherName},
         0,
         frame20,
         std::string(400000, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(picture.c_str());
        if (!c.before.empty()) std::ofstream(picture) << c.before;
        // The run ends at frame 20, or at 15 through the script.
        std::vector<std::string> options = {"--frames", c.exitCode == 0 ? "20" : "30"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(run(options), c.exitCode);
        EXPECT_TRUE(readFile(picture) == readFile(c.expected)) << "not the picture of " << c.expected;
    }
    for (const std::string& path : {picture, frame10, frame20, script}) std::remove(path.c_str());
}

// A write that fails during the run ends it at the end of that frame: the
// trace of frame 1 alone overflows the trace buffer several times.
TEST_F(Runner, AFailedWriteEndsTheRunAtTheEndOfItsFrame) {
    std::string error;
    const auto result = runWithErrors({"--frames", "2000", "--trace", "/dev/full", "--bench", OMBRIX_DEMO_ROM}, error);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(error, "ombrix-headless: cannot write /dev/full: No space left on device\n");
    EXPECT_EQ(afterPrompt(result.output).rfind("frames=1 ", 0), 0u) << result.output;
}

TEST_F(Runner, PicturesReadBack) {
    const std::string screenshot = tempPath("screen.png");
    const std::string frame = tempPath("frame.png");
    const auto result = runProcess(OMBRIX_HEADLESS_BIN, {"--frames", "10", "--screenshot", screenshot, "--frame-png",
                                                         frame, "--", OMBRIX_DEMO_ROM, "-res", "512x480"});
    EXPECT_EQ(result.exitCode, 0);
    const Png screen = readPng(screenshot);
    EXPECT_EQ(screen.width, 512);
    EXPECT_EQ(screen.height, 480);
    ASSERT_FALSE(screen.rgb.empty());
    // Column 0 is never plotted: palette entry 0, shown as 128, 128, 128.
    EXPECT_EQ(screen.rgb[0], 128);
    EXPECT_EQ(screen.rgb[(100 * 512) * 3 + 2], 128);
    const Png buffer = readPng(frame);
    EXPECT_EQ(buffer.width, 256);
    EXPECT_EQ(buffer.height, 240);
    ASSERT_FALSE(buffer.rgb.empty());
    // Window pixel (2, 2) at scale 2 shows FrameBuffer element (1, 1).
    for (int c = 0; c < 3; ++c) EXPECT_EQ(screen.rgb[(2 * 512 + 2) * 3 + c], buffer.rgb[(1 * 256 + 1) * 3 + c]);
    std::remove(screenshot.c_str());
    std::remove(frame.c_str());
}

}  // namespace
