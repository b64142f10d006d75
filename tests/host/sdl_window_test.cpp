// The SDL executable on a private Xvfb server: the key prompt waits for the
// console, then a window of the asked size shows the presented page, and the
// Esc key or closing the window ends the program with code 0. Also the
// window failures that need no display. Skipped where the SDL executable,
// Xvfb or the X libraries are missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/x11_session.h"

namespace {

#ifdef OMBRIX_SDL_BIN
const char* const sdlBinary = OMBRIX_SDL_BIN;
const char* const sessionDriver = OMBRIX_SDL_SESSION_DRIVER;
#else
const char* const sdlBinary = nullptr;
const char* const sessionDriver = nullptr;
#endif

const char* const windowTitle = "Ombrix v0.9.23.10-dev";

using fixtures::readAvailable;
using fixtures::waitUntil;

// The player's own settings file must not change the window.
const std::pair<std::string, std::string> noSettings = {"XDG_CONFIG_HOME", "/nonexistent/ombrix-test-config"};

class SdlWindowTest : public ::testing::Test {
  protected:
    fixtures::XvfbServer server;
    fixtures::X11& x = server.x;
    Display* display = nullptr;

    void SetUp() override {
        if (sdlBinary == nullptr) GTEST_SKIP() << "the SDL executable is not built";
        const std::string failure = server.start();
        if (!server.skipReason.empty()) GTEST_SKIP() << server.skipReason;
        ASSERT_EQ(failure, "");
        display = server.display;
    }

    // The shown window with the program's title; 0 when there is none. SDL
    // may replace a window by another while it sets up, unshown; windows
    // that are not mapped do not count.
    Window findWindow() { return server.findWindow(windowTitle); }

