// Real-time pacing's schedule and the letterbox: plain arithmetic.
#include "host/sdl/frame_pacing.h"

#include <gtest/gtest.h>

#include "host/sdl/letterbox.h"

namespace {

constexpr double period = realtimeWaitPeriod;

TEST(FramePacing, WaitsEndOnAFixedScheduleOfTwoConsoleFrames) {
    EXPECT_NEAR(period, 0.0332785, 1e-7);
    FrameSchedule schedule;
    EXPECT_EQ(nextWaitEnd(schedule, 10.0), 10.0);  // the first ends at once
    // Frames that take varying time still end on the schedule.
    const double starts[] = {10.001, 10.030, 10.0333, 10.090, 10.1000};
    for (int32_t k = 1; k <= 5; ++k) {
        EXPECT_NEAR(nextWaitEnd(schedule, starts[k - 1]), 10.0 + k * period, 1e-9) << k;
    }
    // However short the frames, 600 waits span 599 periods: 60.0988 frames
    // a second, two per wait.
    FrameSchedule steady;
    double now = 0.004;
    const double first = nextWaitEnd(steady, now);
    for (int32_t k = 1; k < 600; ++k) now = nextWaitEnd(steady, now + 0.004);
    EXPECT_NEAR(now - first, 599 * period, 1e-9);
}

TEST(FramePacing, LateWaitsCatchUpButLongStallsAreDropped) {
    FrameSchedule schedule;
    nextWaitEnd(schedule, 0.0);
    EXPECT_EQ(nextWaitEnd(schedule, 2 * period), 2 * period);             // late: at once
    EXPECT_EQ(nextWaitEnd(schedule, 2.1 * period), 2.1 * period);         // still behind
    EXPECT_NEAR(nextWaitEnd(schedule, 2.2 * period), 3 * period, 1e-12);  // back on the schedule
    // Ten periods lost: the schedule starts again from now, with no sprint.
    EXPECT_EQ(nextWaitEnd(schedule, 14 * period), 14 * period);
    EXPECT_NEAR(nextWaitEnd(schedule, 14.1 * period), 15 * period, 1e-12);
    // After a pause or fast-forward, likewise.
    restartSchedule(schedule);
    EXPECT_EQ(nextWaitEnd(schedule, 15.5 * period), 15.5 * period);
    EXPECT_NEAR(nextWaitEnd(schedule, 15.6 * period), 16.5 * period, 1e-12);
}

TEST(Letterbox, LargestFitOfThePageShapeCentred) {
    struct Case {
        int32_t pageWidth, pageHeight, outputWidth, outputHeight;
        ViewRect view;
    };
    const Case cases[] = {
        {256, 240, 256, 240, {0, 0, 256, 240}},     // the window as opened
        {256, 240, 512, 480, {0, 0, 512, 480}},     // same shape, larger
        {256, 240, 1024, 768, {102, 0, 819, 768}},  // wider: bars left and right
        {256, 240, 1920, 1080, {384, 0, 1152, 1080}},
        {256, 240, 600, 300, {140, 0, 320, 300}},
        {256, 240, 256, 600, {0, 180, 256, 240}},  // taller: bars above and below
        {768, 720, 800, 600, {80, 0, 640, 600}},
        {300, 200, 299, 200, {0, 0, 299, 199}},  // slightly narrower: width-limited, rounded down
        {256, 240, 1, 1, {0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fitPage(c.pageWidth, c.pageHeight, c.outputWidth, c.outputHeight), c.view)
            << c.outputWidth << " x " << c.outputHeight;
    }
}

}  // namespace
