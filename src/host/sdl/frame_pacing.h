// Real-time pacing: the retrace wait ends on a fixed schedule instead of
// the display's retrace, so that games run at the console's speed on any
// display. Plain arithmetic on seconds, kept apart from SDL for testing.
#pragma once

#include <cstdint>

// The console's frame rate; every second frame is shown, so the wait ends
// once every two frames.
constexpr double consoleFramesPerSecond = 60.0988;
constexpr double realtimeWaitPeriod = 2.0 / consoleFramesPerSecond;

// Falling further behind than this many periods (a slow machine, a pause
// of the process) drops the lost time instead of running to catch up.
constexpr double realtimeMostBehind = 3.0;

struct FrameSchedule {
    bool running = false;
    double next = 0;  // when the next wait ends
};

// When the wait that begins at `now` is to end (`now` or later, on the
// schedule), and moves the schedule on by one period. The first wait after
// a restart ends at once and starts the schedule. `period` is the time
// between waits: the console's by default, shorter for a capped fast-forward.
double nextWaitEnd(FrameSchedule& schedule, double now, double period = realtimeWaitPeriod);

// After a pause or fast-forward: the next wait starts the schedule afresh.
inline void restartSchedule(FrameSchedule& schedule) {
    schedule.running = false;
}
