// The headless runner around the program: scripted keys, traces, frame
// hashes, and the dumps, pictures and benchmark line at the end.
#pragma once

#include <cstdint>
#include <string>

#include "host/headless/runner_options.h"

// Opens every output file and installs the key script and the trace and
// hash writers. Returns false with error set when an output file cannot be
// opened; nothing has run then.
bool startRunner(const RunnerOptions& options, std::string& error);

// After the program has ended: closes the outputs, prints the dumps and the
// benchmark line and writes the pictures. Returns false with error set (for
// the first output that failed) when anything could not be written: an
// output file or standard output, during the run (which then ended at the
// end of that frame) or now, or a screenshot without a window.
bool finishRunner(std::string& error);

// FNV-1a 64 over FrameBuffer lines 0-239, one byte per element.
uint64_t frameBufferHash();
