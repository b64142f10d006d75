// Host services on SDL2: a real window showing the visible page, the
// keyboard and gamepads by set-1 scan code, the retrace wait and the console
// before the window opens. The window's own keys (pause, single frames,
// fast-forward, fullscreen, screenshots, reset, save states, recording) are
// handled here, between the machine's calls. Reset, save, load and record
// are queued as requests, which the frame loop takes through takeHostRequest
// (host_tools.h). Messages go through printDiagnostic.
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <thread>

#include "host/console_input.h"
#include "host/host.h"
#include "host/host_display.h"
#include "host/host_tools.h"
#include "host/scan_code_map.h"
#include "host/sdl/frame_pacing.h"
#include "host/sdl/gamepads.h"
#include "host/sdl/input_map.h"
#include "host/sdl/letterbox.h"
#include "host/sdl/overlay.h"
#include "host/sdl/screenshot.h"
#include "host/sdl/settings.h"
#include "host/sdl/window_manager.h"

// The scan-code table is written with SDL's numbers; check that they agree.
static_assert(SDL_SCANCODE_A == 4 && SDL_SCANCODE_Z == 29 && SDL_SCANCODE_RETURN == 40);
static_assert(SDL_SCANCODE_ESCAPE == 41 && SDL_SCANCODE_F12 == 69 && SDL_SCANCODE_UP == 82);
static_assert(SDL_SCANCODE_KP_PERIOD == 99 && SDL_SCANCODE_F24 == 115 && SDL_SCANCODE_SYSREQ == 154);
static_assert(SDL_SCANCODE_LCTRL == 224 && SDL_SCANCODE_RSHIFT == 229 && SDL_SCANCODE_RGUI == 231);
static_assert(SDL_SCANCODE_AUDIONEXT == 258 && SDL_SCANCODE_AC_BOOKMARKS == 274 && SDL_SCANCODE_SLEEP == 282);

namespace {

using Clock = std::chrono::steady_clock;

SDL_Window* window = nullptr;
SDL_Renderer* renderer = nullptr;
SDL_Texture* texture = nullptr;

Settings settings = defaultSettings();

// Retrace pacing. With a vsync'd renderer the present itself waits for the
// retrace; without one (or when vsync turns out not to block) the wait
// sleeps to the next tick of a clock running at the display's refresh rate.
bool vsyncRenderer = false;  // the renderer was made with vsync
bool vsyncPaced = false;     // and its presents are found to wait
bool retraceOwed = false;    // a retrace wait not yet taken by a present
double retracePeriod = 1.0 / 60.0;
const Clock::time_point retraceOrigin = Clock::now();
Clock::time_point lastPresentEnd{};
bool presentedBefore = false;
int fastPresents = 0;
constexpr int fastPresentsWithoutVsync = 8;

// Real-time pacing (settings), pause and fast-forward.
FrameSchedule realtimeSchedule;
bool paused = false;
int32_t stepsWanted = 0;       // N presses not yet run while paused
bool endOwed = false;          // closed, or Esc while paused: the frame ends with Esc held
bool fastForwardHeld = false;  // the fast-forward key, as last pumped
bool fastForwardOn = false;    // turned on by the key, when it toggles
bool fastForwarding = false;   // the last retrace wait was shortened or skipped for it
FrameSchedule fastForwardSchedule;
bool rewindHeld = false;    // the rewind key, as last pumped
bool rewindGiven = false;   // this frame's rewind request was taken
bool releaseOnce = false;   // paused: let the frame end once without a step (F7)
int64_t framesSampled = 0;  // frames whose keys were read: the turbo's clock
constexpr double messageSeconds = 2.0;
constexpr auto fastForwardShowInterval = std::chrono::milliseconds(16);
constexpr int pausedEventTimeoutMs = 100;

// Keyboard, refreshed whenever events are pumped.
int8_t set1Held[128] = {};
std::deque<std::string> keyPresses;
constexpr size_t keyPressLimit = 64;
std::deque<HostRequest> requests;
constexpr size_t requestLimit = 16;
Clock::time_point lastPump{};
constexpr auto pumpInterval = std::chrono::milliseconds(1);

double secondsSince(Clock::time_point origin, Clock::time_point now) {
    return std::chrono::duration<double>(now - origin).count();
}

// Drivers that show nothing: with them the game would run where no one can
// see it or press Esc. Used only when asked for by name (SDL_VIDEODRIVER).
bool showsNothing(const char* driver) {
    return std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0 ||
           std::strcmp(driver, "evdev") == 0;
}

// Whether a Wayland compositor could be reached at all. Without a socket
// handed over, an absolute WAYLAND_DISPLAY or an absolute XDG_RUNTIME_DIR
// there is none, and libwayland would say so with a line of its own on
// stderr ("error: XDG_RUNTIME_DIR is invalid or not set ...").
bool waylandReachable() {
    const char* socket = std::getenv("WAYLAND_SOCKET");
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return (socket != nullptr && *socket != '\0') || (display != nullptr && display[0] == '/') ||
           (runtime != nullptr && runtime[0] == '/');
}

// Starts SDL's video with the first driver that can show a window, in SDL's
// own order. SDL_VIDEODRIVER, when set, decides alone. Otherwise the drivers
// that show nothing are left out, and so is Wayland where it cannot be
// reached; with no driver left the window cannot be opened.
void startVideo() {
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) return;
    if (std::getenv("SDL_VIDEODRIVER") != nullptr) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) hostWindowFailure(SDL_GetError());
        return;
    }
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const char* driver = SDL_GetVideoDriver(i);
        if (driver == nullptr || showsNothing(driver)) continue;
        if (std::strcmp(driver, "wayland") == 0 && !waylandReachable()) continue;
        SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return;
    }
    hostWindowFailure("no display found");
}

