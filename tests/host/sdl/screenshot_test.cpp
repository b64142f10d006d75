// Screenshot names and files: "<image name>-<date>-<time>.png", never over
// an earlier one, holding the visible page.
#include "host/sdl/screenshot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/host.h"
#include "host/host_display.h"
#include "host/png_writer.h"

namespace {

// A file that can't be opened gives an empty string.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Screenshot, NameFromTheImageAndTheLocalTime) {
    std::tm when{};
    // tm_year counts from 1900 and tm_mon from 0, so 11 is December. The one-digit fields check
    // the zero padding: 9:05:07 becomes 090507.
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 3;
    when.tm_hour = 9;
    when.tm_min = 5;
    when.tm_sec = 7;
    const char* cases[][2] = {
        {"game.nes", "game-20261203-090507"},     {"/roms/Some Game (E).nes", "Some Game (E)-20261203-090507"},
        {"../up/x.y.nes", "x.y-20261203-090507"}, {"noextension", "noextension-20261203-090507"},
        {"folder/", "ombrix-20261203-090507"},    {"", "ombrix-20261203-090507"},
        {"..", "ombrix-20261203-090507"},
    };
    // The folder and only the last extension are cut, so "../up/x.y.nes" gives "x.y". Where no
    // file name remains, as with "folder/", "" or "..", the name falls back to "ombrix".
    for (const auto& c : cases) EXPECT_EQ(screenshotBaseName(c[0], when), c[1]) << c[0];
}

TEST(Screenshot, WritesTheVisiblePageAndNeverOverwrites) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("ombrix-shots-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // With the display reset there is no page to write: the result is an empty path and the reason
    // is in error.
    hostResetDisplay();
    std::string error;
    EXPECT_EQ(writeScreenshot(folder.string(), "shot", error), "");
    EXPECT_EQ(error, "no window is open");

    hostOpenPages(20, 10);
    setPaletteEntry(7, 10, 20, 30);
    plotPixel(3, 4, 7);  // on page 0
    // The second argument picks the page that is shown. Here it is page 1, still blank, while the
    // pixel sits on page 0; setPages(1, 0) below brings page 0 into view.
    setPages(0, 1);
    const std::string blank = writeScreenshot(folder.string(), "shot", error);
    setPages(1, 0);
    const std::string drawn = writeScreenshot(folder.string(), "shot", error);
    // Nothing changed since the last shot, yet the same base name must give a new file:
    // "shot.png", then "shot-2.png", then "shot-3.png".
    const std::string again = writeScreenshot(folder.string(), "shot", error);
    EXPECT_EQ(blank, (folder / "shot.png").string());
    EXPECT_EQ(drawn, (folder / "shot-2.png").string());
    EXPECT_EQ(again, (folder / "shot-3.png").string());

    const std::filesystem::path expected = folder / "expected.png";
    std::string reason;
    // Encodes page 0 directly, with a pitch of 20 equal to its width and the palette still in
    // force, so the screenshot must match it byte for byte.
    ASSERT_TRUE(writeIndexedPng(expected.string(), pageRow(0, 0), 20, 10, 20, hostDisplay.paletteRgb, reason));
    EXPECT_EQ(fileBytes(drawn), fileBytes(expected.string()));
    EXPECT_NE(fileBytes(blank), fileBytes(expected.string()));

    // A missing folder is not created; the call fails with an empty path.
    EXPECT_EQ(writeScreenshot((folder / "no-such-folder").string(), "shot", error), "");
    EXPECT_NE(error.find("cannot write "), std::string::npos) << error;
    hostResetDisplay();
    std::filesystem::remove_all(folder);
}

}  // namespace
