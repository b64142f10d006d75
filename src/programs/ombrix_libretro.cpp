// ombrix_libretro.so: the program as a libretro core. The program runs
// unchanged on a stack of its own, beside the frontend's: the
// core switches to it for the start-up and for each retro_run, and the frame
// loop's hooks switch back at the end of every presented frame, once its keys
// are sampled. So one retro_run is one odd and one even frame, a state is
// taken where ombrix-headless --save-state takes it, and the frame loop never
// learns that it is being driven from outside.
#include <libretro.h>
#include <sys/mman.h>
#if !defined(__x86_64__)
#include <ucontext.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cart/cartridge.h"
#include "cart/cpu_bus.h"
#include "frontend/emulation.h"
#include "frontend/machine_state.h"
#include "frontend/program_entry.h"
#include "frontend/save_state.h"
#include "host/host.h"
#include "host/host_display.h"
#include "host/host_tools.h"
#include "host/libretro/libretro_host.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define OMBRIX_FIBER_NOTES 1
#else
#define OMBRIX_FIBER_NOTES 0
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define OMBRIX_AVX2_PICTURE 1
#endif

#define OMBRIX_CORE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The console's speed; only every second frame is presented.
constexpr double consoleFps = 60.0988;
constexpr int32_t pictureWidth = 256;
constexpr int32_t pictureHeight = 240;
// Silence, for frontends that pace themselves by the sound they get.
constexpr double silenceRate = 48000.0;
constexpr size_t machineStackSize = size_t{1} << 20;
constexpr int32_t workRamSize = 0x800;
constexpr int32_t saveRamStart = 0x6000;
constexpr int32_t saveRamSize = 0x2000;

retro_environment_t environment = nullptr;
retro_video_refresh_t videoRefresh = nullptr;
retro_audio_sample_t audioSample = nullptr;
retro_audio_sample_batch_t audioBatch = nullptr;
retro_input_poll_t inputPoll = nullptr;
retro_input_state_t inputState = nullptr;
retro_log_printf_t logPrintf = nullptr;
bool inputBitmasks = false;

// Where the program stands.
enum class Machine {
    none,        // no game, or the program ended
    atStart,     // started up, before the first frame
    atFrameEnd,  // a presented frame run, its keys sampled
    afterReset,  // the reset button taken at the end of a frame
};
Machine machine = Machine::none;
bool quitRequested = false;  // unloading: the hooks unwind the program

void* machineStack = nullptr;
#if OMBRIX_FIBER_NOTES
void* coreFakeStack = nullptr;
void* machineFakeStack = nullptr;
const void* coreStackBottom = nullptr;
size_t coreStackSize = 0;
#endif

std::string consoleText;      // what the program printed, up to its last full line
bool gameHasSaveRam = false;  // the loaded image sets the battery flag
size_t stateSize = 0;
uint8_t systemRam[workRamSize];
uint8_t saveRam[saveRamSize];
uint32_t picture[pictureWidth * pictureHeight];
// The page indices and palette that `picture` was made from.
uint8_t pictureIndices[pictureWidth * pictureHeight];
uint32_t pictureColours[256];
bool pictureValid = false;
double silenceOwed = 0;  // samples due but not yet sent
std::vector<int16_t> silence;

// What the core sets up for a game and takes down again.
struct MemoryMedia {
    int fd = -1;  // the image given as bytes, as a file the loader opens
};
MemoryMedia media;

// Thrown out of the frame loop's hooks to unwind the program on unload.
struct MachineQuit {};

void log(retro_log_level level, const std::string& line) {
    if (logPrintf != nullptr) {
        logPrintf(level, "%s\n", line.c_str());
    } else {
        printDiagnostic("ombrix: " + line);
    }
}

// The program's console lines to the log; the last one as an error when the
// program ended (the loader's message).
void flushConsole(bool ended) {
    size_t start = 0;
    for (size_t end = consoleText.find('\n'); end != std::string::npos; end = consoleText.find('\n', start)) {
        const bool last = consoleText.find('\n', end + 1) == std::string::npos;
        log(ended && last ? RETRO_LOG_ERROR : RETRO_LOG_INFO, consoleText.substr(start, end - start));
        start = end + 1;
    }
    consoleText.erase(0, start);
}

// --- Switching between the frontend's stack and the program's ---------------

[[noreturn]] void machineEntry();

