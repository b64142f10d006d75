// The rewind buffer: differences packed and unpacked back to the bytes
// (runs of every length, values, sizes), bad packed bytes refused without a
// change, states given back newest first exactly as pushed, and the frame
// and byte limits dropping the oldest.
#include "frontend/rewind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string noise(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    return bytes;
}

TEST(RewindBuffer, DifferencesUnpackToTheBytes) {
    const std::string base = noise(5000, 1);
    struct Case {
        const char* what;
        std::string changed;
    };
    std::vector<Case> cases = {{"the same", base}, {"all new", noise(5000, 2)}};
    std::string runs = base;
    for (size_t at : {size_t{0}, size_t{7}, size_t{300}, size_t{4990}}) runs[at] = static_cast<char>(runs[at] ^ 0x55);
    for (size_t i = 1000; i < 1003; ++i) runs[i] = static_cast<char>(runs[i] ^ 0x11);  // a run too short to pack
    for (size_t i = 2000; i < 2400; ++i) runs[i] = static_cast<char>(runs[i] ^ 0x22);  // a long run
    cases.push_back({"single bytes and runs", runs});
    std::string tail = base;
    tail.back() = static_cast<char>(tail.back() ^ 1);
    cases.push_back({"the last byte", tail});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string packed = packDifference(c.changed, base);
        std::string into = base;
        ASSERT_TRUE(unpackDifference(packed, into));
        EXPECT_EQ(into, c.changed);
    }
    EXPECT_LT(packDifference(base, base).size(), 8u);
    EXPECT_LT(packDifference(runs, base).size(), 64u);

    // Packed bytes of another size, cut short or of an unknown kind.
    const std::string packed = packDifference(runs, base);
    for (const std::string& bad : {packed.substr(0, packed.size() - 1), packed + packed, std::string("\x07\x01\x00", 3),
                                   std::string("\x00\x90", 2)}) {
        std::string into = base;
        EXPECT_FALSE(unpackDifference(bad, into));
        EXPECT_EQ(into, base);
    }
    std::string shorter = base.substr(0, 100);
    EXPECT_FALSE(unpackDifference(packed, shorter));
}

TEST(RewindBuffer, StepsBackThroughTheStatesAsPushedAndDropsTheOldest) {
    // States that change a little from frame to frame, as a machine's do.
    std::vector<std::string> states;
    std::string state = noise(20000, 3);
    for (int32_t frame = 0; frame < 50; ++frame) {
        state[static_cast<size_t>(frame) * 97 % state.size()] ^= 0x3C;
        for (size_t i = 0; i < 200; ++i) state[5000 + i] = static_cast<char>(frame);
        states.push_back(state);
    }
    RewindBuffer buffer;
    buffer.setLimits(30, size_t{1} << 20);
    EXPECT_TRUE(buffer.empty());
    for (int32_t frame = 0; frame < 50; ++frame) buffer.push(states[frame], frame + 100);
    EXPECT_EQ(buffer.frames(), 30u);
    EXPECT_EQ(buffer.oldestFrame(), 120);
    EXPECT_LT(buffer.bytes(), 20000u + 30 * 200);
    for (int32_t frame = 49; frame >= 20; --frame) {
        ASSERT_EQ(buffer.newestFrame(), frame + 100);
        ASSERT_EQ(buffer.newest(), states[frame]) << frame;
        EXPECT_EQ(buffer.stepBack(), frame > 20);
    }
    // Pushed again after stepping back: on from the state stepped back to.
    buffer.push(states[21], 121);
    EXPECT_EQ(buffer.newestFrame(), 121);
    ASSERT_TRUE(buffer.stepBack());
    EXPECT_EQ(buffer.newest(), states[20]);

    // A byte limit keeps fewer; a state of another size starts afresh; a
    // limit of 0 frames keeps nothing.
    buffer.setLimits(30, 20000 + 3 * 400);
    for (int32_t frame = 0; frame < 50; ++frame) buffer.push(states[frame], frame);
    EXPECT_LE(buffer.bytes(), 20000u + 3 * 400);
    EXPECT_GE(buffer.frames(), 2u);
    buffer.push(std::string(10, 'x'), 50);
    EXPECT_EQ(buffer.frames(), 1u);
    buffer.setLimits(0, size_t{1} << 20);
    EXPECT_TRUE(buffer.empty());
    buffer.push(states[0], 0);
    EXPECT_TRUE(buffer.empty());
}

}  // namespace
