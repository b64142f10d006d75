#include "host/sdl/frame_pacing.h"

double nextWaitEnd(FrameSchedule& schedule, double now) {
    if (!schedule.running || schedule.next < now - realtimeMostBehind * realtimeWaitPeriod) {
        schedule.running = true;
        schedule.next = now + realtimeWaitPeriod;
        return now;
    }
    // Deadlines stay on the schedule, so the rate holds however each
    // single wait ends; a wait begun late ends at once.
    const double end = schedule.next > now ? schedule.next : now;
    schedule.next += realtimeWaitPeriod;
    return end;
}
