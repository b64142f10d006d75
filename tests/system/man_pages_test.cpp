// Each man page lists every option its program's own option list names, so
// an option added later without its man-page entry fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/run_process.h"

namespace {

using fixtures::runProcess;

// The options an option list names: each line that starts, after blanks,
// with one or two dashes and a letter (or "-?").
std::set<std::string> listedOptions(const std::string& text) {
    std::set<std::string> options;
    const std::regex option(R"(^\s+(--?[a-z?][a-z0-9-]*))");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, option)) options.insert(match[1]);
    }
    return options;
}

// The options a man page's OPTIONS section gives: every one named on the
// tag line that follows a .TP.
std::set<std::string> manPageOptions(const std::string& path) {
    std::ifstream file(path);
    std::set<std::string> options;
    const std::regex option(R"((?:^|[\s"])(--?[a-z?][a-z0-9-]*))");
    bool inOptions = false;
    bool tagNext = false;
    for (std::string line; std::getline(file, line);) {
        if (line.rfind(".SH", 0) == 0) inOptions = line == ".SH OPTIONS";
        if (!inOptions) continue;
        if (tagNext) {
            // \- is a dash in roff; the font requests are blanks here.
            line =
                std::regex_replace(std::regex_replace(line, std::regex(R"(\\-)"), "-"), std::regex(R"(^\.\w+)"), " ");
            for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it) {
                options.insert((*it)[1]);
            }
        }
        tagNext = line == ".TP";
    }
    return options;
}

TEST(ManPages, ListEveryOptionOfTheirProgram) {
    struct Case {
        const char* page;
        std::vector<std::string> arguments;  // of ombrix-headless, printing the option list
    };
    // The window program's option list is the one the headless runner
    // prints for the program's own "-?".
    const Case cases[] = {
        {"ombrix-headless.1.in", {"--help"}},
        {"ombrix.1.in", {"-?"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const std::set<std::string> listed = listedOptions(runProcess(OMBRIX_HEADLESS_BIN, c.arguments).output);
        const std::set<std::string> documented = manPageOptions(std::string(OMBRIX_SOURCE_DIR) + "/docs/man/" + c.page);
        ASSERT_GE(listed.size(), 2u) << "no option list";
        for (const std::string& option : listed) {
            EXPECT_EQ(documented.count(option), 1u) << option << " is listed but not in the man page";
        }
    }
}

}  // namespace
