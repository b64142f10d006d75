/* A small libretro frontend that tests ombrix_libretro.so from outside: it
 * loads the core with dlopen and shares no code with it.
 *
 *   test_frontend check CORE HEADLESS WORKDIR ROM
 *       600 calls of retro_run with RetroPad windows, every
 *       picture against ombrix-headless --screenshot-at of the same frame
 *       with the same presses; states against the runner's state files byte
 *       for byte, in both directions; damaged and foreign states refused;
 *       the memory the frontend sees.
 *   test_frontend calls CORE WORKDIR ROM
 *       what a frontend may do in any order: no game, bad images, loading
 *       again, by path and by contents, the reset button, the silence.
 *   Exit code 0 when all passed, 1 otherwise; 77 (a skip) when ROM is
 *   missing, except under CI=true, where that fails.
 *   test_frontend bench CORE ROM FRAMES
 *       FRAMES / 2 calls of retro_run (each runs two frames) as fast as it
 *       can; prints "frames=... seconds=... fps=..." in emulated frames, as
 *       ombrix-headless --bench does.
 *   test_frontend state CORE ROM CALLS OUT
 *       CALLS calls without input, then the core's state into OUT.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <libretro.h>
#include <png.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define CALLS 600
/* Call 150 ends with frame 300 and lies inside the A window 148-153, so the state is taken while a
   button is held. The replays run from call 151 to REPLAY_END, which must not exceed CALLS because
   they compare against hashes recorded in the first pass. */
#define SAVE_CALL 150
#define REPLAY_END 300
#define WIDTH 256
#define HEIGHT 240

/* ---- the core ------------------------------------------------------------ */

struct core {
    /* Must be set before symbol() is used, which looks every name up in it. */
    void* handle;
    void (*set_environment)(retro_environment_t);
    void (*set_video_refresh)(retro_video_refresh_t);
    void (*set_audio_sample)(retro_audio_sample_t);
    void (*set_audio_sample_batch)(retro_audio_sample_batch_t);
    void (*set_input_poll)(retro_input_poll_t);
    void (*set_input_state)(retro_input_state_t);
    void (*init)(void);
    void (*deinit)(void);
    unsigned (*api_version)(void);
    void (*get_system_info)(struct retro_system_info*);
    void (*get_system_av_info)(struct retro_system_av_info*);
    void (*reset)(void);
    void (*run)(void);
    size_t (*serialize_size)(void);
    bool (*serialize)(void*, size_t);
    bool (*unserialize)(const void*, size_t);
    bool (*load_game)(const struct retro_game_info*);
    void (*unload_game)(void);
    void* (*get_memory_data)(unsigned);
    size_t (*get_memory_size)(unsigned);
};
static struct core core;

/* A failed check does not stop the run; main turns a count above zero into exit code 1. */
static int failures;
static const char* current = "";

/* Prints one line, headed by the text in current, and returns, so a single run can report several
   failures. */
static void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "FAIL %s: ", current);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    failures++;
}

/* The condition is evaluated exactly once, so callers put the core call under test right inside
   it. The message arguments are evaluated only on failure, and the do-while makes the macro one
   statement that fits an if without braces. */
#define CHECK(condition, ...)                \
    do {                                     \
        if (!(condition)) fail(__VA_ARGS__); \
    } while (0)

/* A missing entry point ends the program here, so the pointers filled by open_core need no NULL
   test later. */
static void* symbol(const char* name) {
    void* address = dlsym(core.handle, name);
    if (address == NULL) {
        fprintf(stderr, "test_frontend: the core lacks %s\n", name);
        exit(1);
    }
    return address;
}

/* ---- what the core hands to the frontend ----------------------------------- */

static uint32_t picture[WIDTH * HEIGHT];
static int picture_sent; /* a picture came in the last call */
static unsigned picture_width, picture_height;
/* Starts as libretro's default format. main checks that it is still untouched after start_core and
   that it has become XRGB8888 once the checks have loaded a game. */
static enum retro_pixel_format pixel_format = RETRO_PIXEL_FORMAT_0RGB1555;
/* Counts stereo pairs, not single values; check_calls zeroes it before it measures 30 calls. */
static size_t audio_frames;
static uint16_t held; /* RetroPad buttons, one bit per id */
static int input_polled;
static char log_text[65536];
/* Setting it to 0 starts a new log. core_log leaves it at sizeof log_text at most, so readers must
   still make room for a terminator. */
static size_t log_length;
static int descriptors_named;
/* The answer to GET_INPUT_BITMASKS; check_calls clears it before restarting the core to force
   reading button by button. */
static int use_bitmasks = 1;
static int benchmarking; /* pictures are taken and dropped, as retro_run.c does */

/* Appends the level tag and then the message to log_text; text that does not fit is cut, and later
   messages are dropped. */