void closeWindow() {
    if (texture != nullptr) {
        SDL_DestroyTexture(texture);
        texture = nullptr;
    }
    if (renderer != nullptr) {
        SDL_DestroyRenderer(renderer);
        renderer = nullptr;
    }
    if (window != nullptr) {
        SDL_DestroyWindow(window);
        window = nullptr;
    }
}

void sleepToNextTick() {
    const double elapsed = secondsSince(retraceOrigin, Clock::now());
    const double next = (std::floor(elapsed / retracePeriod) + 1.0) * retracePeriod;
    std::this_thread::sleep_until(retraceOrigin +
                                  std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(next)));
}

// What the window says over the picture: the state it is in at the top
// right, the last message for a while at the bottom left.
std::string statusLine() {
    if (paused) return "Paused";
    if (rewindHeld && settings.rewindSeconds > 0) return "Rewinding";
    if (fastForwarding) return "Fast-forward";
    return "";
}

bool messageShowing() {
    return !hostDisplay.message.empty() && secondsTimer() - hostDisplay.messageTime < messageSeconds;
}

void drawMessages(uint32_t* pixels, int pitch) {
    if (!settings.messages) return;
    drawOverlayLine(pixels, pitch, hostDisplay.width, hostDisplay.height, statusLine(), OverlayCorner::topRight);
    if (messageShowing()) {
        drawOverlayLine(pixels, pitch, hostDisplay.width, hostDisplay.height, hostDisplay.message,
                        OverlayCorner::bottomLeft);
    }
}

uint32_t* textureRow(void* pixels, int pitch, int32_t y) {
    return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + static_cast<size_t>(y) * pitch);
}

// The visible page's waiting sampled picture straight into the texture,
// without making the page at full size: each picture row shown is
// converted once, at the page's width, and copied to the rows that repeat
// it. Column 0 and row 0 are the page's own. False when no picture waits.
bool convertWaitingPicture(void* pixels, int pitch) {
    const int32_t page = hostDisplay.visiblePage;
    SampledPicture picture;
    if (!waitingSampledPicture(page, picture)) return false;
    const int32_t width = hostDisplay.width;
    const uint32_t* palette = hostDisplay.paletteArgb;
    const uint8_t* top = storedPageRow(page, 0);
    uint32_t* target = textureRow(pixels, pitch, 0);
    for (int32_t x = 0; x < width; ++x) target[x] = palette[top[x]];
    for (int32_t y = 1; y < hostDisplay.height; ++y) {
        uint32_t* const above = target;
        target = textureRow(pixels, pitch, y);
        target[0] = palette[storedPageRow(page, y)[0]];
        if (y > 1 && picture.rowOf[y] == picture.rowOf[y - 1]) {
            std::memcpy(target + 1, above + 1, static_cast<size_t>(width - 1) * sizeof(uint32_t));
            continue;
        }
        const uint8_t* source = picture.rows + static_cast<size_t>(picture.rowOf[y]) * picture.pitch;
        for (int32_t x = 1; x < width; ++x) target[x] = palette[source[picture.columnOf[x]]];
    }
    return true;
}

