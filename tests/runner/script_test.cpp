// Lua scripts through the real runner on the bundled demo: the example, the
// ombrix table's calls and their errors, the sandbox, the instruction limit
// and how a script's end sets the exit code.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runner/script_support.h"
#include "support/files.h"
#include "support/ines_image.h"
#include "support/run_process.h"

namespace {

using fixtures::readFile;
using fixtures::writeFile;

using fixtures::runProcess;
using fixtures::shellQuote;

using namespace script_support;

class Script : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveDemo()) GTEST_SKIP() << "demo image not built";
    }
};

// The example plays the demo and checks its own results; it writes its
// picture into the folder it runs in.
TEST_F(Script, ExamplePlaysTheDemo) {
    const std::string folder = tempPath("example");
    std::filesystem::create_directories(folder);
    const std::string example = std::string(OMBRIX_SOURCE_DIR) + "/examples/play-demo.lua";
    const auto result = runProcess("/bin/sh", {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", folder,
                                               OMBRIX_HEADLESS_BIN, "--script", example, "--", OMBRIX_DEMO_ROM});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("ghost x: 120 -> 180 after 60 frames of right\nok: picture in play-demo.png"),
              std::string::npos)
        << result.output;
    const std::string picture = readFile(folder + "/play-demo.png");
    EXPECT_EQ(picture.substr(0, 8), "\x89PNG\r\n\x1a\n");
    std::filesystem::remove_all(folder);
}

TEST_F(Script, CallsAndWhatTheyGive) {
    struct Case {
        const char* script;
        int frames;
        const char* output;
    };
    const Case cases[] = {
        // The main chunk runs after the start-up: the reset vector 0xC000
        // is in PC, and no frame has run yet.
        {"print(ombrix.frame(), ombrix.read(0xFFFC), ombrix.read(0xFFFD))", 1, "0\t0\t192\n"},
        {"local r = ombrix.registers() print(r.A, r.X, r.Y, r.P, r.S, r.PC, r.cycles)", 1,
         "0\t0\t0\t32\t255\t49152\t0\n"},
        // Writes go through the bus: work RAM and its mirrors.
        {"ombrix.write(0x0300, 0x5A) print(ombrix.read(0x0300), ombrix.read(0x0B00), ombrix.read(0x1B00))", 1,
         "90\t90\t90\n"},
        {"ombrix.write(0x6000, 255) print(ombrix.read(0x6000))", 1, "255\n"},
        // Two writes to 0x2006 (after the reset the low byte comes first)
        // and one to 0x2007 store into VRAM.
        {"ombrix.write(0x2006, 0x10) ombrix.write(0x2006, 0x20) ombrix.write(0x2007, 0x77) "
         "print(ombrix.read_vram(0x2010))",
         1, "119\n"},
        // Reads leave the ports alone: two reads of 0x2007 between the
        // address and the data write step nothing.
        {"ombrix.write(0x2006, 0x10) ombrix.write(0x2006, 0x20) ombrix.read(0x2007) ombrix.read(0x2007) "
         "ombrix.write(0x2007, 0x77) print(ombrix.read_vram(0x2010), ombrix.read_vram(0x2012))",
         1, "119\t0\n"},
        {"ombrix.before_frame(function(f) print('before', f, ombrix.frame()) end) "
         "ombrix.on_frame(function(f) print('on', f, ombrix.frame()) end)",
         2, "before\t1\t1\non\t1\t1\nbefore\t2\t2\non\t2\t2\n"},
        // The demo's backdrop colour, its ghost at x 120 (zero page 0x03,
        // sprite 0's X in OAM byte 3) and the cycle balance as the trace's
        // CB shows it at the next fetch.
        {"ombrix.on_frame(function(f) if f == 5 then local r = ombrix.registers() "
         "print(ombrix.read_vram(0x3F00), ombrix.read(3), ombrix.read_oam(3), r.PC, r.cycles) end end)",
         5, "15\t120\t120\t49283\t1\n"},
        {"ombrix.on_frame(function(f) print(#ombrix.frame_hash(), ombrix.frame_hash():match('^%x+$') ~= nil) end)", 1,
         "16\ttrue\n"},
        // on_frame(nil) removes the function.
        {"ombrix.on_frame(function(f) print(f) if f == 2 then ombrix.on_frame(nil) end end)", 4, "1\n2\n"},
        {"ombrix.on_frame(function() ombrix.press({}) end)", 1, ""},
    };
    for (const Case& c : cases) {
        const Outcome outcome = runScript(c.script, c.frames);
        EXPECT_EQ(outcome.exitCode, 0) << c.script << "\n" << outcome.errors;
        EXPECT_EQ(outcome.output, c.output) << c.script;
        EXPECT_EQ(outcome.errors, "") << c.script;
    }
}

