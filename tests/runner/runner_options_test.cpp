// How the headless runner splits its own options from the program's
// command line, in-process and through the real executable.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "runner/runner_options.h"

namespace {

using Arguments = std::vector<std::string>;

// --help is made from the option table: the text stays the one written out
// by hand before (help.txt, which the man page's option list is checked
// against too), and every option it names is one the parser knows.
TEST(RunnerOptions, HelpIsMadeFromTheOptionTableAsItWasWritten) {
    // The file is opened in binary mode because the comparison below is byte for byte, line ends
    // included. The path is built from the source directory macro, so the test does not depend on
    // the working directory.
    std::ifstream file(std::string(OMBRIX_SOURCE_DIR) + "/tests/runner/help.txt", std::ios::binary);
    ASSERT_TRUE(file) << "tests/runner/help.txt";
    std::ostringstream written;
    written << file.rdbuf();
    const std::string help = runnerHelpText();
    EXPECT_EQ(help, written.str());
    // An option line has exactly two spaces before its dashes. More deeply indented continuation
    // lines do not match, since their third character is a space. Group 1 is the name, which may
    // hold lowercase letters and hyphens.
    const std::regex optionLine("^  (--[a-z-]+)( [^ ]+)?");
    int32_t options = 0;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, optionLine)) continue;
        ++options;
        // A fresh object for each name keeps the options parsed for one line from affecting the
        // next. The parser's result is ignored, since some names fail for other reasons: --disasm,
        // for instance, is refused without --trace.
        RunnerOptions parsed;
        std::string error;
        // With a value where it takes one: an unknown name is the only error
        // that says "unknown".
        parseRunnerOptions({match[1], "1"}, parsed, error);
        EXPECT_EQ(error.find("unknown"), std::string::npos) << match[1] << ": " << error;
    }
    // If the layout of the help changed so that the pattern matched nothing, the loop would check
    // no name and still pass. This line prevents that.
    EXPECT_GT(options, 0);
}

// The runner's own options end at the first "--", which is dropped, or at the first argument that
// does not begin with two dashes, which is kept. What follows is handed on untouched: "game.nes",
// "--", "--frames" stays as it is, and "--", "--" loses just its first. An argument with a single
// dash, such as "-?", and an empty one both count as plain.
TEST(RunnerOptions, ProgramCommandLineStartsAfterDashDashOrTheFirstPlainArgument) {
    struct Case {
        Arguments arguments, program;
    };
    // clang-format off
  const Case cases[] = {
      {{}, {}},
      {{"--"}, {}},
      {{"--", "-?"}, {"-?"}},
      {{"-?"}, {"-?"}},
      {{"game.nes", "-fps"}, {"game.nes", "-fps"}},
      {{"game.nes", "--", "--frames"}, {"game.nes", "--", "--frames"}},
      {{"--", "--frames", "3"}, {"--frames", "3"}},
      {{"--", "--"}, {"--"}},
      {{"-x"}, {"-x"}},
      {{""}, {""}},
      {{"", "--bogus"}, {"", "--bogus"}},
  };
    // clang-format on
    for (const Case& c : cases) {
        RunnerOptions options;
        std::string error;
        ASSERT_TRUE(parseRunnerOptions(c.arguments, options, error)) << error;
        EXPECT_EQ(options.programArguments, c.program);
    }
}

// The error names the first unknown option, whatever follows it. Names are case-sensitive, so
// "--Frames" is unknown, and more dashes or an "=" do not make a plain argument of one that begins
// with "--".
TEST(RunnerOptions, UnknownRunnerOptionsAreRefused) {
    const Arguments cases[] = {{"--bogus"}, {"--Frames", "3", "game.nes"}, {"---"}, {"--=1", "--"}};
    for (const Arguments& arguments : cases) {
        RunnerOptions options;
        std::string error;
        EXPECT_FALSE(parseRunnerOptions(arguments, options, error)) << arguments[0];
        EXPECT_EQ(error, "unknown option " + arguments[0]);
    }
}