// Converts the visible page through the palette into the texture (the one
// copy) and shows it (the one upload), scaled to fit the window with black
// bars when the window is not the page's size.
void presentVisiblePage() {
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) == 0) {
        if (!convertWaitingPicture(pixels, pitch)) {
            const int32_t width = hostDisplay.width;
            const uint32_t* palette = hostDisplay.paletteArgb;
            for (int32_t y = 0; y < hostDisplay.height; ++y) {
                const uint8_t* source = pageRow(hostDisplay.visiblePage, y);
                uint32_t* target = textureRow(pixels, pitch, y);
                for (int32_t x = 0; x < width; ++x) target[x] = palette[source[x]];
            }
        }
        drawMessages(static_cast<uint32_t*>(pixels), pitch);
        SDL_UnlockTexture(texture);
    }
    int outputWidth = 0;
    int outputHeight = 0;
    if (SDL_GetRendererOutputSize(renderer, &outputWidth, &outputHeight) != 0 || outputWidth <= 0 ||
        outputHeight <= 0) {
        outputWidth = hostDisplay.width;
        outputHeight = hostDisplay.height;
    }
    const ViewRect view = fitPage(hostDisplay.width, hostDisplay.height, outputWidth, outputHeight);
    const SDL_Rect target{view.x, view.y, view.width, view.height};
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, &target);
    SDL_RenderPresent(renderer);
}

// A present of a new picture. A vsync'd present cannot finish twice within
// half a retrace for long; if it keeps doing so, vsync does not block here
// and the clock takes over.
void presentNewPicture() {
    presentVisiblePage();
    const Clock::time_point now = Clock::now();
    if (vsyncPaced && presentedBefore && !fastForwarding && settings.pacing == Pacing::display) {
        const double interval = secondsSince(lastPresentEnd, now);
        fastPresents = interval < retracePeriod / 2 ? fastPresents + 1 : 0;
        if (fastPresents >= fastPresentsWithoutVsync) {
            vsyncPaced = false;
        }
    }
    lastPresentEnd = now;
    presentedBefore = true;
}

// The text of a key press: the character for character keys, control
// characters for Enter, Esc, Backspace and Tab, otherwise a zero byte
// followed by the key's set-1 code.
std::string keyPressText(const SDL_Keysym& key) {
    const SDL_Keycode symbol = key.sym;
    if (symbol >= 32 && symbol <= 126) {
        char character = static_cast<char>(symbol);
        const bool shift = (key.mod & KMOD_SHIFT) != 0;
        const bool caps = (key.mod & KMOD_CAPS) != 0;
        if (character >= 'a' && character <= 'z' && shift != caps) {
            character = static_cast<char>(character - 'a' + 'A');
        }
        return std::string(1, character);
    }
    switch (symbol) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return "\r";
    case SDLK_ESCAPE: return "\x1b";
    case SDLK_BACKSPACE: return "\b";
    case SDLK_TAB: return "\t";
    default: break;
    }
    return std::string{'\0', static_cast<char>(set1FromSdlScancode(key.scancode))};
}

uint8_t modifiersOf(uint16_t mod) {
    uint8_t bits = 0;
    if ((mod & KMOD_SHIFT) != 0) bits |= modifierShift;
    if ((mod & KMOD_CTRL) != 0) bits |= modifierCtrl;
    if ((mod & KMOD_ALT) != 0) bits |= modifierAlt;
    if ((mod & KMOD_GUI) != 0) bits |= modifierGui;
    return bits;
}

