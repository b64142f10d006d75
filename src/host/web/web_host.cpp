// Host services in a browser page: the canvas shows the visible page, the
// console text goes to the page's console panel, keys come from the page's
// key events (and its touch controls and gamepads, as the same keys) and the
// retrace wait is the page's (paced by its speed, pause and fast-forward).
// The calls into the page are in library_ombrix.js; the three that wait (the
// retrace, a key at the prompt, the end) sleep through Asyncify, so the frame
// loop runs unchanged while the page stays live. The page's hotkeys reach
// the tools as host requests and the reset button, as the window's do.
#include <emscripten.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "host/host.h"
#include "host/host_display.h"
#include "host/host_tools.h"
#include "host/scan_code_map.h"
#include "host/scripted_host.h"
#include "host/web/web_host.h"

extern "C" {
void ombrix_set_title(const char* title);
void ombrix_open_canvas(int32_t width, int32_t height);
void ombrix_present(const uint8_t* rgba, int32_t width, int32_t height);
void ombrix_wait_retrace(int32_t paced);
void ombrix_wait_key();
void ombrix_debug_wait();
void ombrix_end(int32_t exitCode);
}

bool webScriptedRun = false;
bool webInFrameHook = false;
void (*webBeforeEnd)() = nullptr;

namespace {

// What the runner sets in a scripted run (scripted_host.h): its key script
// and hash writer, as on the headless host.
ScriptedKeys webKeyScript = nullptr;
ScriptedKeySet webKeySetScript = nullptr;
void (*webRetraceHook)() = nullptr;
double webWindowOpenedAt = -1;

constexpr size_t keyPressLimit = 64;
constexpr double yieldInterval = 1.0 / 60.0;  // scripted runs: page time about once a display frame
constexpr size_t keyLogLimit = 65536;
constexpr size_t requestLimit = 16;
// A canvas larger than this a side costs the page hundreds of megabytes
// and runs at a few frames a second.
constexpr int32_t largestCanvasSide = 4096;

uint32_t* canvasPixels = nullptr;  // the visible page as RGBA, for the canvas
bool canvasStale = false;          // the visible page changed since the canvas was drawn
double lastYield = 0;

// Keys by USB HID usage (the page's key codes are turned into these), and
// the set-1 view of them that isKeyHeld answers from.
bool usageHeld[256] = {};
// Keys that went down since the last sampling: a tap shorter than a frame
// is still seen held for one.
bool usageTapped[256] = {};
int32_t set1Held[128] = {};
std::deque<std::string> keyPresses;
std::deque<HostRequest> requests;

// What the frame loop sampled, as runner --key ranges: replaying them
// natively gives the frames this page showed. The frame of a sampling is
// the count of samplings, which the frame loop makes once a frame, Esc
// first among the keys that can be held.
int64_t keyboardSamplings = 0;
int64_t sampledFrom[128] = {};
bool sampled[128] = {};
std::string keyLog;
size_t keyLogEntries = 0;

void drawCanvas() {
    if (canvasPixels == nullptr) return;
    uint32_t rgba[256];
    for (int32_t i = 0; i < 256; ++i) {
        const uint8_t* c = hostDisplay.paletteRgb[i];
        rgba[i] = 0xFF000000u | (uint32_t{c[2]} << 16) | (uint32_t{c[1]} << 8) | uint32_t{c[0]};
    }
    const size_t count = static_cast<size_t>(hostDisplay.width) * static_cast<size_t>(hostDisplay.height);
    const uint8_t* page = pageRow(hostDisplay.visiblePage, 0);
    for (size_t i = 0; i < count; ++i) canvasPixels[i] = rgba[page[i]];
    ombrix_present(reinterpret_cast<const uint8_t*>(canvasPixels), hostDisplay.width, hostDisplay.height);
    canvasStale = false;
}

void refreshSet1Held() {
    for (int32_t& held : set1Held) held = 0;
    for (int32_t i = 0; i < scanCodePairCount; ++i) {
        const ScanCodePair& pair = scanCodePairs[i];
        const int32_t usage = pair.sdlScancode;
        if (usage < 256 && (usageHeld[usage] || usageTapped[usage])) set1Held[pair.set1Code & 127] = -1;
    }
}

void logRange(int32_t code, int64_t first, int64_t last) {
    if (code == escScanCode || last < first || keyLogEntries >= keyLogLimit) return;  // Esc is the run's end
    char entry[56];
    std::snprintf(entry, sizeof entry, "%" PRId64 "-%" PRId64 ":%02" PRIX32 "\n", first, last, code);
    keyLog += entry;
    ++keyLogEntries;
}

}  // namespace