static void RETRO_CALLCONV core_log(enum retro_log_level level, const char* format, ...) {
    static const char* names[] = {"debug", "info", "warn", "error"};
    if (log_length < sizeof log_text) {
        /* snprintf returns the length it wanted to write, not what fitted, so log_length can pass
           the end. With 65530 bytes used, the 8 characters of "[error] " give 65538; the next test
           then skips the message and the last line brings the length back to 65536. */
        log_length += (size_t)snprintf(log_text + log_length, sizeof log_text - log_length, "[%s] ",
                                       (unsigned)level < 4 ? names[level] : "?");
    }
    if (log_length < sizeof log_text) {
        va_list args;
        va_start(args, format);
        log_length += (size_t)vsnprintf(log_text + log_length, sizeof log_text - log_length, format, args);
        va_end(args);
    }
    if (log_length > sizeof log_text) log_length = sizeof log_text;
}

/* Answers the few commands the tests depend on; any other gets false, which libretro defines as
   unsupported. */
static bool RETRO_CALLCONV environment(unsigned command, void* data) {
    switch (command) {
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
        /* Stored even when the answer is false, so the check in main sees what the core last asked
           for. */
        pixel_format = *(const enum retro_pixel_format*)data;
        return pixel_format == RETRO_PIXEL_FORMAT_XRGB8888;
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE: ((struct retro_log_callback*)data)->log = core_log; return true;
    case RETRO_ENVIRONMENT_GET_INPUT_BITMASKS: return use_bitmasks;
    case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS: {
        const struct retro_input_descriptor* d = data;
        descriptors_named = 0;
        /* The list ends at an entry without a description. Entries for other ports or devices are
           walked over but not counted. */
        for (; d->description != NULL; d++) descriptors_named += d->port == 0 && d->device == RETRO_DEVICE_JOYPAD;
        return true;
    }
    /* Bit 0 asks for video and bit 1 for audio, so 3 wants both. */
    case RETRO_ENVIRONMENT_GET_AUDIO_VIDEO_ENABLE: *(int*)data = 3; return true;
    case RETRO_ENVIRONMENT_GET_CAN_DUPE: *(bool*)data = true; return true;
    default: return false;
    }
}

/* Only a full 256x240 picture sets picture_sent. A NULL picture, libretro's way to repeat the last
   one, or another size leaves it 0, and run_call then reports the call. */
static void RETRO_CALLCONV video_refresh(const void* data, unsigned width, unsigned height, size_t pitch) {
    picture_width = width;
    picture_height = height;
    if (benchmarking) return;
    if (data == NULL || width != WIDTH || height != HEIGHT) return;
    for (unsigned y = 0; y < height; y++) {
        /* pitch is in bytes and may be larger than the 1024 bytes of a row, so rows are copied one
           by one and packed without gaps. */
        memcpy(picture + y * WIDTH, (const uint8_t*)data + y * pitch, WIDTH * sizeof(uint32_t));
    }
    picture_sent = 1;
}

static void RETRO_CALLCONV audio_sample(int16_t left, int16_t right) {
    (void)left;
    (void)right;
    audio_frames++;
}

/* A frame is a left and a right value, hence frames * 2 values to look at. Returning frames tells
   the core that everything was consumed. The scan is left out while benchmarking so that it does
   not count in the time. */
static size_t RETRO_CALLCONV audio_sample_batch(const int16_t* data, size_t frames) {
    for (size_t i = 0; i < frames * 2 && !benchmarking; i++) {
        if (data[i] != 0) fail("sound that is not silence");
    }
    audio_frames += frames;
    return frames;
}

static void RETRO_CALLCONV input_poll(void) {
    input_polled = 1;
}

/* Serves both ways of reading the pad: the mask id returns all 16 bits at once, a plain id returns
   0 or 1. With A (8) and LEFT (6) held, held is 0x140; id 8 gives 1 and id 0 gives 0. The bound on
   id keeps the shift within the 16 bits. */
static int16_t RETRO_CALLCONV input_state(unsigned port, unsigned device, unsigned index, unsigned id) {
    if (port != 0 || device != RETRO_DEVICE_JOYPAD || index != 0) return 0;
    if (id == RETRO_DEVICE_ID_JOYPAD_MASK) return (int16_t)held;
    return id < 16 ? (held >> id) & 1 : 0;
}

/* Fills core from the shared object or ends the program. The pointers are stored through void**
   because ISO C defines no conversion from the object pointer dlsym returns to a function pointer. */
static void open_core(const char* path) {
    /* RTLD_NOW makes an unresolved function fail here and not in the middle of a test; RTLD_LOCAL
       keeps the core's symbols out of the lookup of objects loaded later. */
    core.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (core.handle == NULL) {
        fprintf(stderr, "test_frontend: %s\n", dlerror());
        exit(1);
    }
    *(void**)&core.set_environment = symbol("retro_set_environment");
    *(void**)&core.set_video_refresh = symbol("retro_set_video_refresh");
    *(void**)&core.set_audio_sample = symbol("retro_set_audio_sample");
    *(void**)&core.set_audio_sample_batch = symbol("retro_set_audio_sample_batch");
    *(void**)&core.set_input_poll = symbol("retro_set_input_poll");
    *(void**)&core.set_input_state = symbol("retro_set_input_state");
    *(void**)&core.init = symbol("retro_init");
    *(void**)&core.deinit = symbol("retro_deinit");
    *(void**)&core.api_version = symbol("retro_api_version");
    *(void**)&core.get_system_info = symbol("retro_get_system_info");
    *(void**)&core.get_system_av_info = symbol("retro_get_system_av_info");
    *(void**)&core.reset = symbol("retro_reset");
    *(void**)&core.run = symbol("retro_run");
    *(void**)&core.serialize_size = symbol("retro_serialize_size");
    *(void**)&core.serialize = symbol("retro_serialize");
    *(void**)&core.unserialize = symbol("retro_unserialize");
    *(void**)&core.load_game = symbol("retro_load_game");
    *(void**)&core.unload_game = symbol("retro_unload_game");
    *(void**)&core.get_memory_data = symbol("retro_get_memory_data");
    *(void**)&core.get_memory_size = symbol("retro_get_memory_size");
    /* The structures and callbacks passed from here on follow the libretro.h this program was
       built with, so a core of another version cannot be driven. */
    if (core.api_version() != RETRO_API_VERSION) {
        fprintf(stderr, "test_frontend: the core has another API version\n");
        exit(1);
    }
}

