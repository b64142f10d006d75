#include "runner/runner.h"

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "cart/cpu_bus.h"
#include "cart/key_state.h"
#include "cpu/cpu.h"
#include "debug/access_callbacks.h"
#include "debug/machine_view.h"
#include "frontend/battery.h"
#include "frontend/emulation.h"
#include "frontend/movie.h"
#include "frontend/save_state.h"
#include "frontend/video_output.h"
#include "host/controller_keys.h"
#include "host/host.h"
#include "host/host_display.h"
#include "host/host_tools.h"
#include "host/scripted_host.h"
#include "ppu/ppu.h"
#include "runner/disassembler.h"
#include "runner/key_timeline.h"
#include "runner/outputs.h"
#include "runner/pictures.h"
#include "runner/script.h"

namespace {

// What a script's ombrix.save_state and ombrix.load_state asked for in
// this frame, done in that order at its end.
struct StateRequest {
    bool load;
    std::string path;   // of the file; empty for a state given as bytes
    std::string bytes;  // a state given as bytes (ombrix.restore)
};

// Everything a run keeps, from startRunner to checkRunOutcome. A new run
// starts from a fresh one in one assignment, so nothing of an earlier run
// in the same process carries over.
struct RunState {
    RunnerOptions options;
    OutputFile traceOutput;
    OutputFile hashesOutput;
    OutputFile standardOutput;

    // The picture files: the end pictures first, then those of
    // --screenshot-at and --frame-png-at.
    std::vector<OutputFile> pictureFiles;
    int32_t screenshotFile = -1;  // index into pictureFiles; -1 for none
    int32_t framePngFile = -1;
    std::vector<int32_t> framePictureFile;  // per entry of options.framePictures
    std::vector<bool> pictureWritten;       // per entry of options.framePictures

    std::vector<bool> stateWritten;  // per entry of options.stateSaves

    // The keys of --press, --key and --replay, looked up once a frame.
    KeyTimeline keyTimeline;
    const std::bitset<128>* keysThisFrame = nullptr;
    int32_t keysFrame = 0;
    // The timeline's keys at heldTableOf as bytes (scriptedKeySet), made
    // again only when the frame's keys are another entry's.
    const std::bitset<128>* heldTableOf = nullptr;
    int8_t heldTable[128] = {};

    // The keys a script holds (ombrix.press) and the frame they are held in.
    int32_t scriptKeysFrame = -1;
    bool scriptKeys[128] = {};

    // The state the run starts from (--load-state, or a movie's start),
    // checked before the program runs; empty for power-on.
    std::string startState;
    std::string startStatePath;
    uint64_t startStateChecksum = 0;
    // The movie replayed, and the image it was recorded on.
    bool replaying = false;
    uint64_t replayFingerprint = 0;
    // What the run records for --record.
    MovieRecording recording;
    bool loopStarted = false;
    // The frames run: from firstFrame to frameCount, and framesBefore more
    // before the last state a script loaded.
    int32_t firstFrame = 1;
    int64_t framesBefore = 0;     // wide: a script may load states without end
    bool stopped = false;         // by stopRun
    bool runEnded = false;        // the program has ended; on_end may run
    bool traceWindowRun = false;  // a frame of --trace-frames was traced

    // Under --quiet the program's console text (banner, summary, prompt) is
    // kept here instead of going to standard output; it goes to standard
    // error if the program ends before the emulation starts (a bad image),
    // so that its message is not lost.
    std::string quietConsole;

    std::vector<StateRequest> stateRequests;