// Every error stops the run at once: one line with file and line, code 2.
TEST_F(Script, ErrorsOfTheCalls) {
    struct Case {
        const char* script;
        std::string error;
    };
    const Case cases[] = {
        {"ombrix.read(0x10000)", "script.lua:1: ombrix.read: address 65536 is outside 0x0000-0xFFFF"},
        {"ombrix.read(-1)", "script.lua:1: ombrix.read: address -1 is outside 0x0000-0xFFFF"},
        {"ombrix.read('top')", "script.lua:1: bad argument #1 to 'read' (number expected, got string)"},
        {"ombrix.read(1.5)", "script.lua:1: bad argument #1 to 'read' (number has no integer representation)"},
        {"ombrix.write(0x8000, 1)", "script.lua:1: ombrix.write: address 0x8000 is cartridge ROM"},
        {"ombrix.write(0xFFFF, 0)", "script.lua:1: ombrix.write: address 0xFFFF is cartridge ROM"},
        {"ombrix.write(0x10000, 0)", "script.lua:1: ombrix.write: address 65536 is outside 0x0000-0xFFFF"},
        {"ombrix.write(0, 256)", "script.lua:1: ombrix.write: value 256 is outside 0-255"},
        {"ombrix.write(0)", "script.lua:1: bad argument #2 to 'write' (number expected, got no value)"},
        {"ombrix.read_vram(0x4000)", "script.lua:1: ombrix.read_vram: address 16384 is outside 0x0000-0x3FFF"},
        {"ombrix.read_oam(256)", "script.lua:1: ombrix.read_oam: index 256 is outside 0-255"},
        {"ombrix.on_frame(function() ombrix.press('jump') end)",
         "script.lua:1: ombrix.press: unknown button \"jump\" (a, b, select, start, up, down, left, right) "
         "(in on_frame, frame 1)"},
        {"ombrix.before_frame(function() ombrix.press('a+') end)",
         "script.lua:1: ombrix.press: unknown button \"\" (a, b, select, start, up, down, left, right) "
         "(in before_frame, frame 1)"},
        {"ombrix.on_frame(function() ombrix.press('A') end)",
         "script.lua:1: ombrix.press: unknown button \"A\" (a, b, select, start, up, down, left, right) "
         "(in on_frame, frame 1)"},
        {"ombrix.on_frame(function() ombrix.press({'a', 3}) end)",
         "script.lua:1: ombrix.press: entry 2 of the list is not a button name (in on_frame, frame 1)"},
        {"ombrix.on_frame(function() ombrix.press(5) end)",
         "script.lua:1: ombrix.press: buttons are a text such as \"a+start\" or a list of names, not number "
         "(in on_frame, frame 1)"},
        {"ombrix.press('a')", "script.lua:1: ombrix.press: only in a before_frame or on_frame function"},
        {"ombrix.on_frame(5)", "script.lua:1: ombrix.on_frame: a function (or nil) is needed, not number"},
        {"ombrix.exit(256)", "script.lua:1: ombrix.exit: code 256 is outside 0-255"},
        {"ombrix.exit(-1)", "script.lua:1: ombrix.exit: code -1 is outside 0-255"},
        {"ombrix.frame_png('/nonexistent-folder/a.png')",
         "script.lua:1: ombrix.frame_png: cannot write /nonexistent-folder/a.png: No such file or directory"},
        {"ombrix.screenshot('/nonexistent-folder/a.png')",
         "script.lua:1: ombrix.screenshot: cannot write /nonexistent-folder/a.png: No such file or directory"},
        {"ombrix.save_state('/nonexistent-folder/a.state')",
         "script.lua:1: ombrix.save_state: cannot write /nonexistent-folder/a.state: No such file or directory"},
        {"ombrix.on_frame(function() ombrix.load_state('/nonexistent-folder/a.state') end)",
         "script.lua:1: ombrix.load_state: /nonexistent-folder/a.state: cannot read: No such file or directory "
         "(in on_frame, frame 1)"},
        {"ombrix.save_state()", "script.lua:1: bad argument #1 to 'save_state' (string expected, got no value)"},
        // A NUL byte would cut the path short; a path longer than the system
        // takes is refused, and one that is merely long is quoted in part.
        {"ombrix.frame_png('shot\\0.png')", "script.lua:1: ombrix.frame_png: the path holds a NUL byte"},
        {"ombrix.screenshot('\\0')", "script.lua:1: ombrix.screenshot: the path holds a NUL byte"},
        {"ombrix.save_state('a.state\\0x')", "script.lua:1: ombrix.save_state: the path holds a NUL byte"},
        {"ombrix.load_state('a\\0.state')", "script.lua:1: ombrix.load_state: the path holds a NUL byte"},
        {"ombrix.frame_png(('a'):rep(4097))", "script.lua:1: ombrix.frame_png: the path is longer than 4096 bytes"},
        {"ombrix.frame_png('/nonexistent-folder/' .. ('a'):rep(300))",
         "script.lua:1: ombrix.frame_png: cannot write /nonexistent-folder/" + std::string(180, 'a') +
             "...: No such file or directory"},
        // The script's own errors, with the line they were raised on.
        {"\n\nerror('boom')", "script.lua:3: boom"},
        {"ombrix.on_frame(function(f)\n  if f == 3 then local t = nil; t.x = 1 end\nend)",
         "script.lua:2: attempt to index a nil value (local 't') (in on_frame, frame 3)"},
        {"error({})", "script.lua:1: (error object is a table value)"},
        // A message is cut after 1000 bytes.
        {"error(('e'):rep(5000), 0)", std::string(1000, 'e') + "..."},
        {"x = = 1", "script.lua:1: unexpected symbol near '='"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = runScript(c.script, 5);
        EXPECT_EQ(outcome.exitCode, 2) << c.script;
        EXPECT_EQ(withScriptName(outcome.errors), "ombrix-headless: " + c.error + "\n") << c.script;
    }
}

TEST_F(Script, ErrorStopsTheRunAtOnce) {
    const Outcome outcome = runScript(
        "ombrix.before_frame(function(f) print('before', f) if f == 2 then error('stop') end end)\n"
        "ombrix.on_frame(function(f) print('on', f) end)",
        10);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.output, "before\t1\non\t1\nbefore\t2\n");
}

