// The headless host: pages and palette in memory, no waiting, keys from a
// script. Used by the tests and by the ombrix-headless runner.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_tools.h"
// setScriptedKeys, setRetraceHook and windowOpenedAt, over the three
// globals below.
#include "host/scripted_host.h"

// The script isKeyHeld asks (setScriptedKeys sets it); nullptr means no key
// is held.
using HeadlessKeyScript = ScriptedKeys;
extern HeadlessKeyScript headlessKeyScript;
// Its whole-keyboard form (setScriptedKeySet), which sampleKeys asks
// instead; nullptr for none.
extern ScriptedKeySet headlessKeySetScript;

// Called by waitVerticalRetrace (setRetraceHook sets it); nullptr for none.
extern void (*headlessRetraceHook)();

// Called by waitWhileStopped while a tool holds the machine (tests step
// the debugger from there); nullptr: it returns at once.
extern void (*headlessStopHook)();

// secondsTimer when the window was opened (windowOpenedAt); negative while
// no window is open.
extern double headlessWindowOpenedAt;

// The default script: Esc reads as held from the 120th sampling of the
// keyboard on, nothing else ever. The frame loop samples the keyboard once
// a frame, so the program ends at the end of frame 120.
int32_t headlessDefaultKeyScript(int32_t scanCode);

// Samplings of the keyboard so far: the calls of isKeyHeld for Esc, which
// the frame loop makes once a frame.
extern int64_t headlessKeyboardSamplings;

// Sets the program's command line (the arguments after the program name).
void headlessSetArguments(std::vector<std::string> arguments);

// What endProgram throws instead of ending the process while the exit trap
// is on.
struct HostExit : std::exception {
    explicit HostExit(int32_t exitCode) : code(exitCode) {}
    const char* what() const noexcept override { return "the program ended through endProgram"; }
    int32_t code;
};

// Off: endProgram flushes stdout and ends the process. On: it flushes stdout
// and throws HostExit, so tests can run the program in-process.
extern bool headlessExitTrap;

// Key presses waiting in the window, oldest first; pollKeyPress takes them
// once the window is open.
extern std::deque<std::string> headlessKeyPresses;

// Requests that takeHostRequest hands out, oldest first (tests queue them).
extern std::deque<HostRequest> headlessHostRequests;

// Calls of waitVerticalRetrace so far (it returns at once).
extern int64_t headlessRetraceCount;

// Display back to its start state (no window, no pages, black palette),
// the default key script, sampling and retrace counts 0, no waiting key
// presses or requests. The exit trap and the command line are left as they
// are.
void headlessReset();
