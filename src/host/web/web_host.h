// The browser backend's hooks for the page's entry (web_main.cpp).
#pragma once

#include "host/host.h"

// A scripted run (the page's address gave runner options): the key prompt
// is answered at once, keys come from the runner's script, and the retrace
// wait runs at full speed, yielding to the page about once a display frame.
extern bool webScriptedRun;

// Set while the session's tools run at the end of a frame (web_main.cpp).
// The frame loop calls its hooks through pointers, which Asyncify leaves
// uninstrumented, so nothing under them may sleep: a picture the tools
// show there at once (a loaded state's) skips the retrace wait and is drawn
// at the page flip after it, and it is no frame of the run's hashes.
extern bool webInFrameHook;

// Called once by endProgram, before the run ends; nullptr for none.
extern void (*webBeforeEnd)();

// Queues a request for the tools, as the page's hotkeys do; false when too
// many are waiting.
bool webQueueRequest(HostRequest request);
