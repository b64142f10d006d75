// What a tool (the runner) sets on a backend that can run scripted: the
// headless backend, and the browser backend in the page's scripted mode.
// Each such backend defines these; the names are the headless backend's,
// where they began.
#pragma once

#include <cstdint>

// Answers isKeyHeld for scan codes 0-127: non-zero means held.
using HeadlessKeyScript = int32_t (*)(int32_t scanCode);

// The script isKeyHeld asks; nullptr means no key is held.
extern HeadlessKeyScript headlessKeyScript;

// Called by waitVerticalRetrace, when a drawn frame is about to be shown;
// nullptr when nothing listens.
extern void (*headlessRetraceHook)();

// secondsTimer when the window was opened, just before the first frame;
// negative while no window is open.
extern double headlessWindowOpenedAt;