// Runs a shell command; returns its exit status and its output.
int run(const std::string& command, std::string& output) {
    // The output is replaced, not appended to, so a caller can use one string for several runs.
    output.clear();
    // popen runs the command through the shell and captures its standard output. Standard error
    // gets into the pipe only where the command redirects it there.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        // -1 cannot be mistaken for an exit status, which lies between 0 and 255. The same value
        // is returned below for a child that did not exit normally.
        return -1;
    }
    char buffer[4096];
    size_t count;
    // The pipe is read to its end before pclose waits for the child. Closing it earlier could kill
    // a child that is still writing, and its status would be lost.
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, count);
    }
    const int status = pclose(pipe);
    // A child ended by a signal has no exit status, so it is reported as -1 and fails a comparison
    // with 0 or 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HeadlessRunner, PassesDashQuestionMarkAfterDashDashToTheProgram) {
    std::string output;
    // The single quotes keep a path with spaces in one piece, and input from /dev/null means the
    // child cannot wait for a terminal. Both output streams are captured, so the test does not
    // depend on which one carries the usage text.
    EXPECT_EQ(run(std::string("'") + OMBRIX_HEADLESS_BIN + "' -- -? </dev/null 2>&1", output), 0);
    EXPECT_NE(output.find("\nOptions:\n"), std::string::npos) << output;
    EXPECT_NE(output.find("  -fps            Displays a frames per second counter"), std::string::npos);
}

TEST(HeadlessRunner, UnknownOptionGivesOneLineOnStderrAndCodeTwo) {
    std::string output;
    // The order of the redirections matters. 2>&1 first points standard error at the pipe, then
    // >/dev/null discards standard output, so the pipe carries standard error alone. The other way
    // round, both would be discarded.
    EXPECT_EQ(run(std::string("'") + OMBRIX_HEADLESS_BIN + "' --bogus -? 2>&1 >/dev/null </dev/null", output), 2);
    // Comparing the whole output shows that this one line is all that went to standard error, and
    // that the -? after the bad option added nothing there.
    EXPECT_EQ(output, "ombrix-headless: unknown option --bogus\n");
}

}  // namespace

