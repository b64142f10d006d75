// Program entry: banner, usage text and option list, the switch scan, the
// image load and the key prompt, then the emulation.
#pragma once

#include <cstdint>
#include <string>

extern const char* const versionText;
extern std::string imagePath;
extern float requestedWidth;  // 0 until a "-res" switch sets it
extern float requestedHeight;
extern bool showFps;

// The whole program; every path ends through endProgram with code 0.
[[noreturn]] void programEntry();

// Reads the switches from commandArgument(2) on into the values above.
void scanSwitches();

// A number from text: a decimal number with optional sign, fraction and
// exponent (E or D), or an "&H", "&B", "&O" or "&" whole number; 0 if none.
double readNumber(const std::string& text);