#if defined(__x86_64__)
// Saves the registers a call must keep (and the SSE and x87 control words)
// on the stack, its stack pointer in *from, and takes up the stack saved in
// `to`. Unlike swapcontext it leaves the signal mask alone: no system call.
extern "C" void ombrixSwitchStack(void** from, void* to);
asm(R"(
    .text
    .p2align 4
    .globl ombrixSwitchStack
    .hidden ombrixSwitchStack
    .type ombrixSwitchStack, @function
ombrixSwitchStack:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size ombrixSwitchStack, .-ombrixSwitchStack
)");

void* coreStackPointer = nullptr;
void* machineStackPointer = nullptr;

// A new stack that the first switch enters at machineEntry, as if called.
void prepareMachineStack() {
    auto* top = reinterpret_cast<uint64_t*>(static_cast<char*>(machineStack) + machineStackSize);
    top[-1] = 0;  // the return address of machineEntry, which never returns
    top[-2] = reinterpret_cast<uint64_t>(&machineEntry);
    for (int32_t slot = 3; slot <= 8; ++slot) top[-slot] = 0;  // rbp, rbx, r12-r15
    top[-9] = 0x1F80 | (uint64_t{0x037F} << 32);               // default MXCSR and x87 control word
    machineStackPointer = top - 9;
}
void enterMachine() {
    ombrixSwitchStack(&coreStackPointer, machineStackPointer);
}
void leaveMachine() {
    ombrixSwitchStack(&machineStackPointer, coreStackPointer);
}
#else
ucontext_t coreContext;
ucontext_t machineContext;

void startMachineContext() {
    machineEntry();
}
void prepareMachineStack() {
    getcontext(&machineContext);
    machineContext.uc_stack.ss_sp = machineStack;
    machineContext.uc_stack.ss_size = machineStackSize;
    machineContext.uc_link = nullptr;
    makecontext(&machineContext, startMachineContext, 0);
}
void enterMachine() {
    swapcontext(&coreContext, &machineContext);
}
void leaveMachine() {
    swapcontext(&machineContext, &coreContext);
}
#endif

void switchToMachine() {
#if OMBRIX_FIBER_NOTES
    __sanitizer_start_switch_fiber(&coreFakeStack, machineStack, machineStackSize);
#endif
    enterMachine();
#if OMBRIX_FIBER_NOTES
    __sanitizer_finish_switch_fiber(coreFakeStack, nullptr, nullptr);
#endif
}

// From the program's hooks: back to the frontend until the next call.
void switchToCore(Machine reached) {
    machine = reached;
#if OMBRIX_FIBER_NOTES
    __sanitizer_start_switch_fiber(&machineFakeStack, coreStackBottom, coreStackSize);
#endif
    leaveMachine();
#if OMBRIX_FIBER_NOTES
    __sanitizer_finish_switch_fiber(machineFakeStack, &coreStackBottom, &coreStackSize);
#endif
    if (quitRequested) throw MachineQuit{};
}

// The program's stack starts here; once the program has ended it goes back
// to the frontend for good (the stack is then freed).
void machineEntry() {
#if OMBRIX_FIBER_NOTES
    __sanitizer_finish_switch_fiber(nullptr, &coreStackBottom, &coreStackSize);
#endif
    try {
        programEntry();
    } catch (const LibretroProgramEnd&) {
    } catch (const MachineQuit&) {
    } catch (...) {
    }
    machine = Machine::none;
#if OMBRIX_FIBER_NOTES
    __sanitizer_start_switch_fiber(nullptr, coreStackBottom, coreStackSize);
#endif
    leaveMachine();
    __builtin_unreachable();
}

// The frame loop's hooks.
void atLoopStart() {
    switchToCore(Machine::atStart);
}
void atKeysSampled() {
    if (frameCount % 2 == 0) switchToCore(Machine::atFrameEnd);
}
void atReset() {
    switchToCore(Machine::afterReset);
}

// --- The machine's memory as the frontend sees it: bytes -------------------
// The machine keeps 32-bit values; the frontend gets byte copies, taken
// after each call that changes the machine and written back before each
// one that reads it, so cheats and battery saves reach the game.

void memoryToFrontend() {
    for (int32_t i = 0; i < workRamSize; ++i) systemRam[i] = static_cast<uint8_t>(CpuMemory[i]);
    if (gameHasSaveRam) {
        for (int32_t i = 0; i < saveRamSize; ++i) saveRam[i] = static_cast<uint8_t>(CpuMemory[saveRamStart + i]);
    }
}