void refreshHeldKeys() {
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    const uint8_t modifiers = modifiersOf(SDL_GetModState());
    // The turbo buttons are down for the first half of each period.
    const int64_t period = settings.turboPeriod;
    const bool turboOn = framesSampled % period < (period + 1) / 2;
    fillHeldKeys(set1Held, state, count, settings, gamepadButtons(settings), modifiers, turboOn);
    fastForwardHeld = bindingHeld(settings.hotkeys[hotkeyFastForward], state, count, modifiers);
    rewindHeld = bindingHeld(settings.hotkeys[hotkeyRewind], state, count, modifiers);
}

// Fullscreen made by hand, without a window manager: the window borderless
// over the whole screen, and where it was before.
bool fullscreenByHand = false;
SDL_Rect windowedPlace{};

void toggleFullscreen() {
    if (fullscreenByHand) {
        fullscreenByHand = false;
        SDL_SetWindowBordered(window, SDL_TRUE);
        SDL_SetWindowSize(window, windowedPlace.w, windowedPlace.h);
        SDL_SetWindowPosition(window, windowedPlace.x, windowedPlace.y);
        SDL_ShowCursor(SDL_ENABLE);
    } else if ((SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0) {
        SDL_SetWindowFullscreen(window, 0);
        SDL_ShowCursor(SDL_ENABLE);
    } else if (!windowManagerPresent(window)) {
        // SDL's fullscreen would take the window for the screen's size
        // while it stays as it is: the picture would be drawn cut.
        SDL_Rect screen{};
        if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window)), &screen) != 0) return;
        SDL_GetWindowPosition(window, &windowedPlace.x, &windowedPlace.y);
        SDL_GetWindowSize(window, &windowedPlace.w, &windowedPlace.h);
        fullscreenByHand = true;
        SDL_SetWindowBordered(window, SDL_FALSE);
        SDL_SetWindowPosition(window, screen.x, screen.y);
        SDL_SetWindowSize(window, screen.w, screen.h);
        SDL_ShowCursor(SDL_DISABLE);
    } else {
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        SDL_ShowCursor(SDL_DISABLE);
    }
    // Drawn for the size the renderer has now, and again when the window
    // reports its new size.
    presentVisiblePage();
}

// F3 and F4: the window one whole multiple of the pages' size smaller or
// larger, from 1 up to what the display holds.
void stepScale(int32_t step) {
    if (fullscreenByHand || (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0) return;
    int width = 0, height = 0;
    SDL_GetWindowSize(window, &width, &height);
    const int32_t now = std::max(1, std::min(width / hostDisplay.width, height / hostDisplay.height));
    int32_t most = largestWindowScale;
    SDL_Rect bounds{};
    if (SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(window), &bounds) == 0 && bounds.w > 0 && bounds.h > 0) {
        most = std::clamp(std::min(bounds.w / hostDisplay.width, bounds.h / hostDisplay.height), 1, most);
    }
    const int32_t wanted = std::clamp(now + step, 1, std::max(most, now));
    SDL_SetWindowSize(window, hostDisplay.width * wanted, hostDisplay.height * wanted);
    showMessage("Window " + std::to_string(hostDisplay.width * wanted) + " x " +
                std::to_string(hostDisplay.height * wanted));
    presentVisiblePage();
}

// The visible page as "<image name>-<date>-<time>.png" in the current folder.
void takeScreenshot() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::error_code failure;
    std::filesystem::path folder = std::filesystem::current_path(failure);
    if (failure) folder = ".";
    std::string error;
    const std::string path = writeScreenshot(folder.string(), screenshotBaseName(commandArgument(1), local), error);
    if (path.empty()) {
        printDiagnostic("ombrix: no screenshot: " + error);
        showMessage("No screenshot: " + error);
    } else {
        printDiagnostic("ombrix: wrote " + path);
        showMessage("Screenshot " + std::filesystem::path(path).filename().string());
    }
}

