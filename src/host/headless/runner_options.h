// Command line of the ombrix-headless runner: runner options first, then
// the program's own command line.
#pragma once

#include <string>
#include <vector>

struct RunnerOptions {
  std::vector<std::string> programArguments;
};

// Splits the arguments after the runner's name. Runner options begin with
// "--"; a lone "--" ends them, and so does the first argument that does not
// begin with "--" (it and everything after it belong to the program).
// Returns false with error set to what is wrong on a bad runner option.
bool parseRunnerOptions(const std::vector<std::string>& arguments, RunnerOptions& options,
                        std::string& error);
