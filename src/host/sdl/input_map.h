// From what the player holds to what the machine reads: the keyboard and
// the gamepads through the bindings of the settings, as held PC set-1 scan
// codes; and which hotkey a key press is.
#pragma once

#include <cstdint>
#include <vector>

#include "host/sdl/settings.h"

// Fills held[0..127] (-1 held, 0 not) from SDL's keyboard state (`count`
// entries by SDL scancode) and the controller buttons the pads hold (bit b
// for button b). Keys keep their own codes, as they always have, except the
// eight controller codes: each is held exactly when a key bound to its
// button, or a pad, holds that button. A key that is a hotkey with the
// `modifiers` (KeyModifier bits) held now holds no button. While `turboOn`,
// the turbo keys hold A and B as well.
void fillHeldKeys(int8_t held[128], const uint8_t* keyboard, int32_t count, const Settings& settings,
                  uint8_t padButtons, uint8_t modifiers, bool turboOn);

// Whether a press of `scancode` with `modifiers` (KeyModifier bits) held is
// this binding: its key, with every modifier it names held, and no Ctrl,
// Alt or GUI it does not name. Shift is ignored unless named, since it may
// be a game key.
bool bindingMatches(const KeyBinding& binding, int32_t scancode, uint8_t modifiers);

// The first hotkey one of whose bindings matches the press, or hotkeyCount.
Hotkey hotkeyOfPress(const Settings& settings, int32_t scancode, uint8_t modifiers);

// Whether any of the bindings is held on the keyboard with its modifiers.
bool bindingHeld(const std::vector<KeyBinding>& bindings, const uint8_t* keyboard, int32_t count, uint8_t modifiers);
