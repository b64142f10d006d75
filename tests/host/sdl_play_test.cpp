// Playing in the SDL window on a private Xvfb server, with a small image
// whose picture tells the frame and the resets apart: the pause key freezes
// the picture and the step key advances it by exactly one rendered frame;
// F12 writes the same PNG that ombrix-headless --screenshot writes for that
// frame; F2 resets the console and keeps its memory; Esc ends while paused;
// a bad settings file gives one line and its defaults; a resized or
// fullscreen window shows the page scaled and centred between black bars.
// Skipped where the SDL executable, Xvfb or the X libraries are missing.
#include <gtest/gtest.h>
#include <png.h>

#include <X11/keysym.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frontend/video_output.h"
#include "support/ines_image.h"
#include "support/run_process.h"
#include "support/x11_session.h"

namespace {

#ifdef OMBRIX_SDL_BIN
const char* const sdlBinary = OMBRIX_SDL_BIN;
#else
const char* const sdlBinary = nullptr;
#endif

const char* const windowTitle = "Ombrix v0.9.23.10-dev";

// Background colours: table A after the first start, table B once the reset
// code has run again. All 32 are different colours.
const uint8_t colourTables[2][16] = {
    {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x11, 0x12, 0x13, 0x14},
    {0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28}};

// One 16 KB bank, no CHR-ROM (the pattern tables are blank VRAM, so every
// pixel shows palette entry 0x3F00).
//   reset (0x8000): INC $10 (runs of the reset code); NMI on; background on
//                   (also in the left 8 columns); loop: JMP loop
//   NMI (0x8020):   INC $11 (frames); 0x3F00 = table[$10 == 1 ? A : B][$11 & 15]
// so that a rendered frame N shows index (N - 1) & 15.
std::vector<uint8_t> frameColourImage() {
    std::vector<uint8_t> image(16 + 16384, 0xEA);
    const uint8_t header[16] = {'N', 'E', 'S', 0x1A, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::copy(std::begin(header), std::end(header), image.begin());
    auto put = [&](uint16_t address, std::vector<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), image.begin() + 16 + (address & 0x3FFF));
    };
    put(0x8000, {0xEE, 0x10, 0x00,    // INC $0010
                 0xA9, 0x80,          // LDA #$80
                 0x8D, 0x00, 0x20,    // STA $2000
                 0xA9, 0x0A,          // LDA #$0A
                 0x8D, 0x01, 0x20,    // STA $2001
                 0x4C, 0x0D, 0x80});  // JMP $800D
    put(0x8020, {0xE6, 0x11,          // INC $11
                 0xAD, 0x02, 0x20,    // LDA $2002 (the next 0x2006 write is a first one)
                 0xA9, 0x3F,          // LDA #$3F
                 0x8D, 0x06, 0x20,    // STA $2006
                 0xA9, 0x00,          // LDA #$00
                 0x8D, 0x06, 0x20,    // STA $2006
                 0xA5, 0x11,          // LDA $11
                 0x29, 0x0F,          // AND #$0F
                 0xA8,                // TAY
                 0xA5, 0x10,          // LDA $10
                 0xC9, 0x01,          // CMP #$01
                 0xD0, 0x06,          // BNE table B
                 0xB9, 0x00, 0x81,    // LDA $8100,Y
                 0x4C, 0x43, 0x80,    // JMP store
                 0xB9, 0x10, 0x81,    // LDA $8110,Y
                 0x8D, 0x07, 0x20,    // store: STA $2007
                 0x40});              // RTI
    put(0x8100, std::vector<uint8_t>(colourTables[0], colourTables[0] + 16));
    put(0x8110, std::vector<uint8_t>(colourTables[1], colourTables[1] + 16));
    put(0xFFFA, {0x20, 0x80, 0x00, 0x80, 0x00, 0x80});
    return image;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    long at(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return (long{rgb[i]} << 16) | (long{rgb[i + 1]} << 8) | rgb[i + 2];
    }
};

Picture readPng(const std::string& path) {
    Picture picture;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return picture;
    image.format = PNG_FORMAT_RGB;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) == 0) return Picture{};
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    return picture;
}

