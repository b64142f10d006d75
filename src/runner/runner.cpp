#include "runner/runner.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "cart/cpu_bus.h"
#include "cart/key_state.h"
#include "cpu/cpu.h"
#include "frontend/emulation.h"
#include "frontend/movie.h"
#include "frontend/save_state.h"
#include "frontend/video_output.h"
#include "host/headless/headless.h"
#include "host/host.h"
#include "host/host_display.h"
#include "ppu/ppu.h"
#include "runner/key_timeline.h"
#include "runner/png_writer.h"

namespace {

RunnerOptions runner;
FILE* traceFile = nullptr;
FILE* hashesFile = nullptr;

KeyTimeline keyTimeline;
const std::bitset<128>* keysThisFrame = nullptr;
int32_t keysFrame = 0;

// The state the run starts from (--load-state, or a movie's start), checked
// before the program runs; empty for power-on.
std::string startState;
std::string startStatePath;
uint64_t startStateChecksum = 0;
// The movie replayed, and the image it was recorded on.
bool replaying = false;
uint64_t replayFingerprint = 0;
// What the run records for --record.
MovieRecording recording;
bool loopStarted = false;
int32_t firstFrame = 1;  // the first frame this run runs
// A fault found while the program runs: the run ends with code 2.
std::string runFailure;

// The frame's held keys are looked up once, at its first query.
int32_t scriptedKey(int32_t scanCode) {
    if (scanCode == 1 && frameCount >= runner.frames) return 1;
    if (keysThisFrame == nullptr || keysFrame != frameCount) {
        keysThisFrame = &keysHeldIn(keyTimeline, frameCount);
        keysFrame = frameCount;
    }
    return (*keysThisFrame)[static_cast<size_t>(scanCode & 127)] ? 1 : 0;
}

[[noreturn]] void failRun(const std::string& message) {
    runFailure = message;
    endProgram(2);
}

// After start-up, before the first frame: the image is loaded, so the
// fingerprints can be checked and the start state applied.
void runnerBeforeLoop() {
    loopStarted = true;
    if (replaying && replayFingerprint != imageFingerprint()) {
        failRun(runner.replayPath + ": recorded on another image (fingerprint " + hashText(replayFingerprint) +
                ", this image is " + hashText(imageFingerprint()) + ")");
    }
    std::string error;
    if (!startState.empty() && !applyMachineState(startState, error)) failRun(startStatePath + ": " + error);
    firstFrame = frameCount + 1;
    recording = MovieRecording{};
}

// End of a frame, keys sampled: record them, and save the states due.
void runnerAfterKeySampling() {
    if (!runner.recordPath.empty()) noteMovieFrame(recording, frameCount, KeyState);
    for (const StateSave& save : runner.stateSaves) {
        std::string error;
        if (save.frame == frameCount && !saveMachineState(save.path, error)) failRun(error);
    }
}

std::string folderOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

// Reads the movie: its header, then its windows into the key script.
bool readMovie(std::string& error) {
    std::string text;
    if (!readWholeFile(runner.replayPath, 64 << 20, text, error)) {
        return error = runner.replayPath + ": cannot read: " + error, false;
    }
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    MovieHeader header;
    if (lines.empty() || !parseMovieHeader(lines[0], header, error)) {
        if (lines.empty()) error = "not an Ombrix movie (empty file)";
        return error = runner.replayPath + ": " + error, false;
    }
    if (!runner.loadStatePath.empty()) {
        return error = runner.replayPath + ": a movie names its own start; leave out --load-state", false;
    }
    int32_t movieEnd = -1;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (!applyMovieLine(lines[i], runner, movieEnd, error)) {
            return error = runner.replayPath + ":" + std::to_string(i + 1) + ": " + error, false;
        }
    }
    if (movieEnd >= 0 && !runner.framesGiven) runner.frames = movieEnd;
    replaying = true;
    replayFingerprint = header.fingerprint;
    if (!header.fromState) return true;
    std::filesystem::path path = header.statePath;
    if (path.is_relative()) path = std::filesystem::path(folderOf(runner.replayPath)) / path;
    startStatePath = path.string();
    MachineStateInfo info;
    if (!readMachineState(startStatePath, startState, info, error)) {
        return error = runner.replayPath + ": its starting state " + error, false;
    }
    if (info.checksum != header.stateChecksum) {
        return error = runner.replayPath + ": its starting state " + startStatePath +
                       " is not the one it was recorded from (checksum " + hashText(info.checksum) +
                       ", the movie names " + hashText(header.stateChecksum) + ")",
               false;
    }
    startStateChecksum = info.checksum;
    return true;
}