/* The order a frontend starts a core in. */
static void start_core(void) {
    /* The environment callback has to be in place before init, since a core may already query the
       frontend there. check_calls runs the same sequence again after deinit. */
    core.set_environment(environment);
    core.init();
    core.set_video_refresh(video_refresh);
    core.set_audio_sample(audio_sample);
    core.set_audio_sample_batch(audio_sample_batch);
    core.set_input_poll(input_poll);
    core.set_input_state(input_state);
}

/* ---- files and the runner ------------------------------------------------------ */

static char* read_file(const char* path, size_t* size) {
    /* The caller frees the result. On a file that cannot be opened the size is left unset, which
       is why check_image starts its sizes at 0; an empty file gives a buffer with size 0, not
       NULL. */
    FILE* file = fopen(path, "rb");
    if (file == NULL) return NULL;
    size_t capacity = 1 << 16, length = 0;
    char* bytes = malloc(capacity);
    for (size_t got; bytes != NULL && (got = fread(bytes + length, 1, capacity - length, file)) > 0;) {
        length += got;
        /* The buffer doubles as soon as it is full, 65536 to 131072 and so on, so the next fread
           has room and a result of 0 means the end of the file, not a full buffer. */
        if (length == capacity) bytes = realloc(bytes, capacity *= 2);
    }
    fclose(file);
    *size = length;
    return bytes;
}

/* Runs argv[0] as a path, without a PATH search, and waits for it. Only its stdout is dropped, so
   its error messages still appear. Returns the exit code, or -1 when the fork or wait fails or a
   signal ended the child. */
static int run_program(char** argv) {
    pid_t child = fork();
    if (child == 0) {
        /* _exit leaves without flushing the stdio buffers copied from the parent, whose pending
           output would otherwise appear twice. */
        if (freopen("/dev/null", "w", stdout) == NULL) _exit(126);
        execv(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* An RGB picture from a PNG file of WIDTH x HEIGHT; 0 when it cannot be read. */
static int read_png(const char* path, uint8_t* rgb) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) return 0;
    /* Set between the two read steps, this makes libpng convert whatever the file holds into three
       8-bit values per pixel. */
    image.format = PNG_FORMAT_RGB;
    /* The size is checked before the pixels are read because rgb has room for exactly this size.
       The image has to be freed here, as the finishing call that would do it is not reached. */
    if (image.width != WIDTH || image.height != HEIGHT) {
        png_image_free(&image);
        return 0;
    }
    return png_image_finish_read(&image, NULL, rgb, 0, NULL) != 0;
}

/* ---- the presses -------------------------------------------------------------------- */

#define PAD(id) (1u << RETRO_DEVICE_ID_JOYPAD_##id)

/* RetroPad windows by call; call n runs frames 2n - 1 and 2n, whose keys the
 * runner holds with --press 2n-1-2n. Y, X, L and R hold no key of the
 * machine. */
static const struct {
    /* Both ends belong to the window: {10, 40} covers frames 19 to 80. */
    int first, last;
    uint16_t buttons;
    const char* names; /* the runner's, "" for none */
} windows[] = {
    {10, 40, PAD(RIGHT), "right"},
    {45, 46, PAD(START), "start"},
    {60, 90, PAD(A) | PAD(LEFT), "a+left"},
    {100, 130, PAD(DOWN) | PAD(B), "down+b"},
    {140, 141, PAD(SELECT), "select"},
    {148, 153, PAD(A), "a"},
    {160, 200, PAD(UP) | PAD(RIGHT), "up+right"},
    {210, 230, PAD(Y) | PAD(X) | PAD(L) | PAD(R), ""},
    {250, 251, PAD(START), "start"},
    {300, 340, PAD(LEFT), "left"},
    {400, 420, PAD(A) | PAD(B), "a+b"},
    {500, 530, PAD(RIGHT) | PAD(DOWN), "right+down"},
    {560, 561, PAD(START), "start"},
};
#define WINDOW_COUNT (sizeof windows / sizeof windows[0])

/* Overlapping windows would add up through the OR, though the present ones do not overlap. Call
   150 gives A, call 155 gives nothing. */
static uint16_t buttons_at(int call) {
    uint16_t buttons = 0;
    for (size_t i = 0; i < WINDOW_COUNT; i++) {
        if (call >= windows[i].first && call <= windows[i].last) buttons |= windows[i].buttons;
    }
    return buttons;
}

/* FNV-1a steps taken per pixel instead of per byte. Eight bytes per call are enough to recognise a
   picture when the replays reach it again, without keeping every picture. */
static uint64_t picture_hash(void) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < WIDTH * HEIGHT; i++) {
        /* The top byte of XRGB8888 carries no colour, so two pictures that differ only there count
           as equal. */
        hash = (hash ^ (picture[i] & 0xFFFFFF)) * 0x100000001b3ULL;
    }
    return hash;
}

