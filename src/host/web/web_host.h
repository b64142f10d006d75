// The browser backend's hooks for the page's entry (web_main.cpp).
#pragma once

#include "host/host.h"

// A scripted run (the page's address gave runner options): the key prompt
// is answered at once, keys come from the runner's script, and the retrace
// wait runs at full speed, yielding to the page about once a display frame.
extern bool webScriptedRun;

// Called once by endProgram, before the run ends; nullptr for none.
extern void (*webBeforeEnd)();

// Queues a request for the tools, as the page's hotkeys do; false when too
// many are waiting.
bool webQueueRequest(HostRequest request);
