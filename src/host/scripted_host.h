// What a tool (the runner) sets on a backend that can run scripted: the
// headless backend, and the browser backend in the page's scripted mode.
// [backend] Each such backend defines these three, over globals of its own.
#pragma once

#include <cstdint>

// Answers isKeyHeld for scan codes 0-127: non-zero means held.
using ScriptedKeys = int32_t (*)(int32_t scanCode);

// The script isKeyHeld asks from now on; nullptr means no key is held.
// It also takes away the script's whole-keyboard form (below).
void setScriptedKeys(ScriptedKeys keys);

// The same script's answers for scan codes 0-127 at once (held[k] non-zero:
// held), which sampleKeys asks instead of the ScriptedKeys function 128
// times; set after setScriptedKeys. nullptr: sampleKeys asks that function.
using ScriptedKeySet = void (*)(int8_t* held);
void setScriptedKeySet(ScriptedKeySet keys);

// Called by waitVerticalRetrace, when a drawn frame is about to be shown;
// nullptr when nothing listens.
void setRetraceHook(void (*hook)());

// secondsTimer when the window was opened, just before the first frame;
// negative while no window is open.
double windowOpenedAt();