/* Plays one numbered call, counted from 1, with the buttons its number stands for; replaying the
   same numbers therefore repeats the same input. The flags are cleared first so that an earlier
   call cannot satisfy the checks. */
static void run_call(int call) {
    held = buttons_at(call);
    picture_sent = 0;
    input_polled = 0;
    core.run();
    CHECK(picture_sent, "call %d sent no picture", call);
    CHECK(input_polled, "call %d did not poll the input", call);
}

/* ---- the checks of one image --------------------------------------------------------- */

struct game {
    char* bytes;
    size_t size;
};

/* On success the caller owns the bytes and frees them, which the modes do after unload_game. */
static int load_bytes(const char* path, struct game* game) {
    game->bytes = read_file(path, &game->size);
    return game->bytes != NULL;
}

/* path may be NULL, as in the reload rounds of check_calls; the core then has nothing but the
   contents to go by. */
static bool load_game_bytes(const struct game* game, const char* path) {
    struct retro_game_info info = {path, game->bytes, game->size, NULL};
    return core.load_game(&info);
}

/* The state file's layout: a 32-byte header, then the contents. */
#define HEADER 32
/* The 40 bytes before the RAM are the 4-byte frame count and 36 bytes that check_calls compares as
   the CPU. The RAM's 2048 bytes end at 2088 of the contents; with 0x2000 more bytes in between,
   the cartridge RAM starts at file offset 10312. */
#define RAM_AT (HEADER + 40)
#define CART_RAM_AT (HEADER + 2088 + 0x2000)

/* Lets the runner produce its pictures and states first, then plays the same presses through the
   core and compares. The later parts build on the first pass: its hashes judge the replays, and
   the state kept from call 150 is where they start. An unreadable image or a failed runner ends
   the check early, as nothing is left to compare with. */