    explicit RunState(const RunnerOptions& given) : options(given) { standardOutput.name = "standard output"; }
};
RunState run{RunnerOptions{}};

// A write that failed ends the run at the end of the frame: its output is
// lost either way.
bool anOutputFailed() {
    return run.traceOutput.failed() || run.hashesOutput.failed() || std::ferror(stdout) || consoleWriteError() != 0;
}

int32_t scriptedKey(int32_t scanCode) {
    if (scanCode == escScanCode && (frameCount >= run.options.frames || anOutputFailed())) return 1;
    if (scanCode < 0 || scanCode > 127) return 0;
    if (frameCount == run.scriptKeysFrame && run.scriptKeys[scanCode]) return 1;
    if (run.keysThisFrame == nullptr || run.keysFrame != frameCount) {
        run.keysThisFrame = &keysHeldIn(run.keyTimeline, frameCount);
        run.keysFrame = frameCount;
    }
    return (*run.keysThisFrame)[static_cast<size_t>(scanCode)] ? 1 : 0;
}

// scriptedKey for scan codes 0-127 at once.
void scriptedKeySet(int8_t* held) {
    if (run.keysThisFrame == nullptr || run.keysFrame != frameCount) {
        run.keysThisFrame = &keysHeldIn(run.keyTimeline, frameCount);
        run.keysFrame = frameCount;
    }
    if (run.heldTableOf != run.keysThisFrame) {
        // The timeline's keys as two words, one bit per scan code.
        const std::bitset<128>& keys = *run.keysThisFrame;
        const uint64_t words[2] = {(keys & std::bitset<128>(~uint64_t{0})).to_ullong(), (keys >> 64).to_ullong()};
        for (size_t k = 0; k < 128; ++k) run.heldTable[k] = static_cast<int8_t>((words[k / 64] >> (k % 64)) & 1);
        run.heldTableOf = run.keysThisFrame;
    }
    std::copy_n(run.heldTable, 128, held);
    if (frameCount == run.scriptKeysFrame) {
        for (size_t k = 0; k < 128; ++k)
            held[k] = static_cast<int8_t>(held[k] | static_cast<int8_t>(run.scriptKeys[k]));
    }
    if (frameCount >= run.options.frames || anOutputFailed()) held[escScanCode] = 1;
}

bool tracing() {
    return run.options.traceAllFrames ||
           (frameCount >= run.options.traceFrames.first && frameCount <= run.options.traceFrames.last);
}

void traceInstruction() {
    if (!tracing()) return;
    run.traceWindowRun = true;
    const CpuRegisters& r = cpuRegisters;
    // One line, written at once: "F:.. PC:.. ... CB:..", then with --disasm
    // two blanks and the instruction.
    char line[128 + disassemblyCapacity];
    int length = std::snprintf(line, sizeof line,
                               "F:%" PRId32 " PC:%04" PRIX32 " A:%02" PRIX32 " X:%02" PRIX32 " Y:%02" PRIX32
                               " P:%02" PRIX32 " S:%02" PRIX32 " CB:%" PRId32,
                               frameCount, r.PC, r.A, r.X, r.Y, r.P, r.S, r.cycleBalance);
    if (run.options.disassemble) {
        char text[disassemblyCapacity];
        disassembleInstruction(r.PC, text);
        length += std::snprintf(line + length, sizeof line - static_cast<size_t>(length), "  %s", text);
    }
    length = std::min(length, static_cast<int>(sizeof line) - 1);
    line[length++] = '\n';
    if (std::fwrite(line, 1, static_cast<size_t>(length), run.traceOutput.file) != static_cast<size_t>(length)) {
        run.traceOutput.fail(errno);
    }
}

void traceNmi() {
    if (tracing() && std::fprintf(run.traceOutput.file, "NMI F:%" PRId32 "\n", frameCount) < 0)
        run.traceOutput.fail(errno);
}

void writeHash() {
    if (std::fprintf(run.hashesOutput.file, "%" PRId32 " %016" PRIx64 "\n", frameCount, frameBufferHash()) < 0) {
        run.hashesOutput.fail(errno);
    }
}

void printDump(const char* space, int32_t address, int32_t length, int32_t (*byteAt)(int32_t)) {
    for (int32_t line = 0; line < length; line += 16) {
        std::string text(space);
        char cell[16];
        std::snprintf(cell, sizeof cell, " %04" PRIX32 ":", address + line);
        text += cell;
        for (int32_t i = line; i < length && i < line + 16; ++i) {
            std::snprintf(cell, sizeof cell, " %02" PRIX32, byteAt(address + i) & 0xFF);
            text += cell;
        }
        text += '\n';
        if (std::fputs(text.c_str(), stdout) < 0) run.standardOutput.fail(errno);
    }
}

int32_t vramByte(int32_t address) {
    return Vram[address];
}

// Before a call of the script: what the run has written so far goes out,
// since a call that overruns its time ends the process without a flush.
void flushForScript() {
    for (OutputFile* output : {&run.traceOutput, &run.hashesOutput}) {
        if (output->file != nullptr && std::fflush(output->file) != 0) output->fail(errno);
    }
    if (std::fflush(stdout) != 0) run.standardOutput.fail(errno);
}

// Ends the run at once: the reason on standard error, after what the
// script printed, and exit code 2.
[[noreturn]] void stopRun(const std::string& reason) {
    run.stopped = true;
    std::fflush(stdout);
    std::fprintf(stderr, "ombrix-headless: %s\n", reason.c_str());
    throw RunStopped{};
}

// Takes the picture of that kind now into its file; false with the file's
// failure set.
bool takePicture(FramePicture::Kind kind, OutputFile& output) {
    Picture picture;
    std::string reason;
    if (kind == FramePicture::Kind::framePng) {
        picture = framePicture();
    } else if (!screenshotPicture(picture, reason)) {
        if (output.failure.empty()) output.failure = reason;
        return false;
    }
    return writePictureOutput(output, picture);
}

// The saves and loads a script asked for, at a frame boundary. A load
// drops the script's presses of this frame and starts the count of frames
// run afresh; a load in the frame that ends the run does not prolong it.
void doStateRequests() {
    std::vector<StateRequest> requests;
    requests.swap(run.stateRequests);
    for (const StateRequest& request : requests) {
        std::string error;
        if (!request.load) {
            if (!saveMachineState(request.path, error)) stopRun("ombrix.save_state: " + error);
            continue;
        }
        const int8_t esc = KeyState[escScanCode];
        const int32_t framesRun = frameCount - run.firstFrame + 1;
        if (request.path.empty()) {
            if (!applyMachineState(request.bytes, error)) stopRun("ombrix.restore: " + error);
        } else if (!loadMachineState(request.path, error)) {
            stopRun("ombrix.load_state: " + error);
        }
        KeyState[escScanCode] = esc;
        // The presses made for this frame go with it: they would otherwise
        // come back when the run reaches its number again.
        run.scriptKeysFrame = -1;
        run.framesBefore += framesRun;
        run.firstFrame = frameCount + 1;
    }
}

// After start-up, before the first frame: the image is loaded, so the
// fingerprints can be checked and the start state applied; then the
// script's main chunk runs on that machine.
void beforeLoop() {
    run.loopStarted = true;
    run.quietConsole.clear();
    if (run.replaying && run.replayFingerprint != imageFingerprint()) {
        stopRun(run.options.replayPath + ": recorded on another image (fingerprint " + hashText(run.replayFingerprint) +
                ", this image is " + hashText(imageFingerprint()) + ")");
    }
    std::string error;
    bool missing = false;
    // --battery: the cartridge RAM as the file left it (a file not there yet
    // is made at the end).
    if (!run.options.batteryPath.empty() && !loadBatteryFile(run.options.batteryPath, missing, error) && !missing) {
        stopRun(error);
    }
    if (!run.startState.empty() && !applyMachineState(run.startState, error))
        stopRun(run.startStatePath + ": " + error);
    run.firstFrame = frameCount + 1;
    run.recording = MovieRecording{};
    flushForScript();
    if (!runScriptMain(error)) stopRun(error);
    doStateRequests();
}

void beforeFrame() {
    noteFrameStart();
    std::string error;
    flushForScript();
    if (!runScriptBeforeFrame(frameCount, error)) stopRun(error);
}

// A --trace-frames window: the trace hooks are set for its frames only, so
// that the frames outside it run as an untraced run does (the wait-loop
// shortcut on, no call per instruction).
void setTraceHooksForFrame() {
    const bool on = tracing();
    cpuTraceHook = on ? traceInstruction : nullptr;
    cpuNmiHook = on ? traceNmi : nullptr;
}

void beforeTracedFrame() {
    setTraceHooksForFrame();
    beforeFrame();
}

// The end of a frame, after it is presented: its pictures, then the
// script's on_frame.
void beforeKeySampling() {
    for (size_t i = 0; i < run.options.framePictures.size(); ++i) {
        const FramePicture& picture = run.options.framePictures[i];
        if (picture.frame != frameCount) continue;
        OutputFile& output = run.pictureFiles[static_cast<size_t>(run.framePictureFile[i])];
        if (!takePicture(picture.kind, output)) stopRun(output.message());
        run.pictureWritten[i] = true;
    }
    if (run.options.scriptPath.empty()) return;
    std::string error;
    flushForScript();
    if (!runScriptOnFrame(frameCount, error)) stopRun(error);
}

// End of a frame, keys sampled: record them, save the states due, then do
// what the script asked for.
void afterKeySampling() {
    if (!run.options.recordPath.empty()) noteMovieFrame(run.recording, frameCount, KeyState);
    for (size_t i = 0; i < run.options.stateSaves.size(); ++i) {
        const StateSave& save = run.options.stateSaves[i];
        if (save.frame != frameCount) continue;
        std::string error;
        if (!saveMachineState(save.path, error)) stopRun(error);
        run.stateWritten[i] = true;
    }
    doStateRequests();
}

// Why a file could not be written at path, found without creating it; empty
// when nothing speaks against it.
std::string outputProblem(const std::string& path) {
    std::string reason;
    return checkReplaceable(path, reason) ? "" : "cannot write " + path + ": " + reason;
}

// Reads the movie of --replay (readMovie): its windows join the keys of
// the options, its --frames line ends the run unless --frames was given.
bool readReplay(std::string& error) {
    MovieReplay movie;
    const auto takeLine = [](const std::string& line, int32_t& endFrame, size_t& windows, std::string& lineError) {
        const size_t before = run.options.heldKeys.size();
        if (!applyMovieLine(line, run.options, endFrame, lineError)) return false;
        windows += run.options.heldKeys.size() - before;
        return true;
    };
    if (!readMovie(run.options.replayPath, !run.options.loadStatePath.empty(), takeLine, movie, error)) return false;
    if (!run.options.framesGiven) run.options.frames = movie.endFrame;
    run.replaying = true;
    run.replayFingerprint = movie.header.fingerprint;
    run.startState = std::move(movie.startState);
    run.startStatePath = std::move(movie.startStatePath);
    run.startStateChecksum = movie.startStateChecksum;
    return true;
}

bool writeRecording(std::string& error) {
    if (!run.loopStarted) return error = "no frame was run; no movie written", false;
    MovieHeader header;
    header.fingerprint = imageFingerprint();
    header.fromState = !run.startState.empty();
    header.stateChecksum = run.startStateChecksum;
    header.statePath = header.fromState ? movieStateName(run.startStatePath, run.options.recordPath) : "";
    if (header.statePath.find('\n') != std::string::npos) {
        return error = "cannot name the starting state in a movie: its path holds a line break", false;
    }
    if (movieWindowCount(run.recording) > movieWindowLimit) {
        return error = "cannot write " + run.options.recordPath + ": the run holds more than " +
                       std::to_string(movieWindowLimit) + " windows of keys, more than a movie replays",
               false;
    }
    if (!replaceFile(run.options.recordPath, movieText(header, run.recording, frameCount), error)) {
        return error = "cannot write " + run.options.recordPath + ": " + error, false;
    }
    return true;
}

// The picture file for path; -1 with error set when it cannot be written.
int32_t pictureFileFor(const std::string& path, std::string& error) {
    OutputFile output;
    if (!openPictureOutput(output, path)) {
        error = output.message();
        return -1;
    }
    run.pictureFiles.push_back(output);
    return static_cast<int32_t>(run.pictureFiles.size() - 1);
}

// Opens every output file the options name, pictures first, as they are
// written only later; false with error set for the first that cannot be.
bool openOutputs(std::string& error) {
    run.framePictureFile.assign(run.options.framePictures.size(), -1);
    if (!run.options.screenshotPath.empty() &&
        (run.screenshotFile = pictureFileFor(run.options.screenshotPath, error)) < 0) {
        return false;
    }
    if (!run.options.framePngPath.empty() && (run.framePngFile = pictureFileFor(run.options.framePngPath, error)) < 0) {
        return false;
    }
    for (size_t i = 0; i < run.options.framePictures.size(); ++i) {
        if ((run.framePictureFile[i] = pictureFileFor(run.options.framePictures[i].path, error)) < 0) return false;
    }
    // States and the movie are written only later, each replacing its file.
    for (const StateSave& save : run.options.stateSaves) {
        std::string reason;
        if (!checkReplaceable(save.path, reason)) return error = save.path + ": cannot write: " + reason, false;
    }
    if (!run.options.recordPath.empty() && !(error = outputProblem(run.options.recordPath)).empty()) return false;
    if (!run.options.tracePath.empty() && !openStreamOutput(run.traceOutput, run.options.tracePath)) {
        return error = run.traceOutput.message(), false;
    }
    if (!run.options.hashesPath.empty() && !openStreamOutput(run.hashesOutput, run.options.hashesPath)) {
        return error = run.hashesOutput.message(), false;
    }
    return true;
}

// Closes every output file; false with error set for the first that
// failed (trace, hashes, standard output, then the pictures) unless one
// was reported already.
bool closeOutputs(std::string& error) {
    bool ok = true;
    for (OutputFile* output : {&run.traceOutput, &run.hashesOutput}) {
        if (!closeOutput(*output) && ok) error = output->message(), ok = false;
    }
    if (!run.standardOutput.failure.empty() && ok) error = run.standardOutput.message(), ok = false;
    for (OutputFile& output : run.pictureFiles) {
        if (!closeOutput(output) && ok) error = output.message(), ok = false;
    }
    return ok;
}

// Why a frame's file was not written: the frame came before the run's
// first frame (a loaded state began after it) or after its last.
std::string notWritten(int32_t frame, const std::string& path) {
    if (run.loopStarted && frame < run.firstFrame) {
        return "frame " + std::to_string(frame) + " was not run; " + path + " not written";
    }
    return "the run ended before frame " + std::to_string(frame) + "; " + path + " not written";
}

}  // namespace

