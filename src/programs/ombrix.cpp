// ombrix: the emulator with an SDL2 window.
#include <string>
#include <vector>

#include "frontend/program_entry.h"
#include "frontend/session.h"
#include "host/host_display.h"

int main(int argc, char** argv) {
    hostSetArguments(std::vector<std::string>(argv + 1, argv + argc));
    // F5, F7 and F9: save states and movies.
    startSession();
    programEntry();
}
