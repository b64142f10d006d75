// The headless backend: scripted keys, the key prompt, the retrace wait and
// the exit trap, alone and with the whole program run in-process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "frontend/emulation.h"
#include "frontend/machine_state.h"
#include "frontend/program_entry.h"
#include "host/headless/headless.h"
#include "host/host.h"
#include "host/host_display.h"
#include "support/console_capture.h"
#include "support/run_process.h"

namespace {

class HeadlessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clearMachineState();
        headlessReset();
    }
    void TearDown() override {
        clearMachineState();
        headlessReset();
        headlessSetArguments({});
    }
};

int32_t allKeysHeld(int32_t) {
    return 7;
}

TEST_F(HeadlessTest, DefaultScriptHoldsEscFromThe120thSamplingOn) {
    // Queries of other keys are no samplings and never read as held.
    for (int32_t sampling = 1; sampling <= 130; ++sampling) {
        for (int32_t code : {0, 0x2D, 129, -1}) EXPECT_EQ(isKeyHeld(code), 0) << code;
        EXPECT_EQ(isKeyHeld(escScanCode), sampling >= 120 ? -1 : 0) << "sampling " << sampling;
    }
    EXPECT_EQ(headlessKeyboardSamplings, 130);
    headlessReset();
    EXPECT_EQ(isKeyHeld(escScanCode), 0) << "the count starts again";
}

TEST_F(HeadlessTest, ScriptAnswersOnlyCodesUpTo127) {
    headlessKeyScript = allKeysHeld;
    EXPECT_EQ(isKeyHeld(0), -1);
    EXPECT_EQ(isKeyHeld(127), -1);
    EXPECT_EQ(isKeyHeld(128), 0);
    EXPECT_EQ(isKeyHeld(255), 0);
    EXPECT_EQ(isKeyHeld(-1), 0);
    headlessKeyScript = nullptr;
    EXPECT_EQ(isKeyHeld(1), 0);
}

// Odd codes held, as a script asked key by key and as its whole-keyboard
// form; the form answers 2 for held (any non-zero) and is never asked for
// what the key-by-key script would not be.
int32_t oddKeysHeld(int32_t code) {
    return code % 2;
}
void oddKeySet(int8_t* held) {
    for (int32_t k = 0; k < 128; ++k) held[k] = static_cast<int8_t>(2 * (k % 2));
}

// The whole keyboard at once reads as isKeyHeld from 0 up would, counting
// one sampling, whichever form of the script answers.
TEST_F(HeadlessTest, SampledKeysAreTheKeysHeldOneByOne) {
    struct Case {
        const char* name;
        ScriptedKeys keys;
        ScriptedKeySet keySet;
    };
    const Case cases[] = {
        {"default script", headlessDefaultKeyScript, nullptr},
        {"key by key", oddKeysHeld, nullptr},
        {"whole keyboard", oddKeysHeld, oddKeySet},
        {"no script", nullptr, oddKeySet},
    };
    for (const Case& c : cases) {
        headlessReset();
        headlessKeyboardSamplings = 119;
        setScriptedKeys(c.keys);
        setScriptedKeySet(c.keySet);
        int8_t oneByOne[128];
        for (int32_t k = 0; k < 128; ++k) oneByOne[k] = static_cast<int8_t>(isKeyHeld(k));
        headlessKeyboardSamplings = 119;
        int8_t sampled[128];
        sampleKeys(sampled);
        EXPECT_EQ(headlessKeyboardSamplings, 120) << c.name;
        for (int32_t k = 0; k < 128; ++k) EXPECT_EQ(sampled[k], oneByOne[k]) << c.name << ", scan code " << k;
    }
    // A script set key by key takes the old whole-keyboard form away.
    setScriptedKeys(oddKeysHeld);
    setScriptedKeySet(oddKeySet);
    setScriptedKeys(allKeysHeld);
    int8_t sampled[128];
    sampleKeys(sampled);
    EXPECT_EQ(sampled[2], -1);
}

TEST_F(HeadlessTest, KeyPromptIsAnsweredAtOnceAndTheWindowGetsNoPresses) {
    EXPECT_FALSE(pollKeyPress().empty());
    openWindow(16, 16, 8, 2);
    EXPECT_EQ(pollKeyPress(), "");
}

TEST_F(HeadlessTest, ExitTrapThrowsTheCode) {
    fixtures::ConsoleCapture console;
    int32_t code = -1;
    try {
        printText("bye", false);
        endProgram(3);
    } catch (const HostExit& end) {
        code = end.code;
    }
    EXPECT_EQ(code, 3);
    EXPECT_EQ(console.text(), "bye");
}

TEST_F(HeadlessTest, TimerRisesSteadily) {
    const double first = secondsTimer();
    double last = first;
    for (int i = 0; i < 1000; ++i) {
        const double now = secondsTimer();
        ASSERT_GE(now, last);
        last = now;
    }
    EXPECT_GE(first, 0.0);
}

