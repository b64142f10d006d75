// The headless runner around the program: scripted keys, traces, frame
// hashes, and the dumps, pictures and benchmark line at the end.
#pragma once

#include <cstdint>
#include <string>

#include "runner/runner_options.h"

// Installs the key script and the trace and hash writers. Returns false with
// error set when an output file cannot be opened.
bool startRunner(const RunnerOptions& options, std::string& error);

// After the program has ended: closes the outputs, prints the dumps and the
// benchmark line and writes the pictures. Returns false when a picture
// could not be written.
bool finishRunner(std::string& error);

// FNV-1a 64 over FrameBuffer lines 0-239, one byte per element.
uint64_t frameBufferHash();
