// Running ombrix-headless with a Lua script on the bundled demo, standard
// output and standard error apart, for the script tests.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_process.h"

namespace script_support {

inline bool haveDemo() {
    return std::string(OMBRIX_DEMO_ROM).size() > 0 && std::filesystem::exists(OMBRIX_DEMO_ROM);
}

inline std::string tempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("ombrix-script-" + std::to_string(getpid()) + "-" + name))
        .string();
}

struct Outcome {
    std::string output;  // standard output after the key prompt
    std::string errors;  // standard error
    int exitCode = -1;
};

// Runs ombrix-headless with the arguments, standard output and standard
// error apart.
inline Outcome runHeadless(const std::vector<std::string>& arguments) {
    const std::string errorsPath = tempPath("stderr.txt");
    const auto result = fixtures::runProcess(OMBRIX_HEADLESS_BIN, arguments, "2>" + fixtures::shellQuote(errorsPath));
    Outcome outcome;
    const std::string prompt = "Press any key to begin emulation...\n";
    const size_t at = result.output.find(prompt);
    outcome.output = at == std::string::npos ? result.output : result.output.substr(at + prompt.size());
    outcome.errors = fixtures::readFile(errorsPath);
    outcome.exitCode = result.exitCode;
    std::remove(errorsPath.c_str());
    return outcome;
}

// Runs the script text on an image (the demo unless given) with --frames
// and any other options.
inline Outcome runScript(const std::string& script, int frames = 5, std::vector<std::string> options = {},
                         const std::string& image = OMBRIX_DEMO_ROM) {
    const std::string path = tempPath("script.lua");
    fixtures::writeFile(path, script);
    std::vector<std::string> arguments = {"--frames", std::to_string(frames), "--script", path};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {"--", image});
    Outcome outcome = runHeadless(arguments);
    std::remove(path.c_str());
    return outcome;
}

// Error messages name the script as "<path>:<line>:"; the cases write it
// as "script.lua:".
inline std::string withScriptName(const std::string& errors) {
    std::string text = errors;
    const std::string path = tempPath("script.lua");
    for (size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), "script.lua");
    return text;
}

}  // namespace script_support
