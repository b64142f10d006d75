// The SDL executable on a private Xvfb server: the key prompt waits for the
// console, then a window of the asked size shows the presented page, and the
// Esc key or closing the window ends the program with code 0. Also the
// window failures that need no display. Skipped where the SDL executable,
// Xvfb or the X libraries are missing.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

#ifdef OMBRIX_SDL_BIN
const char* const sdlBinary = OMBRIX_SDL_BIN;
const char* const sessionDriver = OMBRIX_SDL_SESSION_DRIVER;
#else
const char* const sdlBinary = nullptr;
const char* const sessionDriver = nullptr;
#endif

const char* const windowTitle = "Ombrix v0.9.23.10-dev";

using Clock = std::chrono::steady_clock;

bool waitUntil(double seconds, const auto& condition) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// A child process started by the test and ended by it.
struct Child {
    pid_t pid = -1;
    int status = 0;
    bool ended = false;

    bool running() {
        if (pid < 0 || ended) {
            return false;
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
        }
        return !ended;
    }
    // The exit code once ended, -1 if it was killed by a signal or is running.
    int exitCode() const { return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    void kill() {
        if (running()) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ended = true;
        }
    }
};

Child spawn(const std::vector<std::string>& command, const std::string& display, int inputFd, int outputFd,
            int keepFd = -1) {
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        if (inputFd >= 0) dup2(inputFd, 0);
        if (outputFd >= 0) {
            dup2(outputFd, 1);
            dup2(outputFd, 2);
        }
        // Without a display SDL is left to try every driver it has, as on a
        // user's machine; it must not settle for one that shows nothing.
        if (display.empty()) {
            unsetenv("DISPLAY");
            unsetenv("SDL_VIDEODRIVER");
        } else {
            setenv("DISPLAY", display.c_str(), 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
        }
        unsetenv("WAYLAND_DISPLAY");
        // The player's own settings file must not change the window.
        setenv("XDG_CONFIG_HOME", "/nonexistent/ombrix-test-config", 1);
        // In sanitizer builds the GL driver modules that SDL loads leak at exit;
        // that is not the emulator's to report.
        const char* asan = getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        for (int fd = 3; fd < 256; ++fd) {
            if (fd != keepFd) close(fd);
        }
        std::vector<char*> argv;
        for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

std::string readAvailable(int fd) {
    std::string text;
    char buffer[4096];
    pollfd request{fd, POLLIN, 0};
    while (poll(&request, 1, 0) > 0 && (request.revents & POLLIN)) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count <= 0) break;
        text.append(buffer, static_cast<size_t>(count));
    }
    return text;
}

// The few Xlib and XTest calls the test needs, loaded at run time.
struct X11 {
    void* xlib = nullptr;
    void* xtest = nullptr;
    decltype(&XOpenDisplay) openDisplay;
    decltype(&XCloseDisplay) closeDisplay;
    decltype(&XQueryTree) queryTree;
    decltype(&XFetchName) fetchName;
    decltype(&XFree) free;
    decltype(&XGetGeometry) getGeometry;
    decltype(&XGetWindowAttributes) getWindowAttributes;
    decltype(&XGetImage) getImage;
    decltype(&XSync) sync;
    decltype(&XSetInputFocus) setInputFocus;
    decltype(&XKeysymToKeycode) keysymToKeycode;
    decltype(&XInternAtom) internAtom;
    decltype(&XSendEvent) sendEvent;
    int (*fakeKeyEvent)(Display*, unsigned int, int, unsigned long) = nullptr;

