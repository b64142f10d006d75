// The scan codes the key script holds in each frame, looked up per frame
// instead of by scanning every window: the windows are cut at their ends
// into stretches of frames in which the held keys do not change.
#pragma once

#include <bitset>
#include <cstdint>
#include <vector>

#include "runner/runner_options.h"

struct KeyTimeline {
    std::vector<int64_t> starts;         // first frame of each stretch, rising
    std::vector<std::bitset<128>> held;  // the keys held in that stretch
};

// Scan codes above 127 never read as held and are left out.
KeyTimeline buildKeyTimeline(const std::vector<HeldKeys>& windows);

// The keys held in a frame (none before the first window).
const std::bitset<128>& keysHeldIn(const KeyTimeline& timeline, int32_t frame);