// A syntax error or a missing script is found before the program starts:
// nothing is printed on standard output.
TEST_F(Script, ScriptThatCannotLoadStopsBeforeTheRun) {
    const Outcome syntax = runScript("print('never'\n", 5);
    EXPECT_EQ(syntax.exitCode, 2);
    EXPECT_EQ(syntax.output, "");
    EXPECT_EQ(withScriptName(syntax.errors),
              "ombrix-headless: script.lua:2: ')' expected (to close '(' at line 1) "
              "near <eof>\n");
    const Outcome missing = runHeadless({"--script", "/nonexistent-folder/test.lua", "--", OMBRIX_DEMO_ROM});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.output, "");
    EXPECT_EQ(missing.errors, "ombrix-headless: cannot open /nonexistent-folder/test.lua: No such file or directory\n");
}

// A bad image ends the program before the emulation: the script never ran,
// which a CI job must not take for success.
TEST_F(Script, ScriptThatNeverRanIsAnError) {
    const std::string script = tempPath("never.lua");
    writeFile(script, "print('ran')");
    const Outcome outcome = runHeadless({"--script", script, "--", "/nonexistent-folder/game.nes"});
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_NE(outcome.output.find("This is not a valid NES ROM file."), std::string::npos);
    EXPECT_EQ(outcome.errors,
              "ombrix-headless: the program ended before the emulation started; the script did not run\n");
    std::remove(script.c_str());
}

TEST_F(Script, ExitEndsTheRunAtTheEndOfThisFrame) {
    struct Case {
        const char* script;
        const char* output;
        int exitCode;
        int lastFrame;
    };
    const Case cases[] = {
        {"ombrix.on_frame(function(f) print(f) if f == 3 then ombrix.exit(1) print('goes on') end end)",
         "1\n2\n3\ngoes on\n", 1, 3},
        // From before_frame: the frame still runs, but no further function.
        {"ombrix.before_frame(function(f) print('before', f) if f == 2 then ombrix.exit(7) end end)\n"
         "ombrix.on_frame(function(f) print('on', f) end)",
         "before\t1\non\t1\nbefore\t2\n", 7, 2},
        // From the main chunk: frame 1 is the last, and no function runs.
        {"ombrix.exit(9) ombrix.on_frame(function(f) print(f) end)", "", 9, 1},
        {"ombrix.on_frame(function(f) print(f) if f == 2 then ombrix.exit() end end)", "1\n2\n", 0, 2},
        // The first exit counts.
        {"ombrix.on_frame(function(f) ombrix.exit(3) ombrix.exit(4) end)", "", 3, 1},
        // Without exit, --frames ends the run with code 0.
        {"ombrix.on_frame(function(f) if f == 4 then print(f) end end)", "4\n", 0, 4},
    };
    for (const Case& c : cases) {
        const Outcome outcome = runScript(c.script, 4, {"--bench"});
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.script;
        // The bench line gives the frame the run ended at.
        const size_t bench = outcome.output.find("frames=");
        ASSERT_NE(bench, std::string::npos) << c.script;
        EXPECT_EQ(outcome.output.substr(0, bench), c.output) << c.script;
        const std::string frames = "frames=" + std::to_string(c.lastFrame) + " ";
        EXPECT_EQ(outcome.output.substr(bench, frames.size()), frames) << c.script;
    }
}

// ombrix.press in before_frame(f) or on_frame(f) holds the buttons exactly
// as --press f:buttons does: the frame hashes agree.
TEST_F(Script, PressHoldsButtonsAsThePressOption) {
    const auto hashes = [](const std::vector<std::string>& options) {
        std::vector<std::string> arguments = {"--frames", "60", "--hashes", "/dev/stdout"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {"--", OMBRIX_DEMO_ROM});
        return runHeadless(arguments).output;
    };
    const std::string byOption = hashes({"--press", "20-40:right", "--press", "30:start", "--press", "45-50:a+up"});
    const std::string script = tempPath("press.lua");
    const char* const scripts[] = {
        "ombrix.before_frame(function(f)\n"
        "  if f >= 20 and f <= 40 then ombrix.press('right') end\n"
        "  if f == 30 then ombrix.press('start') end\n"
        "  if f >= 45 and f <= 50 then ombrix.press({'a', 'up'}) end\n"
        "end)",
        "ombrix.on_frame(function(f)\n"
        "  if f >= 20 and f <= 40 then ombrix.press('right') end\n"
        "  if f == 30 then ombrix.press('start') end\n"
        "  if f >= 45 and f <= 50 then ombrix.press('a') ombrix.press('up') end\n"
        "end)",
        // Held in before_frame and added to in on_frame of the same frame.
        "ombrix.before_frame(function(f) if f >= 20 and f <= 40 then ombrix.press('right') end end)\n"
        "ombrix.on_frame(function(f)\n"
        "  if f == 30 then ombrix.press('start') end\n"
        "  if f >= 45 and f <= 50 then ombrix.press('a+up') end\n"
        "end)",
    };
    for (const char* text : scripts) {
        writeFile(script, text);
        EXPECT_EQ(hashes({"--script", script}), byOption) << text;
    }
    // Script and option presses add up.
    writeFile(script, "ombrix.before_frame(function(f) if f == 30 then ombrix.press('start') end end)");
    EXPECT_EQ(hashes({"--script", script, "--press", "20-40:right", "--press", "45-50:a+up"}), byOption);
    EXPECT_NE(hashes({}), byOption);
    std::remove(script.c_str());
}