// A request for the tools, taken at the end of the next frame (while paused:
// of the frame the pause or a step lets run on). The queue is bounded; a
// press beyond it is refused aloud rather than dropped unseen.
void queueRequest(HostRequest request, Hotkey hotkey) {
    if (requests.size() >= requestLimit) {
        printDiagnostic("ombrix: " + std::string(hotkeyNames[hotkey]) + " ignored: " + std::to_string(requests.size()) +
                        " requests are waiting");
        showMessage(std::string(hotkeyNames[hotkey]) + " ignored: too many requests waiting");
        return;
    }
    requests.push_back(request);
    // Paused, a load, a new image or a slot's choice is done at once: the
    // frame waiting ends without a step, and the session shows the picture
    // (a loaded state's, with the message) again, where the window waits on.
    // Saves and recordings wait for the frame a step or resuming lets run.
    const bool showsAtOnce =
        request == HostRequest::loadState || request == HostRequest::openImage || request >= HostRequest::selectSlot1;
    if (paused && showsAtOnce) releaseOnce = true;
}

// A key press of a hotkey; repeats of a held key do nothing.
void runHotkey(const SDL_KeyboardEvent& key) {
    if (key.repeat != 0) return;
    const Hotkey hotkey = hotkeyOfPress(settings, key.keysym.scancode, modifiersOf(key.keysym.mod));
    switch (hotkey) {
    case hotkeyPause:
        paused = !paused;
        stepsWanted = 0;  // steps asked for before the press are dropped
        presentVisiblePage();
        break;
    case hotkeyStep:
        if (paused) stepsWanted += 1;
        break;
    case hotkeyFullscreen: toggleFullscreen(); break;
    case hotkeyScreenshot: takeScreenshot(); break;
    case hotkeyReset: queueRequest(HostRequest::reset, hotkey); break;
    case hotkeySaveState: queueRequest(HostRequest::saveState, hotkey); break;
    case hotkeyLoadState: queueRequest(HostRequest::loadState, hotkey); break;
    case hotkeyRecord: queueRequest(HostRequest::toggleRecording, hotkey); break;
    case hotkeySaveStateToNewSlot: queueRequest(HostRequest::saveStateToNewSlot, hotkey); break;
    case hotkeyScaleDown: stepScale(-1); break;
    case hotkeyScaleUp: stepScale(1); break;
    case hotkeyFastForward:
        if (settings.fastForwardToggle) fastForwardOn = !fastForwardOn;
        break;
    case hotkeyRewind:  // held, not pressed: see refreshHeldKeys
    case hotkeyCount: break;
    default:
        if (hotkey >= hotkeySlot1 && hotkey <= hotkeySlot9) {
            queueRequest(
                static_cast<HostRequest>(static_cast<int32_t>(HostRequest::selectSlot1) + hotkey - hotkeySlot1),
                hotkey);
        }
        break;
    }
}

// One event; sets `repaint` when the window needs its picture again.
void handleEvent(const SDL_Event& event, bool& repaint) {
    switch (event.type) {
    // Closing the window ends the program as Esc does, at the end of the
    // frame, after the requests waiting (a paused frame ends at once).
    case SDL_QUIT: endOwed = true; break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) endOwed = true;
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            repaint = true;
        }
        break;
    case SDL_KEYDOWN:
        // While paused the machine is not running to see Esc held: the frame
        // it waits in ends at once, with Esc read as held, so that the
        // program ends as Esc always ends it (after the requests waiting).
        if (paused && event.key.keysym.scancode == SDL_SCANCODE_ESCAPE) endOwed = true;
        runHotkey(event.key);
        keyPresses.push_back(keyPressText(event.key.keysym));
        if (keyPresses.size() > keyPressLimit) {
            keyPresses.pop_front();
        }
        break;
    case SDL_DROPFILE:
        // An image dropped on the window: the session ends the game running
        // and starts it (or says why it cannot).
        if (event.drop.file != nullptr) {
            hostDisplay.imageToOpen = event.drop.file;
            SDL_free(event.drop.file);
            queueRequest(HostRequest::openImage, hotkeyCount);
        }
        break;
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED: handleGamepadEvent(event); break;
    default: break;
    }
}

// The program never asks for events to be handled, so every keyboard query
// and the retrace wait pump them here (at most once a millisecond unless
// forced).
void pumpEvents(bool force) {
    if (window == nullptr) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (!force && now - lastPump < pumpInterval) {
        return;
    }
    lastPump = now;
    bool repaint = false;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        handleEvent(event, repaint);
    }
    refreshHeldKeys();
    if (repaint) {
        presentVisiblePage();
    }
}

