// How the headless runner splits its own options from the program's
// command line, in-process and through the real executable.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "host/headless/runner_options.h"

namespace {

using Arguments = std::vector<std::string>;

// The first argument alone settles the split. An exact "--" is dropped and the rest goes to the
// program untouched, so {"--", "--"} leaves {"--"}. A plain argument, an empty string or a
// single-dash option such as "-x" is itself the program's first argument, and a later "--" then
// stays in the list.
TEST(RunnerOptions, ProgramCommandLineStartsAfterDashDashOrTheFirstPlainArgument) {
  struct Case {
    Arguments arguments, program;
  };
  const Case cases[] = {
      {{}, {}},
      {{"--"}, {}},
      {{"--", "-?"}, {"-?"}},
      {{"-?"}, {"-?"}},
      {{"game.nes", "-fps"}, {"game.nes", "-fps"}},
      {{"game.nes", "--", "--frames"}, {"game.nes", "--", "--frames"}},
      {{"--", "--frames", "3"}, {"--frames", "3"}},
      {{"--", "--"}, {"--"}},
      {{"-x"}, {"-x"}},
      {{""}, {""}},
      {{"", "--bogus"}, {"", "--bogus"}},
  };
  for (const Case& c : cases) {
    RunnerOptions options;
    std::string error;
    ASSERT_TRUE(parseRunnerOptions(c.arguments, options, error)) << error;
    EXPECT_EQ(options.programArguments, c.program);
  }
}

TEST(RunnerOptions, UnknownRunnerOptionsAreRefused) {
  // "--frames" is refused in first place here, yet passes to the program after "--" in the test
  // above. Only the exact "--" separates: "--=1" is an unknown option, and the "--" behind it does
  // not rescue it.
  const Arguments cases[] = {{"--bogus"}, {"--frames", "3", "game.nes"}, {"---"}, {"--=1", "--"}};
  for (const Arguments& arguments : cases) {
    RunnerOptions options;
    std::string error;
    EXPECT_FALSE(parseRunnerOptions(arguments, options, error)) << arguments[0];
    EXPECT_EQ(error, "unknown option " + arguments[0]);
  }
}

// Runs a shell command; returns its exit status and its output.
int run(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return -1;
  }
  char buffer[4096];
  size_t count;
  // Reads to end of file before pclose, so the child can finish writing its output and is not cut
  // off by a closed pipe.
  while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    output.append(buffer, count);
  }
  const int status = pclose(pipe);
  // A child ended by a signal gives -1, as a failed popen does, which can't equal the exit codes 0
  // and 2 expected below.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HeadlessRunner, PassesDashQuestionMarkAfterDashDashToTheProgram) {
  std::string output;
  EXPECT_EQ(run(std::string("'") + OMBRIX_HEADLESS_BIN + "' -- -? </dev/null 2>&1", output), 0);
  EXPECT_NE(output.find("\nOptions:\n"), std::string::npos) << output;
  EXPECT_NE(output.find("  -fps            Displays a frames per second counter"), std::string::npos);
}

TEST(HeadlessRunner, UnknownOptionGivesOneLineOnStderrAndCodeTwo) {
  std::string output;
  // The order of the redirections matters: stderr is first pointed at the pipe, then stdout alone
  // goes to /dev/null. Swapped, both would be discarded and the output would be empty.
  EXPECT_EQ(run(std::string("'") + OMBRIX_HEADLESS_BIN + "' --bogus -? 2>&1 >/dev/null </dev/null", output), 2);
  EXPECT_EQ(output, "ombrix-headless: unknown option --bogus\n");
}

}  // namespace
