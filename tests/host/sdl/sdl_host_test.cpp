// The SDL host in process, on SDL's dummy video driver: a virtual game
// controller, plugged in and out, reaches the controller port's buttons
// through the held-key state, as the keyboard does; and the pause key holds
// the retrace wait until it is pressed again, letting one rendered frame
// through for each press of the step key; save, load and record keys come
// out as the host's requests, once each, paused or not.
#include <gtest/gtest.h>
#include <unistd.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cart/cpu_bus.h"
#include "cart/key_state.h"
#include "host/host.h"
#include "host/host_display.h"
#include "host/sdl/gamepads.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class SdlHost : public ::testing::Test {
  protected:
    std::filesystem::path config;

    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // The dummy window never has the keyboard focus, without which SDL
        // ignores pads.
        setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
        config = std::filesystem::temp_directory_path() / ("ombrix-sdl-host-" + std::to_string(getpid()));
        std::filesystem::create_directories(config / "ombrix");
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        // A test that hangs in a wait ends the process instead.
        alarm(60);
    }

    void TearDown() override {
        alarm(0);
        std::filesystem::remove_all(config);
    }

    void openWithSettings(const std::string& text) {
        std::ofstream(config / "ombrix" / "settings.toml") << text;
        openWindow(256, 240, 8, 2);
        ASSERT_TRUE(hostDisplay.windowOpen);
    }
};

// One pump of the window's events (pollKeyPress always pumps), dropping the
// key presses as the frame loop does.
void pump() {
    while (!pollKeyPress().empty()) {
    }
}

// The eight buttons as a game reads them, after the frame loop's copy of
// the held keys: strobe 0x4016 with 1 then 0, then eight reads.
std::string portButtons() {
    for (int32_t k = 0; k < 256; ++k) KeyState[k] = static_cast<int8_t>(isKeyHeld(k));
    cpuWrite(0x4016, 1);
    cpuWrite(0x4016, 0);
    std::string buttons;
    for (int32_t i = 0; i < 8; ++i) buttons += (cpuRead(0x4016) & 1) ? "1" : "0";
    return buttons;
}

struct VirtualPad {
    int index = -1;
    SDL_Joystick* joystick = nullptr;

    void attach() {
        index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                          SDL_CONTROLLER_BUTTON_MAX, 0);
        ASSERT_GE(index, 0) << SDL_GetError();
        joystick = SDL_JoystickOpen(index);
        ASSERT_NE(joystick, nullptr) << SDL_GetError();
    }
    void release() {
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) SDL_JoystickSetVirtualButton(joystick, b, 0);
        for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) SDL_JoystickSetVirtualAxis(joystick, a, 0);
    }
    void detach() {
        SDL_JoystickClose(joystick);
        joystick = nullptr;
        SDL_JoystickDetachVirtual(index);
    }
};

TEST_F(SdlHost, VirtualGamepadReachesTheControllerButtons) {
    openWithSettings("");
    VirtualPad pad;
    pad.attach();
    pump();
    ASSERT_EQ(openGamepadCount(), 1);
    EXPECT_EQ(portButtons(), "00000000");

    struct Case {
        std::vector<SDL_GameControllerButton> buttons;
        int16_t leftX, leftY;
        const char* port;  // A B Select Start Up Down Left Right
    };
    const Case cases[] = {
        {{SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_DPAD_RIGHT}, 0, 0, "10000001"},
        {{SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_START}, 0, 0, "01110000"},
        {{SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_LEFT}, 0, 0, "00001010"},
        {{SDL_CONTROLLER_BUTTON_DPAD_DOWN}, 0, 0, "00000100"},
        {{}, -32768, 0, "00000010"},  // the left stick as the D-pad
        {{}, 0, 32767, "00000100"},
        {{}, 23000, -23000, "00001001"},  // a diagonal presses both
        {{}, 8000, -8000, "00000000"},    // less than half way does nothing
        {{SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_GUIDE}, 0, 0, "00000000"},
    };
    for (const Case& c : cases) {
        pad.release();
        for (SDL_GameControllerButton button : c.buttons) SDL_JoystickSetVirtualButton(pad.joystick, button, 1);
        SDL_JoystickSetVirtualAxis(pad.joystick, SDL_CONTROLLER_AXIS_LEFTX, c.leftX);
        SDL_JoystickSetVirtualAxis(pad.joystick, SDL_CONTROLLER_AXIS_LEFTY, c.leftY);
        pump();
        EXPECT_EQ(portButtons(), c.port) << c.port;
    }

    // Unplugged while A is held: A lets go. Plugged in again: it works again.
    pad.release();
    SDL_JoystickSetVirtualButton(pad.joystick, SDL_CONTROLLER_BUTTON_A, 1);
    pump();
    EXPECT_EQ(portButtons(), "10000000");
    pad.detach();
    pump();
    EXPECT_EQ(openGamepadCount(), 0);
    EXPECT_EQ(portButtons(), "00000000");
    pad.attach();
    pump();
    EXPECT_EQ(openGamepadCount(), 1);
    SDL_JoystickSetVirtualButton(pad.joystick, SDL_CONTROLLER_BUTTON_START, 1);
    pump();
    EXPECT_EQ(portButtons(), "00010000");
    pad.detach();
    pump();
}

