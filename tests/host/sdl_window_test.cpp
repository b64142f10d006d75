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
#include <string>
#include <thread>
#include <vector>

#include "support/x11_session.h"

namespace {

#ifdef OMBRIX_SDL_BIN
const char* const sdlBinary = OMBRIX_SDL_BIN;
#else
const char* const sdlBinary = nullptr;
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

}  // namespace