// Runs the program in-process and returns the code it ended with.
int32_t runProgram(std::string& output) {
    fixtures::ConsoleCapture console;
    int32_t code = -1;
    try {
        programEntry();
    } catch (const HostExit& end) {
        code = end.code;
    }
    output = console.text();
    return code;
}

TEST_F(HeadlessTest, ProgramWithoutArgumentsEndsThroughTheTrap) {
    headlessSetArguments({});
    std::string output;
    EXPECT_EQ(runProgram(output), 0);
    EXPECT_NE(output.find("For a list of options, start Ombrix with -?"), std::string::npos) << output;
    EXPECT_FALSE(hostDisplay.windowOpen);
}

TEST_F(HeadlessTest, ProgramRunsAnImageUntilTheScriptedEsc) {
    if (std::string(OMBRIX_DEMO_ROM).empty()) {
        GTEST_SKIP() << "no demo image built";
    }
    headlessSetArguments({OMBRIX_DEMO_ROM, "-fps"});
    std::string output;
    EXPECT_EQ(runProgram(output), 0);
    EXPECT_NE(output.find("Press any key to begin emulation..."), std::string::npos) << output;
    EXPECT_EQ(frameCount, 120);
    EXPECT_EQ(headlessRetraceCount, 60);  // every second frame is presented
    ASSERT_TRUE(hostDisplay.windowOpen);
    EXPECT_EQ(hostDisplay.width, 256);
    EXPECT_EQ(hostDisplay.height, 240);
    EXPECT_EQ(hostDisplay.title, "Ombrix v0.9.23.10-dev");
    // The last presented page: column 0 keeps entry 0, the "F" of the
    // counter text sits in the top-left cell.
    const uint8_t* top = pageRow(hostDisplay.visiblePage, 0);
    EXPECT_EQ(top[0], 0);
    EXPECT_EQ(top[1], 15);
    EXPECT_EQ(pageRow(hostDisplay.visiblePage, 100)[0], 0);
    EXPECT_EQ(hostDisplay.paletteArgb[0], 0xFF808080u);
}

// The shared test main turns every way of ending the process in the middle
// of a test into a failure of that test, and, under CI=true, a skip for a
// missing homebrew image too. Each case runs this test program again, with
// only this test selected and the case's way out named in the environment.
TEST(TestHarness, EndingTheProcessInsideATestFailsIt) {
    if (const char* how = std::getenv("OMBRIX_HARNESS_CASE")) {
        const std::string way = how;
        if (way == "endProgram") endProgram(0);
        if (way == "endProgram, trap off") {
            headlessExitTrap = false;
            endProgram(0);
        }
        if (way == "exit") std::exit(0);
        if (way == "skip for a shared image") GTEST_SKIP() << OMBRIX_SHARED_ROMS << "/missing.nes not present";
        if (way == "skip for another reason") GTEST_SKIP() << "no Xvfb";
        return;  // "none": the test ends normally and passes
    }
    struct Case {
        const char* how;
        const char* ci;  // the value of CI
        int exitCode;
        const char* shown;
    };
    const char* const failed = "TestHarness.EndingTheProcessInsideATestFailsIt ended the process";
    const char* const missing = "CI=true, and a homebrew image is missing: counted as a failure";
    const Case cases[] = {
        {"none", "", 0, "[  PASSED  ] 1 test."},
        {"endProgram", "", 1, "the program ended through endProgram"},
        {"endProgram, trap off", "", 1, failed},
        {"exit", "", 1, failed},
        {"exit", "true", 1, failed},
        // A missing shared image fails under CI=true and skips elsewhere.
        {"skip for a shared image", "true", 1, missing},
        {"skip for a shared image", "", 0, "[  SKIPPED ] 1 test"},
        {"skip for a shared image", "false", 0, "[  SKIPPED ] 1 test"},
        {"skip for another reason", "true", 0, "[  SKIPPED ] 1 test"},
    };
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const Case& c : cases) {
        const fixtures::ProcessResult result =
            fixtures::runProcess("env",
                                 {std::string("OMBRIX_HARNESS_CASE=") + c.how, std::string("CI=") + c.ci, self,
                                  "--gtest_filter=TestHarness.EndingTheProcessInsideATestFailsIt"},
                                 "2>&1");
        // Shown without the skip marker, which would make CTest count a
        // failure of this test as a skip.
        std::string shown = result.output;
        for (size_t at; (at = shown.find("[  SKIPPED ]")) != std::string::npos;) shown.replace(at, 12, "[ skipped ]");
        EXPECT_EQ(result.exitCode, c.exitCode) << c.how << ", CI=" << c.ci << "\n" << shown;
        EXPECT_NE(result.output.find(c.shown), std::string::npos) << c.how << ", CI=" << c.ci << "\n" << shown;
    }
}

}  // namespace
