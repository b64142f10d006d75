// The main of every test program. In-process tests run the program's own
// code, which ends the process through endProgram on a bad image, a window
// that cannot be opened, or Esc. A test must never "pass" that way (the
// process ending with code 0 in the middle of it), so:
// - the headless host's exit trap is on at the start of every test:
//   endProgram throws HostExit, and a HostExit the test does not catch fails
//   it;
// - anything that still ends the process while a test runs (std::exit from
//   other code, a test that turned the trap off) ends it with code 1 and a
//   line naming the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/headless/headless.h"

namespace {

std::string runningTest;  // "Suite.Name" while a test runs, else empty

class ExitGuard : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& test) override {
        runningTest = std::string(test.test_suite_name()) + "." + test.name();
        headlessExitTrap = true;
    }
    void OnTestEnd(const ::testing::TestInfo&) override { runningTest.clear(); }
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
