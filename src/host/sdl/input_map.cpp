#include "host/sdl/input_map.h"

#include <bit>
#include <cstring>

#include "host/scan_code_map.h"

namespace {

constexpr uint8_t exclusiveModifiers = modifierCtrl | modifierAlt | modifierGui;

// The modifier a modifier key itself sets while held (SDL scancodes 224-231:
// left Ctrl, Shift, Alt, GUI, then the right ones), so that it can be bound.
uint8_t ownModifier(int32_t scancode) {
    constexpr uint8_t bits[4] = {modifierCtrl, modifierShift, modifierAlt, modifierGui};
    return scancode >= 224 && scancode <= 231 ? bits[(scancode - 224) % 4] : 0;
}

bool keyDown(const uint8_t* keyboard, int32_t count, int32_t scancode) {
    return scancode >= 0 && scancode < count && keyboard[scancode] != 0;
}

}  // namespace

void fillHeldKeys(int8_t held[128], const uint8_t* keyboard, int32_t count, const Settings& settings,
                  uint8_t padButtons, uint8_t modifiers, bool turboOn) {
    std::memset(held, 0, 128);
    for (int32_t i = 0; i < scanCodePairCount; ++i) {
        const ScanCodePair& pair = scanCodePairs[i];
        if (keyDown(keyboard, count, pair.sdlScancode)) held[pair.set1Code & 127] = -1;
    }
    // A key held as a hotkey with the modifiers held now (Return while Alt
    // is down, for Alt+Return) is the hotkey's, not a button's.
    auto buttonKeyDown = [&](const KeyBinding& binding) {
        if (!keyDown(keyboard, count, binding.scancode)) return false;
        for (const std::vector<KeyBinding>& bindings : settings.hotkeys) {
            for (const KeyBinding& hotkey : bindings) {
                if (bindingMatches(hotkey, binding.scancode, modifiers)) return false;
            }
        }
        return true;
    };
    for (int32_t button = 0; button < controllerButtonCount; ++button) {
        bool down = (padButtons >> button) & 1;
        for (const KeyBinding& binding : settings.buttonKeys[button]) down = down || buttonKeyDown(binding);
        if (button < turboButtonCount && turboOn) {
            for (const KeyBinding& binding : settings.turboKeys[button]) down = down || buttonKeyDown(binding);
        }
        held[controllerKeyMap[button]] = down ? -1 : 0;
    }
}

bool bindingMatches(const KeyBinding& binding, int32_t scancode, uint8_t modifiers) {
    if (binding.scancode != scancode) return false;
    if ((modifiers & binding.modifiers) != binding.modifiers) return false;
    return (modifiers & exclusiveModifiers & ~(binding.modifiers | ownModifier(scancode))) == 0;
}

Hotkey hotkeyOfPress(const Settings& settings, int32_t scancode, uint8_t modifiers) {
    // The binding that names the most modifiers wins: Shift+F5 over F5.
    Hotkey found = hotkeyCount;
    int32_t foundModifiers = -1;
    for (int32_t hotkey = 0; hotkey < hotkeyCount; ++hotkey) {
        for (const KeyBinding& binding : settings.hotkeys[hotkey]) {
            const int32_t named = std::popcount(binding.modifiers);
            if (named > foundModifiers && bindingMatches(binding, scancode, modifiers)) {
                found = static_cast<Hotkey>(hotkey);
                foundModifiers = named;
            }
        }
    }
    return found;
}

bool bindingHeld(const std::vector<KeyBinding>& bindings, const uint8_t* keyboard, int32_t count, uint8_t modifiers) {
    for (const KeyBinding& binding : bindings) {
        if (keyDown(keyboard, count, binding.scancode) && bindingMatches(binding, binding.scancode, modifiers)) {
            return true;
        }
    }
    return false;
}