void memoryFromFrontend() {
    for (int32_t i = 0; i < workRamSize; ++i) CpuMemory[i] = systemRam[i];
    if (gameHasSaveRam) {
        for (int32_t i = 0; i < saveRamSize; ++i) CpuMemory[saveRamStart + i] = saveRam[i];
    }
}

// --- Pictures and sound ------------------------------------------------------

// The picture's colours: the palette as XRGB8888 (X always 0xFF), and its
// channels as tables of 16 for the AVX2 conversion, which takes entries
// 0-63 from the tables and gives every entry from 64 on the colour of 64
// (black in this palette; any other palette goes the plain way).
struct PictureColours {
    uint32_t xrgb[256];
    uint8_t channels[3][64];  // blue, green, red of entries 0-63
    bool tablesHold = false;  // entries 64-255 share one colour
};
PictureColours colours;

void makeColours(const uint32_t* palette) {
    for (int32_t i = 0; i < 256; ++i) colours.xrgb[i] = 0xFF000000u | (palette[i] & 0xFFFFFFu);
    for (int32_t i = 0; i < 64; ++i) {
        for (int32_t c = 0; c < 3; ++c) colours.channels[c][i] = static_cast<uint8_t>(colours.xrgb[i] >> (8 * c));
    }
    colours.tablesHold = true;
    for (int32_t i = 65; i < 256; ++i) colours.tablesHold = colours.tablesHold && colours.xrgb[i] == colours.xrgb[64];
}

// Converts the 32 indices at `at` (of the page, row by row) where they differ
// from those the picture holds.
void convertThirtyTwo(const uint8_t* page, int32_t at) {
    if (std::memcmp(page + at, pictureIndices + at, 32) == 0) return;
    std::memcpy(pictureIndices + at, page + at, 32);
    for (int32_t i = at; i < at + 32; ++i) picture[i] = colours.xrgb[page[i]];
}

#if defined(OMBRIX_AVX2_PICTURE)
bool haveAvx2 = __builtin_cpu_supports("avx2") != 0;

// The same with AVX2: each channel picked from four tables of 16 by the
// low four bits of the index, the table chosen by the next two.
[[gnu::target("avx2")]] void convertPageAvx2(const uint8_t* page) {
    __m256i tables[3][4];
    for (int32_t c = 0; c < 3; ++c) {
        for (int32_t k = 0; k < 4; ++k) {
            tables[c][k] = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours.channels[c] + 16 * k)));
        }
    }
    __m256i above[3];
    for (int32_t c = 0; c < 3; ++c) above[c] = _mm256_set1_epi8(static_cast<char>(colours.xrgb[64] >> (8 * c)));
    const __m256i low = _mm256_set1_epi8(0x0F);
    const __m256i opaque = _mm256_set1_epi8(static_cast<char>(0xFF));
    for (int32_t at = 0; at < pictureWidth * pictureHeight; at += 32) {
        const __m256i indices = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(page + at));
        auto* shown = reinterpret_cast<__m256i*>(pictureIndices + at);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(indices, _mm256_loadu_si256(shown))) == -1) continue;
        _mm256_storeu_si256(shown, indices);
        const __m256i column = _mm256_and_si256(indices, low);
        const __m256i table = _mm256_and_si256(_mm256_srli_epi16(indices, 4), low);
        __m256i in[4];
        for (int32_t k = 0; k < 4; ++k) in[k] = _mm256_cmpeq_epi8(table, _mm256_set1_epi8(static_cast<char>(k)));
        const __m256i beyond =
            _mm256_andnot_si256(_mm256_or_si256(_mm256_or_si256(in[0], in[1]), _mm256_or_si256(in[2], in[3])), opaque);
        __m256i channel[3];
        for (int32_t c = 0; c < 3; ++c) {
            __m256i value = _mm256_shuffle_epi8(tables[c][0], column);
            for (int32_t k = 1; k < 4; ++k) {
                value = _mm256_blendv_epi8(value, _mm256_shuffle_epi8(tables[c][k], column), in[k]);
            }
            channel[c] = _mm256_blendv_epi8(value, above[c], beyond);
        }
        // Blue, green, red and 0xFF into pixels; unpacking works within each
        // 128-bit half, so the halves are put in order at the end.
        const __m256i blueGreenLow = _mm256_unpacklo_epi8(channel[0], channel[1]);
        const __m256i blueGreenHigh = _mm256_unpackhi_epi8(channel[0], channel[1]);
        const __m256i redLow = _mm256_unpacklo_epi8(channel[2], opaque);
        const __m256i redHigh = _mm256_unpackhi_epi8(channel[2], opaque);
        const __m256i p0 = _mm256_unpacklo_epi16(blueGreenLow, redLow);
        const __m256i p1 = _mm256_unpackhi_epi16(blueGreenLow, redLow);
        const __m256i p2 = _mm256_unpacklo_epi16(blueGreenHigh, redHigh);
        const __m256i p3 = _mm256_unpackhi_epi16(blueGreenHigh, redHigh);
        auto* out = reinterpret_cast<__m256i*>(picture + at);
        _mm256_storeu_si256(out, _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
        _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
        _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
    }
}
#endif

