// The switch scan over the command line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "frontend/machine_state.h"
#include "frontend/program_entry.h"
#include "host/host_display.h"

namespace {

// One command line and the globals the scan must leave behind it. A size of 0 is expected both
// where no size is given and where a side has no digits, as the height in 1024x.
struct ScanCase {
    std::vector<std::string> arguments;  // after the program name
    // Compared exactly as floats, so a fraction or a minus sign must come through the scan
    // unrounded and unclamped.
    float width, height;
    bool fps;
};

class SwitchScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(SwitchScan, SetsSizeAndCounter) {
    // The results are globals, so without a fresh start a row expecting 0 could see the size of
    // the row before.
    clearMachineState();
    hostSetArguments(GetParam().arguments);
    // Takes no parameters: it reads the arguments set just above, so that call must come first.
    scanSwitches();
    EXPECT_EQ(requestedWidth, GetParam().width);
    EXPECT_EQ(requestedHeight, GetParam().height);
    EXPECT_EQ(showFps, GetParam().fps);
    hostResetDisplay();
}

// Switches match in either case, and so does the x between the sides. A value without an x, such
// as 99, leaves the earlier 3x4 standing. &HF0 reads as hexadecimal 240, and 2D2 as 2 times 10
// squared, 200.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchScan,
    ::testing::Values(ScanCase{{"game.nes"}, 0, 0, false},
                      ScanCase{{"game.nes", "-res", "1024x768", "-fps"}, 1024, 768, true},
                      ScanCase{{"game.nes", "-FPS", "-Res", "640x480"}, 640, 480, true},
                      ScanCase{{"game.nes", "-res", "800X600"}, 800, 600, false},
                      ScanCase{{"game.nes", "-res", "-fps"}, 0, 0, false},  // -fps taken as the value
                      ScanCase{{"game.nes", "-res", "1024x"}, 1024, 0, false},
                      ScanCase{{"game.nes", "-res"}, 0, 0, false},  // last argument: nothing set
                      ScanCase{{"game.nes", "-res", "1x2", "-res", "3x4", "-res", "99"}, 3, 4, false},
                      ScanCase{{"game.nes", "", "-fps"}, 0, 0, false},         // an empty argument stops the scan
                      ScanCase{{"game.nes", "-res", "", "-fps"}, 0, 0, true},  // unless it is the -res value
                      ScanCase{{"-fps", "game.nes"}, 0, 0, false},             // first argument is the path
                      ScanCase{{"game.nes", "-cycle", "-save", "x.sav", "-load", "-fps"}, 0, 0, true},
                      ScanCase{{"game.nes", "-res", "300.5x&HF0"}, 300.5f, 240, false},
                      ScanCase{{"game.nes", "-res", "axb"}, 0, 0, false},
                      ScanCase{{"game.nes", "-res", "-256x-240"}, -256, -240, false},
                      ScanCase{{"game.nes", "-res", "1e30x2D2"}, 1e30f, 200, false}));

// 1e999 is too large even for a double, while 1e40 fits a double but passes the float limit of
// about 3.4e38.
TEST(SwitchScan, HugeValuesSaturateToInfinity) {
    clearMachineState();
    hostSetArguments({"game.nes", "-res", "1e999x-1e40"});
    scanSwitches();
    EXPECT_TRUE(std::isinf(requestedWidth) && requestedWidth > 0);
    EXPECT_TRUE(std::isinf(requestedHeight) && requestedHeight < 0);
    hostResetDisplay();
}

}  // namespace