bool writeRecording(std::string& error) {
    if (!loopStarted) return error = "no frame was run; no movie written", false;
    MovieHeader header;
    header.fingerprint = imageFingerprint();
    header.fromState = !startState.empty();
    header.stateChecksum = startStateChecksum;
    header.statePath = absolutePath(startStatePath);
    if (header.statePath.find('\n') != std::string::npos) {
        return error = "cannot name the starting state in a movie: its path holds a line break", false;
    }
    if (!replaceFile(runner.recordPath, movieText(header, recording, frameCount), error)) {
        return error = "cannot write " + runner.recordPath + ": " + error, false;
    }
    return true;
}

bool tracing() {
    return runner.traceAllFrames || (frameCount >= runner.traceFrames.first && frameCount <= runner.traceFrames.last);
}

void traceInstruction() {
    if (!tracing()) return;
    const CpuRegisters& r = cpuRegisters;
    std::fprintf(traceFile,
                 "F:%" PRId32 " PC:%04" PRIX32 " A:%02" PRIX32 " X:%02" PRIX32 " Y:%02" PRIX32 " P:%02" PRIX32
                 " S:%02" PRIX32 " CB:%" PRId32 "\n",
                 frameCount, r.PC, r.A, r.X, r.Y, r.P, r.S, r.cycleBalance);
}

void traceNmi() {
    if (tracing()) std::fprintf(traceFile, "NMI F:%" PRId32 "\n", frameCount);
}

void writeHash() {
    std::fprintf(hashesFile, "%" PRId32 " %016" PRIx64 "\n", frameCount, frameBufferHash());
}

void printDump(const char* space, int32_t address, int32_t length, int32_t (*byteAt)(int32_t)) {
    for (int32_t line = 0; line < length; line += 16) {
        std::printf("%s %04" PRIX32 ":", space, address + line);
        for (int32_t i = line; i < length && i < line + 16; ++i) std::printf(" %02" PRIX32, byteAt(address + i) & 0xFF);
        std::printf("\n");
    }
}

int32_t vramByte(int32_t address) {
    return Vram[address];
}

bool closeOutput(FILE*& file) {
    if (file == nullptr) return true;
    const bool ok = std::fclose(file) == 0;
    file = nullptr;
    return ok;
}

}  // namespace

uint64_t frameBufferHash() {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (int32_t line = 0; line < 240; ++line) {
        for (int32_t column = 0; column < 256; ++column) {
            hash ^= static_cast<uint64_t>(FrameBuffer[line][column] & 0xFF);
            hash *= 0x100000001b3ULL;
        }
    }
    return hash;
}

