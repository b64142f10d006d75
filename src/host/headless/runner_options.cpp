#include "host/headless/runner_options.h"

bool parseRunnerOptions(const std::vector<std::string>& arguments, RunnerOptions& options,
                        std::string& error) {
  options = RunnerOptions{};
  size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") {
      ++i;
      break;
    }
    if (argument.rfind("--", 0) != 0) {
      break;
    }
    // Runner options are recognised here, each taking its value from
    // arguments[++i] when it has one.
    error = "unknown option " + argument;
    return false;
  }
  options.programArguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
  return true;
}
