// A private Xvfb server for tests of the window program: child processes
// with their own environment and folder, the few Xlib and XTest calls a test
// needs (loaded at run time, so the tests build without X headers' libraries
// linked), window lookup through window managers' frames, pixels and keys.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace fixtures {

template <typename Condition>
bool waitUntil(double seconds, const Condition& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

inline bool haveProgram(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// A child process started by the test and ended by it.
struct Child {
    pid_t pid = -1;
    int status = 0;
    bool ended = false;

    bool running() {
        if (pid < 0 || ended) return false;
        if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
        return !ended;
    }
    // The exit code once ended; -1 if killed by a signal or still running.
    int exitCode() const { return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    void kill() {
        if (running()) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ended = true;
        }
    }
};

struct SpawnOptions {
    std::vector<std::string> unset;                                // removed from the child's environment
    std::vector<std::pair<std::string, std::string>> environment;  // then set in the child
    std::string folder;                                            // working folder, "" for the test's
    int input = -1, output = -1, error = -1;                       // descriptors for 0, 1, 2
    int keep = -1;                                                 // one more descriptor left open
};

inline Child spawnProcess(const std::vector<std::string>& command, const SpawnOptions& options) {
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        // A test that dies (an assertion in Xlib, a signal) takes its
        // servers and programs with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (options.input >= 0) dup2(options.input, 0);
        if (options.output >= 0) dup2(options.output, 1);
        if (options.error >= 0) dup2(options.error, 2);
        unsetenv("WAYLAND_DISPLAY");
        for (const std::string& name : options.unset) unsetenv(name.c_str());
        for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
        // In sanitizer builds the GL driver modules that SDL loads leak at
        // exit; that is not the emulator's to report.
        const char* asan = getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
        for (int fd = 3; fd < 256; ++fd) {
            if (fd != options.keep) close(fd);
        }
        std::vector<char*> argv;
        for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

inline std::string readAvailable(int fd) {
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

// The emulator creates and destroys windows while a test looks at the
// window tree: SDL makes its window anew, under the same title, when an
// OpenGL renderer is created for it, and a window manager's frames come and
// go. So a window that XQueryTree listed may be gone by the time the test
// asks for its name, size or pixels. Xlib's default handler ends the whole
// test process on that error; here such a request just fails, and the test
// sees the failure in the call's result (no name, no size, no image). Any
// other error fails the test.
inline int onXError(Display*, XErrorEvent* error) {
    if (error->error_code != BadWindow && error->error_code != BadDrawable && error->error_code != BadMatch) {
        ADD_FAILURE() << "X error " << int(error->error_code) << " in request " << int(error->request_code);
    }
    return 0;
}

// The Xlib and XTest calls, from the system's shared libraries.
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
    decltype(&XResizeWindow) resizeWindow;
    decltype(&XSetErrorHandler) setErrorHandler;
    decltype(&XInternAtom) internAtom;
    decltype(&XGetWindowProperty) getWindowProperty;
    decltype(&XSendEvent) sendEvent;
    decltype(&XSelectInput) selectInput;
    decltype(&XPending) pending;
    decltype(&XNextEvent) nextEvent;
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
        get(resizeWindow, xlib, "XResizeWindow");
        get(setErrorHandler, xlib, "XSetErrorHandler");
        get(internAtom, xlib, "XInternAtom");
        get(getWindowProperty, xlib, "XGetWindowProperty");
        get(sendEvent, xlib, "XSendEvent");
        get(selectInput, xlib, "XSelectInput");
        get(pending, xlib, "XPending");
        get(nextEvent, xlib, "XNextEvent");
        get(fakeKeyEvent, xtest, "XTestFakeKeyEvent");
        if (ok) setErrorHandler(onXError);
        return ok;
    }
};

// An Xvfb server of its own for one test, and a connection to it.
class XvfbServer {
  public:
    X11 x;
    Display* display = nullptr;
    std::string name;  // ":N"
    std::string skipReason;

    // Starts the server with one screen of the size; on failure `display`
    // stays null and skipReason or the returned text says why.
    std::string start(const char* screen = "800x600x24") {
        if (!haveProgram("Xvfb")) return skipReason = "no Xvfb", "";
        if (!x.load()) return skipReason = "no libX11 / libXtst", "";
        int ends[2];
        if (pipe(ends) != 0) return "pipe failed";
        const int devNull = open("/dev/null", O_WRONLY);
        SpawnOptions options;
        options.output = devNull;
        options.error = devNull;
        options.keep = ends[1];
        server_ = spawnProcess(
            {"Xvfb", "-displayfd", std::to_string(ends[1]), "-screen", "0", screen, "-nolisten", "tcp"}, options);
        close(devNull);
        close(ends[1]);
        std::string number;
        waitUntil(10, [&] {
            number += readAvailable(ends[0]);
            return number.find('\n') != std::string::npos;
        });
        close(ends[0]);
        if (number.find('\n') == std::string::npos) return "Xvfb gave no display number";
        name = ":" + number.substr(0, number.find('\n'));
        waitUntil(10, [&] { return (display = x.openDisplay(name.c_str())) != nullptr; });
        return display != nullptr ? "" : "cannot connect to " + name;
    }

    ~XvfbServer() {
        if (display != nullptr) x.closeDisplay(display);
        server_.kill();
    }

    // The shown top-level window with this title, also inside a window
    // manager's frame; 0 when there is none. Windows not shown are passed
    // over: SDL may replace a window by another while it sets up.
    Window findWindow(const char* title) { return findBelow(DefaultRootWindow(display), title, 3); }

    void geometry(Window window, unsigned& width, unsigned& height) {
        Window root;
        int wx, wy;
        unsigned border, depth;
        width = height = 0;
        x.getGeometry(display, window, &root, &wx, &wy, &width, &height, &border, &depth);
    }

    // A window pixel as 0xRRGGBB, or -1 when it cannot be read.
    long pixelAt(Window window, int px, int py) {
        XImage* image = x.getImage(display, window, px, py, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return -1;
        const long value = static_cast<long>(XGetPixel(image, 0, 0) & 0xFFFFFF);
        XDestroyImage(image);
        return value;
    }

    // Whether an EWMH window manager has announced itself on the screen.
    bool windowManagerRunning() {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom check = x.internAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        if (x.getWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType, &type,
                                &format, &items, &after, &data) != Success) {
            return false;
        }
        if (data != nullptr) x.free(data);
        return items > 0;
    }

    void keyEvent(KeySym key, bool down) {
        x.fakeKeyEvent(display, x.keysymToKeycode(display, key), down ? True : False, 0);
        x.sync(display, False);
    }

    // Presses and releases, holding the key long enough to be seen held.
    void tap(Window window, KeySym key, const std::vector<KeySym>& modifiers = {}) {
        x.setInputFocus(display, window, RevertToParent, CurrentTime);
        for (KeySym modifier : modifiers) keyEvent(modifier, true);
        keyEvent(key, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        keyEvent(key, false);
        for (KeySym modifier : modifiers) keyEvent(modifier, false);
    }

  private:
    Child server_;

    Window findBelow(Window parent, const char* title, int depth) {
        Window root = 0, up = 0, *children = nullptr, found = 0;
        unsigned count = 0;
        if (x.queryTree(display, parent, &root, &up, &children, &count) == 0) return 0;
        for (unsigned i = 0; i < count && found == 0; ++i) {
            char* name = nullptr;
            if (x.fetchName(display, children[i], &name) != 0 && name != nullptr) {
                XWindowAttributes attributes{};
                if (std::strcmp(name, title) == 0 && x.getWindowAttributes(display, children[i], &attributes) != 0 &&
                    attributes.map_state == IsViewable) {
                    found = children[i];
                }
                x.free(name);
            }
        }
        for (unsigned i = 0; i < count && found == 0 && depth > 1; ++i)
            found = findBelow(children[i], title, depth - 1);
        if (children != nullptr) x.free(children);
        return found;
    }
};

}  // namespace fixtures