    // Starts the emulator on this server with stdin from a pipe that the test
    // writes; returns the pipe's writing end.
    fixtures::Child startEmulator(const std::vector<std::string>& arguments, int& keyboardFd, int& outputFd) {
        int input[2], output[2];
        EXPECT_EQ(pipe(input), 0);
        EXPECT_EQ(pipe(output), 0);
        std::vector<std::string> command{sdlBinary};
        command.insert(command.end(), arguments.begin(), arguments.end());
        fixtures::SpawnOptions options;
        options.environment = {{"DISPLAY", server.name}, {"SDL_VIDEODRIVER", "x11"}, noSettings};
        options.input = input[0];
        options.output = options.error = output[1];
        fixtures::Child child = fixtures::spawnProcess(command, options);
        close(input[0]);
        close(output[1]);
        keyboardFd = input[1];
        outputFd = output[0];
        return child;
    }
};

TEST_F(SdlWindowTest, WindowShowsThePresentedPageAndEscEndsTheProgram) {
    if (std::string(OMBRIX_DEMO_ROM).empty()) GTEST_SKIP() << "no demo image built";
    int keyboard = -1, output = -1;
    fixtures::Child emulator = startEmulator({OMBRIX_DEMO_ROM, "-fps"}, keyboard, output);

    // The prompt waits for a console key: no window yet.
    std::string console;
    ASSERT_TRUE(waitUntil(10, [&] {
        console += readAvailable(output);
        return console.find("Press any key to begin emulation...") != std::string::npos;
    })) << console;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(emulator.running());
    EXPECT_EQ(findWindow(), 0u);

    ASSERT_EQ(write(keyboard, "k", 1), 1);
    Window window = 0;
    ASSERT_TRUE(waitUntil(10, [&] { return (window = findWindow()) != 0; })) << console + readAvailable(output);
    unsigned width = 0, height = 0;
    server.geometry(window, width, height);
    EXPECT_EQ(width, 256u);
    EXPECT_EQ(height, 240u);

    // Column 0 keeps entry 0 (128, 128, 128); the counter's "F" is drawn in
    // entry 15 (5, 5, 5) along the top row of the first cell.
    EXPECT_TRUE(waitUntil(
        10, [&] { return server.pixelAt(window, 0, 0) == 0x808080 && server.pixelAt(window, 1, 0) == 0x050505; }))
        << std::hex << server.pixelAt(window, 0, 0) << " " << server.pixelAt(window, 1, 0);
    EXPECT_EQ(server.pixelAt(window, 0, 120), 0x808080);
    EXPECT_TRUE(emulator.running());

    x.setInputFocus(display, window, RevertToParent, CurrentTime);
    server.keyEvent(XK_Escape, true);
    EXPECT_TRUE(waitUntil(5, [&] { return !emulator.running(); }));
    server.keyEvent(XK_Escape, false);
    EXPECT_EQ(emulator.exitCode(), 0);
    emulator.kill();
    close(keyboard);
    close(output);
}

// SDL makes its window anew when it creates an OpenGL renderer for it; the
// window that goes is never shown, so only one window ever appears. (The
// private server has no other client that shows windows.)
TEST_F(SdlWindowTest, OnlyOneWindowIsEverShown) {
    if (std::string(OMBRIX_DEMO_ROM).empty()) GTEST_SKIP() << "no demo image built";
    const Window root = DefaultRootWindow(display);
    x.selectInput(display, root, SubstructureNotifyMask);
    x.sync(display, False);
    int keyboard = -1, output = -1;
    fixtures::Child emulator = startEmulator({OMBRIX_DEMO_ROM}, keyboard, output);
    close(keyboard);  // the end of the console input counts as the key press
    Window window = 0;
    ASSERT_TRUE(waitUntil(10, [&] { return (window = findWindow()) != 0; })) << readAvailable(output);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(emulator.running());
    std::vector<Window> mapped;
    while (x.pending(display) > 0) {
        XEvent event;
        x.nextEvent(display, &event);
        if (event.type == MapNotify && event.xmap.event == root) mapped.push_back(event.xmap.window);
    }
    ASSERT_EQ(mapped.size(), 1u) << "windows shown";
    EXPECT_EQ(mapped[0], window);
    emulator.kill();
    close(output);
}

TEST_F(SdlWindowTest, ClosingTheWindowEndsTheProgramWithCodeZero) {
    if (std::string(OMBRIX_DEMO_ROM).empty()) GTEST_SKIP() << "no demo image built";
    int keyboard = -1, output = -1;
    fixtures::Child emulator = startEmulator({OMBRIX_DEMO_ROM, "-res", "320x200"}, keyboard, output);
    close(keyboard);  // the end of the console input counts as the key press
    Window window = 0;
    ASSERT_TRUE(waitUntil(10, [&] { return (window = findWindow()) != 0; })) << readAvailable(output);
    unsigned width = 0, height = 0;
    server.geometry(window, width, height);
    EXPECT_EQ(width, 320u);
    EXPECT_EQ(height, 200u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(emulator.running());

    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = x.internAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(x.internAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    x.sendEvent(display, window, False, NoEventMask, &close);
    x.sync(display, False);
    EXPECT_TRUE(waitUntil(5, [&] { return !emulator.running(); }));
    EXPECT_EQ(emulator.exitCode(), 0);
    emulator.kill();
    ::close(output);
}

// Runs the SDL executable with no display at all, as on a user's machine:
// SDL is left to try every driver it has, and must not settle for one that
// shows nothing. `unset` and `environment` change the child's environment
// further. Returns the exit code.
int runWithoutDisplay(const std::vector<std::string>& arguments, std::string& output,
                      const std::vector<std::string>& unset,
                      const std::vector<std::pair<std::string, std::string>>& set) {
    int input[2], out[2];
    if (pipe(input) != 0 || pipe(out) != 0) return -1;
    std::vector<std::string> command{sdlBinary};
    command.insert(command.end(), arguments.begin(), arguments.end());
    fixtures::SpawnOptions options;
    options.unset = {"DISPLAY", "SDL_VIDEODRIVER"};
    options.unset.insert(options.unset.end(), unset.begin(), unset.end());
    options.environment = set;
    options.environment.push_back(noSettings);
    options.input = input[0];
    options.output = options.error = out[1];
    fixtures::Child child = fixtures::spawnProcess(command, options);
    close(input[0]);
    close(out[1]);
    close(input[1]);
    output.clear();
    waitUntil(10, [&] {
        output += readAvailable(out[0]);
        return !child.running();
    });
    output += readAvailable(out[0]);
    close(out[0]);
    child.kill();
    return child.exitCode();
}

// The window failure is one line after the key prompt, and nothing else
// (standard error included): no line of SDL's or of a library's.
TEST(SdlWindowFailure, BadSizeOrNoDisplayGivesOneMessageAndCodeZero) {
    if (sdlBinary == nullptr) GTEST_SKIP() << "the SDL executable is not built";
    if (std::string(OMBRIX_DEMO_ROM).empty()) GTEST_SKIP() << "no demo image built";
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> unset;
        std::vector<std::pair<std::string, std::string>> set;
        std::string message;  // the reason; empty: any reason
    };
    const Case cases[] = {
        {{OMBRIX_DEMO_ROM, "-res", "-5x100"}, {}, {}, ""},
        {{OMBRIX_DEMO_ROM, "-res", "20000x100"}, {}, {}, ""},
        {{OMBRIX_DEMO_ROM}, {"XDG_RUNTIME_DIR"}, {}, "no display found"},
        {{OMBRIX_DEMO_ROM}, {}, {{"XDG_RUNTIME_DIR", "relative/dir"}}, "no display found"},
        {{OMBRIX_DEMO_ROM}, {}, {{"XDG_RUNTIME_DIR", "/tmp"}}, "no display found"},
    };
    const std::string prompt = "Press any key to begin emulation...\n";
    for (const Case& c : cases) {
        std::string label = c.arguments.back();
        for (const std::string& name : c.unset) label += " without " + name;
        for (const auto& [name, value] : c.set) label += " " + name + "=" + value;
        std::string output;
        EXPECT_EQ(runWithoutDisplay(c.arguments, output, c.unset, c.set), 0) << label << "\n" << output;
        const size_t end = output.find(prompt);
        ASSERT_NE(end, std::string::npos) << label << "\n" << output;
        const std::string rest = output.substr(end + prompt.size());
        EXPECT_EQ(rest.rfind("Could not open the window: ", 0), 0u) << label << "\n" << output;
        EXPECT_EQ(rest.find('\n'), rest.size() - 1) << label << ": one line\n" << output;
        if (!c.message.empty()) {
            EXPECT_EQ(rest, "Could not open the window: " + c.message + "\n") << label;
        }
    }
}

// "<frame> <hash>" lines, split where the frame count goes back (a state
// load): one map per stretch.
std::vector<std::map<int, std::string>> hashStretches(const std::string& path) {
    std::vector<std::map<int, std::string>> stretches(1);
    std::ifstream in(path);
    int previous = 0;
    for (std::string frame, hash; in >> frame >> hash;) {
        const int number = std::stoi(frame);
        if (number < previous) stretches.emplace_back();
        stretches.back()[number] = hash;
        previous = number;
    }
    return stretches;
}

// The path at the end of the first line after `from` that begins with `text`.
std::string pathAfter(const std::string& output, const std::string& text, size_t& from) {
    const size_t at = output.find(text, from);
    if (at == std::string::npos) return "";
    const size_t end = output.find_first_of(" \n", at + text.size());
    from = end;
    return output.substr(at + text.size(), end - at - text.size());
}

// A session played through the real window with F9, F5 and F7: two movies,
// one from power-on and one from the loaded state, each of which replays
// in ombrix-headless to the frame hashes the window produced. The second
// ends with the window paused, a state saved with a step and one with Esc.
TEST_F(SdlWindowTest, SessionRecordedWithF9ReplaysToTheWindowsFrames) {
    if (std::string(OMBRIX_DEMO_ROM).empty()) GTEST_SKIP() << "no demo image built";
    namespace fs = std::filesystem;
    const fs::path home = fs::temp_directory_path() / ("ombrix-window-session-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    const std::string windowHashes = (home / "window-hashes.txt").string();
    int input[2], output[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(output), 0);
    fixtures::SpawnOptions options;
    options.environment = {{"DISPLAY", server.name},
                           {"SDL_VIDEODRIVER", "x11"},
                           noSettings,
                           {"XDG_DATA_HOME", home.string()},
                           {"OMBRIX_TEST_HASHES", windowHashes}};
    options.input = input[0];
    options.output = options.error = output[1];
    fixtures::Child emulator = fixtures::spawnProcess({sessionDriver, OMBRIX_DEMO_ROM}, options);
    close(input[0]);
    close(output[1]);
    std::string console;
    auto waitFor = [&](const std::string& text, size_t count) {
        return waitUntil(10, [&] {
            console += readAvailable(output[0]);
            size_t found = 0;
            for (size_t at = console.find(text); at != std::string::npos; at = console.find(text, at + 1)) ++found;
            return found >= count;
        });
    };
    ASSERT_TRUE(waitFor("Press any key to begin emulation...", 1)) << console;
    ASSERT_EQ(write(input[1], "k", 1), 1);
    Window window = 0;
    ASSERT_TRUE(waitUntil(10, [&] { return (window = findWindow()) != 0; })) << console;
    x.setInputFocus(display, window, RevertToParent, CurrentTime);
    x.sync(display, False);
    auto hold = [&](KeySym key, int milliseconds) {
        server.keyEvent(key, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        server.keyEvent(key, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    };

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    hold(XK_F9, 50);
    ASSERT_TRUE(waitFor("ombrix: recording to ", 1)) << console;
    hold(XK_Right, 400);
    hold(XK_Return, 50);
    hold(XK_Up, 300);
    hold(XK_F5, 50);
    ASSERT_TRUE(waitFor("ombrix: state saved to ", 1)) << console;
    hold(XK_Left, 300);
    hold(XK_F9, 50);
    ASSERT_TRUE(waitFor("ombrix: recording stopped: ", 1)) << console;
    hold(XK_Down, 200);
    hold(XK_F7, 50);
    ASSERT_TRUE(waitFor("ombrix: state loaded from ", 1)) << console;
    hold(XK_F9, 50);
    ASSERT_TRUE(waitFor("ombrix: recording to ", 2)) << console;
    hold(XK_Down, 300);
    hold(XK_Right, 300);
    // Paused: F5 waits for the frame a step lets run, and acts once; F5 and
    // then Esc while paused still saves before the program ends.
    auto count = [&](const std::string& text) {
        console += readAvailable(output[0]);
        size_t found = 0;
        for (size_t at = console.find(text); at != std::string::npos; at = console.find(text, at + 1)) ++found;
        return found;
    };
    hold(XK_p, 50);
    hold(XK_F5, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(count("ombrix: state saved to "), 1u) << "saved while paused\n" << console;
    hold(XK_n, 50);
    ASSERT_TRUE(waitFor("ombrix: state saved to ", 2)) << console;
    hold(XK_F5, 50);
    hold(XK_Escape, 50);
    ASSERT_TRUE(waitUntil(10, [&] { return !emulator.running(); })) << console;
    EXPECT_EQ(count("ombrix: state saved to "), 3u) << console;
    EXPECT_EQ(emulator.exitCode(), 0);
    console += readAvailable(output[0]);
    close(input[1]);
    close(output[0]);
    emulator.kill();

    size_t from = 0;
    const std::string firstMovie = pathAfter(console, "ombrix: recording to ", from);
    const std::string secondMovie = pathAfter(console, "ombrix: recording to ", from);
    ASSERT_FALSE(firstMovie.empty()) << console;
    ASSERT_FALSE(secondMovie.empty()) << console;
    EXPECT_NE(console.find("ombrix: recording stopped: " + secondMovie), std::string::npos)
        << "Esc ends the recording\n"
        << console;

    const auto stretches = hashStretches(windowHashes);
    ASSERT_EQ(stretches.size(), 2u) << "one state load";
    for (const auto& [movie, window] : {std::pair{firstMovie, stretches[0]}, {secondMovie, stretches[1]}}) {
        SCOPED_TRACE(movie);
        std::ifstream in(movie);
        std::stringstream text;
        text << in.rdbuf();
        // The keys reached the game through the window.
        EXPECT_NE(text.str().find("\n--press "), std::string::npos) << text.str();
        const std::string replayHashes = (home / "replay.txt").string();
        const std::string command = std::string("'") + OMBRIX_HEADLESS_BIN + "' --replay '" + movie + "' --hashes '" +
                                    replayHashes + "' '" + OMBRIX_DEMO_ROM + "' </dev/null >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const auto replayed = hashStretches(replayHashes);
        ASSERT_EQ(replayed.size(), 1u);
        ASSERT_GT(replayed[0].size(), 20u);
        for (const auto& [frame, hash] : replayed[0]) {
            ASSERT_EQ(window.count(frame), 1u) << "frame " << frame << " not shown in the window";
            EXPECT_EQ(window.at(frame), hash) << "frame " << frame;
        }
    }
    fs::remove_all(home);
}

}  // namespace