bool startRunner(const RunnerOptions& options, std::string& error) {
    runner = options;
    startState.clear();
    startStatePath.clear();
    replaying = false;
    loopStarted = false;
    firstFrame = 1;
    runFailure.clear();
    if (!runner.replayPath.empty() && !readMovie(error)) return false;
    if (!runner.loadStatePath.empty()) {
        MachineStateInfo info;
        startStatePath = runner.loadStatePath;
        if (!readMachineState(startStatePath, startState, info, error)) return false;
        startStateChecksum = info.checksum;
    }
    keyTimeline = buildKeyTimeline(runner.heldKeys);
    keysThisFrame = nullptr;
    frameHooks.beforeLoop = runnerBeforeLoop;
    frameHooks.afterKeySampling = runnerAfterKeySampling;
    headlessKeyScript = scriptedKey;
    if (!runner.tracePath.empty()) {
        traceFile = std::fopen(runner.tracePath.c_str(), "w");
        if (traceFile == nullptr) return error = "cannot write " + runner.tracePath, false;
        static char traceBuffer[1 << 16];
        std::setvbuf(traceFile, traceBuffer, _IOFBF, sizeof traceBuffer);
        cpuTraceHook = traceInstruction;
        cpuNmiHook = traceNmi;
    }
    if (!runner.hashesPath.empty()) {
        hashesFile = std::fopen(runner.hashesPath.c_str(), "w");
        if (hashesFile == nullptr) return error = "cannot write " + runner.hashesPath, false;
        headlessRetraceHook = writeHash;
    }
    return true;
}

bool runnerFailed() {
    return !runFailure.empty();
}

bool finishRunner(std::string& error) {
    const double endTime = secondsTimer();
    cpuTraceHook = nullptr;
    cpuNmiHook = nullptr;
    headlessRetraceHook = nullptr;
    frameHooks.beforeLoop = nullptr;
    frameHooks.afterKeySampling = nullptr;
    bool ok = true;
    if (!closeOutput(traceFile)) error = "cannot write " + runner.tracePath, ok = false;
    if (!closeOutput(hashesFile)) error = "cannot write " + runner.hashesPath, ok = false;
    if (runnerFailed()) return error = runFailure, false;
    if (!runner.recordPath.empty() && !writeRecording(error)) ok = false;
    for (const StateSave& save : runner.stateSaves) {
        if (!loopStarted || save.frame < firstFrame || save.frame > frameCount) {
            error = "frame " + std::to_string(save.frame) + " was not run; " + save.path + " not written", ok = false;
        }
    }

    for (const EndReport& report : runner.endReports) {
        if (report.kind == EndReport::Kind::cpuDump) {
            printDump("cpu", report.address, report.length, cpuPeek);
        } else if (report.kind == EndReport::Kind::vramDump) {
            printDump("vram", report.address, report.length, vramByte);
        } else {
            // The frames this run ran: after --load-state, those after the state's.
            const int32_t frames = loopStarted ? frameCount - firstFrame + 1 : 0;
            const double seconds = headlessWindowOpenedAt >= 0 ? endTime - headlessWindowOpenedAt : 0;
            std::printf("frames=%" PRId32 " seconds=%.3f fps=%.1f\n", frames, seconds,
                        seconds > 0 ? frames / seconds : 0.0);
        }
    }
    std::fflush(stdout);

    if (!runner.screenshotPath.empty()) {
        if (!hostDisplay.windowOpen) {
            error = "no window was opened; no screenshot written", ok = false;
        } else if (!writeIndexedPng(runner.screenshotPath, pageRow(hostDisplay.visiblePage, 0), hostDisplay.width,
                                    hostDisplay.height, hostDisplay.width, hostDisplay.paletteRgb)) {
            error = "cannot write " + runner.screenshotPath, ok = false;
        }
    }
    if (!runner.framePngPath.empty()) {
        // The 65 palette colours; any other value shows as black.
        uint8_t palette[256][3] = {};
        for (int32_t i = 0; i < 64; ++i)
            for (int32_t c = 0; c < 3; ++c) palette[i][c] = static_cast<uint8_t>(PaletteTable[i][c]);
        static uint8_t indices[240][256];
        for (int32_t line = 0; line < 240; ++line)
            for (int32_t column = 0; column < 256; ++column)
                indices[line][column] = static_cast<uint8_t>(FrameBuffer[line][column] & 0xFF);
        if (!writeIndexedPng(runner.framePngPath, &indices[0][0], 256, 240, 256, palette)) {
            error = "cannot write " + runner.framePngPath, ok = false;
        }
    }
    return ok;
}