// The visible page in the palette's colours: the pixels the runner's
// --screenshot writes. Only the stretches of 32 whose indices changed since
// the last picture are converted: most of a game's picture holds still.
void sendPicture() {
    if (hostDisplay.windowOpen && hostDisplay.width == pictureWidth && hostDisplay.height == pictureHeight) {
        const uint8_t* page = pageRow(hostDisplay.visiblePage, 0);
        const uint32_t* palette = hostDisplay.paletteArgb;
        if (!pictureValid || std::memcmp(pictureColours, palette, sizeof pictureColours) != 0) {
            // Everything anew: the indices held are made to differ from the page's.
            std::memcpy(pictureColours, palette, sizeof pictureColours);
            makeColours(palette);
            for (int32_t i = 0; i < pictureWidth * pictureHeight; ++i) pictureIndices[i] = ~page[i];
            pictureValid = true;
        }
#if defined(OMBRIX_AVX2_PICTURE)
        if (haveAvx2 && colours.tablesHold) {
            convertPageAvx2(page);
        } else
#endif
        {
            for (int32_t at = 0; at < pictureWidth * pictureHeight; at += 32) convertThirtyTwo(page, at);
        }
    }
    videoRefresh(picture, pictureWidth, pictureHeight, pictureWidth * sizeof(uint32_t));
}

void sendSilence() {
    silenceOwed += silenceRate / (consoleFps / 2);
    const size_t samples = static_cast<size_t>(silenceOwed);
    silenceOwed -= static_cast<double>(samples);
    if (silence.size() < samples * 2) silence.assign(samples * 2, 0);
    if (audioBatch != nullptr) {
        for (size_t sent = 0; sent < samples;) {
            const size_t taken = audioBatch(silence.data() + sent * 2, samples - sent);
            if (taken == 0) break;
            sent += taken;
        }
    } else if (audioSample != nullptr) {
        for (size_t i = 0; i < samples; ++i) audioSample(0, 0);
    }
}

uint32_t heldButtons() {
    if (inputState == nullptr) return 0;
    if (inputBitmasks) {
        return static_cast<uint16_t>(inputState(0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_MASK));
    }
    uint32_t held = 0;
    for (uint32_t id = 0; id <= RETRO_DEVICE_ID_JOYPAD_R3; ++id) {
        if (inputState(0, RETRO_DEVICE_JOYPAD, 0, id) != 0) held |= 1u << id;
    }
    return held;
}

// --- Games -------------------------------------------------------------------

// The image as a file the loader can open: the path, or the bytes in an
// anonymous memory file. "" with error set when there is neither.
std::string imageFile(const retro_game_info* game, std::string& error) {
    if (game == nullptr) {
        error = "no game was given";
        return "";
    }
    if (game->data != nullptr) {
        media.fd = memfd_create("ombrix-image", MFD_CLOEXEC);
        if (media.fd < 0) {
            error = std::string("cannot hold the image in memory: ") + std::strerror(errno);
            return "";
        }
        const auto* bytes = static_cast<const char*>(game->data);
        for (size_t written = 0; written < game->size;) {
            const ssize_t count = write(media.fd, bytes + written, game->size - written);
            if (count <= 0) {
                error = std::string("cannot hold the image in memory: ") + std::strerror(errno);
                return "";
            }
            written += static_cast<size_t>(count);
        }
        return "/proc/self/fd/" + std::to_string(media.fd);
    }
    if (game->path != nullptr && game->path[0] != '\0') return absolutePath(game->path);
    error = "the game has neither a path nor contents";
    return "";
}

void closeMedia() {
    if (media.fd >= 0) close(media.fd);
    media = MemoryMedia{};
}

