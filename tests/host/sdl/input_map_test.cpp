// Bindings to held scan codes and hotkeys: the defaults give what the
// keyboard has always given, a remapped button moves its code to the new
// key, pads add to the keys, modifiers pick the hotkey (the one naming
// more of them first), a key held as a hotkey holds no button, turbo keys
// hold their button only in the turbo's on frames, and a key that is both
// a hotkey and a button is named once at the start.
#include "host/sdl/input_map.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <utility>
#include <vector>

#include "host/controller_keys.h"
#include "host/scan_code_map.h"

namespace {

struct Keyboard {
    uint8_t state[SDL_NUM_SCANCODES] = {};
    Keyboard& hold(SDL_Scancode scancode) {
        state[scancode] = 1;
        return *this;
    }
};

std::vector<int32_t> heldCodes(const Keyboard& keyboard, const Settings& settings, uint8_t pad = 0,
                               uint8_t modifiers = 0, bool turboOn = false) {
    int8_t held[128];
    fillHeldKeys(held, keyboard.state, SDL_NUM_SCANCODES, settings, pad, modifiers, turboOn);
    std::vector<int32_t> codes;
    for (int32_t code = 0; code < 128; ++code) {
        EXPECT_TRUE(held[code] == 0 || held[code] == -1) << code;
        if (held[code] != 0) codes.push_back(code);
    }
    return codes;
}

TEST(InputMap, DefaultsHoldWhatEveryKeyAlwaysHeld) {
    const Settings defaults = defaultSettings();
    // Every key of the table, alone, holds its own code and nothing else.
    for (int32_t i = 0; i < scanCodePairCount; ++i) {
        Keyboard keyboard;
        keyboard.hold(static_cast<SDL_Scancode>(scanCodePairs[i].sdlScancode));
        EXPECT_EQ(heldCodes(keyboard, defaults), std::vector<int32_t>{scanCodePairs[i].set1Code})
            << "SDL scancode " << scanCodePairs[i].sdlScancode;
    }
    EXPECT_TRUE(heldCodes(Keyboard{}, defaults).empty());
}

TEST(InputMap, RemappedButtonsMoveTheirCodes) {
    Settings settings = defaultSettings();
    settings.buttonKeys[0] = {{SDL_SCANCODE_J, 0}};                        // A on J
    settings.buttonKeys[1] = {{SDL_SCANCODE_X, 0}};                        // B on X
    settings.buttonKeys[4] = {{SDL_SCANCODE_W, 0}, {SDL_SCANCODE_UP, 0}};  // Up on W or the arrow
    settings.buttonKeys[3] = {};                                           // Start on no key
    struct Case {
        std::vector<SDL_Scancode> keys;
        std::vector<int32_t> codes;
    };
    const Case cases[] = {
        {{SDL_SCANCODE_J}, {0x24, 0x2D}},  // J keeps its own code and holds A
        {{SDL_SCANCODE_X}, {0x2C}},        // X is B now, no longer A
        {{SDL_SCANCODE_Z}, {}},            // Z's code is B's, and Z is not bound to B
        {{SDL_SCANCODE_W}, {0x11, 0x48}},  // W and Up
        {{SDL_SCANCODE_KP_8}, {}},         // keypad 8 no longer Up
        {{SDL_SCANCODE_RETURN}, {}},       // Start unbound
        {{SDL_SCANCODE_ESCAPE}, {0x01}},   // Esc untouched
        {{SDL_SCANCODE_J, SDL_SCANCODE_X}, {0x24, 0x2C, 0x2D}},
    };
    for (const Case& c : cases) {
        Keyboard keyboard;
        for (SDL_Scancode key : c.keys) keyboard.hold(key);
        EXPECT_EQ(heldCodes(keyboard, settings), c.codes) << c.keys.front();
    }
}

TEST(InputMap, PadButtonsHoldTheControllerCodes) {
    const Settings defaults = defaultSettings();
    EXPECT_EQ(heldCodes(Keyboard{}, defaults, 0x01), std::vector<int32_t>{0x2D});                 // A
    EXPECT_EQ(heldCodes(Keyboard{}, defaults, 0x80 | 0x10), (std::vector<int32_t>{0x48, 0x4D}));  // Up, Right
    Keyboard x;
    x.hold(SDL_SCANCODE_X);
    EXPECT_EQ(heldCodes(x, defaults, 0x01), std::vector<int32_t>{0x2D});  // pad and key together
}

TEST(InputMap, HotkeysByKeyAndModifiers) {
    const Settings defaults = defaultSettings();
    struct Case {
        SDL_Scancode key;
        uint8_t modifiers;
        Hotkey hotkey;
    };
    const Case cases[] = {
        {SDL_SCANCODE_P, 0, hotkeyPause},
        {SDL_SCANCODE_PAUSE, 0, hotkeyPause},
        {SDL_SCANCODE_P, modifierShift, hotkeyPause},  // Shift may be held for a game
        {SDL_SCANCODE_P, modifierCtrl, hotkeyCount},   // Ctrl+P is not P
        {SDL_SCANCODE_N, 0, hotkeyStep},
        {SDL_SCANCODE_TAB, 0, hotkeyFastForward},
        {SDL_SCANCODE_F11, 0, hotkeyFullscreen},
        {SDL_SCANCODE_RETURN, modifierAlt, hotkeyFullscreen},
        {SDL_SCANCODE_RETURN, modifierAlt | modifierShift, hotkeyFullscreen},
        {SDL_SCANCODE_RETURN, 0, hotkeyCount},
        {SDL_SCANCODE_RETURN, modifierAlt | modifierCtrl, hotkeyCount},
        {SDL_SCANCODE_KP_ENTER, modifierAlt, hotkeyCount},
        {SDL_SCANCODE_F12, 0, hotkeyScreenshot},
        {SDL_SCANCODE_F2, 0, hotkeyReset},
        {SDL_SCANCODE_F5, 0, hotkeySaveState},
        {SDL_SCANCODE_F7, 0, hotkeyLoadState},
        {SDL_SCANCODE_F9, 0, hotkeyRecord},
        {SDL_SCANCODE_F5, modifierCtrl, hotkeyCount},
        {SDL_SCANCODE_F5, modifierShift, hotkeySaveStateToNewSlot},  // Shift+F5 names Shift: before F5
        {SDL_SCANCODE_BACKSPACE, 0, hotkeyRewind},
        {SDL_SCANCODE_F3, 0, hotkeyScaleDown},
        {SDL_SCANCODE_F4, 0, hotkeyScaleUp},
        {SDL_SCANCODE_1, 0, hotkeySlot1},
        {SDL_SCANCODE_9, 0, hotkeySlot9},
        {SDL_SCANCODE_KP_9, 0, hotkeyCount},
        {SDL_SCANCODE_X, 0, hotkeyCount},
        {SDL_SCANCODE_ESCAPE, 0, hotkeyCount},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hotkeyOfPress(defaults, c.key, c.modifiers), c.hotkey) << c.key << " " << int{c.modifiers};
    }
    // A modifier key bound on its own is pressed with its own modifier held.
    Settings settings = defaults;
    settings.hotkeys[hotkeyReset] = {{SDL_SCANCODE_RALT, 0}};
    EXPECT_EQ(hotkeyOfPress(settings, SDL_SCANCODE_RALT, modifierAlt), hotkeyReset);
    EXPECT_EQ(hotkeyOfPress(settings, SDL_SCANCODE_RALT, modifierAlt | modifierCtrl), hotkeyCount);
    // Either GUI key, bound on its own, holds GUI while pressed.
    for (const SDL_Scancode gui : {SDL_SCANCODE_LGUI, SDL_SCANCODE_RGUI}) {
        settings.hotkeys[hotkeyReset] = {{gui, 0}};
        EXPECT_EQ(hotkeyOfPress(settings, gui, modifierGui), hotkeyReset) << gui;
        EXPECT_EQ(hotkeyOfPress(settings, gui, modifierGui | modifierCtrl), hotkeyCount) << gui;
    }
    // A binding with two modifiers needs both: one of them is not enough
    // (Shift+F5 unbound here, which by default saves to a new slot).
    settings.hotkeys[hotkeySaveState] = {{SDL_SCANCODE_F5, modifierCtrl | modifierShift}};
    settings.hotkeys[hotkeySaveStateToNewSlot] = {};
    const std::pair<uint8_t, Hotkey> presses[] = {
        {modifierCtrl | modifierShift, hotkeySaveState},
        {modifierCtrl | modifierShift | modifierAlt, hotkeyCount},
        {modifierCtrl, hotkeyCount},
        {modifierShift, hotkeyCount},
        {0, hotkeyCount},
    };
    for (const auto& [modifiers, hotkey] : presses) {
        EXPECT_EQ(hotkeyOfPress(settings, SDL_SCANCODE_F5, modifiers), hotkey) << int{modifiers};
    }
}

