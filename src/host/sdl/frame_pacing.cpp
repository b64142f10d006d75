#include "host/sdl/frame_pacing.h"

double nextWaitEnd(FrameSchedule& schedule, double now, double period) {
    if (!schedule.running || schedule.next < now - realtimeMostBehind * period) {
        schedule.running = true;
        schedule.next = now + period;
        return now;
    }
    // Deadlines stay on the schedule, so the rate holds however each
    // single wait ends; a wait begun late ends at once.
    const double end = schedule.next > now ? schedule.next : now;
    schedule.next += period;
    return end;
}
