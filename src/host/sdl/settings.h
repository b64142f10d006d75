// Settings of the window program, read from a TOML file: the keyboard keys of
// the controller's buttons and of the hotkeys, the gamepad buttons, the
// pacing and fullscreen. Every key of the file is optional; without a file
// the program behaves as it always has.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/controller_keys.h"

// The controller's buttons, their names in the file and the codes the
// machine reads for them: controller_keys.h.

enum Hotkey : int32_t {
    hotkeyPause,
    hotkeyStep,
    hotkeyFastForward,
    hotkeyFullscreen,
    hotkeyScreenshot,
    hotkeyReset,
    hotkeySaveState,
    hotkeyLoadState,
    hotkeyRecord,
    hotkeySaveStateToNewSlot,
    hotkeyRewind,
    hotkeyScaleDown,
    hotkeyScaleUp,
    hotkeySlot1,  // slot_1 to slot_9 follow each other
    hotkeySlot9 = hotkeySlot1 + 8,
    hotkeyCount
};
// "pause", "step", "fast_forward", "fullscreen", "screenshot", "reset",
// "save_state", "load_state", "record", "save_state_new", "rewind",
// "scale_down", "scale_up", "slot_1" ... "slot_9".
extern const char* const hotkeyNames[hotkeyCount];

// Modifier keys a hotkey binding needs held, as bits.
enum KeyModifier : uint8_t { modifierShift = 1, modifierCtrl = 2, modifierAlt = 4, modifierGui = 8 };

struct KeyBinding {
    int32_t scancode = 0;   // SDL scancode (the key's position, not its letter)
    uint8_t modifiers = 0;  // KeyModifier bits; always 0 for controller buttons
    bool operator==(const KeyBinding&) const = default;
};

enum class Pacing {
    display,   // one rendered frame per display retrace (the default)
    realtime,  // 60.0988 emulated frames a second whatever the display
};

// Turbo buttons: A and B pressed on alternate frames while held.
constexpr int32_t turboButtonCount = 2;
extern const char* const turboButtonNames[turboButtonCount];  // "turbo_a", "turbo_b"

// The fast-forward speed as a multiple of the normal one; 0 is unlimited.
constexpr int32_t fastForwardUnlimited = 0;
constexpr int32_t largestWindowScale = 16;
constexpr int32_t largestTurboPeriod = 60;
constexpr int32_t largestRewindSeconds = 600;

struct Settings {
    std::vector<KeyBinding> buttonKeys[controllerButtonCount];
    std::vector<KeyBinding> hotkeys[hotkeyCount];
    std::vector<KeyBinding> turboKeys[turboButtonCount];     // none by default
    std::vector<int32_t> padButtons[controllerButtonCount];  // SDL_GameControllerButton values
    Pacing pacing = Pacing::display;
    int32_t fastForward = 4;         // [pacing] fast_forward: a multiple, or fastForwardUnlimited
    bool fastForwardToggle = false;  // [pacing] fast_forward_toggle: the key turns it on and off
    bool fullscreen = false;
    int32_t scale = 0;           // [window] scale: 0 leaves the window the size of the pages
    bool messages = true;        // [window] messages: the lines over the picture
    int32_t turboPeriod = 2;     // [turbo] period, in frames
    int32_t rewindSeconds = 60;  // [rewind] seconds; 0 turns rewind off
    bool operator==(const Settings&) const = default;
};

// The built-in settings. The controller keys are every key the machine has
// always read for each button (Up is the arrow and keypad 8, Start is Enter
// and keypad Enter); the hotkeys are P or Pause, N, Tab, F11 or Alt+Enter,
// F12, F2, F5, F7 and F9; the pad's D-pad, A, B, Back and Start.
Settings defaultSettings();

// $XDG_CONFIG_HOME/ombrix/settings.toml, or $HOME/.config/ombrix/settings.toml
// when XDG_CONFIG_HOME is unset, empty or not an absolute path; "" when
// there is no HOME either.
std::string settingsPath();

// Reads the file at `path`. A missing file gives the defaults and no
// problem. Every problem adds one line to `problems`, naming the file, the
// line and the key; what is wrong keeps its default, everything else in the
// file is used. A file that cannot be read or parsed gives the defaults.
Settings readSettings(const std::string& path, std::vector<std::string>& problems);

// One key binding from its text: SDL's name of the key ("X", "Right Shift",
// "Keypad 8", case ignored), after optional modifiers ("Alt+Return",
// "Ctrl+Shift+F5"). False when the text names no key.
bool parseKeyBinding(const std::string& text, KeyBinding& binding);

// One line for each key that is both a hotkey (without Ctrl, Alt or GUI)
// and a controller or turbo button's key, naming both: the hotkey takes it.
std::vector<std::string> sharedKeyWarnings(const Settings& settings);