void stopRunWith(const std::string& reason) {
    stopRun(reason);
}

void flushRunOutputs() {
    flushForScript();
}

namespace {

// The picture last hashed and its hash. Hashing is a chain of 61,440
// multiplications that cannot overlap; comparing the picture with the last
// one is a few thousand vector operations, so a picture that did not change
// (a still screen, a paused game) is compared instead of hashed again.
int32_t hashedPicture[pictureHeight][pictureWidth];
uint64_t hashedPictureHash = 0;
bool pictureHashed = false;

bool sameRow(const int32_t* row, const int32_t* kept) {
#if defined(__SSE2__)
    __m128i differ = _mm_setzero_si128();
    for (int32_t x = 0; x < pictureWidth; x += 4) {
        const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const __m128i then = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kept + x));
        differ = _mm_or_si128(differ, _mm_xor_si128(now, then));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi32(differ, _mm_setzero_si128())) == 0xFFFF;
#else
    return std::equal(row, row + pictureWidth, kept);
#endif
}

}  // namespace

uint64_t frameBufferHash() {
    static_assert(pictureWidth % 4 == 0 && pictureWidth <= 256 && pictureHeight <= 241);
    bool same = pictureHashed;
    for (int32_t y = 0; same && y < pictureHeight; ++y) same = sameRow(FrameBuffer[y], hashedPicture[y]);
    if (same) return hashedPictureHash;
    for (int32_t y = 0; y < pictureHeight; ++y) std::copy_n(FrameBuffer[y], pictureWidth, hashedPicture[y]);
    hashedPictureHash = regionHash(0, 0, pictureWidth, pictureHeight);
    pictureHashed = true;
    return hashedPictureHash;
}

