#include "runner/key_timeline.h"

#include <algorithm>
#include <utility>

KeyTimeline buildKeyTimeline(const std::vector<HeldKeys>& windows) {
    // Each window adds its keys at its first frame and takes them away
    // after its last; a count per key lets windows overlap.
    // 16 bytes each: a movie's hundreds of thousands of windows stay small.
    struct Change {
        int64_t frame;
        uint32_t window;  // index into windows
        int32_t step;     // +1 or -1
    };
    std::vector<Change> changes;
    changes.reserve(2 * windows.size());
    for (size_t i = 0; i < windows.size(); ++i) {
        const auto index = static_cast<uint32_t>(i);
        changes.push_back({windows[i].frames.first, index, +1});
        changes.push_back({static_cast<int64_t>(windows[i].frames.last) + 1, index, -1});
    }
    std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.frame < b.frame; });

    KeyTimeline timeline;
    timeline.starts.reserve(changes.size());
    timeline.held.reserve(changes.size());
    int32_t counts[128] = {};
    std::bitset<128> held;
    for (size_t i = 0; i < changes.size();) {
        const int64_t frame = changes[i].frame;
        for (; i < changes.size() && changes[i].frame == frame; ++i) {
            for (int32_t code : windows[changes[i].window].scanCodes) {
                if (code < 0 || code > 127) continue;
                counts[code] += changes[i].step;
                held.set(static_cast<size_t>(code), counts[code] > 0);
            }
        }
        if (!timeline.held.empty() && timeline.held.back() == held) continue;
        timeline.starts.push_back(frame);
        timeline.held.push_back(held);
    }
    return timeline;
}

const std::bitset<128>& keysHeldIn(const KeyTimeline& timeline, int32_t frame) {
    static const std::bitset<128> none;
    const auto after = std::upper_bound(timeline.starts.begin(), timeline.starts.end(), static_cast<int64_t>(frame));
    if (after == timeline.starts.begin()) return none;
    return timeline.held[static_cast<size_t>(after - timeline.starts.begin() - 1)];
}
