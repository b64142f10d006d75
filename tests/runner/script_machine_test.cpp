// The debugging calls of a script through the real runner on the bundled
// demo: callbacks on the CPU's accesses, the PPU views, pixels and region
// hashes (held against --frame-png's pixels), arguments, the image's
// facts, held buttons, register changes, reset, in-memory states, log,
// --quiet, and the errors of each.
#include <gtest/gtest.h>
#include <png.h>

#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/video_output.h"
#include "runner/script_support.h"

namespace {

using namespace script_support;

class ScriptMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveDemo()) GTEST_SKIP() << "demo image not built";
    }
};

TEST_F(ScriptMachine, CallsAndWhatTheyGive) {
    struct Case {
        const char* script;
        int frames;
        std::vector<std::string> options;
        const char* output;
    };
    const Case cases[] = {
        // The first instruction is at the reset vector, at cycle 0 of frame
        // 1; the registers are those it starts from.
        {"ombrix.on_exec(0xC000, function(pc) local r = ombrix.registers() print(pc, r.PC, r.S, r.cycles, "
         "ombrix.frame()) end)",
         3,
         {},
         "49152\t49152\t255\t0\t1\n"},
        // The demo's start-up writes 0x2000 and 0x2001, then the palette
        // and the nametables through 0x2006/0x2007 in frame 3.
        {"local n = {} ombrix.on_write(0x2000, 0x2007, function(a, v) n[a] = (n[a] or 0) + 1 end) "
         "ombrix.on_frame(function(f) print(f, n[0x2000], n[0x2001], n[0x2006], n[0x2007]) n = {} end)",
         3,
         {},
         "1\t1\t1\tnil\tnil\n2\tnil\tnil\tnil\tnil\n3\tnil\tnil\t4\t228\n"},
        // A read callback gets the value read; removing it stops it, and a
        // second removal finds nothing.
        {"local id id = ombrix.on_read(0xFFFC, 0xFFFF, function(a, v) print(a, v) end) "
         "ombrix.on_frame(function(f) if f == 1 then print(ombrix.remove_callback(id), ombrix.remove_callback(id)) "
         "end end)",
         2,
         {},
         "true\tfalse\n"},
        {"local id id = ombrix.on_exec(0xC000, function(pc) print('once', pc) ombrix.remove_callback(id) end)",
         2,
         {},
         "once\t49152\n"},
        // Two callbacks on one address run in the order they were added.
        {"ombrix.on_exec(0xC000, function() print('first') end) ombrix.on_exec(0xC000, function() print('second') "
         "end)",
         1,
         {},
         "first\nsecond\n"},
        // The NMI handler's length in cycles, as the example profiles it.
        {"local h = ombrix.read(0xFFFA) + 256 * ombrix.read(0xFFFB) local t "
         "ombrix.on_exec(h, function() t = ombrix.registers().cycles end) "
         "ombrix.on_frame(function(f) if f == 10 then print(t > 27120, t < 29500) end end)",
         10,
         {},
         "true\ttrue\n"},
        // After ombrix.exit no callback runs.
        {"ombrix.on_exec(0x8000, 0xFFFF, function() print('x') ombrix.exit(3) end)", 5, {}, "x\n"},
        // The PPU's registers by name; writing the table changes nothing.
        {"ombrix.on_frame(function(f) if f == 10 then local p = ombrix.ppu() print(p.nmiEnabled, "
         "p.spritePatternBase, p.backgroundShown, p.spritesShown, p.lastWritten[0], p.lastWritten[1]) p.nmiEnabled = 0 "
         "print(ombrix.ppu().nmiEnabled) end end)",
         10,
         {},
         "1\t4096\t1\t1\t136\t24\n1\n"},
        // read_ppu as the renderers see it: CHR-ROM where read_vram shows
        // the empty store, 0x2800 through the vertical layout to 0x2000.
        {"ombrix.on_frame(function(f) if f == 10 then local c, v, same = 0, 0, true for a = 0, 0x1FFF do "
         "if ombrix.read_ppu(a) ~= 0 then c = c + 1 end if ombrix.read_vram(a) ~= 0 then v = v + 1 end end "
         "for a = 0, 0x3FF do same = same and ombrix.read_ppu(0x2800 + a) == ombrix.read_vram(0x2000 + a) end "
         "print(c > 0, v, same, ombrix.read_ppu(0x3F20) == ombrix.read_ppu(0x3F00)) end end)",
         10,
         {},
         "true\t0\ttrue\ttrue\n"},
        // Pixels and region hashes: the whole region is the frame's hash.
        {"ombrix.on_frame(function(f) if f == 10 then print(ombrix.frame_hash() == ombrix.frame_hash(0, 0, 256, 240), "
         "ombrix.pixel(0, 0), #ombrix.frame_hash(255, 239, 1, 1)) end end)",
         10,
         {},
         "true\t15\t16\n"},
        {"print(ombrix.args.dir, ombrix.args.empty, ombrix.args.eq, ombrix.args.missing)",
         1,
         {"--script-arg", "dir=out", "--script-arg", "empty=", "--script-arg", "eq=a=b"},
         "out\t\ta=b\tnil\n"},
        {"local i = ombrix.image print(i.name, i.fingerprint, i.mapper, i.prg_banks, i.chr_banks, i.mirroring)",
         1,
         {},
         "ombrix-demo.nes\te25b5532bf929010\t0\t1\t1\tvertical\n"},
        // The buttons held in the frame: the options' and the script's.
        {"ombrix.before_frame(function(f) if f == 2 then ombrix.press('b') end "
         "print(f, table.concat(ombrix.held(), '+')) end)",
         3,
         {"--press", "2-3:start+a"},
         "1\t\n2\ta+b+start\n3\ta+start\n"},
        {"ombrix.before_frame(function(f) if f == 2 then ombrix.set_registers{A = 0x12, X = 0, PC = 0xC000} "
         "local r = ombrix.registers() print(r.A, r.X, r.PC) end end)",
         2,
         {},
         "18\t0\t49152\n"},
        // The reset at the end of frame 3: frame 4 begins at the vector.
        {"ombrix.on_frame(function(f) if f == 3 then ombrix.reset() end end) "
         "ombrix.before_frame(function(f) if f == 4 then print(ombrix.registers().PC, ombrix.registers().S) end end)",
         4,
         {},
         "49152\t255\n"},
        {"ombrix.log('to', 'standard error', 1) print('out')", 1, {}, "out\n"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = runScript(c.script, c.frames, c.options);
        EXPECT_EQ(outcome.exitCode, std::string(c.script).find("exit(3)") != std::string::npos ? 3 : 0)
            << c.script << "\n"
            << outcome.errors;
        if (c.output != nullptr) {
            EXPECT_EQ(outcome.output, c.output) << c.script;
        }
        if (std::string(c.script).find("ombrix.log") == std::string::npos) {
            EXPECT_EQ(outcome.errors, "") << c.script;
        } else {
            EXPECT_EQ(outcome.errors, "to\tstandard error\t1\n");
        }
    }
}

// A restored snapshot: the frames after it repeat those after the frame it
// was taken in, hash for hash, and the frame count goes on from there.
TEST_F(ScriptMachine, RestoredSnapshotRepeatsTheFramesAfterIt) {
    const Outcome outcome = runScript(
        "local s ombrix.on_frame(function(f) print(ombrix.frame_hash()) if f == 3 and not s then s = ombrix.snapshot() "
        "elseif f == 6 and s then ombrix.restore(s) s = false end end)",
        9);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
    std::vector<std::string> hashes;
    std::istringstream lines(outcome.output);
    for (std::string line; std::getline(lines, line);) hashes.push_back(line);
    // Frames 1-6, then 4-9 again after the restore at the end of frame 6.
    ASSERT_EQ(hashes.size(), 12u) << outcome.output;
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(hashes[6 + i], hashes[3 + i]) << "frame " << i + 4;
}

// Every bad argument is one line with the file, line, function and frame,
// and exit code 2.
TEST_F(ScriptMachine, ErrorsOfTheCalls) {
    struct Case {
        const char* script;
        std::vector<std::string> options;
        const char* error;
    };
    const Case cases[] = {
        {"ombrix.on_exec(0x10000, print)", {}, "script.lua:1: ombrix.on_exec: address 65536 is outside 0x0000-0xFFFF"},
        {"ombrix.on_read(-1, 5, print)", {}, "script.lua:1: ombrix.on_read: first address -1 is outside 0x0000-0xFFFF"},
        {"ombrix.on_write(5, 0x10000, print)",
         {},
         "script.lua:1: ombrix.on_write: last address 65536 is outside 0x0000-0xFFFF"},
        {"ombrix.on_write(5, 3, print)", {}, "script.lua:1: ombrix.on_write: the last address 3 is below the first 5"},
        {"ombrix.on_exec(5)", {}, "script.lua:1: ombrix.on_exec: a function is needed as argument 2, not no value"},
        {"ombrix.on_read(5, 6, 7)", {}, "script.lua:1: ombrix.on_read: a function is needed as argument 3, not number"},
        {"ombrix.remove_callback('x')",
         {},
         "script.lua:1: bad argument #1 to 'remove_callback' (number expected, got string)"},
        {"ombrix.read_ppu(0x4000)", {}, "script.lua:1: ombrix.read_ppu: address 16384 is outside 0x0000-0x3FFF"},
        {"ombrix.pixel(256, 0)", {}, "script.lua:1: ombrix.pixel: x 256 is outside 0-255"},
        {"ombrix.pixel(0, 240)", {}, "script.lua:1: ombrix.pixel: y 240 is outside 0-239"},
        {"ombrix.frame_hash(250, 0, 7, 1)",
         {},
         "script.lua:1: ombrix.frame_hash: the region 7 x 1 at (250, 0) is outside the 256 x 240 picture"},
        {"ombrix.frame_hash(0, 0, 0, 5)", {}, "script.lua:1: ombrix.frame_hash: a region is at least 1 x 1"},
        {"ombrix.frame_hash(0, 0)",
         {},
         "script.lua:1: bad argument #3 to 'frame_hash' (number expected, got no value)"},
        {"ombrix.set_registers{A = 1}",
         {},
         "script.lua:1: ombrix.set_registers: only in a before_frame or on_frame function"},
        {"ombrix.on_frame(function() ombrix.set_registers{A = 256} end)",
         {},
         "script.lua:1: ombrix.set_registers: A 256 is outside 0-255 (in on_frame, frame 1)"},
        {"ombrix.on_frame(function() ombrix.set_registers{PC = -1} end)",
         {},
         "script.lua:1: ombrix.set_registers: PC -1 is outside 0x0000-0xFFFF (in on_frame, frame 1)"},
        {"ombrix.on_frame(function() ombrix.set_registers{Q = 1} end)",
         {},
         "script.lua:1: ombrix.set_registers: unknown register \"Q\" (A, X, Y, P, S, PC) (in on_frame, frame 1)"},
        {"ombrix.on_frame(function() ombrix.set_registers{A = 1.5} end)",
         {},
         "script.lua:1: ombrix.set_registers: A needs an integer, not number (in on_frame, frame 1)"},
        {"ombrix.reset()", {}, "script.lua:1: ombrix.reset: only in a before_frame or on_frame function"},
        {"ombrix.snapshot()", {}, "script.lua:1: ombrix.snapshot: only in a before_frame or on_frame function"},
        {"ombrix.on_frame(function() ombrix.restore('garbage') end)",
         {},
         "script.lua:1: ombrix.restore: not an Ombrix state file (in on_frame, frame 1)"},
        {"ombrix.on_frame(function() local s = ombrix.snapshot() ombrix.restore(s:sub(1, 100)) end)",
         {},
         "script.lua:1: ombrix.restore: truncated: 100 of 96976 bytes (in on_frame, frame 1)"},
        // A state of another image: its fingerprint (header bytes 17-24)
        // changed; the checksum covers only the contents.
        {"ombrix.on_frame(function() local s = ombrix.snapshot() ombrix.restore(s:sub(1, 16) .. ('\\1'):rep(8) .. "
         "s:sub(25)) end)",
         {},
         "script.lua:1: ombrix.restore: made for another image (fingerprint 0101010101010101, this image is "
         "e25b5532bf929010) (in on_frame, frame 1)"},
        // Inside a callback: no writes, loads, presses or new callbacks;
        // its errors and the script's limits stop the run there.
        {"ombrix.on_exec(0xC000, function() ombrix.write(0, 1) end)",
         {},
         "script.lua:1: ombrix.write: not inside a memory or exec callback (in on_exec callback at 0xC000, frame 1)"},
        {"ombrix.on_exec(0xC000, function() ombrix.load_state('x.state') end)",
         {},
         "script.lua:1: ombrix.load_state: not inside a memory or exec callback (in on_exec callback at 0xC000, "
         "frame 1)"},
        {"ombrix.on_exec(0xC000, function() ombrix.press('a') end)",
         {},
         "script.lua:1: ombrix.press: not inside a memory or exec callback (in on_exec callback at 0xC000, frame 1)"},
        // A callback of a kind the running loop does not check for.
        {"ombrix.on_exec(0xC000, function() ombrix.on_read(0, print) end)",
         {},
         "script.lua:1: ombrix.on_read: inside a callback only where callbacks of its kind already watch (add one "
         "outside any callback first) (in on_exec callback at 0xC000, frame 1)"},
        {"ombrix.on_write(0x300, print) ombrix.on_exec(0xC000, function() ombrix.on_write(0x1FF, print) end)",
         {},
         "script.lua:1: ombrix.on_write: inside a callback only where callbacks of its kind already watch (add one "
         "outside any callback first) (in on_exec callback at 0xC000, frame 1)"},
        {"ombrix.on_exec(0xC000, function() while true do end end)",
         {"--script-limit", "100000000000", "--script-timeout", "0.3"},
         "script.lua: stopped after more than 0.3 s in one call (--script-timeout sets the limit) (in on_exec "
         "callback at 0xC000, frame 1)"},
        {"ombrix.on_exec(0xC000, function() ombrix.set_registers{A = 1} end)",
         {},
         "script.lua:1: ombrix.set_registers: only in a before_frame or on_frame function (in on_exec callback at "
         "0xC000, frame 1)"},
        {"ombrix.on_write(0x2000, function(a, v)\n  error('boom ' .. v)\nend)",
         {},
         "script.lua:2: boom 0 (in on_write callback at 0x2000, frame 1)"},
        // A later call names its own address and frame, and a later call
        // that runs too long too (the demo writes 0x2000 and 0x2001 in
        // frame 1, 0x0200 in frames 1 and 3).
        {"ombrix.on_write(0x2000, print) ombrix.on_write(0x2001, function() error('second') end)",
         {"--quiet"},
         "script.lua:1: second (in on_write callback at 0x2001, frame 1)"},
        {"local n = 0 ombrix.on_write(0x0200, function() n = n + 1 if n == 2 then error('second') end end)",
         {},
         "script.lua:1: second (in on_write callback at 0x0200, frame 3)"},
        {"local n = 0 ombrix.on_write(0x0200, function() n = n + 1 while n == 2 do end end)",
         {"--script-limit", "100000000000", "--script-timeout", "0.3"},
         "script.lua: stopped after more than 0.3 s in one call (--script-timeout sets the limit) (in on_write "
         "callback at 0x0200, frame 3)"},
        {"ombrix.on_read(0xFFFA, function() end) ombrix.on_exec(0xC000, function() while true do end end)",
         {"--script-limit", "5000"},
         "script.lua:1: stopped after more than 5000 Lua instructions in one call (--script-limit sets the limit) "
         "(in on_exec callback at 0xC000, frame 1)"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = runScript(c.script, 5, c.options);
        EXPECT_EQ(outcome.exitCode, 2) << c.script;
        EXPECT_EQ(withScriptName(outcome.errors), "ombrix-headless: " + std::string(c.error) + "\n") << c.script;
    }
}

TEST_F(ScriptMachine, QuietLeavesTheProgramsTextOut) {
    const Outcome quiet = runScript("ombrix.on_frame(function(f) print('frame', f) end)", 2, {"--quiet"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.output, "frame\t1\nframe\t2\n");
    EXPECT_EQ(quiet.errors, "");
    // Dumps and the bench line are the runner's output and stay.
    const Outcome dump = runHeadless({"--quiet", "--frames", "1", "--dump", "FFFC:2", "--", OMBRIX_DEMO_ROM});
    EXPECT_EQ(dump.output, "cpu FFFC: 00 C0\n");
    // A program that ends before the emulation still says why, on
    // standard error.
    const Outcome bad = runHeadless({"--quiet", "--", "/nonexistent-folder/game.nes"});
    EXPECT_EQ(bad.output, "");
    EXPECT_NE(bad.errors.find("This is not a valid NES ROM file."), std::string::npos) << bad.errors;
}

// The RGB bytes of a PNG.
std::vector<uint8_t> pngRgb(const std::string& path, uint32_t& width, uint32_t& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> rgb;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return rgb;
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) rgb.clear();
    width = image.width;
    height = image.height;
    return rgb;
}

// Region hashes against the pixels of --frame-png-at in the same frame: the
// script prints every pixel and the hashes of some regions; each pixel's
// colour is the picture's, and each hash is FNV-1a 64 over the region's
// pixels, line by line.
TEST_F(ScriptMachine, RegionHashesAreThoseOfTheFramePngsPixels) {
    const std::string picture = tempPath("region.png");
    struct Region {
        int x, y, width, height;
    };
    const Region regions[] = {{0, 0, 256, 240}, {100, 90, 40, 30}, {0, 0, 1, 1}, {255, 0, 1, 240}, {17, 200, 200, 40}};
    std::string script =
        "ombrix.on_frame(function(f) if f ~= 300 then return end\n"
        "for y = 0, 239 do local row = {} for x = 0, 255 do row[#row + 1] = ombrix.pixel(x, y) end "
        "print(table.concat(row, ' ')) end\n";
    for (const Region& r : regions) {
        script += "print(ombrix.frame_hash(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " +
                  std::to_string(r.width) + ", " + std::to_string(r.height) + "))\n";
    }
    script += "end)";
    const Outcome outcome =
        runScript(script, 300, {"--press", "10:start", "--press", "20-80:right", "--frame-png-at", "300:" + picture});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> rgb = pngRgb(picture, width, height);
    ASSERT_EQ(width, 256u);
    ASSERT_EQ(height, 240u);
    std::istringstream lines(outcome.output);
    std::vector<int> pixels;
    int colours = 0;
    for (int y = 0; y < 240; ++y) {
        std::string line;
        std::getline(lines, line);
        std::istringstream values(line);
        for (int x = 0, value = 0; x < 256 && values >> value; ++x) pixels.push_back(value);
    }
    ASSERT_EQ(pixels.size(), 256u * 240u);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const int index = pixels[i] & 0xFF;
        for (int c = 0; c < 3; ++c) {
            const int expected = index < 64 ? PaletteTable[index][c] : 0;
            ASSERT_EQ(rgb[3 * i + c], expected) << "pixel " << i % 256 << ", " << i / 256 << " is " << index;
        }
        if (i == 0 || pixels[i] != pixels[i - 1]) ++colours;
    }
    EXPECT_GT(colours, 100);  // a picture with something in it
    for (const Region& r : regions) {
        uint64_t hash = 0xcbf29ce484222325ULL;
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x)
                hash = (hash ^ static_cast<uint64_t>(pixels[y * 256 + x] & 0xFF)) * 0x100000001b3ULL;
        char expected[20];
        std::snprintf(expected, sizeof expected, "%016" PRIx64, hash);
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, expected) << r.x << " " << r.y << " " << r.width << " " << r.height;
    }
    std::remove(picture.c_str());
}

