// The SDL program as src/host/sdl/main.cpp builds it, with two additions for
// the window tests: the hash of every presented frame ("<frame> <hash>",
// FNV-1a 64 over FrameBuffer lines 0-239 as ombrix-headless --hashes
// writes it) goes to the file that OMBRIX_TEST_HASHES names; and when the
// file that OMBRIX_TEST_DROP names appears, the path it holds is dropped on
// the window (SDL's drop event, as a file manager's drop arrives) and the
// file is removed.
#include <SDL.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/emulation.h"
#include "frontend/program_entry.h"
#include "frontend/save_state.h"
#include "frontend/session.h"
#include "host/host_display.h"
#include "ppu/ppu.h"

namespace {

FILE* hashes = nullptr;
const char* dropTrigger = nullptr;

void dropWhenAsked() {
    FILE* trigger = std::fopen(dropTrigger, "r");
    if (trigger == nullptr) return;
    char path[4096] = {};
    const size_t length = std::fread(path, 1, sizeof path - 1, trigger);
    std::fclose(trigger);
    unlink(dropTrigger);
    SDL_Event event{};
    event.type = SDL_DROPFILE;
    event.drop.file = SDL_strdup(std::string(path, length).c_str());
    SDL_PushEvent(&event);
}

void writeHash() {
    if (dropTrigger != nullptr) dropWhenAsked();
    if (hashes == nullptr || frameCount % 2 != 0) return;
    uint8_t bytes[240][256];
    for (int32_t line = 0; line < 240; ++line)
        for (int32_t column = 0; column < 256; ++column)
            bytes[line][column] = static_cast<uint8_t>(FrameBuffer[line][column] & 0xFF);
    std::fprintf(hashes, "%" PRId32 " %016" PRIx64 "\n", frameCount, fnv1a64(bytes, sizeof bytes));
    std::fflush(hashes);
}

}  // namespace

int main(int argc, char** argv) {
    hostSetArguments(std::vector<std::string>(argv + 1, argv + argc));
    startSession();
    const char* path = std::getenv("OMBRIX_TEST_HASHES");
    if (path != nullptr) hashes = std::fopen(path, "w");
    dropTrigger = std::getenv("OMBRIX_TEST_DROP");
    if (hashes != nullptr || dropTrigger != nullptr) frameHooks.beforeKeySampling = writeHash;
    programEntry();
}
