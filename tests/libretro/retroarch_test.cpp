// Debian's RetroArch running ombrix_libretro.so on a private Xvfb server:
// after 300 runs of the core (frames 1-600) RetroArch's own screenshot of
// its window shows the picture ombrix-headless makes of frame 600, scaled
// to the window by nearest neighbour; and the state RetroArch saves when the
// game runs (asked for on its standard input) is a state file that
// ombrix-headless loads and runs on from, as the reverse: a state of the
// runner that RetroArch loads at the start. Skipped with a
// line saying so where RetroArch or Xvfb is missing, except under CI=true,
// where that fails.
#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/x11_session.h"

namespace {

bool underCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(uint32_t x, uint32_t y) const {
        const uint8_t* p = &rgb[(size_t{y} * width + x) * 3];
        return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    }
};

bool readPng(const std::string& path, Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    picture.width = image.width;
    picture.height = image.height;
    picture.rgb.assign(PNG_IMAGE_SIZE(image), 0);
    return png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
}

// Pixels of `shown` that are not the `native` pixel under their centre. At
// a fractional scale the centre can fall on the edge of a source pixel,
// where rounding may take either neighbour: both count there.
int64_t scaledMismatches(const Picture& shown, const Picture& native) {
    int64_t mismatches = 0;
    auto sources = [](uint32_t position, uint32_t size, uint32_t sourceSize, uint32_t out[2]) {
        const double centre = (position + 0.5) * sourceSize / size;
        for (int i = 0; i < 2; ++i) {
            const double edge = std::floor(centre + (i == 0 ? -0.01 : 0.01));
            out[i] = static_cast<uint32_t>(std::min<double>(std::max(edge, 0.0), sourceSize - 1));
        }
    };
    for (uint32_t y = 0; y < shown.height; ++y) {
        uint32_t rows[2];
        sources(y, shown.height, native.height, rows);
        for (uint32_t x = 0; x < shown.width; ++x) {
            uint32_t columns[2];
            sources(x, shown.width, native.width, columns);
            bool found = false;
            for (uint32_t row : rows)
                for (uint32_t column : columns) found = found || native.at(column, row) == shown.at(x, y);
            mismatches += !found;
        }
    }
    return mismatches;
}

// A program run to its end with its standard output dropped; its exit code.
int runQuietly(const std::vector<std::string>& command) {
    const int devNull = open("/dev/null", O_WRONLY);
    fixtures::SpawnOptions options;
    options.output = devNull;
    fixtures::Child child = fixtures::spawnProcess(command, options);
    close(devNull);
    if (!fixtures::waitUntil(60, [&] { return !child.running(); })) child.kill();
    return child.exitCode();
}

class RetroArchTest : public ::testing::Test {
  protected:
    fixtures::XvfbServer server;

    void SetUp() override {
        std::string missing;
        if (!fixtures::haveProgram("retroarch"))
            missing = "RetroArch is not installed (scripts/install-deps installs it)";
        if (missing.empty()) {
            const std::string failure = server.start("1024x768x24");
            if (!server.skipReason.empty()) missing = server.skipReason;
            ASSERT_EQ(failure, "");
        }
        if (missing.empty()) return;
        if (underCi()) FAIL() << missing << ": under CI=true the RetroArch test must run";
        GTEST_SKIP() << missing;
    }

