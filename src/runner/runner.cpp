#include "runner/runner.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "cart/cpu_bus.h"
#include "cpu/cpu.h"
#include "frontend/emulation.h"
#include "frontend/video_output.h"
#include "host/host.h"
#include "host/host_display.h"
#include "host/scripted_host.h"
#include "ppu/ppu.h"
#include "runner/disassembler.h"
#include "runner/pictures.h"
#include "runner/script.h"

namespace {

RunnerOptions runner;
FILE* traceFile = nullptr;
FILE* hashesFile = nullptr;
std::vector<bool> pictureWritten;  // per entry of runner.framePictures

// The keys a script holds (ombrix.press) and the frame they are held in.
int32_t scriptKeysFrame = -1;
bool scriptKeys[128];

int32_t scriptedKey(int32_t scanCode) {
    if (scanCode == escScanCode && frameCount >= runner.frames) return 1;
    if (frameCount == scriptKeysFrame && scanCode >= 0 && scanCode < 128 && scriptKeys[scanCode]) return 1;
    for (const HeldKeys& held : runner.heldKeys) {
        if (frameCount < held.frames.first || frameCount > held.frames.last) continue;
        for (int32_t code : held.scanCodes) {
            if (code == scanCode) return 1;
        }
    }
    return 0;
}

bool tracing() {
    return runner.traceAllFrames || (frameCount >= runner.traceFrames.first && frameCount <= runner.traceFrames.last);
}

void traceInstruction() {
    if (!tracing()) return;
    const CpuRegisters& r = cpuRegisters;
    std::fprintf(traceFile,
                 "F:%" PRId32 " PC:%04" PRIX32 " A:%02" PRIX32 " X:%02" PRIX32 " Y:%02" PRIX32 " P:%02" PRIX32
                 " S:%02" PRIX32 " CB:%" PRId32,
                 frameCount, r.PC, r.A, r.X, r.Y, r.P, r.S, r.cycleBalance);
    if (runner.disassemble) {
        char text[disassemblyCapacity];
        disassembleInstruction(r.PC, text);
        std::fputs("  ", traceFile);
        std::fputs(text, traceFile);
    }
    std::fputc('\n', traceFile);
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

// Ends the run at once: the reason on standard error, after what the
// script printed, and exit code 2.
[[noreturn]] void stopRun(const std::string& reason) {
    std::fflush(stdout);
    std::fprintf(stderr, "ombrix-headless: %s\n", reason.c_str());
    throw RunStopped{};
}

void beforeLoop() {
    std::string error;
    if (!runScriptMain(error)) stopRun(error);
}

void beforeFrame() {
    std::string error;
    if (!runScriptBeforeFrame(frameCount, error)) stopRun(error);
}

// The end of a frame, after it is presented: its pictures, then the
// script's on_frame.
void beforeKeySampling() {
    std::string error;
    for (size_t i = 0; i < runner.framePictures.size(); ++i) {
        const FramePicture& picture = runner.framePictures[i];
        if (picture.frame != frameCount) continue;
        const bool ok = picture.kind == FramePicture::Kind::screenshot ? writeScreenshot(picture.path, error)
                                                                       : writeFramePng(picture.path, error);
        if (!ok) stopRun(error);
        pictureWritten[i] = true;
    }
    if (!runScriptOnFrame(frameCount, error)) stopRun(error);
}

// Why a file could not be written at path, found without creating it; empty
// when nothing speaks against it.
std::string outputProblem(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    const fs::path file(path);
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (fs::is_directory(file, ignored)) return "cannot write " + path + ": it is a folder";
    if (!fs::is_directory(folder, ignored)) return "cannot write " + path + ": no such folder";
    if (fs::exists(file, ignored) ? access(path.c_str(), W_OK) != 0 : access(folder.c_str(), W_OK | X_OK) != 0) {
        return "cannot write " + path + ": permission denied";
    }
    return "";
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

void holdKeysInFrame(int32_t frame, const std::vector<int32_t>& scanCodes) {
    if (frame != scriptKeysFrame) {
        std::fill(std::begin(scriptKeys), std::end(scriptKeys), false);
        scriptKeysFrame = frame;
    }
    for (int32_t code : scanCodes) {
        if (code >= 0 && code < 128) scriptKeys[code] = true;
    }
}

void endRunAtFrame(int32_t frame) {
    runner.frames = std::min(runner.frames, frame);
}

bool startRunner(const RunnerOptions& options, std::string& error) {
    runner = options;
    scriptKeysFrame = -1;
    pictureWritten.assign(runner.framePictures.size(), false);
    for (const FramePicture& picture : runner.framePictures) {
        error = outputProblem(picture.path);
        if (!error.empty()) return false;
    }
    if (!runner.scriptPath.empty() && !loadScript(runner.scriptPath, runner.scriptLimit, error)) return false;
    headlessKeyScript = scriptedKey;
    if (!runner.scriptPath.empty() || !runner.framePictures.empty()) {
        frameHooks.beforeLoop = beforeLoop;
        frameHooks.beforeFrame = beforeFrame;
        frameHooks.beforeKeySampling = beforeKeySampling;
    }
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

bool finishRunner(std::string& error) {
    const double endTime = secondsTimer();
    cpuTraceHook = nullptr;
    cpuNmiHook = nullptr;
    headlessRetraceHook = nullptr;
    frameHooks = FrameHooks{};
    closeScript();
    bool ok = true;
    if (!closeOutput(traceFile)) error = "cannot write " + runner.tracePath, ok = false;
    if (!closeOutput(hashesFile)) error = "cannot write " + runner.hashesPath, ok = false;

    for (const EndReport& report : runner.endReports) {
        if (report.kind == EndReport::Kind::cpuDump) {
            printDump("cpu", report.address, report.length, cpuPeek);
        } else if (report.kind == EndReport::Kind::vramDump) {
            printDump("vram", report.address, report.length, vramByte);
        } else {
            const double seconds = headlessWindowOpenedAt >= 0 ? endTime - headlessWindowOpenedAt : 0;
            std::printf("frames=%" PRId32 " seconds=%.3f fps=%.1f\n", frameCount, seconds,
                        seconds > 0 ? frameCount / seconds : 0.0);
        }
    }
    std::fflush(stdout);

    if (!runner.screenshotPath.empty() && !writeScreenshot(runner.screenshotPath, error)) ok = false;
    if (!runner.framePngPath.empty() && !writeFramePng(runner.framePngPath, error)) ok = false;
    return ok;
}

bool checkRunOutcome(int32_t programCode, int32_t& exitCode, std::string& error) {
    exitCode = programCode;
    if (!runner.scriptPath.empty() && !scriptMainRan()) {
        error = "the program ended before the emulation started; the script did not run";
        return false;
    }
    for (size_t i = 0; i < runner.framePictures.size(); ++i) {
        if (!pictureWritten[i]) {
            error = "the run ended before frame " + std::to_string(runner.framePictures[i].frame) + "; " +
                    runner.framePictures[i].path + " not written";
            return false;
        }
    }
    if (scriptExitRequested()) exitCode = scriptExitCode();
    return true;
}
