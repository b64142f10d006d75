#include "host/scan_code_map.h"

// SDL scancode number -> set-1 make code. Keys whose set-1 sequence is not a
// single (optionally E0-prefixed) code, such as Pause, are left out.
// clang-format off
const ScanCodePair scanCodePairs[] = {
    // Letters A-Z
    {4, 0x1E}, {5, 0x30}, {6, 0x2E}, {7, 0x20}, {8, 0x12}, {9, 0x21}, {10, 0x22},
    {11, 0x23}, {12, 0x17}, {13, 0x24}, {14, 0x25}, {15, 0x26}, {16, 0x32}, {17, 0x31},
    {18, 0x18}, {19, 0x19}, {20, 0x10}, {21, 0x13}, {22, 0x1F}, {23, 0x14}, {24, 0x16},
    {25, 0x2F}, {26, 0x11}, {27, 0x2D}, {28, 0x15}, {29, 0x2C},
    // Digits 1-9, 0
    {30, 0x02}, {31, 0x03}, {32, 0x04}, {33, 0x05}, {34, 0x06}, {35, 0x07}, {36, 0x08},
    {37, 0x09}, {38, 0x0A}, {39, 0x0B},
    {40, 0x1C},  // Enter
    {41, 0x01},  // Esc
    {42, 0x0E},  // Backspace
    {43, 0x0F},  // Tab
    {44, 0x39},  // Space
    {45, 0x0C},  // -
    {46, 0x0D},  // =
    {47, 0x1A},  // [
    {48, 0x1B},  // ]
    {49, 0x2B},  // backslash
    {50, 0x2B},  // non-US #, in the backslash position
    {51, 0x27},  // ;
    {52, 0x28},  // '
    {53, 0x29},  // `
    {54, 0x33},  // ,
    {55, 0x34},  // .
    {56, 0x35},  // /
    {57, 0x3A},  // Caps Lock
    // F1-F12
    {58, 0x3B}, {59, 0x3C}, {60, 0x3D}, {61, 0x3E}, {62, 0x3F}, {63, 0x40}, {64, 0x41},
    {65, 0x42}, {66, 0x43}, {67, 0x44}, {68, 0x57}, {69, 0x58},
    {70, 0x37},  // Print Screen (E0 37)
    {71, 0x46},  // Scroll Lock
    {73, 0x52},  // Insert (E0)
    {74, 0x47},  // Home (E0)
    {75, 0x49},  // Page Up (E0)
    {76, 0x53},  // Delete (E0)
    {77, 0x4F},  // End (E0)
    {78, 0x51},  // Page Down (E0)
    {79, 0x4D},  // Right (E0)
    {80, 0x4B},  // Left (E0)
    {81, 0x50},  // Down (E0)
    {82, 0x48},  // Up (E0)
    {83, 0x45},  // Num Lock
    {84, 0x35},  // keypad / (E0)
    {85, 0x37},  // keypad *
    {86, 0x4A},  // keypad -
    {87, 0x4E},  // keypad +
    {88, 0x1C},  // keypad Enter (E0)
    // Keypad 1-9, 0, .
    {89, 0x4F}, {90, 0x50}, {91, 0x51}, {92, 0x4B}, {93, 0x4C}, {94, 0x4D}, {95, 0x47},
    {96, 0x48}, {97, 0x49}, {98, 0x52}, {99, 0x53},
    {100, 0x56},  // non-US backslash (the extra key left of Z)
    {101, 0x5D},  // Application / Menu (E0)
    {103, 0x59},  // keypad =
    // F13-F24
    {104, 0x64}, {105, 0x65}, {106, 0x66}, {107, 0x67}, {108, 0x68}, {109, 0x69},
    {110, 0x6A}, {111, 0x6B}, {112, 0x6C}, {113, 0x6D}, {114, 0x6E}, {115, 0x76},
    {133, 0x7E},  // keypad ,
    {135, 0x73},  // International 1 (Ro)
    {136, 0x70},  // International 2 (Katakana/Hiragana)
    {137, 0x7D},  // International 3 (Yen)
    {138, 0x79},  // International 4 (Henkan)
    {139, 0x7B},  // International 5 (Muhenkan)
    {140, 0x5C},  // International 6
    {146, 0x78},  // Lang 3
    {147, 0x77},  // Lang 4
    {148, 0x76},  // Lang 5
    {154, 0x54},  // SysRq
    {224, 0x1D},  // left Ctrl
    {225, 0x2A},  // left Shift
    {226, 0x38},  // left Alt
    {227, 0x5B},  // left GUI (E0)
    {228, 0x1D},  // right Ctrl (E0)
    {229, 0x36},  // right Shift
    {230, 0x38},  // right Alt (E0)
    {231, 0x5C},  // right GUI (E0)
};
// clang-format on

const int32_t scanCodePairCount = static_cast<int32_t>(sizeof scanCodePairs / sizeof scanCodePairs[0]);

int32_t set1FromSdlScancode(int32_t sdlScancode) {
    for (int32_t i = 0; i < scanCodePairCount; ++i) {
        if (scanCodePairs[i].sdlScancode == sdlScancode) {
            return scanCodePairs[i].set1Code;
        }
    }
    return 0;
}