// Ends the program if it is running and returns everything to the start.
void unloadGame() {
    if (machine != Machine::none) {
        quitRequested = true;
        switchToMachine();
        quitRequested = false;
    }
    machine = Machine::none;
    if (machineStack != nullptr) munmap(machineStack, machineStackSize);
    machineStack = nullptr;
    closeMedia();
    frameHooks = FrameHooks{};
    hostConsoleCapture = nullptr;
    consoleText.clear();
    clearMachineState();
    hostResetDisplay();
    libretroSetHeldButtons(0);
    libretroForgetRequests();
    gameHasSaveRam = false;
    stateSize = 0;
    silenceOwed = 0;
    std::memset(systemRam, 0, sizeof systemRam);
    std::memset(saveRam, 0, sizeof saveRam);
    std::memset(picture, 0, sizeof picture);
    pictureValid = false;
}

bool startProgram(const std::string& path) {
    machineStack = mmap(nullptr, machineStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (machineStack == MAP_FAILED) {
        machineStack = nullptr;
        log(RETRO_LOG_ERROR, std::string("cannot make a stack for the program: ") + std::strerror(errno));
        return false;
    }
    clearMachineState();
    hostResetDisplay();
    hostSetArguments({path});
    hostConsoleCapture = &consoleText;
    frameHooks = FrameHooks{};
    frameHooks.beforeLoop = atLoopStart;
    frameHooks.afterKeySampling = atKeysSampled;
    frameHooks.afterReset = atReset;
    prepareMachineStack();
    machine = Machine::atStart;
    switchToMachine();
    flushConsole(machine == Machine::none);
    return machine == Machine::atStart;
}

}  // namespace

// --- The libretro API ----------------------------------------------------------

OMBRIX_CORE_EXPORT unsigned retro_api_version(void) {
    return RETRO_API_VERSION;
}

OMBRIX_CORE_EXPORT void retro_set_environment(retro_environment_t callback) {
    environment = callback;
    bool noGame = false;
    environment(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, &noGame);
}

OMBRIX_CORE_EXPORT void retro_set_video_refresh(retro_video_refresh_t callback) {
    videoRefresh = callback;
}
OMBRIX_CORE_EXPORT void retro_set_audio_sample(retro_audio_sample_t callback) {
    audioSample = callback;
}
OMBRIX_CORE_EXPORT void retro_set_audio_sample_batch(retro_audio_sample_batch_t callback) {
    audioBatch = callback;
}
OMBRIX_CORE_EXPORT void retro_set_input_poll(retro_input_poll_t callback) {
    inputPoll = callback;
}
OMBRIX_CORE_EXPORT void retro_set_input_state(retro_input_state_t callback) {
    inputState = callback;
}

OMBRIX_CORE_EXPORT void retro_init(void) {
    retro_log_callback callback{};
    logPrintf =
        environment != nullptr && environment(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &callback) ? callback.log : nullptr;
    inputBitmasks = environment != nullptr && environment(RETRO_ENVIRONMENT_GET_INPUT_BITMASKS, nullptr);
}

OMBRIX_CORE_EXPORT void retro_deinit(void) {
    unloadGame();
    logPrintf = nullptr;
}

OMBRIX_CORE_EXPORT void retro_get_system_info(retro_system_info* info) {
    std::memset(info, 0, sizeof *info);
    static const std::string version = std::string(versionText).substr(1);
    info->library_name = "Ombrix";
    info->library_version = version.c_str();
    info->valid_extensions = "nes";
    info->need_fullpath = false;
    info->block_extract = false;
}

OMBRIX_CORE_EXPORT void retro_get_system_av_info(retro_system_av_info* info) {
    std::memset(info, 0, sizeof *info);
    info->geometry.base_width = pictureWidth;
    info->geometry.base_height = pictureHeight;
    info->geometry.max_width = pictureWidth;
    info->geometry.max_height = pictureHeight;
    info->geometry.aspect_ratio = 4.0f / 3.0f;
    info->timing.fps = consoleFps / 2;
    info->timing.sample_rate = silenceRate;
}

OMBRIX_CORE_EXPORT void retro_set_controller_port_device(unsigned /*port*/, unsigned /*device*/) {}

OMBRIX_CORE_EXPORT void retro_reset(void) {
    // Taken at the end of the frame, as the window's reset button is; a
    // machine that has not run a frame since it was reset stays as it is.
    if (machine != Machine::atFrameEnd) return;
    memoryFromFrontend();
    libretroPressReset();
    switchToMachine();
    memoryToFrontend();
}