void holdKeysInFrame(int32_t frame, const std::vector<int32_t>& scanCodes) {
    if (frame != run.scriptKeysFrame) {
        std::fill(std::begin(run.scriptKeys), std::end(run.scriptKeys), false);
        run.scriptKeysFrame = frame;
    }
    for (int32_t code : scanCodes) {
        if (code >= 0 && code < 128) run.scriptKeys[code] = true;
    }
}

void endRunAtFrame(int32_t frame) {
    run.options.frames = std::min(run.options.frames, frame);
}

bool saveStateAtFrameEnd(const std::string& path, std::string& error) {
    error = outputProblem(path);
    if (!error.empty()) return false;
    run.stateRequests.push_back({false, path, ""});
    return true;
}

bool loadStateAtFrameEnd(const std::string& path, std::string& error) {
    if (run.runEnded) {
        error = "not in on_end: the run has ended";
        return false;
    }
    if (!run.options.recordPath.empty()) {
        error = "not while --record records the run (a movie has one start; --load-state gives it)";
        return false;
    }
    std::string bytes;
    MachineStateInfo info;
    if (!readMachineState(path, bytes, info, error)) return false;
    if (info.fingerprint != imageFingerprint()) {
        error = path + ": made for another image (fingerprint " + hashText(info.fingerprint) + ", this image is " +
                hashText(imageFingerprint()) + ")";
        return false;
    }
    run.stateRequests.push_back({true, path, ""});
    return true;
}

