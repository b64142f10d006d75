// Bindings to held scan codes and hotkeys: the defaults give what the
// keyboard has always given, a remapped button moves its code to the new
// key, pads add to the keys, and modifiers pick the hotkey.
#include "host/sdl/input_map.h"

#include <gtest/gtest.h>

#include <SDL.h>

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

std::vector<int32_t> heldCodes(const Keyboard& keyboard, const Settings& settings, uint8_t pad = 0) {
    int8_t held[128];
    fillHeldKeys(held, keyboard.state, SDL_NUM_SCANCODES, settings, pad);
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
    // A binding with two modifiers needs both: one of them is not enough.
    settings.hotkeys[hotkeySaveState] = {{SDL_SCANCODE_F5, modifierCtrl | modifierShift}};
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