TEST_F(SdlHost, GamepadButtonsFollowTheSettings) {
    openWithSettings("[gamepad]\na = \"y\"\nstart = [\"start\", \"guide\"]\n");
    VirtualPad pad;
    pad.attach();
    pump();
    struct Case {
        SDL_GameControllerButton button;
        const char* port;
    };
    const Case cases[] = {
        {SDL_CONTROLLER_BUTTON_Y, "10000000"},     {SDL_CONTROLLER_BUTTON_A, "00000000"},
        {SDL_CONTROLLER_BUTTON_GUIDE, "00010000"}, {SDL_CONTROLLER_BUTTON_START, "00010000"},
        {SDL_CONTROLLER_BUTTON_B, "01000000"},  // unchanged default
    };
    for (const Case& c : cases) {
        pad.release();
        SDL_JoystickSetVirtualButton(pad.joystick, c.button, 1);
        pump();
        EXPECT_EQ(portButtons(), c.port) << SDL_GameControllerGetStringForButton(c.button);
    }
    pad.detach();
    pump();
}

// A press and release of the key, with the modifier keys `mod` held.
void pushKey(SDL_Scancode scancode, Uint16 mod = KMOD_NONE) {
    for (const bool down : {true, false}) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.scancode = scancode;
        event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
        event.key.keysym.mod = mod;
        SDL_PushEvent(&event);
    }
}

// The end of a rendered frame as the machine ends it: the retrace wait,
// then the page flip, where a paused window holds the machine.
void endRenderedFrame() {
    waitVerticalRetrace();
    setPages(1, 0);
}

Uint32 pressPauseLater(Uint32, void*) {
    pushKey(SDL_SCANCODE_P);
    return 0;
}

TEST_F(SdlHost, PauseHoldsTheRetraceWaitAndStepsLetOneFrameThroughEach) {
    openWithSettings("");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_TIMER), 0) << SDL_GetError();
    // Running: the wait ends within a display frame or so.
    Clock::time_point start = Clock::now();
    waitVerticalRetrace();
    EXPECT_LT(secondsSince(start), 0.5);

    // Paused, with two steps asked for: two rendered frames end, the third
    // holds, its picture shown, until the pause key comes again, 300 ms later.
    pushKey(SDL_SCANCODE_P);
    pump();
    pushKey(SDL_SCANCODE_N);
    pushKey(SDL_SCANCODE_N);
    start = Clock::now();
    endRenderedFrame();
    endRenderedFrame();
    EXPECT_LT(secondsSince(start), 0.5);
    SDL_AddTimer(300, pressPauseLater, nullptr);
    start = Clock::now();
    endRenderedFrame();
    EXPECT_GE(secondsSince(start), 0.25);

    // Running again: the step key does nothing, and nothing holds.
    pushKey(SDL_SCANCODE_N);
    start = Clock::now();
    endRenderedFrame();
    endRenderedFrame();
    EXPECT_LT(secondsSince(start), 0.5);
}

TEST_F(SdlHost, StepsAskedForBeforeAPauseAreDropped) {
    openWithSettings("");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_TIMER), 0) << SDL_GetError();
    // Paused, two steps asked for, resumed and paused again before either
    // ran: the new pause holds until the pause key comes, 300 ms later.
    for (const SDL_Scancode key : {SDL_SCANCODE_P, SDL_SCANCODE_N, SDL_SCANCODE_N, SDL_SCANCODE_P, SDL_SCANCODE_P}) {
        pushKey(key);
    }
    SDL_AddTimer(300, pressPauseLater, nullptr);
    const Clock::time_point start = Clock::now();
    endRenderedFrame();
    EXPECT_GE(secondsSince(start), 0.25);
}

TEST_F(SdlHost, PauseKeyFollowsTheSettings) {
    openWithSettings("[keys]\npause = \"Q\"\n");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_TIMER), 0) << SDL_GetError();
    pushKey(SDL_SCANCODE_P);  // no longer the pause key
    Clock::time_point start = Clock::now();
    waitVerticalRetrace();
    EXPECT_LT(secondsSince(start), 0.5);
    pushKey(SDL_SCANCODE_Q);
    pump();
    SDL_AddTimer(
        300,
        [](Uint32, void*) -> Uint32 {
            pushKey(SDL_SCANCODE_Q);
            return 0;
        },
        nullptr);
    start = Clock::now();
    endRenderedFrame();
    EXPECT_GE(secondsSince(start), 0.25);
}

