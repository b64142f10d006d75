// Host services on SDL2: a real window showing the visible page, the
// keyboard by set-1 scan code, the retrace wait and the console before the
// window opens.
#include <SDL.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "host/console_input.h"
#include "host/host.h"
#include "host/host_display.h"
#include "host/scan_code_map.h"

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

// Retrace pacing. With a vsync'd renderer the present itself waits for the
// retrace; without one (or when vsync turns out not to block) the wait
// sleeps to the next tick of a clock running at the display's refresh rate.
bool vsyncPaced = false;
bool retraceOwed = false;  // a retrace wait not yet taken by a present
double retracePeriod = 1.0 / 60.0;
const Clock::time_point retraceOrigin = Clock::now();
Clock::time_point lastPresentEnd{};
bool presentedBefore = false;
int fastPresents = 0;
constexpr int fastPresentsWithoutVsync = 8;

// Keyboard, refreshed whenever events are pumped.
int8_t set1Held[128] = {};
std::deque<std::string> keyPresses;
constexpr size_t keyPressLimit = 64;
std::deque<HostRequest> requests;
constexpr size_t requestLimit = 16;
Clock::time_point lastPump{};
constexpr auto pumpInterval = std::chrono::milliseconds(1);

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
    const double elapsed = std::chrono::duration<double>(Clock::now() - retraceOrigin).count();
    const double next = (std::floor(elapsed / retracePeriod) + 1.0) * retracePeriod;
    std::this_thread::sleep_until(retraceOrigin +
                                  std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(next)));
}

// Converts the visible page through the palette into the texture (the one
// copy) and shows it (the one upload).
void presentVisiblePage() {
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) == 0) {
        const int32_t width = hostDisplay.width;
        const uint32_t* palette = hostDisplay.paletteArgb;
        for (int32_t y = 0; y < hostDisplay.height; ++y) {
            const uint8_t* source = pageRow(hostDisplay.visiblePage, y);
            auto* target = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + static_cast<size_t>(y) * pitch);
            for (int32_t x = 0; x < width; ++x) {
                target[x] = palette[source[x]];
            }
        }
        SDL_UnlockTexture(texture);
    }
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);

    // A vsync'd present cannot finish twice within half a retrace for long;
    // if it keeps doing so, vsync does not block here and the clock takes over.
    const Clock::time_point now = Clock::now();
    if (vsyncPaced && presentedBefore) {
        const double interval = std::chrono::duration<double>(now - lastPresentEnd).count();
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

// The keys the machine leaves free that ask the tools for something; held
// down, a key asks once.
void noteRequest(const SDL_KeyboardEvent& key) {
    if (key.repeat != 0) {
        return;
    }
    HostRequest request = HostRequest::none;
    switch (key.keysym.scancode) {
    case SDL_SCANCODE_F5: request = HostRequest::saveState; break;
    case SDL_SCANCODE_F7: request = HostRequest::loadState; break;
    case SDL_SCANCODE_F9: request = HostRequest::toggleRecording; break;
    default: return;
    }
    if (requests.size() < requestLimit) {
        requests.push_back(request);
    }
}

void refreshHeldKeys() {
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    std::memset(set1Held, 0, sizeof set1Held);
    for (int32_t i = 0; i < scanCodePairCount; ++i) {
        const ScanCodePair& pair = scanCodePairs[i];
        if (pair.sdlScancode < count && state[pair.sdlScancode] != 0) {
            set1Held[pair.set1Code & 127] = -1;
        }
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
        switch (event.type) {
        case SDL_QUIT: endProgram(0);
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                endProgram(0);
            }
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
                repaint = true;
            }
            break;
        case SDL_KEYDOWN:
            keyPresses.push_back(keyPressText(event.key.keysym));
            if (keyPresses.size() > keyPressLimit) {
                keyPresses.pop_front();
            }
            noteRequest(event.key);
            break;
        default: break;
        }
    }
    refreshHeldKeys();
    if (repaint) {
        presentVisiblePage();
    }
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
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        hostWindowFailure(SDL_GetError());
    }
    // Without a display SDL falls back to drivers that show nothing; the game
    // would then run where no one can see it or press Esc. They are used only
    // when asked for by name through SDL_VIDEODRIVER.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
        std::getenv("SDL_VIDEODRIVER") == nullptr) {
        hostWindowFailure("no display found");
    }
    window = SDL_CreateWindow(hostDisplay.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                              SDL_WINDOW_SHOWN);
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
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer, &info);
    vsyncPaced = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    fastPresents = 0;
    presentedBefore = false;
    retraceOwed = false;
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (texture == nullptr) {
        hostWindowFailure(SDL_GetError());
    }
    // Palette entries never set have alpha 0; the page is copied, not blended.
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    SDL_DisplayMode mode{};
    const int display = SDL_GetWindowDisplayIndex(window);
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) {
        retracePeriod = 1.0 / mode.refresh_rate;
    }
    // Key presses are taken from key-down events; no text input is wanted.
    SDL_StopTextInput();
    presentVisiblePage();
    pumpEvents(true);
}

void setPages(int32_t workPage, int32_t visiblePage) {
    hostSelectPages(workPage, visiblePage);
    if (window != nullptr) {
        presentVisiblePage();
        retraceOwed = false;
    }
}

void waitVerticalRetrace() {
    pumpEvents(true);
    if (window != nullptr && vsyncPaced) {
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
    pumpEvents(false);
    return set1Held[scanCode];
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

HostRequest takeHostRequest() {
    pumpEvents(false);
    if (requests.empty()) {
        return HostRequest::none;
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
