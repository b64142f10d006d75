// Playing in the SDL window on a private Xvfb server, with a small image
// whose picture tells the frame and the resets apart: the pause key freezes
// the picture and the step key advances it by exactly one rendered frame;
// F12 writes the same PNG that ombrix-headless --screenshot writes for that
// frame; F2 resets the console and keeps its memory; Esc ends while paused;
// a bad settings file gives one line and its defaults; a resized or
// fullscreen window shows the page scaled and centred between black bars.
// And the player's comforts: messages over the picture that screenshots
// never hold, slot keys, F7 while paused, rewind, battery saves, turbo,
// the fast-forward cap, the scale keys, keys shared by hotkeys and
// buttons, Alt+Enter, fullscreen without a window manager and a drop.
// Skipped where the SDL executable, Xvfb or the X libraries are missing.
#include <gtest/gtest.h>
#include <png.h>

#include <X11/keysym.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "frontend/video_output.h"
#include "support/ines_image.h"
#include "support/run_process.h"
#include "support/x11_session.h"

namespace {

namespace fs = std::filesystem;

#ifdef OMBRIX_SDL_BIN
const char* const sdlBinary = OMBRIX_SDL_BIN;
#else
const char* const sdlBinary = nullptr;
#endif
#ifdef OMBRIX_SDL_SESSION_DRIVER
const char* const sessionDriver = OMBRIX_SDL_SESSION_DRIVER;  // the program, writing frame hashes and dropping files
#else
const char* const sessionDriver = nullptr;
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
    std::string binary = sdlBinary != nullptr ? sdlBinary : "";
    std::vector<std::pair<std::string, std::string>> extraEnvironment;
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
        options.environment = {{"DISPLAY", server.name},
                               {"SDL_VIDEODRIVER", "x11"},
                               {"XDG_CONFIG_HOME", (folder / "config").string()},
                               {"XDG_DATA_HOME", (folder / "data").string()}};
        options.environment.insert(options.environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        options.folder = folder.string();
        options.input = input[0];
        options.output = out[1];
        options.error = err[1];
        std::vector<std::string> command{binary, imagePath};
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

    void useImage(const std::vector<uint8_t>& image) {
        std::ofstream(imagePath, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }

    // Waits for a line of standard error from `from` on that holds `marker`;
    // the whole line, or "" after 5 s.
    std::string waitForLine(const std::string& marker, size_t from = 0) {
        size_t at = std::string::npos;
        fixtures::waitUntil(5, [&] {
            at = newErrorLines().find(marker, from);
            return at != std::string::npos && errorText.find('\n', at) != std::string::npos;
        });
        if (at == std::string::npos) return "";
        const size_t start = errorText.rfind('\n', at) == std::string::npos ? 0 : errorText.rfind('\n', at) + 1;
        return errorText.substr(start, errorText.find('\n', at) - start);
    }

    // F5 and the state file it wrote, with the frame it names.
    std::string saveState(int32_t& frame) {
        const size_t before = newErrorLines().size();
        server.tap(window, XK_F5);
        const std::string line = waitForLine("ombrix: state saved to ", before);
        const size_t open = line.rfind(" (frame ");
        if (open == std::string::npos) return "";
        frame = std::stoi(line.substr(open + 8));
        return line.substr(23, open - 23);
    }

    // Waits for the window to have this size; a failure names the size it has.
    void sizeIs(unsigned wanted, unsigned wantedHeight) {
        unsigned width = 0, height = 0;
        const bool ok = fixtures::waitUntil(5, [&] {
            server.geometry(window, width, height);
            return width == wanted && height == wantedHeight;
        });
        if (!ok) ADD_FAILURE() << width << " x " << height << ", not " << wanted << " x " << wantedHeight;
    }

    void endWithEsc() {
        server.tap(window, XK_Escape);
        EXPECT_TRUE(fixtures::waitUntil(5, [&] { return !emulator.running(); }));
        EXPECT_EQ(emulator.exitCode(), 0);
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

// White pixels in a rectangle of the window: the messages' text (no colour
// of the test images is white).
int whitePixels(fixtures::XvfbServer& server, Window window, int x, int y, int width, int height) {
    XImage* image = server.x.getImage(server.display, window, x, y, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) return -1;
    int count = 0;
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px) count += (XGetPixel(image, px, py) & 0xFFFFFF) == 0xFFFFFF;
    XDestroyImage(image);
    return count;
}

int whitePixels(const Picture& picture) {
    int count = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) count += picture.at(x, y) == 0xFFFFFF;
    return count;
}

TEST_F(SdlPlayTest, MessagesShowOverThePictureAndNeverInScreenshots) {
    start({"-res", "512x480"});
    tap(XK_p);
    // "Paused" at the top right of the window, as long as the pause lasts.
    EXPECT_TRUE(fixtures::waitUntil(3, [&] { return whitePixels(server, window, 312, 0, 200, 40) > 50; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_GT(whitePixels(server, window, 312, 0, 200, 40), 50);
    // A message at the bottom left; the screenshot holds neither.
    tap(XK_3);
    EXPECT_TRUE(fixtures::waitUntil(3, [&] { return whitePixels(server, window, 0, 420, 250, 60) > 50; }));
    const std::string shot = screenshot();
    ASSERT_FALSE(shot.empty()) << errorText;
    const Picture picture = readPng(shot);
    ASSERT_EQ(picture.width, 512);
    EXPECT_EQ(whitePixels(picture), 0);
    // About 2 s later the message is gone, the pause's line is not.
    EXPECT_TRUE(fixtures::waitUntil(4, [&] { return whitePixels(server, window, 0, 420, 250, 60) == 0; }));
    EXPECT_GT(whitePixels(server, window, 312, 0, 200, 40), 50);
    tap(XK_p);
    EXPECT_TRUE(fixtures::waitUntil(3, [&] { return whitePixels(server, window, 312, 0, 200, 40) == 0; }));
    endWithEsc();
}

// A scaled window shows what its page holds, pixel for pixel, also when
// the picture goes from its small rows straight to the window.
TEST_F(SdlPlayTest, ScaledWindowShowsItsScreenshotPixelForPixel) {
    writeSettings("[window]\nmessages = false\n");
    start({"-res", "600x450"});
    tap(XK_p);
    XImage* image = server.x.getImage(server.display, window, 0, 0, 600, 450, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    const std::string shot = screenshot();
    ASSERT_FALSE(shot.empty()) << errorText;
    const Picture picture = readPng(shot);
    ASSERT_EQ(picture.width, 600);
    ASSERT_EQ(picture.height, 450);
    int differing = 0;
    for (int y = 0; y < 450; ++y)
        for (int x = 0; x < 600; ++x)
            differing += static_cast<long>(XGetPixel(image, x, y) & 0xFFFFFF) != picture.at(x, y);
    XDestroyImage(image);
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(picture.at(0, 5), 0x808080) << "column 0 keeps palette entry 0";
    EXPECT_EQ(picture.at(5, 0), 0x808080) << "row 0 keeps palette entry 0";
    endWithEsc();
}

TEST_F(SdlPlayTest, MessagesCanBeTurnedOff) {
    writeSettings("[window]\nmessages = false\n");
    start({"-res", "512x480"});
    tap(XK_p);
    tap(XK_3);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(whitePixels(server, window, 0, 0, 512, 480), 0);
    endWithEsc();
}

TEST_F(SdlPlayTest, SlotKeysChooseTheFileAndF7WhilePausedShowsTheStateAtOnce) {
    start({"-res", "512x480"});
    tap(XK_3);
    int32_t frame = 0;
    const std::string third = saveState(frame);
    EXPECT_EQ(third.substr(third.size() - 8), "-3.state") << third;
    // Shift+F5: the first empty slot, 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t before = newErrorLines().size();
    server.tap(window, XK_F5, {XK_Shift_L});
    const std::string first = waitForLine("ombrix: state saved to ", before);
    EXPECT_NE(first.find(".state (frame "), std::string::npos) << errorText;
    EXPECT_EQ(first.find("-1.state"), std::string::npos) << first;

    // Paused well after the save, F7 shows the picture of the state at
    // once. Shift+F5 made slot 1 the slot, and its state is of frame
    // `frame`, whose frame buffer (of its last rendered frame) shows index
    // (rendered frame - 1) & 15.
    frame = std::stoi(first.substr(first.rfind(" (frame ") + 8));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    tap(XK_p);
    tap(XK_F7);
    const int32_t rendered = frame % 2 == 0 ? frame : frame - 1;
    EXPECT_EQ(shownColour(screenshot()), std::make_pair(0, (rendered - 1) & 15));
    EXPECT_EQ(decodeColour(server.pixelAt(window, 256, 240)), std::make_pair(0, (rendered - 1) & 15));
    // Still paused: a step goes on from the state, by one rendered frame.
    tap(XK_n);
    EXPECT_EQ(shownColour(screenshot()), std::make_pair(0, (rendered + 1) & 15));
    endWithEsc();
}

// The presented frames of the session driver's hash file, in order.
std::vector<std::pair<int32_t, std::string>> presentedFrames(const std::string& path) {
    std::vector<std::pair<int32_t, std::string>> frames;
    std::ifstream in(path);
    for (std::string frame, hash; in >> frame >> hash;) frames.emplace_back(std::stoi(frame), hash);
    return frames;
}

TEST_F(SdlPlayTest, RewindRunsThePlayBackwardsThroughTheFramesShownBefore) {
    if (sessionDriver == nullptr) GTEST_SKIP() << "the session driver is not built";
    binary = sessionDriver;
    const std::string hashes = (folder / "hashes.txt").string();
    extraEnvironment = {{"OMBRIX_TEST_HASHES", hashes}};
    start({});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    server.x.setInputFocus(server.display, window, RevertToParent, CurrentTime);
    server.keyEvent(XK_BackSpace, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    server.keyEvent(XK_BackSpace, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    endWithEsc();

    // Frames go down while the key is held, four at a time, each drawn as
    // it was the first time; then on again.
    const auto frames = presentedFrames(hashes);
    std::map<int32_t, std::string> first;
    int32_t backwards = 0, highest = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& [frame, hash] = frames[i];
        if (i > 0 && frame < frames[i - 1].first) {
            ++backwards;
            // Four back; the first step two when the key came in an odd frame.
            const int32_t back = frames[i - 1].first - frame;
            EXPECT_TRUE(back == 4 || (backwards == 1 && back == 2)) << back << " back at " << frame;
            ASSERT_EQ(first.count(frame), 1u) << frame;
            EXPECT_EQ(hash, first[frame]) << "frame " << frame;
        }
        first.emplace(frame, hash);
        highest = std::max(highest, frame);
    }
    EXPECT_GT(backwards, 20);
    EXPECT_LT(frames.back().first, highest);
    ASSERT_GT(frames.size(), 12u);
    for (size_t i = frames.size() - 10; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].first, frames[i - 1].first + 2) << "play goes on after the rewind";
    }
}

TEST_F(SdlPlayTest, BatterySaveKeepsTheCartridgeRamBetweenRuns) {
    useImage(fixtures::padLogImage());
    const fs::path saves = folder / "data" / "ombrix" / "saves";
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        start({});
        endWithEsc();
        emulator = fixtures::Child{};
        for (int* fd : {&keyboard, &output, &errors}) {
            close(*fd);
            *fd = -1;
        }
        ASSERT_TRUE(fs::is_directory(saves));
        const auto file = fs::directory_iterator(saves)->path();
        EXPECT_EQ(file.extension(), ".sav");
        const std::string bytes = fileBytes(file.string());
        ASSERT_EQ(bytes.size(), 8192u);
        EXPECT_EQ(bytes[0], run) << "the game counts its starts at 0x6000";
    }
    // A damaged save is refused with one line and left as it is.
    const auto file = fs::directory_iterator(saves)->path();
    std::ofstream(file, std::ios::binary) << "short";
    errorText.clear();
    start({});
    EXPECT_NE(waitForLine("not a battery save (5 bytes").find("the file is left as it is"), std::string::npos)
        << errorText;
    endWithEsc();
    EXPECT_EQ(fileBytes(file.string()), "short");
}

// The controller bytes the pad-log image kept in the frames before the
// state (newest first): A is bit 7, Start bit 4.
std::vector<uint8_t> loggedPads(const std::string& statePath) {
    const std::string state = fileBytes(statePath);
    constexpr size_t workRam = 32 + 4 + 9 * 4;  // header, frame count, CPU registers
    std::vector<uint8_t> pads;
    if (state.size() < workRam + 0x240) return pads;
    const int next = static_cast<uint8_t>(state[workRam + 1]);
    for (int i = 1; i <= 64; ++i) pads.push_back(static_cast<uint8_t>(state[workRam + 0x200 + ((next - i) & 63)]));
    return pads;
}

TEST_F(SdlPlayTest, TurboPressesOnAlternateFrames) {
    useImage(fixtures::padLogImage());
    writeSettings("[keys]\nturbo_a = \"S\"\n");
    start({});
    server.x.setInputFocus(server.display, window, RevertToParent, CurrentTime);
    server.keyEvent(XK_s, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    int32_t frame = 0;
    const std::string state = saveState(frame);
    server.keyEvent(XK_s, false);
    const std::vector<uint8_t> pads = loggedPads(state);
    ASSERT_EQ(pads.size(), 64u) << state;
    int pressed = 0;
    for (size_t i = 0; i < 40; ++i) {
        EXPECT_NE(pads[i] & 0x80, pads[i + 1] & 0x80) << "frames " << i << " and " << i + 1 << " before the save";
        pressed += (pads[i] & 0x80) != 0;
    }
    EXPECT_EQ(pressed, 20);
    endWithEsc();
}

TEST_F(SdlPlayTest, AKeyOfAHotkeyAndAButtonIsTheHotkeysAndAltEnterPressesNoStart) {
    useImage(fixtures::padLogImage());
    writeSettings("[keys]\nscreenshot = \"Return\"\n");
    start({});
    EXPECT_EQ(ombrixLines(newErrorLines()),
              "ombrix: the key \"Return\" is both the hotkey keys.screenshot and the button "
              "keys.start; the hotkey takes it, the game does not see it\n");
    struct Case {
        const char* what;
        std::vector<KeySym> held;
        bool start;
    };
    // Keypad Enter is Start's other key: the game sees that one.
    const Case cases[] = {{"Return, the screenshot key", {XK_Return}, false},
                          {"Alt+Return, the fullscreen key", {XK_Alt_L, XK_Return}, false},
                          {"keypad Enter", {XK_KP_Enter}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.x.setInputFocus(server.display, window, RevertToParent, CurrentTime);
        for (KeySym key : c.held) server.keyEvent(key, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        for (auto key = c.held.rbegin(); key != c.held.rend(); ++key) server.keyEvent(*key, false);
        int32_t frame = 0;
        const std::vector<uint8_t> pads = loggedPads(saveState(frame));
        ASSERT_EQ(pads.size(), 64u);
        int withStart = 0;
        for (uint8_t pad : pads) withStart += (pad & 0x10) != 0;
        EXPECT_EQ(withStart > 0, c.start) << withStart;
    }
    endWithEsc();
}

TEST_F(SdlPlayTest, FastForwardIsCappedAtItsMultipleOfTheNormalSpeed) {
    writeSettings("[pacing]\nmode = \"realtime\"\nfast_forward = 4\nfast_forward_toggle = true\n");
    start({});
    tap(XK_Tab);  // on, until pressed again
    int32_t first = 0, last = 0;
    ASSERT_FALSE(saveState(first).empty());
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ASSERT_FALSE(saveState(last).empty());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    const double rate = (last - first) / seconds;
    RecordProperty("fast_forward_fps", std::to_string(rate));
    std::printf("fast-forward at 4 x 60.0988: %.1f frames a second over %.2f s\n", rate, seconds);
    EXPECT_NEAR(rate, 4 * 60.0988, 0.1 * 4 * 60.0988);
    endWithEsc();
}

TEST_F(SdlPlayTest, ScaleSettingAndKeysSizeTheWindowInWholeMultiples) {
    writeSettings("[window]\nscale = 2\n");
    start({});
    sizeIs(512, 480);
    // From 1 to what the 800 x 600 screen holds, 2.
    for (const auto& [key, width, height] :
         {std::tuple{XK_F4, 512u, 480u}, {XK_F3, 256u, 240u}, {XK_F3, 256u, 240u}, {XK_F4, 512u, 480u}}) {
        tap(key);
        sizeIs(width, height);
    }
    // The picture keeps the pages' size: 256 x 240, whatever the window.
    tap(XK_p);
    const Picture picture = readPng(screenshot());
    EXPECT_EQ(picture.width, 256);
    EXPECT_EQ(picture.height, 240);
    endWithEsc();
}

TEST_F(SdlPlayTest, FullscreenWithoutAWindowManagerCoversTheScreenAndDrawsForIt) {
    start({"-res", "512x480"});
    tap(XK_p);
    tap(XK_F11);
    sizeIs(800, 600);
    // 512 x 480 on 800 x 600: 640 x 600 from column 80, nothing cut.
    expectLetterbox(server, window, letterbox(80, 0, 640, 600, 800));
    tap(XK_F11);
    sizeIs(512, 480);
    expectLetterbox(server, window, letterbox(0, 0, 512, 480, 512));
}

TEST_F(SdlPlayTest, ADroppedImageReplacesTheGameAndABadOneIsNamed) {
    if (sessionDriver == nullptr) GTEST_SKIP() << "the session driver is not built";
    binary = sessionDriver;
    const std::string hashes = (folder / "hashes.txt").string();
    const std::string trigger = (folder / "drop").string();
    extraEnvironment = {{"OMBRIX_TEST_HASHES", hashes}, {"OMBRIX_TEST_DROP", trigger}};
    start({});
    auto drop = [&](const std::string& path) {
        std::ofstream((folder / "drop.new").string()) << path;
        fs::rename(folder / "drop.new", trigger);
        EXPECT_TRUE(fixtures::waitUntil(5, [&] { return !fs::exists(trigger); }));
    };
    // A bad file: the loader's message, and the game goes on.
    const std::string text = (folder / "notes.txt").string();
    std::ofstream(text) << "not an image";
    drop(text);
    EXPECT_EQ(waitForLine("ombrix: " + text), "ombrix: " + text + ": This is not a valid NES ROM file.");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto before = presentedFrames(hashes);
    ASSERT_FALSE(before.empty());
    EXPECT_GT(before.back().first, 60);

    // A good one starts at power-on, its summary on the console, and shows
    // what ombrix-headless shows for it.
    const std::string other = (folder / "pads.nes").string();
    const std::vector<uint8_t> image = fixtures::padLogImage();
    std::ofstream(other, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    const size_t mark = newErrorLines().size();
    drop(other);
    EXPECT_EQ(waitForLine("ombrix: opened ", mark), "ombrix: opened " + other);
    EXPECT_NE(errorText.find("The ROM has been loaded into memory.\nPRG-ROM banks: 1\nCHR-ROM banks: 0\n", mark),
              std::string::npos)
        << errorText.substr(mark);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    endWithEsc();
    const auto frames = presentedFrames(hashes);
    size_t restart = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].first < frames[i - 1].first) restart = i;
    }
    ASSERT_GT(restart, 0u);
    EXPECT_EQ(frames[restart].first, 2);
    const std::string headlessHashes = (folder / "headless.txt").string();
    const fixtures::ProcessResult run =
        fixtures::runProcess(OMBRIX_HEADLESS_BIN, {"--frames", "20", "--hashes", headlessHashes, other});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto expected = presentedFrames(headlessHashes);
    for (size_t i = 0; i < expected.size() && restart + i < frames.size(); ++i) {
        EXPECT_EQ(frames[restart + i], expected[i]);
    }
}

}  // namespace