// Every request the host has waiting, oldest first.
std::vector<HostRequest> takeRequests() {
    std::vector<HostRequest> taken;
    for (HostRequest request = takeHostRequest(); request != HostRequest::none; request = takeHostRequest()) {
        taken.push_back(request);
    }
    return taken;
}

TEST_F(SdlHost, SaveLoadAndRecordKeysAreRequestsOfTheHotkeyTable) {
    using enum HostRequest;
    struct Case {
        const char* settings;
        std::vector<SDL_Scancode> keys;
        std::vector<HostRequest> requests;
    };
    const Case cases[] = {
        {"",
         {SDL_SCANCODE_F5, SDL_SCANCODE_F9, SDL_SCANCODE_F7, SDL_SCANCODE_F9},
         {saveState, toggleRecording, loadState, toggleRecording}},
        {"", {SDL_SCANCODE_F6, SDL_SCANCODE_S, SDL_SCANCODE_F10}, {}},
        // Moved: the old keys ask for nothing.
        {"[keys]\nsave_state = \"F6\"\nload_state = [\"F8\", \"L\"]\nrecord = []\n",
         {SDL_SCANCODE_F5, SDL_SCANCODE_F6, SDL_SCANCODE_F7, SDL_SCANCODE_L, SDL_SCANCODE_F8, SDL_SCANCODE_F9},
         {saveState, loadState, loadState}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        openWithSettings(c.settings);
        for (const SDL_Scancode key : c.keys) pushKey(key);
        pump();
        EXPECT_EQ(takeRequests(), c.requests);
        EXPECT_EQ(takeHostRequest(), none) << "each press asks once";
    }

    // A hotkey with GUI: either GUI key holds it.
    openWithSettings("[keys]\nsave_state = \"Gui+F6\"\n");
    const int mods[] = {KMOD_NONE, KMOD_LGUI, KMOD_RGUI, KMOD_RGUI | KMOD_LCTRL};
    for (const int mod : mods) {
        pushKey(SDL_SCANCODE_F6, static_cast<Uint16>(mod));
    }
    pump();
    EXPECT_EQ(takeRequests(), (std::vector<HostRequest>{saveState, saveState}));

    // The queue holds 16 requests: the 16th press is taken, the 17th
    // refused.
    openWithSettings("");
    for (int32_t i = 0; i < 17; ++i) pushKey(i % 2 == 0 ? SDL_SCANCODE_F5 : SDL_SCANCODE_F7);
    pump();
    std::vector<HostRequest> sixteen;
    for (int32_t i = 0; i < 16; ++i) sixteen.push_back(i % 2 == 0 ? saveState : loadState);
    EXPECT_EQ(takeRequests(), sixteen);

    // A key held down repeats its press: that asks nothing more.
    SDL_Event repeat{};
    repeat.type = SDL_KEYDOWN;
    repeat.key.state = SDL_PRESSED;
    repeat.key.repeat = 1;
    repeat.key.keysym.scancode = SDL_SCANCODE_F6;
    SDL_PushEvent(&repeat);
    pump();
    EXPECT_EQ(takeHostRequest(), none);
}

TEST_F(SdlHost, RequestsWhilePausedWaitForTheFrameTheStepRunsAndTheEndStillTakesThem) {
    using enum HostRequest;
    openWithSettings("");
    pushKey(SDL_SCANCODE_P);
    pump();
    // Pressed while paused, before the step: taken once, when the frame the
    // step lets through ends.
    pushKey(SDL_SCANCODE_F5);
    pushKey(SDL_SCANCODE_F9);
    pushKey(SDL_SCANCODE_N);
    waitVerticalRetrace();
    EXPECT_EQ(takeRequests(), (std::vector<HostRequest>{saveState, toggleRecording}));
    EXPECT_EQ(takeHostRequest(), none);

    // Esc while paused ends the frame at once with Esc held, so the frame
    // loop ends the program after what waits is done.
    pushKey(SDL_SCANCODE_F7);
    pushKey(SDL_SCANCODE_ESCAPE);
    const Clock::time_point start = Clock::now();
    waitVerticalRetrace();
    EXPECT_LT(secondsSince(start), 0.5);
    EXPECT_EQ(isKeyHeld(escScanCode), -1);
    EXPECT_EQ(takeRequests(), std::vector<HostRequest>{loadState});

    // Closing the window, paused or not, ends the program the same way.
    for (const bool pause : {true, false}) {
        SCOPED_TRACE(pause ? "paused" : "running");
        openWithSettings("");
        EXPECT_EQ(isKeyHeld(escScanCode), 0);
        if (pause) pushKey(SDL_SCANCODE_P);
        pushKey(SDL_SCANCODE_F5);
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
        waitVerticalRetrace();
        EXPECT_EQ(isKeyHeld(escScanCode), -1);
        EXPECT_EQ(takeRequests(), std::vector<HostRequest>{saveState});
    }
}

}  // namespace