static void check_image(const char* headless, const char* workdir, const char* rom) {
    current = rom;
    struct game game;
    if (!load_bytes(rom, &game)) {
        fail("cannot read the image");
        return;
    }

    /* The runner's pictures and states of the same frames and presses. */
    char folder[4096];
    snprintf(folder, sizeof folder, "%s/pictures", workdir);
    mkdir(folder, 0700);
    /* Two arguments per window and per call; the 16 cover the 9 fixed arguments and the closing
       NULL. At 4200 bytes each, texts also holds the longest kind, a folder of up to 4095
       characters with frame number and file name. */
    size_t argc = 0, capacity = 16 + 2 * WINDOW_COUNT + 2 * CALLS;
    char** argv = calloc(capacity, sizeof *argv);
    char* texts = malloc(capacity * 4200);
    char* next = texts;
/* Writes one argument at next, records its start in argv and moves next past the terminating zero,
   so the strings lie one after another in texts. */
#define ARG(...) (argv[argc++] = next, next += sprintf(next, __VA_ARGS__) + 1)
    ARG("%s", headless);
    ARG("--frames");
    ARG("%d", 2 * CALLS);
    for (size_t i = 0; i < WINDOW_COUNT; i++) {
        /* Y, X, L and R are pressed on the core's side only, so the runner's pictures of those
           frames show that they have no effect. */
        if (windows[i].names[0] == '\0') continue;
        ARG("--press");
        /* A window of calls becomes a range of frames: calls 45-46 give 89-92. */
        ARG("%d-%d:%s", 2 * windows[i].first - 1, 2 * windows[i].last, windows[i].names);
    }
    for (int call = 1; call <= CALLS; call++) {
        /* The core is compared by the picture of the second frame of each call, so call 3 is
           matched with frame 6. */
        ARG("--screenshot-at");
        ARG("%d:%s/%d.png", 2 * call, folder, call);
    }
    ARG("--save-state");
    ARG("%d:%s/saved.state", 2 * SAVE_CALL, workdir);
    ARG("--save-state");
    ARG("%d:%s/end.state", 2 * CALLS, workdir);
    /* By convention ends the options, so an image whose name starts with a dash is still taken as
       a file. */
    ARG("--");
    ARG("%s", rom);
    argv[argc] = NULL;
    const int code = run_program(argv);
    free(argv);
    free(texts);
    if (code != 0) {
        fail("ombrix-headless ended with code %d", code);
        free(game.bytes);
        return;
    }
    char path[4200];
    size_t saved_size = 0, end_size = 0;
    snprintf(path, sizeof path, "%s/saved.state", workdir);
    char* runner_saved = read_file(path, &saved_size);
    snprintf(path, sizeof path, "%s/end.state", workdir);
    char* runner_end = read_file(path, &end_size);

    log_length = 0;
    CHECK(load_game_bytes(&game, rom), "retro_load_game refused the image");
    /* Counted by environment() from the list the core sent: one entry for each of the NES pad's
       eight buttons. */
    CHECK(descriptors_named == 8, "%d buttons described on port 0, not 8", descriptors_named);
    const size_t size = core.serialize_size();
    CHECK(size == saved_size, "state size %zu, the runner's file has %zu", size, saved_size);
    char* state = malloc(size + 1);
    char* again = malloc(size + 1);
    /* Indexed by call number, so slot 0 stays unused. */
    static uint64_t hashes[CALLS + 1];
    static uint8_t expected[WIDTH * HEIGHT * 3];
    int compared = 0, differing = 0;
    for (int call = 1; call <= CALLS; call++) {
        run_call(call);
        hashes[call] = picture_hash();
        snprintf(path, sizeof path, "%s/%d.png", folder, call);
        if (!read_png(path, expected)) {
            fail("cannot read the runner's picture %s", path);
        } else {
            compared++;
            int same = 1;
            /* Stops at the first pixel that differs. The PNG has red, green, blue in that order:
               pixel 0xFF8000 matches the bytes FF, 80, 00. */
            for (size_t i = 0; i < WIDTH * HEIGHT && same; i++) {
                const uint32_t p = picture[i];
                same = expected[3 * i] == ((p >> 16) & 0xFF) && expected[3 * i + 1] == ((p >> 8) & 0xFF) &&
                       expected[3 * i + 2] == (p & 0xFF);
            }
            /* differing goes up only for a differing picture, and just the first one is reported;
               the total is printed after the loop. */
            if (!same && differing++ == 0) fail("the picture of call %d differs from frame %d's", call, 2 * call);
        }
        /* Each picture is removed once it has been compared, because rmdir below takes only an
           empty folder. */
        unlink(path);
        if (call == SAVE_CALL) {
            CHECK(core.serialize(state, size), "retro_serialize failed at call %d", call);
            CHECK(runner_saved != NULL && memcmp(state, runner_saved, size) == 0,
                  "the state of call %d is not the runner's state of frame %d", call, 2 * call);
        }
    }
    rmdir(folder);
    printf("%s: %d pictures compared, %d differ\n", rom, compared, differing);

    /* The memory the frontend sees is the machine's. */
    CHECK(core.serialize(again, size), "retro_serialize failed at the end");
    CHECK(runner_end != NULL && memcmp(again, runner_end, size) == 0,
          "the state after call %d is not the runner's state of frame %d", CALLS, 2 * CALLS);
    const uint8_t* ram = core.get_memory_data(RETRO_MEMORY_SYSTEM_RAM);
    CHECK(ram != NULL && core.get_memory_size(RETRO_MEMORY_SYSTEM_RAM) == 0x800 && runner_end != NULL &&
              memcmp(ram, runner_end + RAM_AT, 0x800) == 0,
          "RETRO_MEMORY_SYSTEM_RAM is not the work RAM");
    /* Bit 1 of byte 6 in the iNES header marks battery-backed RAM; the size test keeps the read
       inside a short file. */
    const int battery = game.size > 6 && (game.bytes[6] & 0x02) != 0;
    const uint8_t* cart = core.get_memory_data(RETRO_MEMORY_SAVE_RAM);
    if (battery) {
        CHECK(cart != NULL && core.get_memory_size(RETRO_MEMORY_SAVE_RAM) == 0x2000 && runner_end != NULL &&
                  memcmp(cart, runner_end + CART_RAM_AT, 0x2000) == 0,
              "RETRO_MEMORY_SAVE_RAM is not 0x6000-0x7FFF");
    } else {
        CHECK(cart == NULL && core.get_memory_size(RETRO_MEMORY_SAVE_RAM) == 0,
              "RETRO_MEMORY_SAVE_RAM without the battery flag");
    }
    /* A byte the frontend writes (a cheat, a battery save) reaches the machine. */
    uint8_t* writable = core.get_memory_data(RETRO_MEMORY_SYSTEM_RAM);
    if (writable != NULL) {
        /* XOR with a nonzero value changes the byte whatever it held, and 0x7FF is the last one of
           the 2 KB. Going back to the state of call 150 below undoes the change. */
        writable[0x7FF] ^= 0x5A;
        CHECK(core.serialize(again, size) && (uint8_t)again[RAM_AT + 0x7FF] == writable[0x7FF],
              "a byte written into RETRO_MEMORY_SYSTEM_RAM is not in the state");
    }

    /* Back to call 150 and on again: the same pictures. */
    CHECK(core.unserialize(state, size), "retro_unserialize refused its own state");
    int replayed_differ = 0;
    /* Replays calls 151 to 300 with their original presses, so each picture has a hash from the
       first pass to match. */
    for (int call = SAVE_CALL + 1; call <= REPLAY_END; call++) {
        run_call(call);
        replayed_differ += picture_hash() != hashes[call];
    }
    CHECK(replayed_differ == 0, "%d pictures differ after going back to call %d", replayed_differ, SAVE_CALL);
    /* The runner's state of frame 300 works alike. */
    CHECK(runner_saved != NULL && core.unserialize(runner_saved, saved_size),
          "retro_unserialize refused the runner's state");
    replayed_differ = 0;
    for (int call = SAVE_CALL + 1; call <= REPLAY_END; call++) {
        run_call(call);
        replayed_differ += picture_hash() != hashes[call];
    }
    CHECK(replayed_differ == 0, "%d pictures differ from the runner's state on", replayed_differ);

    /* Damaged and cut states are refused and change nothing; with a byte of
     * the fingerprint (16-23) flipped it is a state of another image. */
    CHECK(core.serialize(again, size), "retro_serialize failed");
    char* damaged = malloc(size + 1);
    /* Covers both ends of the fingerprint, other places in the header, the frame count, the first
       byte after it, the RAM, the middle and the last byte of the state. */
    const size_t offsets[] = {0, 7, 8, 12, 16, 23, 24, 31, HEADER, HEADER + 4, RAM_AT, size / 2, size - 1};
    for (size_t i = 0; i < sizeof offsets / sizeof offsets[0]; i++) {
        /* A fresh copy each time, so exactly one bit is wrong in every attempt. */
        memcpy(damaged, again, size);
        damaged[offsets[i]] ^= 0x01;
        CHECK(!core.unserialize(damaged, size), "a state with byte %zu flipped was taken", offsets[i]);
    }
    CHECK(!core.unserialize(again, size - 1), "a state one byte short was taken");
    memcpy(damaged, again, size);
    /* The spare byte was allocated for this case: the contents are intact and only the length is
       wrong. */
    damaged[size] = 0;
    CHECK(!core.unserialize(damaged, size + 1), "a state one byte long was taken");
    CHECK(!core.unserialize(again, 0), "an empty state was taken");
    /* again was taken before the first refused state, so equality covers all the refusals above at
       once. */
    CHECK(core.serialize(damaged, size) && memcmp(damaged, again, size) == 0, "a refused state changed the machine");
    free(damaged);

    free(state);
    free(again);
    free(runner_saved);
    free(runner_end);
    snprintf(path, sizeof path, "%s/saved.state", workdir);
    unlink(path);
    snprintf(path, sizeof path, "%s/end.state", workdir);
    unlink(path);
    /* The game is unloaded before its bytes are freed, so the core is done with them by then. */
    core.unload_game();
    free(game.bytes);
}