bool restoreStateAtFrameEnd(const std::string& bytes, std::string& error) {
    if (!run.options.recordPath.empty()) {
        error = "not while --record records the run (a movie has one start; --load-state gives it)";
        return false;
    }
    MachineStateInfo info;
    if (!checkMachineState(bytes, info, error)) return false;
    if (info.fingerprint != imageFingerprint()) {
        error = "made for another image (fingerprint " + hashText(info.fingerprint) + ", this image is " +
                hashText(imageFingerprint()) + ")";
        return false;
    }
    run.stateRequests.push_back({true, "", bytes});
    return true;
}

std::vector<std::string> buttonsHeldNow() {
    std::vector<std::string> names;
    for (int32_t button = 0; button < controllerButtonCount; ++button) {
        if (scriptedKey(controllerKeyMap[button]) != 0) names.emplace_back(controllerButtonNames[button]);
    }
    return names;
}

bool startRunner(const RunnerOptions& options, std::string& error) {
    run = RunState(options);
    run.pictureWritten.assign(run.options.framePictures.size(), false);
    run.stateWritten.assign(run.options.stateSaves.size(), false);
    if (!run.options.replayPath.empty() && !readReplay(error)) return false;
    if (!run.options.batteryPath.empty() && !(error = outputProblem(run.options.batteryPath)).empty()) return false;
    if (!run.options.loadStatePath.empty()) {
        MachineStateInfo info;
        run.startStatePath = run.options.loadStatePath;
        if (!readMachineState(run.startStatePath, run.startState, info, error)) return false;
        run.startStateChecksum = info.checksum;
    }
    setScriptArguments(run.options.scriptArguments);
    if (!run.options.scriptPath.empty() &&
        !loadScript(run.options.scriptPath,
                    {run.options.scriptLimit, run.options.scriptTimeout, run.options.scriptMemory}, error)) {
        return false;
    }
    if (!openOutputs(error)) {
        std::string ignored;
        closeOutputs(ignored);
        closeScript();
        return false;
    }
    run.keyTimeline = buildKeyTimeline(run.options.heldKeys);
    run.keysThisFrame = nullptr;
    run.heldTableOf = nullptr;
    setScriptedKeys(scriptedKey);
    setScriptedKeySet(scriptedKeySet);
    if (run.options.quiet) hostConsoleCapture = &run.quietConsole;
    // Only the hooks this run needs: each costs a test per frame.
    const bool script = !run.options.scriptPath.empty();
    frameHooks.beforeLoop = beforeLoop;
    if (script) frameHooks.beforeFrame = beforeFrame;
    if (script || !run.options.framePictures.empty()) frameHooks.beforeKeySampling = beforeKeySampling;
    if (script || !run.options.recordPath.empty() || !run.options.stateSaves.empty()) {
        frameHooks.afterKeySampling = afterKeySampling;
    }
    if (run.traceOutput.file != nullptr) {
        static char traceBuffer[1 << 16];
        std::setvbuf(run.traceOutput.file, traceBuffer, _IOFBF, sizeof traceBuffer);
        if (run.options.traceAllFrames) {
            cpuTraceHook = traceInstruction;
            cpuNmiHook = traceNmi;
        } else {
            frameHooks.beforeFrame = script ? beforeTracedFrame : setTraceHooksForFrame;
        }
    }
    if (run.hashesOutput.file != nullptr) setRetraceHook(writeHash);
    return true;
}

