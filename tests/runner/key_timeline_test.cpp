// The key script's timeline: the keys held in each frame, as a scan of
// every window would find them.
#include "runner/key_timeline.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

namespace {

// What the runner did before the timeline: a scan of every window.
bool heldByScan(const std::vector<HeldKeys>& windows, int32_t frame, int32_t code) {
    for (const HeldKeys& window : windows) {
        // Both ends of a window belong to it: a window of 5 to 9 holds its keys in frames 5 and 9,
        // but not in 4 or 10.
        if (frame < window.frames.first || frame > window.frames.last) continue;
        for (int32_t held : window.scanCodes) {
            if (held == code) return true;
        }
    }
    return false;
}

TEST(KeyTimeline, EdgesOfWindowsOverlapsAndTheEndOfTheFrameRange) {
    // The window that ends at INT32_MAX has no frame after it, so a release computed as last + 1
    // would overflow there.
    const std::vector<HeldKeys> windows = {
        {{5, 9}, {0x2D}}, {{7, 12}, {0x2D, 0x4D}},                       // overlaps the first: A stays held to 12
        {{9, 9}, {0x39}}, {{20, INT32_MAX}, {0x1C}}, {{30, 31}, {200}},  // past 127: never held
        {{0, 0}, {0x48}},
    };
    const KeyTimeline timeline = buildKeyTimeline(windows);
    struct Case {
        int32_t frame;
        std::vector<int32_t> held;
    };
    // In frame 9 three windows are open and their keys are merged. In frame 10 the first has
    // closed, yet 0x2D stays held through the second. Frame -1 lies before the first window.
    const Case cases[] = {
        {-1, {}},
        {0, {0x48}},
        {1, {}},
        {4, {}},
        {5, {0x2D}},
        {7, {0x2D, 0x4D}},
        {9, {0x2D, 0x39, 0x4D}},
        {10, {0x2D, 0x4D}},
        {12, {0x2D, 0x4D}},
        {13, {}},
        {19, {}},
        {20, {0x1C}},
        {30, {0x1C}},
        {INT32_MAX, {0x1C}},
    };
    for (const Case& c : cases) {
        std::bitset<128> expected;
        // bitset::set throws for 128 and above, so code 200 cannot be listed in a row.
        for (int32_t code : c.held) expected.set(static_cast<size_t>(code));
        EXPECT_EQ(keysHeldIn(timeline, c.frame), expected) << "frame " << c.frame;
    }
}

TEST(KeyTimeline, AgreesWithAScanOfEveryWindow) {
    // The fixed seed gives the same 500 windows in each run, so a failure can be repeated.
    std::mt19937 random(14);
    std::vector<HeldKeys> windows;
    for (int32_t i = 0; i < 500; ++i) {
        const int32_t first = static_cast<int32_t>(random() % 3000);
        const int32_t last = first + static_cast<int32_t>(random() % 40);
        windows.push_back(
            {{first, last}, {static_cast<int32_t>(random() % 128), static_cast<int32_t>(random() % 8 + 0x48)}});
    }
    const KeyTimeline timeline = buildKeyTimeline(windows);
    // No window ends after 2999 + 39 = 3038, so the last frames check that the keys are released.
    for (int32_t frame = 0; frame < 3100; ++frame) {
        const std::bitset<128>& held = keysHeldIn(timeline, frame);
        for (int32_t code = 0; code < 128; ++code) {
            ASSERT_EQ(held[static_cast<size_t>(code)], heldByScan(windows, frame, code)) << frame << " " << code;
        }
    }
}

}  // namespace