// frame_hash is the text --hashes writes for the same frame.
TEST_F(Script, FrameHashMatchesTheHashesOutput) {
    const std::string hashes = tempPath("hashes.txt");
    const Outcome outcome =
        runScript("ombrix.on_frame(function(f) if f % 2 == 0 then print(f .. ' ' .. ombrix.frame_hash()) end end)", 12,
                  {"--hashes", hashes});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output, readFile(hashes));
    EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), 6);
    std::remove(hashes.c_str());
}

// No file, process or native code: what the sandbox leaves out is absent,
// and load takes text only.
TEST_F(Script, SandboxRefusals) {
    struct Case {
        const char* script;
        const char* error;  // nullptr: the script runs and prints "ok"
    };
    const Case cases[] = {
        {"os.execute('touch /tmp/x')", "script.lua:1: attempt to index a nil value (global 'os')"},
        {"io.popen('ls')", "script.lua:1: attempt to index a nil value (global 'io')"},
        {"io.open('/etc/passwd')", "script.lua:1: attempt to index a nil value (global 'io')"},
        {"package.loadlib('libc.so.6', 'system')", "script.lua:1: attempt to index a nil value (global 'package')"},
        {"require('os')", "script.lua:1: attempt to call a nil value (global 'require')"},
        {"dofile('/etc/passwd')", "script.lua:1: attempt to call a nil value (global 'dofile')"},
        {"loadfile('/etc/passwd')", "script.lua:1: attempt to call a nil value (global 'loadfile')"},
        {"debug.sethook()", "script.lua:1: attempt to index a nil value (global 'debug')"},
        // No finalizers: they would run outside the calls and their limits.
        {"setmetatable({}, {__gc = function() ombrix.exit(5) end})",
         "script.lua:1: setmetatable: a metatable with __gc is refused (scripts have no finalizers)"},
        {"setmetatable({}, {__gc = false})",
         "script.lua:1: setmetatable: a metatable with __gc is refused (scripts have no finalizers)"},
        {"setmetatable(1, {})", "script.lua:1: bad argument #1 to 'setmetatable' (table expected, got number)"},
        {"setmetatable({}, 1)", "script.lua:1: bad argument #2 to 'setmetatable' (nil or table expected, got number)"},
        {"local t = setmetatable({}, {__metatable = 'no'}) setmetatable(t, {})",
         "script.lua:1: cannot change a protected metatable"},
        // A __gc field added later marks nothing, as in Lua.
        {"local mt = {} local t = setmetatable({}, mt) mt.__gc = function() ombrix.exit(5) end t = nil "
         "collectgarbage() print('ok')",
         nullptr},
        {"local t = setmetatable({}, {__index = function(_, k) return k .. 'k' end}) "
         "assert(getmetatable(setmetatable(t, nil)) == nil) print(setmetatable(t, {__index = {o = 'ok'}}).o)",
         nullptr},
        // xpcall as in Lua: results, the handler's value, a yield inside.
        {"local ok, a, b = xpcall(function(x, y) return x + y, 'k' end, print, 1, 2) assert(ok and a == 3 and b == "
         "'k') "
         "local bad, e = xpcall(error, function(m) return 'h:' .. m end, 'boom', 0) assert(not bad and e == 'h:boom') "
         "local co = coroutine.wrap(function() return xpcall(function() coroutine.yield() return 'ok' end, print) end) "
         "co() print(select(2, co()))",
         nullptr},
        {"local f, e = load(string.dump(function() end)) assert(f == nil and e:find('binary chunk')) print('ok')",
         nullptr},
        {"local f = load(string.dump(function() end), 'x', 'b') assert(f == nil) print('ok')", nullptr},
        // Text chunks still load, with or without an environment.
        {"assert(load('return 1 + 1')() == 2) assert(load('return y', 'c', 't', {y = 3})() == 3) print('ok')", nullptr},
        {"local co = coroutine.wrap(function() coroutine.yield(string.format('%s', 'ok')) end) print(co())", nullptr},
        {"assert(math.max(1, 2) == 2 and table.concat({'o', 'k'}) == 'ok' and utf8.char(111) == 'o') print('ok')",
         nullptr},
    };
    for (const Case& c : cases) {
        const Outcome outcome = runScript(c.script, 1);
        if (c.error == nullptr) {
            EXPECT_EQ(outcome.exitCode, 0) << c.script << "\n" << outcome.errors;
            EXPECT_EQ(outcome.output, "ok\n") << c.script;
        } else {
            EXPECT_EQ(outcome.exitCode, 2) << c.script;
            EXPECT_EQ(withScriptName(outcome.errors), "ombrix-headless: " + std::string(c.error) + "\n") << c.script;
        }
    }
}