/* ---- what else a frontend may do --------------------------------------------------------- */

static void check_calls(const char* demo, const char* workdir) {
    current = "API calls";
    char bytes[64];
    struct retro_system_info info;
    core.get_system_info(&info);
    CHECK(!info.need_fullpath && strcmp(info.valid_extensions, "nes") == 0, "system info");
    struct retro_system_av_info av;
    core.get_system_av_info(&av);
    /* An aspect of 4:3, and 30.0494 calls a second: half the NES rate of about 60.0988 frames,
       since a call runs two. */
    CHECK(av.geometry.base_width == 256 && av.geometry.base_height == 240 && av.geometry.aspect_ratio > 1.3333f &&
              av.geometry.aspect_ratio < 1.3334f && av.timing.fps > 30.0493 && av.timing.fps < 30.0495 &&
              av.timing.sample_rate > 0,
          "av info: %ux%u aspect %f fps %f", av.geometry.base_width, av.geometry.base_height, av.geometry.aspect_ratio,
          av.timing.fps);

    /* Without a game everything is refused or does nothing. */
    core.run();
    /* run and reset return nothing, so surviving the calls is the test here. */
    core.reset();
    CHECK(!core.serialize(bytes, sizeof bytes) && !core.unserialize(bytes, sizeof bytes), "states without a game");
    CHECK(core.get_memory_data(RETRO_MEMORY_SYSTEM_RAM) == NULL && core.get_memory_size(RETRO_MEMORY_SYSTEM_RAM) == 0,
          "memory without a game");
    core.unload_game();
    CHECK(!core.load_game(NULL), "a NULL game was taken");
    struct retro_game_info nothing = {NULL, NULL, 0, NULL};
    CHECK(!core.load_game(&nothing), "a game without path or contents was taken");

    /* Bad images: refused, the loader's message in the log as an error. */
    static const struct {
        /* Header bytes not listed are zero. In the mapper 4 entry the upper half of byte 6 is the
           low digit of the mapper number, so 0x40 means 4; in the last entry byte 4, the count of
           PRG-ROM banks, is 0. */
        const char* name;
        unsigned char header[16];
        size_t size;
        const char* message;
    } bad[] = {
        {"empty", {0}, 0, "[error] This is not a valid NES ROM file."},
        {"no magic", {'N', 'E', 'X', 0x1A, 1, 1}, 16, "[error] This is not a valid NES ROM file."},
        {"mapper 4",
         {'N', 'E', 'S', 0x1A, 1, 1, 0x40},
         16,
         "[error] Sorry, only mappers 0, 1 and 2 are currently supported."},
        {"no PRG-ROM", {'N', 'E', 'S', 0x1A, 0, 1}, 16, "[error] This ROM has no PRG-ROM banks."},
    };
    for (size_t i = 0; i < sizeof bad / sizeof bad[0]; i++) {
        /* Cleared for each image so that a message from the one before cannot satisfy the search. */
        log_length = 0;
        struct retro_game_info game = {"bad.nes", bad[i].header, bad[i].size, NULL};
        CHECK(!core.load_game(&game), "the %s image was taken", bad[i].name);
        /* strstr needs a terminated string. If the log is full, log_length equals 65536 and its
           last character gives way to the zero at 65535. */
        log_text[log_length < sizeof log_text ? log_length : sizeof log_text - 1] = 0;
        CHECK(strstr(log_text, bad[i].message) != NULL, "the %s image logged: %s", bad[i].name, log_text);
        /* A refused image must leave the core as it is without a game: run does nothing and no
           memory is shown. */
        core.run();
        CHECK(core.get_memory_data(RETRO_MEMORY_SYSTEM_RAM) == NULL, "memory after a refused image");
    }
    char missing[4200];
    snprintf(missing, sizeof missing, "%s/missing.nes", workdir);
    struct retro_game_info absent = {missing, NULL, 0, NULL};
    CHECK(!core.load_game(&absent), "a missing file was taken");

    /* The demo by path and by contents: the same pictures; loading again
     * (with or without unloading first) starts the game afresh. */
    struct game demo_game;
    if (!load_bytes(demo, &demo_game)) {
        fail("cannot read %s", demo);
        return;
    }
    log_length = 0;
    /* No contents are given, so the core has to read the file itself. */
    struct retro_game_info by_path = {demo, NULL, 0, NULL};
    CHECK(core.load_game(&by_path), "the demo by path was refused");
    log_text[log_length < sizeof log_text ? log_length : sizeof log_text - 1] = 0;
    CHECK(strstr(log_text, "[info] Ombrix v") != NULL && strstr(log_text, "[info] Mapper #0") != NULL,
          "the banner and summary are not in the log: %s", log_text);
    /* Call n is kept at n - 1. RIGHT is held from call 10 on, so the pictures are taken with input
       too. */
    uint64_t first[40];
    for (int call = 1; call <= 40; call++) {
        run_call(call);
        first[call - 1] = picture_hash();
    }
    /* Round 0 loads over the running game, round 1 after one unload, and round 2 after a repeated
       unload and a full restart of the core. */
    for (int round = 0; round < 3; round++) {
        if (round == 1) core.unload_game();
        if (round == 2) {
            core.unload_game();
            core.unload_game();
            core.deinit();
            start_core();
        }
        CHECK(load_game_bytes(&demo_game, NULL), "loading the demo again was refused (round %d)", round);
        int differ = 0;
        for (int call = 1; call <= 40; call++) {
            run_call(call);
            differ += picture_hash() != first[call - 1];
        }
        CHECK(differ == 0, "%d pictures differ after loading again (round %d)", differ, round);
    }

    /* Input read one button at a time gives the same pictures. */
    core.unload_game();
    core.deinit();
    /* Changed while the core is shut down, so it gets the new answer whether it asks in init or
       later. The RIGHT presses then have to arrive through the single-id branch of input_state. */
    use_bitmasks = 0;
    start_core();
    CHECK(load_game_bytes(&demo_game, demo), "the demo was refused without input bitmasks");
    int differ = 0;
    for (int call = 1; call <= 40; call++) {
        run_call(call);
        differ += picture_hash() != first[call - 1];
    }
    CHECK(differ == 0, "%d pictures differ without input bitmasks", differ);
    use_bitmasks = 1;

    /* The reset button: memory and frame count kept, the CPU reset; a
     * second press before the next frame changes nothing more. */
    const size_t size = core.serialize_size();
    char *before = malloc(size), *after = malloc(size), *twice = malloc(size);
    CHECK(core.serialize(before, size), "retro_serialize failed before the reset");
    core.reset();
    CHECK(core.serialize(after, size), "retro_serialize failed after the reset");
    CHECK(memcmp(before + HEADER, after + HEADER, 4) == 0, "the reset changed the frame count");
    CHECK(memcmp(before + RAM_AT, after + RAM_AT, 0x800) == 0, "the reset changed the work RAM");
    /* These 36 bytes fill the space between the frame count and the RAM, 4 + 36 = 40; some of them
       must differ for the reset to have reached the CPU. */
    CHECK(memcmp(before + HEADER + 4, after + HEADER + 4, 36) != 0, "the reset left the CPU as it was");
    core.reset();
    CHECK(core.serialize(twice, size) && memcmp(after, twice, size) == 0, "a second reset changed the machine");
    /* Call 1 lies before the first window, so nothing is held. This first call after the reset is
       left out of the audio count. */
    run_call(1);
    /* Starts the count for the next 30 calls: at about 1597.37 a call some 47921 are expected,
       within the bounds 47910 and 47940. */
    audio_frames = 0;
    for (int call = 0; call < 30; call++) run_call(1);
    /* 48000 Hz of silence at 30.0494 calls a second: 1597 or 1598 a call. */
    CHECK(audio_frames >= 30 * 1597 && audio_frames <= 30 * 1598, "%zu samples of silence in 30 calls", audio_frames);
    free(before);
    free(after);
    free(twice);
    core.unload_game();
    free(demo_game.bytes);
}