    // RetroArch with a configuration of its own in `folder`: no sound, no
    // vsync, no menu at the start, states uncompressed (the core's own
    // bytes), commands read from standard input (`commands` is written
    // there). Extra arguments go after the image.
    int runRetroArch(const fixtures::TempFolder& folder, const std::string& image, const std::string& commands,
                     const std::vector<std::string>& extra = {}) {
        std::ofstream(folder / "retroarch.cfg")
            << "audio_driver = \"null\"\naudio_enable = \"false\"\njoypad_driver = \"null\"\n"
               "video_driver = \"gl\"\nvideo_vsync = \"false\"\nvideo_smooth = \"false\"\n"
               "video_fullscreen = \"false\"\nvideo_font_enable = \"false\"\nvideo_gpu_screenshot = \"true\"\n"
               "menu_show_start_screen = \"false\"\npause_nonactive = \"false\"\nconfig_save_on_exit = \"false\"\n"
               "savestate_file_compression = \"false\"\nstdin_cmd_enable = \"true\"\n"
               "savestate_directory = \""
            << folder.path().string() << "\"\nsavefile_directory = \"" << folder.path().string()
            << "\"\nsystem_directory = \"" << folder.path().string() << "\"\nscreenshot_directory = \""
            << folder.path().string() << "\"\nlibretro_info_path = \"" << OMBRIX_LIBRETRO_INFO_DIR
            << "\"\nlibretro_directory = \"" << OMBRIX_LIBRETRO_INFO_DIR << "\"\n";
        const int log = open((folder / "retroarch.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int input[2];
        if (pipe(input) != 0) return -1;
        fixtures::SpawnOptions options;
        options.input = input[0];
        options.output = log;
        options.error = log;
        options.unset = {"XDG_RUNTIME_DIR"};
        options.environment = {{"DISPLAY", server.name},
                               {"HOME", folder.path().string()},
                               {"XDG_CONFIG_HOME", folder.path().string()},
                               {"LD_PRELOAD", OMBRIX_LIBRETRO_PRELOAD}};
        std::vector<std::string> command = {"retroarch",
                                            "--config=" + (folder / "retroarch.cfg"),
                                            "-L",
                                            OMBRIX_LIBRETRO_CORE,
                                            image,
                                            "--max-frames=300",
                                            "--max-frames-ss",
                                            "--max-frames-ss-path=" + (folder / "shot.png"),
                                            "--verbose"};
        command.insert(command.end(), extra.begin(), extra.end());
        fixtures::Child retroarch = fixtures::spawnProcess(command, options);
        close(log);
        close(input[0]);
        const bool written = write(input[1], commands.data(), commands.size()) == ssize_t(commands.size());
        EXPECT_TRUE(written);
        if (!fixtures::waitUntil(120, [&] { return !retroarch.running(); })) {
            retroarch.kill();
            ADD_FAILURE() << "RetroArch did not end within 120 s";
        }
        close(input[1]);
        return retroarch.exitCode();
    }
};

TEST_F(RetroArchTest, ShowsTheRunnersPicturesAndSharesItsStates) {
    for (const std::string& image :
         {std::string(OMBRIX_DEMO_ROM),
          std::string(OMBRIX_SHARED_ROMS) + "/pinobatch__nrom-template__nrom-template.nes"}) {
        SCOPED_TRACE(image);
        if (!std::filesystem::exists(image)) GTEST_SKIP() << image << " is missing";
        const std::string name = std::filesystem::path(image).stem().string();
        fixtures::TempFolder folder("retroarch-" + name);
        const int code = runRetroArch(folder, image, "SAVE_STATE\n");
        const std::string log = fixtures::readFile(folder / "retroarch.log");
        ASSERT_EQ(code, 0) << log;
        EXPECT_NE(log.find("[libretro INFO] Ombrix v"), std::string::npos) << log;

        Picture shown, native;
        ASSERT_TRUE(readPng(folder / "shot.png", shown)) << "no screenshot\n" << log;
        // RetroArch's 300 runs of the core are the runner's frames 1-600.
        // Kept beside the build, for a look at what RetroArch showed.
        std::filesystem::copy_file(folder / "shot.png", "retroarch-" + name + ".png",
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(runQuietly({OMBRIX_HEADLESS_BIN, "--frames", "600", "--screenshot-at",
                              "600:" + (folder / "native.png"), "--", image}),
                  0);
        ASSERT_TRUE(readPng(folder / "native.png", native));
        ASSERT_GE(shown.width, native.width);
        ASSERT_GE(shown.height, native.height);
        EXPECT_NEAR(static_cast<double>(shown.width) / shown.height, 4.0 / 3.0, 0.01);
        EXPECT_EQ(scaledMismatches(shown, native), 0) << shown.width << " x " << shown.height;

        // The state RetroArch saved on the way (in its own container), at a
        // frame of its choosing, runs on in the runner as the straight run
        // does from that frame.
        const std::string state = folder / (name + ".state");
        ASSERT_TRUE(std::filesystem::exists(state)) << log;
        const std::string hashes = folder / "hashes.txt", straight = folder / "straight.txt";
        EXPECT_EQ(runQuietly(
                      {OMBRIX_HEADLESS_BIN, "--load-state", state, "--frames", "700", "--hashes", hashes, "--", image}),
                  0);
        EXPECT_EQ(runQuietly({OMBRIX_HEADLESS_BIN, "--frames", "700", "--hashes", straight, "--", image}), 0);
        const std::string all = "\n" + fixtures::readFile(straight);
        const std::string after = fixtures::readFile(hashes);
        ASSERT_FALSE(after.empty()) << "the runner did not run from RetroArch's state";
        const size_t from = all.find("\n" + after.substr(0, after.find(' ') + 1));
        ASSERT_NE(from, std::string::npos) << after.substr(0, after.find('\n'));
        EXPECT_EQ(after, all.substr(from + 1)) << "the runner's frames after RetroArch's state";

        // The reverse: the runner's state of frame 100 as RetroArch's slot 0,
        // loaded at the start; 300 runs later it shows frame 700.
        fixtures::TempFolder again("retroarch-entry-" + name);
        ASSERT_EQ(runQuietly({OMBRIX_HEADLESS_BIN, "--frames", "100", "--save-state",
                              "100:" + (again / (name + ".state")), "--", image}),
                  0);
        ASSERT_EQ(runRetroArch(again, image, "", {"--entryslot=0"}), 0) << fixtures::readFile(again / "retroarch.log");
        ASSERT_TRUE(readPng(again / "shot.png", shown));
        ASSERT_EQ(runQuietly({OMBRIX_HEADLESS_BIN, "--frames", "700", "--screenshot-at",
                              "700:" + (again / "native.png"), "--", image}),
                  0);
        ASSERT_TRUE(readPng(again / "native.png", native));
        EXPECT_EQ(scaledMismatches(shown, native), 0) << "RetroArch from the runner's state of frame 100";
    }
}

}  // namespace
