// Runs a program of ours as a child process and collects what it printed.
#pragma once

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace fixtures {

struct ProcessResult {
    std::string output;  // standard output (standard error when asked)
    int exitCode = -1;
};

inline std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Standard input is empty; `extra` is appended to the shell command as is
// (for example "2>&1" or "2>/dev/null").
inline ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                                const std::string& extra = "2>/dev/null") {
    std::string command = shellQuote(program);
    for (const std::string& argument : arguments) command += " " + shellQuote(argument);
    command += " </dev/null " + extra;
    ProcessResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer;
    size_t got;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), got);
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace fixtures