// Paused: the machine waits here, inside its retrace wait, while the window
// goes on answering (repaints, fullscreen, screenshots, closing, Esc) until
// the pause key or a single-frame step lets it run on. Events are taken one
// at a time, so that keys pressed after the step (a screenshot) act on the
// frame it runs to.
void waitWhilePaused() {
    bool messageShown = messageShowing();
    while (paused && stepsWanted == 0 && !endOwed && !releaseOnce) {
        SDL_Event event;
        bool repaint = false;
        if (SDL_WaitEventTimeout(&event, pausedEventTimeoutMs) != 0) handleEvent(event, repaint);
        refreshHeldKeys();
        // A message that came or went is drawn or taken away.
        if (messageShowing() != messageShown) {
            messageShown = !messageShown;
            repaint = true;
        }
        if (repaint) presentVisiblePage();
    }
    if (releaseOnce) {
        releaseOnce = false;
    } else if (stepsWanted > 0) {
        stepsWanted -= 1;
    }
    restartSchedule(realtimeSchedule);
}

// Fast-forward shows pictures without waiting for the display, so vsync is
// off while it lasts.
void setFastForward(bool on) {
    if (on == fastForwarding) return;
    fastForwarding = on;
    if (vsyncRenderer) SDL_RenderSetVSync(renderer, on ? 0 : 1);
    restartSchedule(realtimeSchedule);
    restartSchedule(fastForwardSchedule);
    presentedBefore = false;
}

// Whether the program's switches name a size ("-res", in any letter case).
bool sizeOnCommandLine() {
    for (int32_t i = 2; !commandArgument(i).empty(); ++i) {
        if (SDL_strcasecmp(commandArgument(i).c_str(), "-res") == 0) return true;
    }
    return false;
}

}  // namespace

void setWindowTitle(const std::string& title) {
    hostDisplay.title = title;
    if (window != nullptr) {
        SDL_SetWindowTitle(window, title.c_str());
    }
}

void openWindow(int32_t width, int32_t height, int32_t /*bitsPerPixel*/, int32_t /*pages*/) {
    hostOpenPages(width, height);
    restoreConsole();
    closeWindow();
    std::vector<std::string> problems;
    const std::string path = settingsPath();
    settings = path.empty() ? defaultSettings() : readSettings(path, problems);
    for (const std::string& problem : problems) printDiagnostic(problem);
    for (const std::string& warning : sharedKeyWarnings(settings)) printDiagnostic(warning);
    paused = false;
    releaseOnce = false;
    fullscreenByHand = false;
    fastForwardOn = false;
    stepsWanted = 0;
    endOwed = false;
    requests.clear();
    fastForwarding = false;
    restartSchedule(realtimeSchedule);

    startVideo();
    // An SDL that ignores the driver hint may still have settled for one.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && showsNothing(driver) && std::getenv("SDL_VIDEODRIVER") == nullptr) {
        hostWindowFailure("no display found");
    }
    startGamepads();
    // [window] scale enlarges the window (not the pages) when the command
    // line gave no size.
    const int32_t scale = settings.scale > 0 && !sizeOnCommandLine() ? settings.scale : 1;
    window = SDL_CreateWindow(hostDisplay.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width * scale,
                              height * scale, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (window == nullptr) {
        hostWindowFailure(SDL_GetError());
    }
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (renderer == nullptr) {
        renderer = SDL_CreateRenderer(window, -1, 0);
    }
    if (renderer == nullptr) {
        hostWindowFailure(SDL_GetError());
    }
    // Shown only now: an OpenGL renderer makes SDL replace the window by one
    // of another kind, and a window shown before would appear twice.
    SDL_ShowWindow(window);
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer, &info);
    vsyncRenderer = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    vsyncPaced = vsyncRenderer;
    fastPresents = 0;
    presentedBefore = false;
    retraceOwed = false;
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (texture == nullptr) {
        hostWindowFailure(SDL_GetError());
    }
    // Palette entries never set have alpha 0; the page is copied, not blended,
    // and scaled by nearest neighbour.
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
    SDL_DisplayMode mode{};
    const int display = SDL_GetWindowDisplayIndex(window);
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) {
        retracePeriod = 1.0 / mode.refresh_rate;
    }
    // Rewind reaches back the set seconds of play at the normal speed: two
    // frames a retrace, or the console's rate in real time.
    const double framesPerSecond = settings.pacing == Pacing::realtime ? consoleFramesPerSecond : 2.0 / retracePeriod;
    hostDisplay.rewindFrames = static_cast<int32_t>(settings.rewindSeconds * framesPerSecond);
    if (settings.fullscreen) toggleFullscreen();
    // Key presses are taken from key-down events; no text input is wanted.
    SDL_StopTextInput();
    presentVisiblePage();
    pumpEvents(true);
}