// --- Calls from the page ---------------------------------------------------

// A key went down or up. `character` is the text of the press (a printable
// character, or Enter, Esc, Backspace or Tab as control characters); 0 for
// other keys, whose press is a zero byte and the set-1 code.
extern "C" EMSCRIPTEN_KEEPALIVE void ombrixKeyEvent(int32_t usage, int32_t down, int32_t character) {
    if (usage < 0 || usage > 255) return;
    usageHeld[usage] = down != 0;
    if (down != 0) usageTapped[usage] = true;
    refreshSet1Held();
    if (down == 0) return;
    std::string press = character > 0 && character < 128
                            ? std::string(1, static_cast<char>(character))
                            : std::string{'\0', static_cast<char>(set1FromSdlScancode(usage))};
    keyPresses.push_back(press);
    if (keyPresses.size() > keyPressLimit) keyPresses.pop_front();
}

// The page lost the keyboard (focus went elsewhere): nothing is held.
extern "C" EMSCRIPTEN_KEEPALIVE void ombrixReleaseKeys() {
    for (bool& held : usageHeld) held = false;
    for (bool& tapped : usageTapped) tapped = false;
    refreshSet1Held();
}

// The page's hotkeys and buttons for the tools (1 save state, 2 load state,
// 3 start or stop a recording) and the console's reset button (4), the
// numbers of HostRequest. False when the request was refused: too many are
// waiting.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t ombrixRequest(int32_t kind) {
    static_assert(static_cast<int32_t>(HostRequest::reset) == 4);
    if (kind < 1 || kind > 4) return 0;
    return webQueueRequest(static_cast<HostRequest>(kind)) ? 1 : 0;
}

bool webQueueRequest(HostRequest request) {
    if (requests.size() >= requestLimit) return false;
    requests.push_back(request);
    return true;
}

// The keys the frame loop saw held, one "FIRST-LAST:CODE" line each (the
// runner's --key syntax), keys still held counted to the last sampling.
extern "C" EMSCRIPTEN_KEEPALIVE const char* ombrixKeyLog() {
    static std::string text;
    text = keyLog;
    for (int32_t code = 0; code < 128; ++code) {
        if (!sampled[code] || code == escScanCode) continue;
        char entry[56];
        std::snprintf(entry, sizeof entry, "%" PRId64 "-%" PRId64 ":%02" PRIX32 "\n", sampledFrom[code],
                      keyboardSamplings, code);
        text += entry;
    }
    return text.c_str();
}

// --- scripted_host.h ---------------------------------------------------------

void setScriptedKeys(ScriptedKeys keys) {
    webKeyScript = keys;
    webKeySetScript = nullptr;
}

void setScriptedKeySet(ScriptedKeySet keys) {
    webKeySetScript = keys;
}

void setRetraceHook(void (*hook)()) {
    webRetraceHook = hook;
}

double windowOpenedAt() {
    return webWindowOpenedAt;
}

// --- host.h and host_tools.h --------------------------------------------------

void setWindowTitle(const std::string& title) {
    hostDisplay.title = title;
    ombrix_set_title(title.c_str());
}