bool endRun() {
    run.runEnded = true;
    if (run.options.scriptPath.empty() || !run.loopStarted || run.stopped || anOutputFailed()) return true;
    try {
        std::string error;
        flushForScript();
        if (!runScriptEnd(frameCount, error)) stopRun(error);
        doStateRequests();  // the saves on_end asked for
    } catch (const RunStopped&) {
        return false;
    }
    return true;
}

bool finishRunner(std::string& error) {
    const double endTime = secondsTimer();
    cpuTraceHook = nullptr;
    cpuNmiHook = nullptr;
    setRetraceHook(nullptr);
    frameHooks = FrameHooks{};
    closeScript();
    if (run.options.quiet) {
        hostConsoleCapture = nullptr;
        if (!run.loopStarted) std::fputs(run.quietConsole.c_str(), stderr);
    }
    if (consoleWriteError() != 0) run.standardOutput.fail(consoleWriteError());
    // A stopped run leaves no movie: it did not end as recorded.
    std::string movieError;
    const bool movieOk = run.stopped || run.options.recordPath.empty() || writeRecording(movieError);
    std::string batteryError;
    const bool batteryOk = run.stopped || !run.loopStarted || run.options.batteryPath.empty() ||
                           saveBatteryFile(run.options.batteryPath, batteryError);

    for (const EndReport& report : run.options.endReports) {
        if (report.kind == EndReport::Kind::cpuDump) {
            printDump("cpu", report.address, report.length, cpuPeek);
        } else if (report.kind == EndReport::Kind::vramDump) {
            printDump("vram", report.address, report.length, vramByte);
        } else {
            // The frames this run ran: after --load-state, those after the state's.
            const int64_t frames = run.loopStarted ? run.framesBefore + frameCount - run.firstFrame + 1 : 0;
            const double seconds = windowOpenedAt() >= 0 ? endTime - windowOpenedAt() : 0;
            if (std::printf("frames=%" PRId64 " seconds=%.3f fps=%.1f\n", frames, seconds,
                            seconds > 0 ? static_cast<double>(frames) / seconds : 0.0) < 0) {
                run.standardOutput.fail(errno);
            }
        }
    }
    // The program's own text and the script's went there too.
    if (std::fflush(stdout) != 0) run.standardOutput.fail(errno);
    if (std::ferror(stdout)) run.standardOutput.fail(0);

    if (run.screenshotFile >= 0) takePicture(FramePicture::Kind::screenshot, run.pictureFiles[run.screenshotFile]);
    if (run.framePngFile >= 0) takePicture(FramePicture::Kind::framePng, run.pictureFiles[run.framePngFile]);
    if (!closeOutputs(error)) return false;
    if (!movieOk) return error = movieError, false;
    if (!batteryOk) return error = "cannot write " + batteryError, false;
    return true;
}

bool checkRunOutcome(int32_t programCode, int32_t& exitCode, std::string& error) {
    exitCode = programCode;
    if (!run.options.scriptPath.empty() && !scriptMainRan()) {
        error = "the program ended before the emulation started; the script did not run";
        return false;
    }
    for (size_t i = 0; i < run.options.framePictures.size(); ++i) {
        if (!run.pictureWritten[i]) {
            error = notWritten(run.options.framePictures[i].frame, run.options.framePictures[i].path);
            return false;
        }
    }
    for (size_t i = 0; i < run.options.stateSaves.size(); ++i) {
        if (!run.stateWritten[i]) {
            error = notWritten(run.options.stateSaves[i].frame, run.options.stateSaves[i].path);
            return false;
        }
    }
    // A trace window the run never reached traced nothing: a check of it
    // would pass without looking.
    if (!run.options.traceAllFrames && !run.traceWindowRun) {
        error = notWritten(run.options.traceFrames.first, run.options.tracePath) + " (--trace-frames " +
                std::to_string(run.options.traceFrames.first) + "-" + std::to_string(run.options.traceFrames.last) +
                ")";
        return false;
    }
    if (scriptExitRequested()) exitCode = scriptExitCode();
    return true;
}
