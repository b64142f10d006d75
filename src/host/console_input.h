// Key presses from the console, used before the window opens.
#pragma once

#include <string>

// One key press from the file descriptor, or "" when none arrives within a
// few milliseconds (the wait keeps a polling loop from burning a core).
// A terminal is put into raw mode, so any single key counts, and read as one
// key (with its escape sequence); a pipe or file gives one byte per press.
// The end of input, or a descriptor that cannot be read, counts as a press.
std::string pollConsoleKey(int fd);

// Puts a terminal left in raw mode back into its previous mode.
void restoreConsole();