// A stuck call is stopped with the place it was stuck at, however it hides
// the loop; the limit counts per call, not per run.
TEST_F(Script, InstructionLimit) {
    const std::string limitText = " Lua instructions in one call (--script-limit sets the limit)";
    struct Case {
        const char* script;
        const char* error;
    };
    const Case cases[] = {
        {"while true do end", "script.lua:1: stopped after more than 100000"},
        {"ombrix.on_frame(function(f)\n  if f == 3 then\n    while true do end\n  end\nend)",
         "script.lua:3: stopped after more than 100000"},
        // pcall cannot catch the stop and go on.
        {"ombrix.on_frame(function()\n  while true do pcall(function() while true do end end) end\nend)",
         "script.lua:2: stopped after more than 100000"},
        {"local loop = coroutine.wrap(function() while true do end end)\nloop()",
         "script.lua:1: stopped after more than 100000"},
        {"ombrix.before_frame(function() while true do coroutine.wrap(function() end)() end end)",
         "script.lua:1: stopped after more than 100000"},
        {"local co = coroutine.create(function() while true do end end) while true do coroutine.resume(co) end",
         "script.lua:1: stopped after more than 100000"},
        // A message handler of xpcall does not run once the stop is raised
        // (Lua would run it with the hooks off).
        {"xpcall(function() while true do end end, function() while true do end end)",
         "script.lua:1: stopped after more than 100000"},
        {"xpcall(error, function() while true do end end)", "script.lua:1: stopped after more than 100000"},
        // A __close handler of a coroutine that coroutine.wrap closes after
        // the stop runs with the hooks off: the process ends with the same
        // line a second later.
        {"coroutine.wrap(function() local x <close> = setmetatable({}, {__close = function() while true do end end}) "
         "while true do end end)()",
         "script.lua:1: stopped after more than 100000"},
        {"local ok = pcall(function() local x <close> = setmetatable({}, {__close = function() while true do end "
         "end}) while true do end end) while true do end",
         "script.lua:1: stopped after more than 100000"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = runScript(c.script, 5, {"--script-limit", "100000"});
        EXPECT_EQ(outcome.exitCode, 2) << c.script;
        const std::string errors = withScriptName(outcome.errors);
        EXPECT_EQ(errors.rfind("ombrix-headless: " + std::string(c.error) + limitText, 0), 0u) << errors;
    }
    // About 60,000 instructions a call, 5 calls: under a limit of 100,000.
    const Outcome underLimit =
        runScript("ombrix.on_frame(function(f) local n = 0 for i = 1, 20000 do n = n + i end print(f) end)", 5,
                  {"--script-limit", "100000"});
    EXPECT_EQ(underLimit.exitCode, 0) << underLimit.errors;
    EXPECT_EQ(underLimit.output, "1\n2\n3\n4\n5\n");
    // The default limit stops a stuck script too.
    const Outcome byDefault = runScript("while true do end", 1);
    EXPECT_EQ(byDefault.exitCode, 2);
    EXPECT_EQ(withScriptName(byDefault.errors),
              "ombrix-headless: script.lua:1: stopped after more than 100000000" + limitText + "\n");
}

// What a run of the script took, in seconds, beside its outcome.
struct TimedOutcome {
    Outcome outcome;
    double seconds = 0;
};

TimedOutcome runTimed(const std::string& script, int frames, const std::vector<std::string>& options) {
    const auto start = std::chrono::steady_clock::now();
    TimedOutcome timed;
    timed.outcome = runScript(script, frames, options);
    timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return timed;
}

// A call stuck where no instruction counts (inside one C function, or in
// code that runs with the hooks off) ends the run when its time is up:
// one line naming the script, the call and the frame, and code 2.
TEST_F(Script, CallTimeLimit) {
    const std::string line = ": stopped after more than 0.5 s in one call (--script-timeout sets the limit) (in ";
    struct Case {
        const char* script;
        const char* call;
    };
    const Case cases[] = {
        {"string.rep('', math.maxinteger)", "the main chunk, before frame 1"},
        {"local s = ('a'):rep(200000) s:find('.-.-.-.-.-.-.-.-x')", "the main chunk, before frame 1"},
        {"table.move({}, 1, 1e15, 2)", "the main chunk, before frame 1"},
        {"xpcall(function() while true do end end, function() while true do end end)",
         "the main chunk, before frame 1"},
        {"ombrix.before_frame(function(f) if f == 2 then table.move({}, 1, 1e15, 2) end end)", "before_frame, frame 2"},
        {"ombrix.on_frame(function(f) if f == 3 then string.rep('', math.maxinteger) end end)", "on_frame, frame 3"},
        {"ombrix.on_end(function(f) string.rep('', math.maxinteger) end)", "on_end, frame 4"},
        // Lua code is stopped by the time too when the instruction limit
        // is out of reach.
        {"ombrix.on_frame(function(f) if f == 2 then while true do end end end)", "on_frame, frame 2"},
    };
    for (const Case& c : cases) {
        const TimedOutcome timed = runTimed(c.script, 4, {"--script-timeout", "0.5", "--script-limit", "100000000000"});
        EXPECT_EQ(timed.outcome.exitCode, 2) << c.script;
        EXPECT_EQ(withScriptName(timed.outcome.errors),
                  "ombrix-headless: script.lua" + line + std::string(c.call) + ")\n")
            << c.script;
        EXPECT_LT(timed.seconds, 4.0) << c.script;
    }
}

// A call's deadline ends with the call: a run that goes on long after its
// last call (here the main chunk's) is not stopped by it.
TEST_F(Script, DeadlineEndsWithTheCall) {
    const TimedOutcome timed = runTimed("local calls = 0", 40000, {"--script-timeout", "0.05"});
    EXPECT_EQ(timed.outcome.exitCode, 0);
    EXPECT_EQ(timed.outcome.errors, "");
    EXPECT_GT(timed.seconds, 0.05);  // else the run ended before any deadline could pass
}

// A run stopped at a call's deadline leaves what it wrote whole: the trace
// and hashes up to the call, the pictures it took; the picture files it
// made empty before the run are gone, and a file that was there before
// stays as it was.
TEST_F(Script, RunEndedAtTheDeadlineLeavesNothingHalfWritten) {
    const std::string trace = tempPath("deadline-trace.txt");
    const std::string hashes = tempPath("deadline-hashes.txt");
    const std::string shot = tempPath("deadline-shot.png");
    const std::string early = tempPath("deadline-early.png");
    const std::string late = tempPath("deadline-late.png");
    const std::string old = tempPath("deadline-old.png");
    const std::string end = tempPath("deadline-end.png");
    writeFile(old, "the old picture");
    const Outcome outcome =
        runScript("ombrix.on_frame(function(f) print(f) if f == 3 then ombrix.frame_png('" + shot +
                      "') string.rep('', math.maxinteger) end end)",
                  10,
                  {"--script-timeout", "0.5", "--trace", trace, "--hashes", hashes, "--frame-png-at", "2:" + early,
                   "--frame-png-at", "8:" + late, "--screenshot-at", "9:" + old, "--frame-png", end});
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.output, "1\n2\n3\n");
    const std::string traced = readFile(trace);
    ASSERT_FALSE(traced.empty());
    EXPECT_EQ(traced.back(), '\n');
    EXPECT_EQ(traced.substr(traced.rfind('\n', traced.size() - 2) + 1, 4), "F:3 ");
    EXPECT_EQ(readFile(hashes).substr(0, 2), "2 ");
    EXPECT_EQ(readFile(shot).substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(readFile(early).substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_FALSE(std::filesystem::exists(late));
    EXPECT_FALSE(std::filesystem::exists(end));
    EXPECT_EQ(readFile(old), "the old picture");
    for (const std::string& path : {trace, hashes, shot, early, old}) std::remove(path.c_str());
}

// The Lua state's memory is limited: an allocation past the limit is Lua's
// "not enough memory" with the place it happened, and the process stays
// within the limit and a little more.
TEST_F(Script, MemoryLimit) {
    const std::string message = "not enough memory (more than 32 MB; --script-memory sets the limit)";
    struct Case {
        const char* script;
        const char* where;  // the call's place and context in the message
        const char* context;
    };
    const Case cases[] = {
        {"local t = {}\nwhile true do t[#t + 1] = ('x'):rep(1 << 20) .. #t end", "script.lua:2: ", ""},
        {"local s = 'x'\nfor i = 1, 45 do s = s .. s end", "script.lua:2: ", ""},
        {"local t = {} for i = 1, 1e9 do t[i] = i end", "script.lua:1: ", ""},
        {"local t = {} for i = 1, 1e9 do t[i] = tostring(i) end", "script.lua:1: ", ""},
        {"local t = {} for i = 1, 1e9 do t[i] = {} end", "script.lua:1: ", ""},
        {"string.rep('x', 1 << 30)", "script.lua:1: ", ""},
        {"ombrix.on_frame(function(f)\n  if f == 2 then local t = {} for i = 1, 1e9 do t[i] = ('y'):rep(i % 5000) end "
         "end\nend)",
         "script.lua:2: ", " (in on_frame, frame 2)"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = runScript(c.script, 3, {"--script-memory", "32"});
        EXPECT_EQ(outcome.exitCode, 2) << c.script;
        EXPECT_EQ(withScriptName(outcome.errors),
                  "ombrix-headless: " + std::string(c.where) + message + c.context + "\n")
            << c.script;
    }
    // As in Lua, pcall catches it, and the memory is there again once the
    // garbage is collected.
    const Outcome caught = runScript(
        "print(pcall(string.rep, 'x', 1 << 30)) local t = {} for i = 1, 20 do t[i] = ('z'):rep(1 << 20) .. i end "
        "print(#t)",
        1, {"--script-memory", "32"});
    EXPECT_EQ(caught.exitCode, 0) << caught.errors;
    EXPECT_EQ(caught.output, "false\tnot enough memory\n20\n");
#if !defined(__SANITIZE_ADDRESS__)
    // No run above went far past its 32 MB (the sanitizers' own memory
    // would blur this).
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    EXPECT_LT(usage.ru_maxrss, (32 + 64) * 1024) << "KB";
#endif
}

// on_end runs once, with the last frame's number, when the run ends
// without ombrix.exit; it can fail a check that never ran.
TEST_F(Script, OnEndRunsWhenTheRunEnds) {
    struct Case {
        std::string script;
        std::vector<std::string> options;
        std::string output;
        int exitCode;
    };
    const std::string state = tempPath("on-end.state");
    const Case cases[] = {
        {"ombrix.on_end(function(f) print('end', f, ombrix.frame()) end)", {}, "end\t4\t4\n", 0},
        {"ombrix.on_frame(function(f) print(f) end) ombrix.on_end(function(f) print('end', f) ombrix.exit(3) end)",
         {},
         "1\n2\n3\n4\nend\t4\n",
         3},
        // Esc held ends the run early, and on_end hears of it.
        {"ombrix.on_end(function(f) print('end', f) end)", {"--key", "2:01"}, "end\t2\n", 0},
        // Not after ombrix.exit, nor after a function removed it.
        {"ombrix.on_frame(function(f) if f == 2 then ombrix.exit(6) end end) "
         "ombrix.on_end(function(f) print('end') end)",
         {},
         "",
         6},
        {"ombrix.on_end(function(f) print('end') end) ombrix.on_end(nil)", {}, "", 0},
        // The check at frame 10 never ran: on_end fails the run.
        {"local checked = false ombrix.on_frame(function(f) if f == 10 then checked = true end end) "
         "ombrix.on_end(function(f) if not checked then print('never checked; ended at ' .. f) ombrix.exit(1) end "
         "end)",
         {},
         "never checked; ended at 4\n",
         1},
        // A state saved in on_end is written when it returns.
        {"ombrix.on_end(function(f) ombrix.save_state('" + state + "') end)", {}, "", 0},
    };
    for (const Case& c : cases) {
        const Outcome outcome = runScript(c.script, 4, c.options);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.script << "\n" << outcome.errors;
        EXPECT_EQ(outcome.output, c.output) << c.script;
    }
    // The state of the end of the last frame, as --save-state writes it.
    const std::string byOption = tempPath("on-end-option.state");
    EXPECT_EQ(runHeadless({"--frames", "4", "--save-state", "4:" + byOption, "--", OMBRIX_DEMO_ROM}).exitCode, 0);
    EXPECT_FALSE(readFile(state).empty());
    EXPECT_TRUE(readFile(state) == readFile(byOption));
    std::remove(state.c_str());
    std::remove(byOption.c_str());

    const std::pair<const char*, const char*> errors[] = {
        {"ombrix.on_end(function(f) ombrix.press('a') end)",
         "script.lua:1: ombrix.press: only in a before_frame or on_frame function (in on_end, frame 4)"},
        {"ombrix.on_end(function(f) ombrix.load_state('x.state') end)",
         "script.lua:1: ombrix.load_state: not in on_end: the run has ended (in on_end, frame 4)"},
        {"ombrix.on_end(function(f) error('late') end)", "script.lua:1: late (in on_end, frame 4)"},
        {"ombrix.on_end('soon')", "script.lua:1: ombrix.on_end: a function (or nil) is needed, not string"},
    };
    for (const auto& [script, error] : errors) {
        const Outcome outcome = runScript(script, 4);
        EXPECT_EQ(outcome.exitCode, 2) << script;
        EXPECT_EQ(withScriptName(outcome.errors), "ombrix-headless: " + std::string(error) + "\n") << script;
    }
}

// The example checks at frame 90: a run that ends before fails.
TEST_F(Script, ExampleFailsWhenItsCheckNeverRuns) {
    const std::string folder = tempPath("example-short");
    std::filesystem::create_directories(folder);
    const std::string example = std::string(OMBRIX_SOURCE_DIR) + "/examples/play-demo.lua";
    const auto result =
        runProcess("/bin/sh", {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", folder, OMBRIX_HEADLESS_BIN, "--frames",
                               "59", "--script", example, "--", OMBRIX_DEMO_ROM});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("FAIL: the run ended at frame 59, before the check at frame 90"), std::string::npos)
        << result.output;
    EXPECT_FALSE(std::filesystem::exists(folder + "/play-demo.png"));
    std::filesystem::remove_all(folder);
}

// "<frame> <hash>" lines in the order written.
std::vector<std::pair<int, std::string>> hashLines(const std::string& path) {
    std::vector<std::pair<int, std::string>> lines;
    std::istringstream text(readFile(path));
    for (std::string frame, hash; text >> frame >> hash;) lines.emplace_back(std::stoi(frame), hash);
    return lines;
}

// save_state and load_state act at the end of the frame, after its keys
// are sampled, where --save-state writes: a state the script saves is the
// one the option saves, and a run that loads a state goes on with the
// frames of the run the state came from. Presses made for the frame of a
// load are dropped with the rest of that frame.
TEST_F(Script, StatesSavedAndLoadedByTheScript) {
    const std::string byOption = tempPath("option.state");
    const std::string byScript = tempPath("script.state");
    const std::string hashesA = tempPath("hashes-a.txt");
    const std::string hashesB = tempPath("hashes-b.txt");
    const std::string script = tempPath("states.lua");
    const std::vector<std::string> keys = {"--press", "20-60:right",   "--press", "70-72:start",
                                           "--press", "95-130:a+left", "--press", "160-175:right"};
    const auto run = [&](const std::string& text, std::vector<std::string> options) {
        writeFile(script, text);
        std::vector<std::string> arguments = {"--frames", "200", "--script", script, "--dump", "0:0x800"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), keys.begin(), keys.end());
        arguments.insert(arguments.end(), {"--", OMBRIX_DEMO_ROM});
        return runHeadless(arguments);
    };

    // Saved at the odd frame 101, in on_frame.
    const Outcome whole =
        run("ombrix.on_frame(function(f) if f == 101 then ombrix.save_state('" + byScript + "') end end)",
            {"--press", "101:b", "--save-state", "101:" + byOption, "--hashes", hashesA});
    ASSERT_EQ(whole.exitCode, 0) << whole.errors;
    EXPECT_FALSE(readFile(byOption).empty());
    EXPECT_TRUE(readFile(byScript) == readFile(byOption)) << "the script's state is not the option's";

    // Loaded in on_frame(150), after a press for frame 150: the frames after
    // 101 come again, as they were.
    const Outcome loaded =
        run("local loaded = false\n"
            "ombrix.on_frame(function(f)\n"
            "  if f == 150 and not loaded then\n"
            "    loaded = true\n"
            "    ombrix.press('start')\n"
            "    ombrix.load_state('" +
                byScript +
                "')\n"
                "    print('still', ombrix.frame())\n"
                "  elseif loaded == true and f < 150 then print('then', f) loaded = 'shown' end\n"
                "end)",
            {"--press", "101:b", "--hashes", hashesB, "--bench"});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.errors;
    EXPECT_EQ(loaded.output.substr(0, loaded.output.find("cpu ")), "still\t150\nthen\t102\n");
    // The dump of the work RAM at frame 200 is that of the uninterrupted run.
    ASSERT_NE(whole.output.find("cpu "), std::string::npos) << whole.output;
    const std::string dumpA = whole.output.substr(whole.output.find("cpu "));
    EXPECT_EQ(loaded.output.substr(loaded.output.find("cpu "), dumpA.size()), dumpA);
    EXPECT_NE(loaded.output.find("frames=249 "), std::string::npos) << loaded.output;  // 150, then 102-200
    const auto a = hashLines(hashesA);
    const auto b = hashLines(hashesB);
    ASSERT_EQ(a.size(), 100u);
    ASSERT_EQ(b.size(), 125u);  // frames 2-150 and 102-200
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 75, b.begin()));
    EXPECT_TRUE(std::equal(a.begin() + 50, a.end(), b.begin() + 75)) << "the frames after the load differ";

    // Loaded from the main chunk, as --load-state starts a run.
    const Outcome fromStart = run("ombrix.load_state('" + byScript +
                                      "')\n"
                                      "print(ombrix.frame())\n"
                                      "ombrix.on_frame(function(f) if f == 102 then print(f) end end)",
                                  {"--hashes", hashesB, "--press", "101:b"});
    ASSERT_EQ(fromStart.exitCode, 0) << fromStart.errors;
    EXPECT_EQ(fromStart.output.substr(0, fromStart.output.find("cpu ")), "0\n102\n");
    const auto c = hashLines(hashesB);
    ASSERT_EQ(c.size(), 50u);
    EXPECT_TRUE(std::equal(a.begin() + 50, a.end(), c.begin()));

    // A load in the frame that ends the run does not prolong it.
    const Outcome atTheEnd =
        run("ombrix.on_frame(function(f) if f == 200 then ombrix.load_state('" + byScript + "') end end)", {"--bench"});
    EXPECT_EQ(atTheEnd.exitCode, 0) << atTheEnd.errors;
    EXPECT_NE(atTheEnd.output.find("frames=200 "), std::string::npos) << atTheEnd.output;

    // A state of another image, a file that is no state, and a load while
    // the run is recorded are refused when load_state is called.
    std::vector<uint8_t> image = fixtures::makeImage({});
    image[16] = 0x4C;  // JMP $8000
    image[17] = 0x00;
    image[18] = 0x80;
    image[16 + 0x3FFC] = 0x00;  // reset vector 0x8000
    image[16 + 0x3FFD] = 0x80;
    const fixtures::TempFile other(image);
    const std::string otherState = tempPath("other.state");
    ASSERT_EQ(runHeadless({"--frames", "2", "--save-state", "2:" + otherState, "--", other.path()}).exitCode, 0);
    struct Case {
        std::string script;
        std::vector<std::string> options;
        std::string error;  // after the script's name and line
    };
    const Case cases[] = {
        {"ombrix.load_state('" + otherState + "')", {}, otherState + ": made for another image (fingerprint "},
        {"ombrix.load_state('" + script + "')", {}, script + ": not an Ombrix state file"},
        {"ombrix.load_state('" + byScript + "')",
         {"--record", tempPath("run.movie")},
         "not while --record records the run (a movie has one start; --load-state gives it)"},
    };
    for (const Case& c : cases) {
        const Outcome refused = run(c.script, c.options);
        EXPECT_EQ(refused.exitCode, 2) << c.script;
        const std::string expected = "ombrix-headless: " + script + ":1: ombrix.load_state: " + c.error;
        EXPECT_EQ(refused.errors.substr(0, expected.size()), expected) << refused.errors;
    }
    for (const std::string& path : {byOption, byScript, hashesA, hashesB, script, otherState}) {
        std::remove(path.c_str());
    }
}