OMBRIX_CORE_EXPORT void retro_run(void) {
    if (inputPoll != nullptr) inputPoll();
    if (machine == Machine::none) {
        if (videoRefresh != nullptr) videoRefresh(picture, pictureWidth, pictureHeight, pictureWidth * 4);
        return;
    }
    libretroSetHeldButtons(heldButtons());
    memoryFromFrontend();
    switchToMachine();
    memoryToFrontend();
    flushConsole(machine == Machine::none);

    int wanted = 3;  // video and audio, unless the frontend says otherwise
    if (environment == nullptr || !environment(RETRO_ENVIRONMENT_GET_AUDIO_VIDEO_ENABLE, &wanted)) wanted = 3;
    if (videoRefresh != nullptr) {
        if (wanted & 1) {
            sendPicture();
        } else {
            videoRefresh(nullptr, pictureWidth, pictureHeight, pictureWidth * 4);
        }
    }
    if (wanted & 2) sendSilence();
}

OMBRIX_CORE_EXPORT bool retro_load_game(const retro_game_info* game) {
    unloadGame();
    retro_pixel_format format = RETRO_PIXEL_FORMAT_XRGB8888;
    if (environment == nullptr || !environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format)) {
        log(RETRO_LOG_ERROR, "the frontend cannot show XRGB8888 pictures");
        return false;
    }
    static const retro_input_descriptor descriptors[] = {
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_LEFT, "D-Pad Left"},
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_UP, "D-Pad Up"},
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_DOWN, "D-Pad Down"},
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_RIGHT, "D-Pad Right"},
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_B, "B"},
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_A, "A"},
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_SELECT, "Select"},
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_START, "Start"},
        {0, 0, 0, 0, nullptr},
    };
    environment(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, const_cast<retro_input_descriptor*>(descriptors));

    std::string error;
    const std::string path = imageFile(game, error);
    if (path.empty()) {
        log(RETRO_LOG_ERROR, error);
        closeMedia();
        return false;
    }
    if (!startProgram(path)) {
        unloadGame();
        return false;
    }
    gameHasSaveRam = batteryBacked;  // the loader read it from the header
    closeMedia();
    stateSize = encodeMachineState().size();
    memoryToFrontend();
    return true;
}

OMBRIX_CORE_EXPORT bool retro_load_game_special(unsigned /*type*/, const retro_game_info* /*info*/, size_t /*count*/) {
    return false;
}

OMBRIX_CORE_EXPORT void retro_unload_game(void) {
    unloadGame();
}

OMBRIX_CORE_EXPORT unsigned retro_get_region(void) {
    return RETRO_REGION_NTSC;
}

// States are the state file's bytes: what ombrix-headless --save-state
// writes and --load-state reads.
OMBRIX_CORE_EXPORT size_t retro_serialize_size(void) {
    return stateSize;
}

OMBRIX_CORE_EXPORT bool retro_serialize(void* data, size_t size) {
    if (machine == Machine::none || data == nullptr || size < stateSize) return false;
    memoryFromFrontend();
    const std::string bytes = encodeMachineState();
    if (bytes.size() != stateSize) return false;
    std::memcpy(data, bytes.data(), bytes.size());
    return true;
}

OMBRIX_CORE_EXPORT bool retro_unserialize(const void* data, size_t size) {
    if (machine == Machine::none || data == nullptr) return false;
    std::string error;
    if (!applyMachineState(std::string(static_cast<const char*>(data), size), error)) {
        log(RETRO_LOG_WARN, "state refused: " + error);
        return false;
    }
    memoryToFrontend();
    return true;
}

OMBRIX_CORE_EXPORT void retro_cheat_reset(void) {}
OMBRIX_CORE_EXPORT void retro_cheat_set(unsigned /*index*/, bool /*enabled*/, const char* /*code*/) {}

OMBRIX_CORE_EXPORT void* retro_get_memory_data(unsigned id) {
    if (machine == Machine::none) return nullptr;
    if (id == RETRO_MEMORY_SYSTEM_RAM) return systemRam;
    if (id == RETRO_MEMORY_SAVE_RAM && gameHasSaveRam) return saveRam;
    return nullptr;
}

OMBRIX_CORE_EXPORT size_t retro_get_memory_size(unsigned id) {
    if (machine == Machine::none) return 0;
    if (id == RETRO_MEMORY_SYSTEM_RAM) return sizeof systemRam;
    if (id == RETRO_MEMORY_SAVE_RAM && gameHasSaveRam) return sizeof saveRam;
    return 0;
}
