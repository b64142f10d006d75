// The libretro backend: host services for a libretro frontend (RetroArch and
// the others). The window is a pair of pages in memory that the core hands
// to the frontend as XRGB8888 after each presented frame, the retrace wait
// returns at once, the keyboard is the RetroPad on port 0 and the console is
// the frontend's log. The core (libretro_core.cpp) sets what is held and
// catches the program's end.
#pragma once

#include <cstdint>
#include <exception>

// The RetroPad buttons held, one bit per RETRO_DEVICE_ID_JOYPAD_* id; each
// holds the keyboard key of its controller button (B on Z, A on X, Select on
// right Shift, Start on Enter, the D-pad on the arrows). Other ids hold
// nothing.
void libretroSetHeldButtons(uint32_t retroPadButtons);

// What endProgram throws: the program cannot end the frontend's process.
// The core catches it where the program was started.
struct LibretroProgramEnd : std::exception {
    explicit LibretroProgramEnd(int32_t exitCode) : code(exitCode) {}
    const char* what() const noexcept override { return "the program ended through endProgram"; }
    int32_t code;
};