long paletteColour(uint8_t entry) {
    return (long{PaletteTable[entry][0]} << 16) | (long{PaletteTable[entry][1]} << 8) | PaletteTable[entry][2];
}

// Which table (0 A, 1 B) and index a background colour is; table -1 if none.
std::pair<int, int> decodeColour(long colour) {
    for (int table = 0; table < 2; ++table)
        for (int index = 0; index < 16; ++index)
            if (paletteColour(colourTables[table][index]) == colour) return {table, index};
    return {-1, -1};
}

// The lines of the emulator's own on standard error (SDL may add others).
std::string ombrixLines(const std::string& text) {
    std::string lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size() - 1;
        if (text.compare(at, 8, "ombrix: ") == 0) lines += text.substr(at, end + 1 - at);
        at = end + 1;
    }
    return lines;
}

class SdlPlayTest : public ::testing::Test {
  protected:
    fixtures::XvfbServer server;
    std::filesystem::path folder;  // the emulator's working folder and config home
    std::string imagePath;
    fixtures::Child emulator;
    fixtures::Child windowManager;
    int keyboard = -1, output = -1, errors = -1;
    std::string errorText;
    Window window = 0;

    void SetUp() override {
        if (sdlBinary == nullptr) GTEST_SKIP() << "the SDL executable is not built";
        const std::string failure = server.start();
        if (!server.skipReason.empty()) GTEST_SKIP() << server.skipReason;
        ASSERT_EQ(failure, "");
        folder =
            std::filesystem::temp_directory_path() / ("ombrix-play-" + std::to_string(getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "config" / "ombrix");
        imagePath = (folder / "colours.nes").string();
        const std::vector<uint8_t> image = frameColourImage();
        std::ofstream(imagePath, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }

    void TearDown() override {
        emulator.kill();
        windowManager.kill();
        for (int fd : {keyboard, output, errors}) {
            if (fd >= 0) close(fd);
        }
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }

    void writeSettings(const std::string& text) {
        std::ofstream(folder / "config" / "ombrix" / "settings.toml") << text;
    }
    std::string settingsPath() const { return (folder / "config" / "ombrix" / "settings.toml").string(); }

    // Starts the emulator, answers the key prompt and waits for its window.
    void start(const std::vector<std::string>& switches) {
        int input[2], out[2], err[2];
        ASSERT_EQ(pipe(input), 0);
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(pipe(err), 0);
        fixtures::SpawnOptions options;
        options.environment = {
            {"DISPLAY", server.name}, {"SDL_VIDEODRIVER", "x11"}, {"XDG_CONFIG_HOME", (folder / "config").string()}};
        options.folder = folder.string();
        options.input = input[0];
        options.output = out[1];
        options.error = err[1];
        std::vector<std::string> command{sdlBinary, imagePath};
        command.insert(command.end(), switches.begin(), switches.end());
        emulator = fixtures::spawnProcess(command, options);
        close(input[0]);
        close(out[1]);
        close(err[1]);
        keyboard = input[1];
        output = out[0];
        errors = err[0];
        ASSERT_EQ(write(keyboard, "k", 1), 1);
        ASSERT_TRUE(fixtures::waitUntil(10, [&] { return (window = server.findWindow(windowTitle)) != 0; }))
            << fixtures::readAvailable(output) << fixtures::readAvailable(errors);
        // Let the game start and its first pictures arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(emulator.running());
    }

    std::string newErrorLines() {
        errorText += fixtures::readAvailable(errors);
        return errorText;
    }

    // F12 (or another key) and the path of the screenshot it reports.
    std::string screenshot(KeySym key = XK_F12) {
        const size_t before = newErrorLines().size();
        server.tap(window, key);
        const std::string marker = "ombrix: wrote ";
        size_t at = std::string::npos;
        fixtures::waitUntil(5, [&] {
            at = newErrorLines().find(marker, before);
            return at != std::string::npos && errorText.find('\n', at) != std::string::npos;
        });
        if (at == std::string::npos) return "";
        const size_t start = at + marker.size();
        return errorText.substr(start, errorText.find('\n', start) - start);
    }

    // The table and index a screenshot's background shows.
    std::pair<int, int> shownColour(const std::string& path) {
        const Picture picture = readPng(path);
        if (picture.width == 0) return {-2, -2};
        return decodeColour(picture.at(picture.width / 2, picture.height / 2));
    }

    void tap(KeySym key) {
        server.tap(window, key);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
};

TEST_F(SdlPlayTest, PauseStepScreenshotResetAndEscWhilePaused) {
    start({"-res", "512x480"});
    tap(XK_p);

    // Paused: the picture stays.
    const std::string first = screenshot();
    ASSERT_FALSE(first.empty()) << errorText;
    EXPECT_EQ(std::filesystem::path(first).parent_path(), folder);
    EXPECT_EQ(std::filesystem::path(first).filename().string().rfind("colours-", 0), 0u) << first;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string second = screenshot();
    ASSERT_FALSE(second.empty()) << errorText;
    EXPECT_NE(first, second);
    EXPECT_EQ(fileBytes(first), fileBytes(second));
    const auto [table, index] = shownColour(first);
    ASSERT_EQ(table, 0) << "colour not from table A";
    // What was written is what the window shows.
    EXPECT_EQ(decodeColour(server.pixelAt(window, 256, 240)), std::make_pair(table, index));
    EXPECT_EQ(index % 2, 1) << "rendered frames show odd frame counts";

    // One step: the frame count moves on by 2, one rendered frame.
    tap(XK_n);
    const std::string stepped = screenshot();
    EXPECT_EQ(shownColour(stepped), std::make_pair(0, (index + 2) % 16));
    tap(XK_n);
    tap(XK_n);
    const std::string twice = screenshot();
    EXPECT_EQ(shownColour(twice), std::make_pair(0, (index + 6) % 16));

    // F12's file is ombrix-headless's screenshot of the frame whose picture
    // it shows: frame N shows frame count N - 1.
    for (const auto& [shot, shownIndex] : {std::make_pair(first, index), std::make_pair(stepped, (index + 2) % 16)}) {
        const std::string headlessShot = (folder / "headless.png").string();
        const fixtures::ProcessResult run =
            fixtures::runProcess(OMBRIX_HEADLESS_BIN, {"--frames", std::to_string(shownIndex + 1), "--screenshot",
                                                       headlessShot, "--", imagePath, "-res", "512x480"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(fileBytes(shot), fileBytes(headlessShot)) << shot;
    }

    // F2 while paused: the reset is taken at the end of the frame shown,
    // when the next step lets it end, and the step shows its picture.
    // Frames go on counting: memory is kept.
    tap(XK_F2);
    tap(XK_n);
    EXPECT_EQ(shownColour(screenshot()), std::make_pair(1, (index + 8) % 16));

    // Esc ends the paused program at once, with code 0.
    server.tap(window, XK_Escape);
    EXPECT_TRUE(fixtures::waitUntil(5, [&] { return !emulator.running(); }));
    EXPECT_EQ(emulator.exitCode(), 0);
}

TEST_F(SdlPlayTest, BadSettingsFileGivesOneLineAndItsDefaults) {
    // The pause key is moved to Q; the step key's name is wrong, so N stays.
    writeSettings("[keys]\npause = \"Q\"\nstep = \"Nope\"\n");
    start({});
    const std::string expected =
        "ombrix: " + settingsPath() + ":3: keys.step: no key is named \"Nope\"; the default is used\n";
    EXPECT_EQ(ombrixLines(newErrorLines()), expected);

    tap(XK_q);
    const std::string paused = screenshot();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(fileBytes(paused), fileBytes(screenshot()));
    const int index = shownColour(paused).second;
    tap(XK_n);
    EXPECT_EQ(shownColour(screenshot()), std::make_pair(0, (index + 2) % 16));
    EXPECT_EQ(ombrixLines(newErrorLines()).rfind(expected, 0), 0u) << "no other complaint";

    server.tap(window, XK_Escape);
    EXPECT_TRUE(fixtures::waitUntil(5, [&] { return !emulator.running(); }));
    EXPECT_EQ(emulator.exitCode(), 0);
}

// Black bars around the page, whose column 0 and row 0 are palette entry 0
// (grey) and whose inside shows the background colour: the pixels to look
// at, and what each should be.
struct ExpectedPixel {
    int x, y;
    long colour;  // -1: any background colour of table A
    const char* what;
};

std::vector<ExpectedPixel> letterbox(int left, int top, int width, int height, int outputWidth) {
    const long grey = paletteColour(0);
    const int middleY = top + height / 2;
    const int middleX = left + width / 2;
    std::vector<ExpectedPixel> pixels = {{left, middleY, grey, "page column 0"},
                                         {middleX, top, grey, "page row 0"},
                                         {middleX, middleY, -1, "the picture"}};
    if (left > 0) pixels.push_back({left - 1, middleY, 0, "left bar"});
    if (top > 0) pixels.push_back({middleX, top - 1, 0, "top bar"});
    if (left + width < outputWidth) pixels.push_back({left + width, middleY, 0, "right bar"});
    return pixels;
}

bool pixelRight(fixtures::XvfbServer& server, Window window, const ExpectedPixel& pixel) {
    const long colour = server.pixelAt(window, pixel.x, pixel.y);
    return pixel.colour < 0 ? decodeColour(colour).first == 0 : colour == pixel.colour;
}

// Waits for the window to show the letterbox (a repaint may follow a
// resize late), then checks each pixel.
void expectLetterbox(fixtures::XvfbServer& server, Window window, const std::vector<ExpectedPixel>& pixels) {
    fixtures::waitUntil(5, [&] {
        for (const ExpectedPixel& pixel : pixels) {
            if (!pixelRight(server, window, pixel)) return false;
        }
        return true;
    });
    for (const ExpectedPixel& pixel : pixels) {
        EXPECT_TRUE(pixelRight(server, window, pixel)) << pixel.what << " at " << pixel.x << ", " << pixel.y << ": "
                                                       << std::hex << server.pixelAt(window, pixel.x, pixel.y);
    }
}

TEST_F(SdlPlayTest, ResizedWindowShowsThePageScaledBetweenBars) {
    start({});
    tap(XK_p);  // a still picture to look at
    server.x.resizeWindow(server.display, window, 600, 300);
    server.x.sync(server.display, False);
    unsigned width = 0, height = 0;
    EXPECT_TRUE(fixtures::waitUntil(5, [&] {
        server.geometry(window, width, height);
        return width == 600 && height == 300;
    }));
    // 256 x 240 in 600 x 300: 320 x 300 from column 140.
    expectLetterbox(server, window, letterbox(140, 0, 320, 300, 600));
}

TEST_F(SdlPlayTest, FullscreenFromTheSettingsAndBackByKey) {
    // Fullscreen is the window manager's to grant.
    if (!fixtures::haveProgram("openbox")) GTEST_SKIP() << "no openbox";
    fixtures::SpawnOptions options;
    options.environment = {{"DISPLAY", server.name}};
    const int devNull = open("/dev/null", O_WRONLY);
    options.output = devNull;
    options.error = devNull;
    windowManager = fixtures::spawnProcess({"openbox", "--sm-disable"}, options);
    close(devNull);
    ASSERT_TRUE(fixtures::waitUntil(10, [&] { return server.windowManagerRunning(); })) << "openbox did not start";

    writeSettings("[window]\nfullscreen = true\n");
    start({"-res", "512x480"});
    tap(XK_p);
    unsigned width = 0, height = 0;
    EXPECT_TRUE(fixtures::waitUntil(5,
                                    [&] {
                                        server.geometry(window, width, height);
                                        return width == 800 && height == 600;
                                    }))
        << width << " x " << height;
    // 512 x 480 on 800 x 600: 640 x 600 from column 80.
    expectLetterbox(server, window, letterbox(80, 0, 640, 600, 800));

    tap(XK_F11);
    EXPECT_TRUE(fixtures::waitUntil(5,
                                    [&] {
                                        server.geometry(window, width, height);
                                        return width == 512 && height == 480;
                                    }))
        << width << " x " << height;

    server.tap(window, XK_Return, {XK_Alt_L});
    EXPECT_TRUE(fixtures::waitUntil(5,
                                    [&] {
                                        server.geometry(window, width, height);
                                        return width == 800 && height == 600;
                                    }))
        << width << " x " << height;
}

}  // namespace