/* ---- the modes ------------------------------------------------------------------------------- */

static double now(void) {
    struct timespec t;
    /* The monotonic clock does not jump when the system time is set, so differences are true
       durations. */
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int bench(const char* rom, long frames) {
    struct game game;
    if (!load_bytes(rom, &game)) {
        fprintf(stderr, "test_frontend: cannot read %s\n", rom);
        return 1;
    }
    if (!load_game_bytes(&game, rom)) {
        fprintf(stderr, "test_frontend: the core refused %s\n", rom);
        return 1;
    }
    /* An odd FRAMES is rounded down: 601 gives 300 calls, and the report says 600 frames. */
    const long calls = frames / 2;
    /* Turns off the picture copies and the silence scan, so the time measured is nearly all the
       core's. */
    benchmarking = 1;
    const double start = now();
    /* Calls the core directly and not through run_call, which would add its checks and look up the
       presses. */
    for (long call = 0; call < calls; call++) core.run();
    const double seconds = now() - start;
    printf("frames=%ld seconds=%.3f fps=%.1f\n", 2 * calls, seconds, (double)(2 * calls) / seconds);
    core.unload_game();
    core.deinit();
    free(game.bytes);
    return 0;
}

/* CALLS calls without input, then the state through retro_serialize into OUT. */
static int save_state(const char* rom, long calls, const char* out) {
    struct game game;
    if (!load_bytes(rom, &game) || !load_game_bytes(&game, rom)) {
        fprintf(stderr, "test_frontend: cannot run %s\n", rom);
        return 1;
    }
    /* held is still zero here, as run_call, the one place that sets it, is not used. */
    for (long call = 0; call < calls; call++) core.run();
    const size_t size = core.serialize_size();
    char* state = malloc(size);
    FILE* file = fopen(out, "wb");
    /* The chain stops at the first failure, so nothing is written unless the state was serialized
       and the file opened. */
    int saved = state != NULL && core.serialize(state, size) && file != NULL && fwrite(state, 1, size, file) == size;
    /* Buffered bytes may reach the disk only at fclose, so its failure counts as a failed save. */
    if (file != NULL && fclose(file) != 0) saved = 0;
    free(state);
    core.unload_game();
    core.deinit();
    free(game.bytes);
    if (!saved) fprintf(stderr, "test_frontend: cannot write %s\n", out);
    return saved ? 0 : 1;
}

/* bench and state start the core themselves and return their own exit code; check and calls go on
   to the shared part below, which ends with the count of failures. A wrong command line gives 2,
   apart from the 1 of a failed check. */
int main(int argc, char** argv) {
    const int checking = argc == 6 && strcmp(argv[1], "check") == 0;
    const int calling = argc == 5 && strcmp(argv[1], "calls") == 0;
    if (argc == 5 && strcmp(argv[1], "bench") == 0) {
        open_core(argv[2]);
        start_core();
        return bench(argv[3], strtol(argv[4], NULL, 10));
    }
    if (argc == 6 && strcmp(argv[1], "state") == 0) {
        open_core(argv[2]);
        start_core();
        return save_state(argv[3], strtol(argv[4], NULL, 10), argv[5]);
    }
    if (!checking && !calling) {
        fprintf(stderr,
                "usage: test_frontend check CORE HEADLESS WORKDIR ROM\n"
                "       test_frontend calls CORE WORKDIR ROM\n"
                "       test_frontend bench CORE ROM FRAMES\n"
                "       test_frontend state CORE ROM CALLS OUT\n");
        return 2;
    }
    /* WORKDIR and ROM are the last two arguments in both remaining modes, though their positions
       from the front differ. */
    const char *rom = argv[argc - 1], *workdir = argv[argc - 2];
    if (access(rom, R_OK) != 0) {
        const char* ci = getenv("CI");
        if (ci != NULL && strcmp(ci, "true") == 0) {
            fprintf(stderr, "FAIL: %s is missing (CI=true: the images must be there)\n", rom);
            return 1;
        }
        printf("skipped: %s is missing\n", rom);
        /* 77 is the exit code that Automake's test driver and others read as skipped. */
        return 77;
    }
    /* The result is not looked at because the directory may well be there already. */
    mkdir(workdir, 0700);
    open_core(argv[2]);
    start_core();
    /* No game has been loaded yet, so the environment callback must not have seen a format
       request. */
    CHECK(pixel_format == RETRO_PIXEL_FORMAT_0RGB1555, "a pixel format was set before a game");
    if (checking) {
        check_image(argv[3], workdir, rom);
    } else {
        check_calls(rom, workdir);
    }
    current = "pixel format";
    /* Looks at the last format the core asked for, since environment() stores each request. */
    CHECK(pixel_format == RETRO_PIXEL_FORMAT_XRGB8888, "the pictures are not XRGB8888");
    core.deinit();
    dlclose(core.handle);
    if (failures > 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
