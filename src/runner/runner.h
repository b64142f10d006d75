// The headless runner around the program: scripted keys, traces, frame
// hashes, and the dumps, pictures and benchmark line at the end.
#pragma once

#include <cstdint>
#include <string>

#include "runner/runner_options.h"

// Installs the key script, the trace and hash writers and the frame hooks
// for states and movies; reads and checks the files to start from
// (--load-state, --replay). Returns false with error set when an output
// file cannot be opened or an input file is bad.
bool startRunner(const RunnerOptions& options, std::string& error);

// Whether the run was stopped by a fault in the frame loop (a state or movie
// of another image, a state that could not be written); finishRunner then
// gives the fault and the runner ends with code 2.
bool runnerFailed();

// After the program has ended: closes the outputs, writes the movie, prints the dumps and the
// benchmark line and writes the pictures. Returns false when a picture
// could not be written.
bool finishRunner(std::string& error);

// FNV-1a 64 over FrameBuffer lines 0-239, one byte per element.
uint64_t frameBufferHash();
