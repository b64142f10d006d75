// The main of every test program. In-process tests run the program's own
// code, which ends the process through endProgram on a bad image, a window
// that cannot be opened, or Esc. A test must never "pass" that way (the
// process ending with code 0 in the middle of it), so:
// - where the tests run on the headless host, its exit trap is on at the
//   start of every test: endProgram throws HostExit, and a HostExit the test
//   does not catch fails it;
// - anything that still ends the process while a test runs (std::exit from
//   other code, a test that turned the trap off) ends it with code 1 and a
//   line naming the test.
//
// Tests that need a homebrew image of the shared folder skip when it is
// missing, except under CI=true, where CI has the images and a skip would
// hide a broken path: there a skip whose message names a path in that
// folder ends the test program with code 1 at once, before the skip is
// recorded (CTest would count a recorded skip as a skip, whatever the exit
// code).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#if OMBRIX_HEADLESS_EXIT_TRAP
#include "host/headless/headless.h"
#endif

namespace {

std::string runningTest;  // "Suite.Name" while a test runs, else empty

bool underCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

class ExitGuard : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& test) override {
        runningTest = std::string(test.test_suite_name()) + "." + test.name();
#if OMBRIX_HEADLESS_EXIT_TRAP
        headlessExitTrap = true;
#endif
    }
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        const std::string sharedImages = OMBRIX_SHARED_ROMS;
        if (!result.skipped() || !underCi() || sharedImages.empty()) return;
        if (std::string(result.message()).find(sharedImages + "/") == std::string::npos) return;
        std::fflush(stdout);
        std::fprintf(stderr, "%s: CI=true, and a homebrew image is missing: counted as a failure\n",
                     runningTest.c_str());
        std::_Exit(1);
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        runningTest.clear();
    }
};

void failIfInsideATest() {
    if (runningTest.empty()) return;
    std::fprintf(stderr, "%s ended the process before it finished: counted as a failure\n", runningTest.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ExitGuard);
    std::atexit(failIfInsideATest);
    return RUN_ALL_TESTS();
}
