// The headless runner around the program: scripted keys, traces, frame
// hashes, and the dumps, pictures and benchmark line at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runner/runner_options.h"

// Opens every output file and installs the key script, the trace and hash
// writers, the frame hooks and the script; reads and checks the files to
// start from (--load-state, --replay). Returns false with error set when an
// output file cannot be opened, an input file is bad or the script cannot be
// loaded; nothing has run then.
bool startRunner(const RunnerOptions& options, std::string& error);

// After the program has ended by itself (the last frame, or Esc), not
// stopped: the script's on_end, if it has one and has not called
// ombrix.exit, then the state saves it asked for. False when that failed;
// the reason is printed already and the exit code is 2. Loading a state is
// refused from then on.
bool endRun();

// After the program has ended: closes the outputs, writes the movie, prints
// the dumps and the benchmark line and writes the pictures. Returns false
// with error set (for the first output that failed) when anything could not
// be written: an output file or standard output, during the run (which then
// ended at the end of that frame) or now, or a screenshot without a window.
bool finishRunner(std::string& error);

// Thrown from inside the run when the runner stops it at once (a script
// error, a picture or state that cannot be written, a state or movie of
// another image); the reason is printed already and the exit code is 2.
struct RunStopped {};

// Stops the run at once: the reason on standard error, after what the
// script printed, then RunStopped is thrown. For a script's callback that
// failed while the CPU ran.
[[noreturn]] void stopRunWith(const std::string& reason);

// Flushes what the run wrote so far (the trace, the hashes, standard
// output), as before each call of the script: a call the wall-clock limit
// ends takes the process with it.
void flushRunOutputs();

// After a run that was not stopped: false with error set when the script
// never ran or a picture of --screenshot-at or --frame-png-at or a state of
// --save-state was not written. exitCode is the code the script gave
// ombrix.exit, else programCode.
bool checkRunOutcome(int32_t programCode, int32_t& exitCode, std::string& error);

// Holds the scan codes in that frame, as --press FRAME:... does; each call
// for the same frame adds to the keys held.
void holdKeysInFrame(int32_t frame, const std::vector<int32_t>& scanCodes);

// ombrix.save_state and ombrix.load_state: the state is written, or
// loaded, at the end of the current frame, after its keys are sampled and
// the states of --save-state are written (called from the main chunk:
// before the first frame). What can be checked now is: the folder of a
// save, the file of a load, which must be a state of this image; a load is
// refused while --record records. False with error set.
bool saveStateAtFrameEnd(const std::string& path, std::string& error);
bool loadStateAtFrameEnd(const std::string& path, std::string& error);

// ombrix.restore: a state as bytes, checked now as a state file of this
// image would be (and refused under --record), loaded at the end of this
// frame in turn with the loads and saves above. False with error set.
bool restoreStateAtFrameEnd(const std::string& bytes, std::string& error);

// The controller buttons the scripted keyboard holds in the current frame
// (the runner's options and the script's presses so far), as the names of
// --press in the controller's order.
std::vector<std::string> buttonsHeldNow();

// Esc reads as held from that frame on (unless an earlier frame is set):
// the run ends at the end of it, or of frame 1 for frame 0.
void endRunAtFrame(int32_t frame);

// FNV-1a 64 over FrameBuffer lines 0-239, one byte per element.
uint64_t frameBufferHash();