    bool load() {
        xlib = dlopen("libX11.so.6", RTLD_NOW);
        xtest = dlopen("libXtst.so.6", RTLD_NOW);
        if (xlib == nullptr || xtest == nullptr) return false;
        bool ok = true;
        auto get = [&](auto& function, void* library, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
            ok = ok && function != nullptr;
        };
        get(openDisplay, xlib, "XOpenDisplay");
        get(closeDisplay, xlib, "XCloseDisplay");
        get(queryTree, xlib, "XQueryTree");
        get(fetchName, xlib, "XFetchName");
        get(free, xlib, "XFree");
        get(getGeometry, xlib, "XGetGeometry");
        get(getWindowAttributes, xlib, "XGetWindowAttributes");
        get(getImage, xlib, "XGetImage");
        get(sync, xlib, "XSync");
        get(setInputFocus, xlib, "XSetInputFocus");
        get(keysymToKeycode, xlib, "XKeysymToKeycode");
        get(internAtom, xlib, "XInternAtom");
        get(sendEvent, xlib, "XSendEvent");
        get(fakeKeyEvent, xtest, "XTestFakeKeyEvent");
        return ok;
    }
};

bool haveProgram(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

class SdlWindowTest : public ::testing::Test {
  protected:
    X11 x;
    Child server;
    Display* display = nullptr;
    std::string displayName;

    void SetUp() override {
        if (sdlBinary == nullptr) GTEST_SKIP() << "the SDL executable is not built";
        if (!haveProgram("Xvfb")) GTEST_SKIP() << "no Xvfb";
        if (!x.load()) GTEST_SKIP() << "no libX11 / libXtst";
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        const int devNull = open("/dev/null", O_WRONLY);
        server =
            spawn({"Xvfb", "-displayfd", std::to_string(ends[1]), "-screen", "0", "800x600x24", "-nolisten", "tcp"}, "",
                  -1, devNull, ends[1]);
        close(devNull);
        close(ends[1]);
        std::string number;
        waitUntil(10, [&] {
            number += readAvailable(ends[0]);
            return number.find('\n') != std::string::npos;
        });
        close(ends[0]);
        ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb gave no display number";
        displayName = ":" + number.substr(0, number.find('\n'));
        waitUntil(10, [&] { return (display = x.openDisplay(displayName.c_str())) != nullptr; });
        ASSERT_NE(display, nullptr);
    }

    void TearDown() override {
        if (display != nullptr) x.closeDisplay(display);
        server.kill();
    }

    // The shown top-level window with the program's title; 0 when there is
    // none. SDL may replace a window by another while it sets up, unshown.
    Window findWindow() {
        Window root = DefaultRootWindow(display), parent = 0, *children = nullptr, found = 0;
        unsigned count = 0;
        if (x.queryTree(display, root, &root, &parent, &children, &count) == 0) return 0;
        for (unsigned i = 0; i < count && found == 0; ++i) {
            char* name = nullptr;
            if (x.fetchName(display, children[i], &name) != 0 && name != nullptr) {
                XWindowAttributes attributes{};
                if (std::strcmp(name, windowTitle) == 0 &&
                    x.getWindowAttributes(display, children[i], &attributes) != 0 &&
                    attributes.map_state == IsViewable) {
                    found = children[i];
                }
                x.free(name);
            }
        }
        if (children != nullptr) x.free(children);
        return found;
    }

    // The colour of a window pixel as 0xRRGGBB, or -1 when it cannot be read.
    long pixelAt(Window window, int px, int py) {
        XImage* image = x.getImage(display, window, px, py, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return -1;
        const long value = static_cast<long>(XGetPixel(image, 0, 0) & 0xFFFFFF);
        XDestroyImage(image);
        return value;
    }

    // Starts the emulator on this server with stdin from a pipe that the test
    // writes; returns the pipe's writing end.
    Child startEmulator(const std::vector<std::string>& arguments, int& keyboardFd, int& outputFd) {
        int input[2], output[2];
        EXPECT_EQ(pipe(input), 0);
        EXPECT_EQ(pipe(output), 0);
        std::vector<std::string> command{sdlBinary};
        command.insert(command.end(), arguments.begin(), arguments.end());
        Child child = spawn(command, displayName, input[0], output[1]);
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
    Child emulator = startEmulator({OMBRIX_DEMO_ROM, "-fps"}, keyboard, output);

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
    Window root;
    int wx, wy;
    unsigned width = 0, height = 0, border, depth;
    x.getGeometry(display, window, &root, &wx, &wy, &width, &height, &border, &depth);
    EXPECT_EQ(width, 256u);
    EXPECT_EQ(height, 240u);

    // Column 0 keeps entry 0 (128, 128, 128); the counter's "F" is drawn in
    // entry 15 (5, 5, 5) along the top row of the first cell.
    EXPECT_TRUE(waitUntil(10, [&] { return pixelAt(window, 0, 0) == 0x808080 && pixelAt(window, 1, 0) == 0x050505; }))
        << std::hex << pixelAt(window, 0, 0) << " " << pixelAt(window, 1, 0);
    EXPECT_EQ(pixelAt(window, 0, 120), 0x808080);
    EXPECT_TRUE(emulator.running());

    x.setInputFocus(display, window, RevertToParent, CurrentTime);
    const unsigned escape = x.keysymToKeycode(display, XK_Escape);
    x.fakeKeyEvent(display, escape, True, 0);
    x.sync(display, False);
    EXPECT_TRUE(waitUntil(5, [&] { return !emulator.running(); }));
    x.fakeKeyEvent(display, escape, False, 0);
    x.sync(display, False);
    EXPECT_EQ(emulator.exitCode(), 0);
    emulator.kill();
    close(keyboard);
    close(output);
}

TEST_F(SdlWindowTest, ClosingTheWindowEndsTheProgramWithCodeZero) {
    if (std::string(OMBRIX_DEMO_ROM).empty()) GTEST_SKIP() << "no demo image built";
    int keyboard = -1, output = -1;
    Child emulator = startEmulator({OMBRIX_DEMO_ROM, "-res", "320x200"}, keyboard, output);
    close(keyboard);  // the end of the console input counts as the key press
    Window window = 0;
    ASSERT_TRUE(waitUntil(10, [&] { return (window = findWindow()) != 0; })) << readAvailable(output);
    Window root;
    int wx, wy;
    unsigned width = 0, height = 0, border, depth;
    x.getGeometry(display, window, &root, &wx, &wy, &width, &height, &border, &depth);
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

// Runs the SDL executable with no display at all; returns its exit code.
int runWithoutDisplay(const std::vector<std::string>& arguments, std::string& output) {
    int input[2], out[2];
    if (pipe(input) != 0 || pipe(out) != 0) return -1;
    std::vector<std::string> command{sdlBinary};
    command.insert(command.end(), arguments.begin(), arguments.end());
    Child child = spawn(command, "", input[0], out[1]);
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

TEST(SdlWindowFailure, BadSizeOrNoDisplayGivesOneMessageAndCodeZero) {
    if (sdlBinary == nullptr) GTEST_SKIP() << "the SDL executable is not built";
    if (std::string(OMBRIX_DEMO_ROM).empty()) GTEST_SKIP() << "no demo image built";
    const std::vector<std::string> cases[] = {
        {OMBRIX_DEMO_ROM, "-res", "-5x100"}, {OMBRIX_DEMO_ROM, "-res", "20000x100"}, {OMBRIX_DEMO_ROM}};
    for (const auto& arguments : cases) {
        std::string output;
        EXPECT_EQ(runWithoutDisplay(arguments, output), 0) << output;
        const size_t message = output.find("Could not open the window: ");
        ASSERT_NE(message, std::string::npos) << output;
        EXPECT_EQ(output.find('\n', message), output.size() - 1) << output;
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
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("OMBRIX_TEST_HASHES", windowHashes.c_str(), 1);
    int input[2], output[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(output), 0);
    Child emulator = spawn({sessionDriver, OMBRIX_DEMO_ROM}, displayName, input[0], output[1]);
    unsetenv("XDG_DATA_HOME");
    unsetenv("OMBRIX_TEST_HASHES");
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
        const unsigned code = x.keysymToKeycode(display, key);
        x.fakeKeyEvent(display, code, True, 0);
        x.sync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        x.fakeKeyEvent(display, code, False, 0);
        x.sync(display, False);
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
