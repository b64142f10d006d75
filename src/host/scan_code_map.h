// Translation of SDL scancodes (the USB HID keyboard usage numbers, which
// SDL keeps stable) to PC keyboard scan codes of set 1. Kept free of SDL
// headers so the table can be tested without SDL.
#pragma once

#include <cstdint>

struct ScanCodePair {
    int32_t sdlScancode;
    int32_t set1Code;  // the make code without its E0 prefix, 1-127
};

extern const ScanCodePair scanCodePairs[];
extern const int32_t scanCodePairCount;

// The set-1 code of an SDL scancode, 0 when the key has none. Extended keys
// share the code of their E0-less twin (Up and keypad 8 are both 0x48).
int32_t set1FromSdlScancode(int32_t sdlScancode);