void setPages(int32_t workPage, int32_t visiblePage) {
    hostSelectPages(workPage, visiblePage);
    if (window == nullptr) return;
    retraceOwed = false;
    // Paused: the picture just drawn is shown, and the machine waits here
    // while the window goes on answering.
    if (paused && !endOwed) {
        presentNewPicture();
        waitWhilePaused();
        return;
    }
    // Fast-forward shows about one picture per display frame, not every one.
    if (fastForwarding && presentedBefore && Clock::now() - lastPresentEnd < fastForwardShowInterval) return;
    presentNewPicture();
}

void waitVerticalRetrace() {
    pumpEvents(true);
    if (window == nullptr) {
        sleepToNextTick();
        return;
    }
    // Paused, the machine waits in the page flip that follows.
    if (paused || endOwed) return;
    setFastForward(settings.fastForwardToggle ? fastForwardOn : fastForwardHeld);
    if (fastForwarding) {
        if (settings.fastForward == fastForwardUnlimited) return;
        // Capped: the waits end on a schedule that many times faster than
        // the normal one.
        const double normal = settings.pacing == Pacing::realtime ? realtimeWaitPeriod : retracePeriod;
        const double end = nextWaitEnd(fastForwardSchedule, secondsTimer(), normal / settings.fastForward);
        std::this_thread::sleep_for(std::chrono::duration<double>(end - secondsTimer()));
        return;
    }
    if (settings.pacing == Pacing::realtime) {
        const double end = nextWaitEnd(realtimeSchedule, secondsTimer());
        std::this_thread::sleep_for(std::chrono::duration<double>(end - secondsTimer()));
        return;
    }
    if (vsyncPaced) {
        // The present that normally follows waits for the retrace; a second
        // wait in a row, with no present between, waits by presenting again.
        if (retraceOwed) {
            presentVisiblePage();
        }
        retraceOwed = true;
        return;
    }
    sleepToNextTick();
}

int32_t isKeyHeld(int32_t scanCode) {
    if (scanCode < 0 || scanCode > 127 || window == nullptr) {
        return 0;
    }
    // The frame loop reads every code from 0 up once a frame: code 0 moves
    // the turbo's clock on.
    if (scanCode == 0) {
        ++framesSampled;
        refreshHeldKeys();
    }
    pumpEvents(false);
    if (scanCode == escScanCode && endOwed) return -1;
    return set1Held[scanCode];
}

void sampleKeys(int8_t* held) {
    sampleKeysOneByOne(held);
}

std::string pollKeyPress() {
    if (window == nullptr) {
        return pollConsoleKey(STDIN_FILENO);
    }
    pumpEvents(true);
    if (keyPresses.empty()) {
        return "";
    }
    std::string press = std::move(keyPresses.front());
    keyPresses.pop_front();
    return press;
}

// The window has no debugger that stops the machine.
void waitWhileStopped() {}

HostRequest takeHostRequest() {
    pumpEvents(false);
    if (requests.empty()) {
        // Held rewind: one request each time the queue is drained, that is
        // once a frame.
        rewindGiven = !rewindGiven && rewindHeld && settings.rewindSeconds > 0;
        return rewindGiven ? HostRequest::rewind : HostRequest::none;
    }
    const HostRequest request = requests.front();
    requests.pop_front();
    return request;
}

void endProgram(int32_t exitCode) {
    restoreConsole();
    closeWindow();
    SDL_Quit();
    std::fflush(stdout);
    std::exit(exitCode);
}