void openWindow(int32_t width, int32_t height, int32_t /*bitsPerPixel*/, int32_t /*pages*/) {
    if (width > largestCanvasSide || height > largestCanvasSide) {
        hostWindowFailure("the size " + std::to_string(width) + " x " + std::to_string(height) +
                          " is larger than the page can show (" + std::to_string(largestCanvasSide) +
                          " pixels a side at most)");
    }
    hostOpenPages(width, height);
    // Keys tapped at the prompt answered it; the game sees only what is held.
    for (bool& tapped : usageTapped) tapped = false;
    refreshSet1Held();
    std::free(canvasPixels);
    canvasPixels = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(width) * static_cast<size_t>(height) * 4));
    if (canvasPixels == nullptr) {
        hostWindowFailure("not enough memory for a canvas of " + std::to_string(width) + " x " +
                          std::to_string(height) + " pixels");
    }
    ombrix_open_canvas(width, height);
    drawCanvas();
    webWindowOpenedAt = secondsTimer();
    lastYield = webWindowOpenedAt;
}

void setPages(int32_t workPage, int32_t visiblePage) {
    const int32_t shown = hostDisplay.visiblePage;
    hostSelectPages(workPage, visiblePage);
    if (hostDisplay.visiblePage != shown || !webScriptedRun) canvasStale = true;
    if (!webScriptedRun && canvasStale) drawCanvas();
}

void waitVerticalRetrace() {
    if (webInFrameHook) return;
    if (!webScriptedRun) {
        if (webRetraceHook != nullptr) webRetraceHook();
        ombrix_wait_retrace(1);
        return;
    }
    if (webRetraceHook != nullptr) webRetraceHook();
    const double now = secondsTimer();
    if (now - lastYield >= yieldInterval) {
        if (canvasStale) drawCanvas();
        ombrix_wait_retrace(0);
        lastYield = secondsTimer();
    }
}

// The page's debugger holds the machine: the picture shows what the pages
// hold now, and the program sleeps until the debugger goes on.
void waitWhileStopped() {
    if (canvasStale) drawCanvas();
    ombrix_debug_wait();
}

// A scripted run asks the script's whole-keyboard form where one is set:
// the same answers, one sampling counted as the call for Esc would.
void sampleKeys(int8_t* held) {
    if (!webScriptedRun || webKeySetScript == nullptr || webKeyScript == nullptr) {
        sampleKeysOneByOne(held);
        return;
    }
    keyboardSamplings += 1;
    webKeySetScript(held);
    for (int32_t k = 0; k < 128; ++k) held[k] = held[k] != 0 ? -1 : 0;
}

int32_t isKeyHeld(int32_t scanCode) {
    if (scanCode == escScanCode) keyboardSamplings += 1;
    if (scanCode < 0 || scanCode > 127) return 0;
    if (webScriptedRun) return webKeyScript != nullptr && webKeyScript(scanCode) != 0 ? -1 : 0;
    if (scanCode == 0) {
        // The first key of the frame loop's sampling: taps since the last
        // one are seen in this one, and end with it.
        refreshSet1Held();
        for (bool& tapped : usageTapped) tapped = false;
    }
    const bool held = set1Held[scanCode] != 0;
    if (held != sampled[scanCode]) {
        if (held) {
            sampledFrom[scanCode] = keyboardSamplings;
        } else {
            logRange(scanCode, sampledFrom[scanCode], keyboardSamplings - 1);
        }
        sampled[scanCode] = held;
    }
    return held ? -1 : 0;
}

std::string pollKeyPress() {
    if (!hostDisplay.windowOpen) {
        if (webScriptedRun) return "\r";
        while (keyPresses.empty()) ombrix_wait_key();
    }
    if (keyPresses.empty()) return "";
    std::string press = keyPresses.front();
    keyPresses.pop_front();
    return press;
}

HostRequest takeHostRequest() {
    if (requests.empty()) return HostRequest::none;
    const HostRequest request = requests.front();
    requests.pop_front();
    return request;
}

void endProgram(int32_t exitCode) {
    std::fflush(stdout);
    if (webBeforeEnd != nullptr) {
        void (*beforeEnd)() = webBeforeEnd;
        webBeforeEnd = nullptr;
        beforeEnd();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    if (canvasStale) drawCanvas();
    // Ends this run: the page is told, and the program sleeps for good.
    ombrix_end(exitCode);
    std::abort();
}