// The examples as the README shows them, passing and failing.
TEST_F(ScriptMachine, ExamplesRunAsDocumented) {
    const std::string folder = tempPath("examples");
    std::filesystem::create_directories(folder);
    const std::string examples = std::string(OMBRIX_SOURCE_DIR) + "/examples/";
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string output;
    };
    const Case cases[] = {
        {{"--script", examples + "title-screen.lua", "--script-arg", "out=" + folder},
         0,
         "ok: ombrix-demo.nes title at frame 60 as recorded (ebb089e0c8239ccb)\n"},
        {{"--script", examples + "title-screen.lua", "--script-arg", "out=" + folder, "--script-arg",
          "expected=0123456789abcdef"},
         1,
         "FAIL: the title hashes ebb089e0c8239ccb, recorded 0123456789abcdef; the picture is in " + folder +
             "/title-now.png\n"},
        {{"--frames", "30", "--script", examples + "title-screen.lua"},
         1,
         "FAIL: the run ended at frame 30, before the title was checked at frame 60\n"},
        {{"--frames", "600", "--script", examples + "nmi-profile.lua"},
         0,
         "NMI handler at 0xC1A2: 596 runs, 91-126 cycles, average 95.4 (longest in frame 5)\n"
         "ok: within the budget of 2373 cycles\n"},
        {{"--frames", "600", "--script", examples + "nmi-profile.lua", "--script-arg", "budget=100"},
         1,
         "NMI handler at 0xC1A2: 596 runs, 91-126 cycles, average 95.4 (longest in frame 5)\n"
         "FAIL: longer than the budget of 100 cycles\n"},
        {{"--frames", "300", "--press", "20-80:right", "--script", examples + "write-guard.lua"},
         0,
         "ok: 61 writes to 0x0003-0x0003 up to frame 300, all from 0xC0A0-0xC0D8\n"},
        {{"--frames", "300", "--press", "20-80:right", "--script", examples + "write-guard.lua", "--script-arg",
          "writer=0xC0A0-0xC0B0"},
         1,
         "FAIL: the instruction at 0xC0BA wrote 121 to 0x0003 in frame 21, outside 0xC0A0-0xC0B0\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--quiet"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.insert(arguments.end(), {"--", OMBRIX_DEMO_ROM});
        const Outcome outcome = runHeadless(arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.arguments[1] << "\n" << outcome.errors;
        EXPECT_EQ(outcome.output, c.output) << c.arguments[1];
        EXPECT_EQ(outcome.errors, "") << c.arguments[1];
    }
    EXPECT_EQ(fixtures::readFile(folder + "/title-now.png").substr(0, 4), "\x89PNG");
    std::filesystem::remove_all(folder);
}

}  // namespace
