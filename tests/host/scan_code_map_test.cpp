// The SDL scancode -> set-1 table, with SDL's scancode numbers written out.
#include <gtest/gtest.h>

#include <set>

#include "host/scan_code_map.h"

namespace {

// Several keys may share one code: Enter and keypad Enter both give 0x1C, Up and keypad 8 both
// 0x48. The mapping therefore can't be turned round to find the key. A result of 0 means no code,
// expected for Pause, for scancode 0, for a negative number and for one beyond the table.
TEST(ScanCodeMap, KeysTheProgramReadsAndTheirNeighbours) {
    struct Case {
        const char* key;
        int32_t sdl, set1;
    };
    // clang-format off
  const Case cases[] = {
      {"Esc", 41, 0x01},        {"Enter", 40, 0x1C},       {"keypad Enter", 88, 0x1C},
      {"X", 27, 0x2D},          {"Z", 29, 0x2C},           {"right Shift", 229, 0x36},
      {"left Shift", 225, 0x2A}, {"Up", 82, 0x48},         {"Down", 81, 0x50},
      {"Left", 80, 0x4B},       {"Right", 79, 0x4D},       {"keypad 8", 96, 0x48},
      {"keypad 2", 90, 0x50},   {"A", 4, 0x1E},            {"Q", 20, 0x10},
      {"M", 16, 0x32},          {"1", 30, 0x02},           {"0", 39, 0x0B},
      {"Backspace", 42, 0x0E},  {"Tab", 43, 0x0F},         {"Space", 44, 0x39},
      {"F1", 58, 0x3B},         {"F10", 67, 0x44},         {"F11", 68, 0x57},
      {"F12", 69, 0x58},        {"left Ctrl", 224, 0x1D},  {"right Ctrl", 228, 0x1D},
      {"right Alt", 230, 0x38}, {"Home", 74, 0x47},        {"Delete", 76, 0x53},
      {"keypad /", 84, 0x35},   {"Print Screen", 70, 0x37}, {"extra key left of Z", 100, 0x56},
      {"Pause (no single code)", 72, 0}, {"none", 0, 0},   {"negative", -1, 0},
      {"beyond the table", 1000, 0},
  };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(set1FromSdlScancode(c.sdl), c.set1) << c.key;
    }
}

TEST(ScanCodeMap, EachScancodeOnceAndEveryCodeASingleByteBelow128) {
    std::set<int32_t> scancodes;
    for (int32_t i = 0; i < scanCodePairCount; ++i) {
        // insert reports false in its second member when the scancode is already in the set, so a
        // duplicate row fails here. Codes are not checked for repeats, since two keys may share
        // one.
        EXPECT_TRUE(scancodes.insert(scanCodePairs[i].sdlScancode).second) << scanCodePairs[i].sdlScancode;
        // A code of 0 in the table would look the same as the lookup's answer for no key.
        EXPECT_GE(scanCodePairs[i].set1Code, 1);
        EXPECT_LE(scanCodePairs[i].set1Code, 127);
    }
}

TEST(ScanCodeMap, EveryCodeOfTheMainKeyboardAndKeypadHasAKey) {
    std::set<int32_t> codes;
    for (int32_t i = 0; i < scanCodePairCount; ++i) {
        codes.insert(scanCodePairs[i].set1Code);
    }
    // Covers the 83 codes 0x01 to 0x53 without a gap. Higher ones, such as 0x57 for F11, lie
    // outside this loop and are checked in the first test. EXPECT rather than ASSERT lets one run
    // list each missing code.
    for (int32_t code = 0x01; code <= 0x53; ++code) {
        EXPECT_TRUE(codes.count(code)) << "no key gives set-1 code " << code;
    }
}

}  // namespace
