// A deadline for a call that may never come back. A tool's script can be
// stuck inside one C function (string.rep of a huge count, a pattern that
// backtracks for ever), where no hook of the interpreter runs; only the end
// of the process stops it then.
//
// armWatchdog sets the deadline. When it passes before disarmWatchdog, a
// SIGALRM handler writes the line to standard error and ends the process
// with exit code 2 through _exit: no destructor, atexit handler or stdio flush runs, so the
// caller flushes whatever must be whole before it arms.
#pragma once

#include <string>

// Arms the watchdog for `seconds` (more than 0) with the line it prints
// (a newline is added); an armed watchdog is re-armed.
void armWatchdog(double seconds, const std::string& line);
// Arms it for at most `seconds`: sooner than the current deadline, never
// later. The line becomes this one.
void shortenWatchdog(double seconds, const std::string& line);
void disarmWatchdog();

// A write that must finish whole (a picture, a state) holds the watchdog
// off; a deadline that passed meanwhile ends the process when it is
// released. Not nested.
void holdWatchdog();
void releaseWatchdog();
