// Host services without a real window: the pages live in memory, the
// retrace wait returns at once and keys come from a script.
#include "host/headless/headless.h"

#include <cstdio>
#include <cstdlib>

#include "host/host.h"
#include "host/host_display.h"
#include "host/host_tools.h"
#include "host/scripted_host.h"

HeadlessKeyScript headlessKeyScript = headlessDefaultKeyScript;
ScriptedKeySet headlessKeySetScript = nullptr;
bool headlessExitTrap = false;
std::deque<std::string> headlessKeyPresses;
std::deque<HostRequest> headlessHostRequests;
int64_t headlessKeyboardSamplings = 0;
int64_t headlessRetraceCount = 0;
void (*headlessRetraceHook)() = nullptr;
void (*headlessStopHook)() = nullptr;
double headlessWindowOpenedAt = -1;

int32_t headlessDefaultKeyScript(int32_t scanCode) {
    return scanCode == escScanCode && headlessKeyboardSamplings >= 120 ? 1 : 0;
}

void setScriptedKeys(ScriptedKeys keys) {
    headlessKeyScript = keys;
    headlessKeySetScript = nullptr;
}

void setScriptedKeySet(ScriptedKeySet keys) {
    headlessKeySetScript = keys;
}

void setRetraceHook(void (*hook)()) {
    headlessRetraceHook = hook;
}

double windowOpenedAt() {
    return headlessWindowOpenedAt;
}

void headlessSetArguments(std::vector<std::string> arguments) {
    hostSetArguments(std::move(arguments));
}

void headlessReset() {
    hostResetDisplay();
    headlessKeyScript = headlessDefaultKeyScript;
    headlessKeySetScript = nullptr;
    headlessKeyboardSamplings = 0;
    headlessRetraceCount = 0;
    headlessKeyPresses.clear();
    headlessHostRequests.clear();
    headlessRetraceHook = nullptr;
    headlessStopHook = nullptr;
    headlessWindowOpenedAt = -1;
}

void setWindowTitle(const std::string& title) {
    hostDisplay.title = title;
}

void openWindow(int32_t width, int32_t height, int32_t /*bitsPerPixel*/, int32_t /*pages*/) {
    hostOpenPages(width, height);
    headlessWindowOpenedAt = secondsTimer();
}

void setPages(int32_t workPage, int32_t visiblePage) {
    hostSelectPages(workPage, visiblePage);
}

void waitVerticalRetrace() {
    headlessRetraceCount += 1;
    if (headlessRetraceHook != nullptr) {
        headlessRetraceHook();
    }
}

void waitWhileStopped() {
    if (headlessStopHook != nullptr) headlessStopHook();
}

int32_t isKeyHeld(int32_t scanCode) {
    if (scanCode == escScanCode) headlessKeyboardSamplings += 1;
    if (scanCode < 0 || scanCode > 127 || headlessKeyScript == nullptr) {
        return 0;
    }
    return headlessKeyScript(scanCode) != 0 ? -1 : 0;
}

// The script's whole-keyboard form where one is set: the same answers
// (it stands for headlessKeyScript, which is set), one sampling counted as
// the call for Esc would.
void sampleKeys(int8_t* held) {
    if (headlessKeySetScript == nullptr || headlessKeyScript == nullptr) {
        sampleKeysOneByOne(held);
        return;
    }
    headlessKeyboardSamplings += 1;
    headlessKeySetScript(held);
    for (int32_t k = 0; k < 128; ++k) held[k] = held[k] != 0 ? -1 : 0;
}

// Before the window opens the key prompt is answered at once; in the window
// only the presses a test queued arrive.
std::string pollKeyPress() {
    if (!hostDisplay.windowOpen) return "\r";
    if (headlessKeyPresses.empty()) return "";
    std::string press = headlessKeyPresses.front();
    headlessKeyPresses.pop_front();
    return press;
}

HostRequest takeHostRequest() {
    if (headlessHostRequests.empty()) return HostRequest::none;
    const HostRequest request = headlessHostRequests.front();
    headlessHostRequests.pop_front();
    return request;
}

void endProgram(int32_t exitCode) {
    std::fflush(stdout);
    if (headlessExitTrap) {
        throw HostExit{exitCode};
    }
    std::exit(exitCode);
}