// Pictures a script writes are those of the options at the same frame.
TEST_F(Script, PicturesFromTheScript) {
    const std::string fromScript = tempPath("script-frame.png");
    const std::string fromScreenshot = tempPath("script-screen.png");
    const std::string byOption = tempPath("option-frame.png");
    const std::string screenByOption = tempPath("option-screen.png");
    const std::string script = tempPath("pictures.lua");
    writeFile(script, "ombrix.on_frame(function(f) if f == 6 then ombrix.frame_png('" + fromScript +
                          "') ombrix.screenshot('" + fromScreenshot + "') end end)");
    EXPECT_EQ(runHeadless({"--frames", "8", "--script", script, "--", OMBRIX_DEMO_ROM, "-res", "512x480"}).exitCode, 0);
    EXPECT_EQ(runHeadless({"--frames", "6", "--frame-png", byOption, "--screenshot", screenByOption, "--",
                           OMBRIX_DEMO_ROM, "-res", "512x480"})
                  .exitCode,
              0);
    EXPECT_FALSE(readFile(fromScript).empty());
    EXPECT_EQ(readFile(fromScript), readFile(byOption));
    EXPECT_EQ(readFile(fromScreenshot), readFile(screenByOption));
    for (const std::string& path : {fromScript, fromScreenshot, byOption, screenByOption, script}) {
        std::remove(path.c_str());
    }
}

}  // namespace