namespace {

// Parses arguments that are expected to be valid and returns the options, so a test can check a
// field in one expression. EXPECT is used because ASSERT cannot return from a function with a
// value. After a failure the options are still returned as the parser left them.
RunnerOptions parsed(const Arguments& arguments) {
    RunnerOptions options;
    std::string error;
    EXPECT_TRUE(parseRunnerOptions(arguments, options, error)) << error;
    return options;
}

TEST(RunnerOptions, ValuesOfEachOption) {
    const RunnerOptions options = parsed({"--frames",        "300",
                                          "--press",         "5-9:a+b+select+start",
                                          "--press",         "12:up+down+left+right",
                                          "--key",           "20-30:0x39",
                                          "--key",           "7:1c",
                                          "--trace",         "t.txt",
                                          "--trace-frames",  "4-6",
                                          "--hashes",        "h.txt",
                                          "--dump",          "0x6000:0x20",
                                          "--bench",         "--dump-vram",
                                          "3F00:32",         "--screenshot",
                                          "s.png",           "--frame-png",
                                          "f.png",           "--disasm",
                                          "--screenshot-at", "300:late.png",
                                          "--frame-png-at",  "2:dir/a:b.png",
                                          "--script",        "test.lua",
                                          "--script-limit",  "5000",
                                          "game.nes",        "-fps"});
    EXPECT_EQ(options.frames, 300);
    // --press and --key fill one list, in the order of the command line: two entries from --press,
    // then two from --key.
    ASSERT_EQ(options.heldKeys.size(), 4u);
    EXPECT_EQ(options.heldKeys[0].frames.first, 5);
    EXPECT_EQ(options.heldKeys[0].frames.last, 9);
    // The codes follow the order of the names in the value, so here a is 0x2D, b is 0x2C, select
    // is 0x36 and start is 0x1C.
    EXPECT_EQ(options.heldKeys[0].scanCodes, (std::vector<int32_t>{0x2D, 0x2C, 0x36, 0x1C}));
    // A single frame is stored as a window with equal ends, so "12:" becomes 12 to 12.
    EXPECT_EQ(options.heldKeys[1].frames.first, 12);
    EXPECT_EQ(options.heldKeys[1].frames.last, 12);
    EXPECT_EQ(options.heldKeys[1].scanCodes, (std::vector<int32_t>{0x48, 0x50, 0x4B, 0x4D}));
    // The codes for --key are hexadecimal with or without the prefix: "0x39" gives 0x39 and "1c"
    // gives 0x1C.
    EXPECT_EQ(options.heldKeys[2].scanCodes, (std::vector<int32_t>{0x39}));
    EXPECT_EQ(options.heldKeys[3].scanCodes, (std::vector<int32_t>{0x1C}));
    EXPECT_EQ(options.tracePath, "t.txt");
    // Giving --trace-frames turns off tracing of all frames. The range then counts.
    EXPECT_FALSE(options.traceAllFrames);
    EXPECT_EQ(options.traceFrames.first, 4);
    EXPECT_EQ(options.traceFrames.last, 6);
    EXPECT_EQ(options.hashesPath, "h.txt");
    EXPECT_EQ(options.screenshotPath, "s.png");
    EXPECT_EQ(options.framePngPath, "f.png");
    // --dump, --bench and --dump-vram share one list that keeps the order given, so their kinds
    // have to be checked by position.
    ASSERT_EQ(options.endReports.size(), 3u);
    EXPECT_EQ(options.endReports[0].kind, EndReport::Kind::cpuDump);
    EXPECT_EQ(options.endReports[0].address, 0x6000);
    EXPECT_EQ(options.endReports[0].length, 0x20);
    EXPECT_EQ(options.endReports[1].kind, EndReport::Kind::bench);
    EXPECT_EQ(options.endReports[2].kind, EndReport::Kind::vramDump);
    EXPECT_EQ(options.endReports[2].address, 0x3F00);
    // The address is read as hexadecimal even without a prefix, while the length is decimal unless
    // it begins with 0x. "3F00:32" therefore means 32 entries from 0x3F00, and the "0x20" above is
    // the same length.
    EXPECT_EQ(options.endReports[2].length, 32);
    EXPECT_TRUE(options.disassemble);
    // The pictures stay in the order given and are not sorted by frame: the one for frame 300
    // comes before the one for frame 2.
    ASSERT_EQ(options.framePictures.size(), 2u);
    EXPECT_EQ(options.framePictures[0].kind, FramePicture::Kind::screenshot);
    EXPECT_EQ(options.framePictures[0].frame, 300);
    EXPECT_EQ(options.framePictures[0].path, "late.png");
    EXPECT_EQ(options.framePictures[1].kind, FramePicture::Kind::framePng);
    EXPECT_EQ(options.framePictures[1].frame, 2);
    EXPECT_EQ(options.framePictures[1].path, "dir/a:b.png");  // the first colon ends the frame
    EXPECT_EQ(options.scriptPath, "test.lua");
    EXPECT_EQ(options.scriptLimit, 5000);
    EXPECT_FALSE(options.version);
    EXPECT_EQ(options.programArguments, (Arguments{"game.nes", "-fps"}));
    // These three lines fix the defaults that hold when --script is given without its companion
    // options. The timeout is kept in milliseconds, so 10000 is ten seconds.
    EXPECT_EQ(parsed({"--script", "s.lua"}).scriptLimit, defaultScriptLimit);
    EXPECT_EQ(parsed({"--script", "s.lua"}).scriptTimeout, 10000);
    EXPECT_EQ(parsed({"--script", "s.lua"}).scriptMemory, 256);
    // Seconds to milliseconds, with up to three decimals.
    const std::pair<const char*, int64_t> timeouts[] = {{"1", 1000},  {"0.5", 500},      {"2.25", 2250},
                                                        {"0.001", 1}, {"10.050", 10050}, {"1000000", 1000000000}};
    // "2.25" becomes 2 * 1000 + 250 = 2250. "0.001" is the smallest step that three decimals can
    // express, and "1000000" is the upper limit, as 1000001 is refused in
    // BadValuesAreRefusedWithTheOption.
    for (const auto& [text, milliseconds] : timeouts) {
        EXPECT_EQ(parsed({"--script", "s.lua", "--script-timeout", text}).scriptTimeout, milliseconds) << text;
    }
    EXPECT_EQ(parsed({"--script", "s.lua", "--script-memory", "32"}).scriptMemory, 32);
    // NAME=VALUE in the order given: the value may be empty or hold '='.
    const RunnerOptions withArguments =
        parsed({"--script", "s.lua", "--script-arg", "out=/tmp/a", "--script-arg", "e=", "--script-arg", "x=a=b"});
    // The cut is made at the first '=', so "x=a=b" gives the name x and the value a=b.
    const std::vector<std::pair<std::string, std::string>> arguments = {{"out", "/tmp/a"}, {"e", ""}, {"x", "a=b"}};
    EXPECT_EQ(withArguments.scriptArguments, arguments);
    EXPECT_TRUE(parsed({"--quiet"}).quiet);
    EXPECT_FALSE(parsed({}).quiet);
    EXPECT_TRUE(parsed({"--version"}).version);
}

TEST(RunnerOptions, StateAndMovieOptions) {
    const RunnerOptions options = parsed({"--load-state", "in.state", "--save-state", "7:a.state", "--save-state",
                                          "9:b:c.state", "--record", "out.movie", "--replay", "in.movie", "game.nes"});
    EXPECT_EQ(options.loadStatePath, "in.state");
    // A repeated --save-state adds an entry and does not replace the one before.
    ASSERT_EQ(options.stateSaves.size(), 2u);
    EXPECT_EQ(options.stateSaves[0].frame, 7);
    EXPECT_EQ(options.stateSaves[0].path, "a.state");
    EXPECT_EQ(options.stateSaves[1].frame, 9);
    EXPECT_EQ(options.stateSaves[1].path, "b:c.state");  // the path is all after the first colon
    EXPECT_EQ(options.recordPath, "out.movie");
    EXPECT_EQ(options.replayPath, "in.movie");
    // options.frames has a value even when --frames is absent, so this flag is what tells a given
    // number from the default. The difference matters with --replay, where the movie may supply
    // the last frame.
    EXPECT_FALSE(options.framesGiven);
    EXPECT_TRUE(parsed({"--frames", "5"}).framesGiven);
}

// A movie's lines after its header go through the same option table.
TEST(RunnerOptions, MovieLines) {
    RunnerOptions options;
    // -1 is not a frame count the parser accepts, so the 40 checked below must have come from the
    // --frames line.
    int32_t movieEnd = -1;
    std::string error;
    // The lines go into the same options one after another, so their keys add up. The blank line
    // and the comment are accepted and add nothing, which is why two entries are expected from
    // five lines.
    for (const char* line : {"--press 5-9:a+right", "", "# a comment", "--key 12:3f", "--frames 40"}) {
        EXPECT_TRUE(applyMovieLine(line, options, movieEnd, error)) << line << ": " << error;
    }
    ASSERT_EQ(options.heldKeys.size(), 2u);
    EXPECT_EQ(options.heldKeys[0].scanCodes, (std::vector<int32_t>{0x2D, 0x4D}));
    EXPECT_EQ(options.heldKeys[1].frames.first, 12);
    EXPECT_EQ(options.heldKeys[1].scanCodes, (std::vector<int32_t>{0x3F}));
    EXPECT_EQ(movieEnd, 40);
    EXPECT_EQ(options.frames, 120);  // the movie's end is the caller's to apply

    // --trace is a valid runner option but is refused within a movie. The value is the whole rest
    // of the line after the first space, so "5:a 6:b" is quoted as one bad value and not split
    // into two.
    const std::pair<const char*, const char*> bad[] = {
        {"--trace t.txt", "not a --press, --key or --frames line"},
        {"press 5:a", "not a --press, --key or --frames line"},
        {"--press", "--press needs a value"},
        {"--press 5:jump", "bad value for --press: \"5:jump\""},
        {"--press 5:a 6:b", "bad value for --press: \"5:a 6:b\""},
        {"--frames -3", "bad value for --frames: \"-3\""},
    };
    for (const auto& [line, message] : bad) {
        // Without this, a call that failed but set no message could pass with the text of the row
        // before.
        error.clear();
        EXPECT_FALSE(applyMovieLine(line, options, movieEnd, error)) << line;
        EXPECT_EQ(error, message) << line;
    }
}

// A long value or option name is quoted in part, on one line.
TEST(RunnerOptions, LongValuesAreQuotedInPart) {
    struct Case {
        Arguments arguments;
        std::string error;
    };
    // Two dashes and 100000 letters make the 100002 bytes reported below. The quoted part is the
    // first 200 bytes, dashes included.
    const std::string longName = "--" + std::string(100000, 'x');
    // The limit of 200 counts bytes of the value before escaping. In the second row "5:", the
    // newline and 197 letters make up the 200, although the newline is printed as two characters.
    // The total in brackets is that of the full value: 3 + 300 = 303.
    const Case cases[] = {
        {{"--frames", std::string(100000, '7')},
         "bad value for --frames: \"" + std::string(200, '7') + "\"... (100000 bytes)"},
        {{"--press", "5:\n" + std::string(300, 'a')},
         "bad value for --press: \"5:\\n" + std::string(197, 'a') + "\"... (303 bytes)"},
        {{longName}, "unknown option \"" + longName.substr(0, 200) + "\"... (100002 bytes)"},
    };
    for (const Case& c : cases) {
        RunnerOptions options;
        std::string error;
        EXPECT_FALSE(parseRunnerOptions(c.arguments, options, error));
        EXPECT_EQ(error, c.error);
    }
}

// Several rows sit just past a limit. A dump of "FFFF:2" starts inside the address space but ends
// beyond it, "0:0x10001" is one longer than the whole space, and "3FFF:2" does the same for video
// memory. Frames for pictures and states begin at 1, so 0 is refused. The timeout takes at most
// three decimals and needs digits on both sides of the point.
TEST(RunnerOptions, BadValuesAreRefusedWithTheOption) {
    // clang-format off
  const Arguments cases[] = {
      {"--frames"},                      {"--frames", "-1"},          {"--frames", "ten"},
      {"--frames", "99999999999"},       {"--press", "5:jump"},       {"--press", "5"},
      {"--press", "9-5:a"},              {"--press", "5:a+"},         {"--press", "x:a"},
      {"--key", "5:100"},                {"--key", "5:zz"},           {"--key", "5-:1"},
      {"--trace-frames", "5"},           {"--trace-frames", "6-5"},   {"--dump", "10000:1"},
      {"--dump", "FFFF:2"},              {"--dump", "0"},             {"--dump-vram", "3FFF:2"},
      {"--dump", "0:0x10001"},           {"--trace", ""},             {"--screenshot", ""},
      {"--save-state", "5"},             {"--save-state", "5:"},      {"--save-state", "x:a.state"},
      {"--save-state", "-1:a.state"},    {"--save-state", "0:a.state"}, {"--load-state", ""},
      {"--record", ""},                  {"--replay", ""},
      {"--screenshot-at", "0:a.png"},    {"--screenshot-at", "5"},    {"--screenshot-at", "5:"},
      {"--frame-png-at", "x:a.png"},     {"--frame-png-at", "-1:a"},  {"--frame-png-at", ":a.png"},
      {"--script", ""},                  {"--script-limit", "0"},     {"--script-limit", "-5"},
      {"--script-limit", "1e6"},         {"--script-timeout", "0"},   {"--script-timeout", "0.000"},
      {"--script-timeout", "-1"},        {"--script-timeout", "1."},  {"--script-timeout", ".5"},
      {"--script-timeout", "1.2345"},    {"--script-timeout", "1e3"}, {"--script-timeout", "ten"},
      {"--script-timeout", "1000001"},   {"--script-memory", "0"},    {"--script-memory", "-1"},
      {"--script-memory", "1.5"},        {"--script-memory", "2000000"},
      {"--script-arg", "out"},           {"--script-arg", "=value"},  {"--script-arg", ""},
  };
    // clang-format on
    for (const Arguments& arguments : cases) {
        // With a script given too, so that an option that needs one is
        // refused for its value, not for standing alone.
        Arguments withScript = arguments;
        // The script is appended at the end, so the option under test is still parsed first. Where
        // that option lacks its value, "--script" follows it directly, and the error must still
        // name the first option.
        withScript.insert(withScript.end(), {"--script", "s.lua"});
        for (const Arguments& tried : {arguments, withScript}) {
            RunnerOptions options;
            std::string error;
            EXPECT_FALSE(parseRunnerOptions(tried, options, error)) << arguments[0] << " " << arguments.back();
            // The check asks for the option's name and leaves the rest of the wording free, so the
            // messages can be reworded without touching this table.
            EXPECT_NE(error.find(arguments[0]), std::string::npos) << error;
        }
    }
}

// Options that act only with another, and pictures and states of frames
// after the last one, are refused whatever the order of the options.
TEST(RunnerOptions, OptionsCheckedTogether) {
    // The error is a pointer so that null can mean success, which an empty string would not show
    // as clearly.
    struct Case {
        Arguments arguments;
        const char* error;  // nullptr: accepted
    };
    // The last frame is 120 unless --frames sets it, and a request for that very frame is
    // accepted: 120 passes, 121 does not. For a trace range the first frame decides.
    // "--screenshot-at 30" before "--frames 20" is refused too, so the comparison has to wait
    // until the whole command line is parsed. With --frames 0 the last frame counts as 1.
    const Case cases[] = {
        {{"--disasm"}, "--disasm needs --trace"},
        {{"--disasm", "--trace", "t.txt"}, nullptr},
        {{"--trace-frames", "5-9"}, "--trace-frames needs --trace"},
        {{"--trace-frames", "5-9", "--trace", "t.txt"}, nullptr},
        {{"--trace", "t.txt", "--trace-frames", "121-130"}, "--trace-frames frame 121 is after the last frame (120)"},
        {{"--trace", "t.txt", "--trace-frames", "120-130"}, nullptr},  // reached, if not to its end
        {{"--script-limit", "10"}, "--script-limit needs --script"},
        {{"--script-limit", "10", "--script", "s.lua"}, nullptr},
        {{"--script-timeout", "1"}, "--script-timeout needs --script"},
        {{"--script-memory", "32"}, "--script-memory needs --script"},
        {{"--script-memory", "32", "--script-timeout", "1", "--script", "s.lua"}, nullptr},
        {{"--script-arg", "a=1"}, "--script-arg needs --script"},
        {{"--script-arg", "a=1", "--script", "s.lua"}, nullptr},
        {{"--frame-png-at", "121:a.png"}, "--frame-png-at frame 121 is after the last frame (120)"},
        {{"--screenshot-at", "30:a.png", "--frames", "20"}, "--screenshot-at frame 30 is after the last frame (20)"},
        {{"--screenshot-at", "20:a.png", "--frames", "20"}, nullptr},
        {{"--frames", "0", "--frame-png-at", "1:a.png"}, nullptr},  // frame 1 always runs
        {{"--save-state", "121:a.state"}, "--save-state frame 121 is after the last frame (120)"},
        {{"--save-state", "20:a.state", "--frames", "20"}, nullptr},
        // A movie without --frames gives the last frame once it is read.
        {{"--replay", "r.movie", "--frame-png-at", "500:a.png", "--save-state", "500:a.state"}, nullptr},
        {{"--replay", "r.movie", "--frames", "400", "--frame-png-at", "500:a.png"},
         "--frame-png-at frame 500 is after the last frame (400)"},
        {{"--version", "--disasm"}, nullptr},  // nothing runs
    };
    for (const Case& c : cases) {
        RunnerOptions options;
        std::string error;
        // Success is required exactly when the row has no message, so one line covers both the
        // accepted and the refused rows.
        EXPECT_EQ(parseRunnerOptions(c.arguments, options, error), c.error == nullptr) << c.arguments[0];
        // The message is compared for refused rows alone, because a null pointer must not be
        // compared as a string.
        if (c.error != nullptr) {
            EXPECT_EQ(error, c.error);
        }
    }
}

}  // namespace