TEST(InputMap, HeldHotkeyNeedsItsModifiers) {
    const std::vector<KeyBinding> tab = {{SDL_SCANCODE_TAB, 0}};
    const std::vector<KeyBinding> shiftTab = {{SDL_SCANCODE_TAB, modifierShift}};
    Keyboard keyboard;
    keyboard.hold(SDL_SCANCODE_TAB);
    EXPECT_TRUE(bindingHeld(tab, keyboard.state, SDL_NUM_SCANCODES, 0));
    EXPECT_FALSE(bindingHeld(tab, keyboard.state, SDL_NUM_SCANCODES, modifierAlt));
    EXPECT_FALSE(bindingHeld(shiftTab, keyboard.state, SDL_NUM_SCANCODES, 0));
    EXPECT_TRUE(bindingHeld(shiftTab, keyboard.state, SDL_NUM_SCANCODES, modifierShift));
    EXPECT_FALSE(bindingHeld(tab, Keyboard{}.state, SDL_NUM_SCANCODES, 0));
    // A short keyboard array (SDL's count) is not read past its end.
    EXPECT_FALSE(bindingHeld(tab, keyboard.state, SDL_SCANCODE_TAB, 0));
}

}  // namespace

TEST(InputMap, KeysHeldAsHotkeysHoldNoButtonAndTurboAlternates) {
    Settings settings = defaultSettings();
    settings.hotkeys[hotkeyScreenshot] = {{SDL_SCANCODE_RETURN, 0}};  // Return is Start and the screenshot
    settings.turboKeys[0] = {{SDL_SCANCODE_S, 0}};
    settings.turboKeys[1] = {{SDL_SCANCODE_D, 0}};
    struct Case {
        SDL_Scancode key;
        uint8_t modifiers;
        bool turboOn;
        std::vector<int32_t> codes;
    };
    const Case cases[] = {
        {SDL_SCANCODE_RETURN, 0, false, {}},        // the hotkey's: no Start
        {SDL_SCANCODE_KP_ENTER, 0, false, {0x1C}},  // Start's other key still is Start
        {SDL_SCANCODE_S, 0, true, {0x1F, 0x2D}},    // S keeps its code and holds A in on frames
        {SDL_SCANCODE_S, 0, false, {0x1F}},         // and not in off frames
        {SDL_SCANCODE_D, 0, true, {0x20, 0x2C}},    // D: B
    };
    for (const Case& c : cases) {
        Keyboard keyboard;
        keyboard.hold(c.key);
        EXPECT_EQ(heldCodes(keyboard, settings, 0, c.modifiers, c.turboOn), c.codes) << c.key;
    }
    // Alt+Enter is the fullscreen key: Enter with Alt held is no Start,
    // Enter alone is.
    const Settings defaults = defaultSettings();
    Keyboard enter;
    enter.hold(SDL_SCANCODE_RETURN);
    EXPECT_EQ(heldCodes(enter, defaults, 0, modifierAlt), std::vector<int32_t>{});
    EXPECT_EQ(heldCodes(enter, defaults), std::vector<int32_t>{0x1C});
    Keyboard altEnter = enter;
    altEnter.hold(SDL_SCANCODE_LALT);
    EXPECT_EQ(heldCodes(altEnter, defaults, 0, modifierAlt), std::vector<int32_t>{0x38});  // Alt's own code only
}

TEST(InputMap, AKeyOfAHotkeyAndAButtonIsNamedOnce) {
    EXPECT_TRUE(sharedKeyWarnings(defaultSettings()).empty());
    Settings settings = defaultSettings();
    settings.hotkeys[hotkeyScreenshot] = {{SDL_SCANCODE_RETURN, 0}};
    settings.hotkeys[hotkeyRecord] = {{SDL_SCANCODE_X, modifierCtrl}};  // Ctrl+X leaves X to the game
    settings.turboKeys[1] = {{SDL_SCANCODE_P, 0}};
    EXPECT_EQ(sharedKeyWarnings(settings),
              (std::vector<std::string>{"ombrix: the key \"Return\" is both the hotkey keys.screenshot and the button "
                                        "keys.start; the hotkey takes it, the game does not see it",
                                        "ombrix: the key \"P\" is both the hotkey keys.pause and the button "
                                        "keys.turbo_b; the hotkey takes it, the game does not see it"}));
}
