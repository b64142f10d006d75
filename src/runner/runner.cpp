#include "runner/runner.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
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
#include "runner/outputs.h"
#include "runner/pictures.h"
#include "runner/script.h"

namespace {

RunnerOptions runner;
OutputFile traceOutput;
OutputFile hashesOutput;
OutputFile standardOutput;

// The picture files, one for each file however often it is named: the end
// pictures first, then those of --screenshot-at and --frame-png-at.
std::vector<OutputFile> pictureFiles;
int32_t screenshotFile = -1;  // index into pictureFiles; -1 for none
int32_t framePngFile = -1;
std::vector<int32_t> framePictureFile;  // per entry of runner.framePictures
std::vector<bool> pictureWritten;       // per entry of runner.framePictures

// The keys a script holds (ombrix.press) and the frame they are held in.
int32_t scriptKeysFrame = -1;
bool scriptKeys[128];

// A write that failed ends the run at the end of the frame: its output is
// lost either way.
bool anOutputFailed() {
    return traceOutput.failed() || hashesOutput.failed() || std::ferror(stdout) || hostConsoleError != 0;
}

int32_t scriptedKey(int32_t scanCode) {
    if (scanCode == escScanCode && (frameCount >= runner.frames || anOutputFailed())) return 1;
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
    // One line, written at once: "F:.. PC:.. ... CB:..", then with --disasm
    // two blanks and the instruction.
    char line[128 + disassemblyCapacity];
    int length = std::snprintf(line, sizeof line,
                               "F:%" PRId32 " PC:%04" PRIX32 " A:%02" PRIX32 " X:%02" PRIX32 " Y:%02" PRIX32
                               " P:%02" PRIX32 " S:%02" PRIX32 " CB:%" PRId32,
                               frameCount, r.PC, r.A, r.X, r.Y, r.P, r.S, r.cycleBalance);
    if (runner.disassemble) {
        char text[disassemblyCapacity];
        disassembleInstruction(r.PC, text);
        length += std::snprintf(line + length, sizeof line - static_cast<size_t>(length), "  %s", text);
    }
    length = std::min(length, static_cast<int>(sizeof line) - 1);
    line[length++] = '\n';
    if (std::fwrite(line, 1, static_cast<size_t>(length), traceOutput.file) != static_cast<size_t>(length)) {
        traceOutput.fail(errno);
    }
}

void traceNmi() {
    if (tracing() && std::fprintf(traceOutput.file, "NMI F:%" PRId32 "\n", frameCount) < 0) traceOutput.fail(errno);
}

void writeHash() {
    if (std::fprintf(hashesOutput.file, "%" PRId32 " %016" PRIx64 "\n", frameCount, frameBufferHash()) < 0) {
        hashesOutput.fail(errno);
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
        if (std::fputs(text.c_str(), stdout) < 0) standardOutput.fail(errno);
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
    for (size_t i = 0; i < runner.framePictures.size(); ++i) {
        const FramePicture& picture = runner.framePictures[i];
        if (picture.frame != frameCount) continue;
        OutputFile& output = pictureFiles[static_cast<size_t>(framePictureFile[i])];
        if (!takePicture(picture.kind, output)) stopRun(output.message());
        pictureWritten[i] = true;
    }
    std::string error;
    if (!runScriptOnFrame(frameCount, error)) stopRun(error);
}

// The picture file for path: one already open for the same file, or a new
// one. -1 with error set when it cannot be opened.
int32_t pictureFileFor(const std::string& path, std::string& error) {
    OutputFile output;
    if (!openPictureOutput(output, path)) {
        error = output.message();
        return -1;
    }
    for (size_t i = 0; i < pictureFiles.size(); ++i) {
        if (sameFile(pictureFiles[i], output)) {
            closeOutput(output);  // the file was there already: nothing is removed
            return static_cast<int32_t>(i);
        }
    }
    pictureFiles.push_back(output);
    return static_cast<int32_t>(pictureFiles.size() - 1);
}

// Opens every output file the options name, pictures first, as they are
// written only later; false with error set for the first that cannot be.
bool openOutputs(std::string& error) {
    pictureFiles.clear();
    screenshotFile = framePngFile = -1;
    framePictureFile.assign(runner.framePictures.size(), -1);
    if (!runner.screenshotPath.empty() && (screenshotFile = pictureFileFor(runner.screenshotPath, error)) < 0) {
        return false;
    }
    if (!runner.framePngPath.empty() && (framePngFile = pictureFileFor(runner.framePngPath, error)) < 0) {
        return false;
    }
    for (size_t i = 0; i < runner.framePictures.size(); ++i) {
        if ((framePictureFile[i] = pictureFileFor(runner.framePictures[i].path, error)) < 0) return false;
    }
    traceOutput = hashesOutput = OutputFile{};
    if (!runner.tracePath.empty() && !openStreamOutput(traceOutput, runner.tracePath)) {
        return error = traceOutput.message(), false;
    }
    if (!runner.hashesPath.empty() && !openStreamOutput(hashesOutput, runner.hashesPath)) {
        return error = hashesOutput.message(), false;
    }
    return true;
}

// Closes every output file; false with error set for the first that
// failed (trace, hashes, standard output, then the pictures) unless one
// was reported already.
bool closeOutputs(std::string& error) {
    bool ok = true;
    for (OutputFile* output : {&traceOutput, &hashesOutput}) {
        if (!closeOutput(*output) && ok) error = output->message(), ok = false;
    }
    if (!standardOutput.failure.empty() && ok) error = standardOutput.message(), ok = false;
    for (OutputFile& output : pictureFiles) {
        if (!closeOutput(output) && ok) error = output.message(), ok = false;
    }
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
    standardOutput = OutputFile{};
    standardOutput.name = "standard output";
    if (!runner.scriptPath.empty() && !loadScript(runner.scriptPath, runner.scriptLimit, error)) return false;
    if (!openOutputs(error)) {
        std::string ignored;
        closeOutputs(ignored);
        closeScript();
        return false;
    }
    headlessKeyScript = scriptedKey;
    if (!runner.scriptPath.empty() || !runner.framePictures.empty()) {
        frameHooks.beforeLoop = beforeLoop;
        frameHooks.beforeFrame = beforeFrame;
        frameHooks.beforeKeySampling = beforeKeySampling;
    }
    if (traceOutput.file != nullptr) {
        static char traceBuffer[1 << 16];
        std::setvbuf(traceOutput.file, traceBuffer, _IOFBF, sizeof traceBuffer);
        cpuTraceHook = traceInstruction;
        cpuNmiHook = traceNmi;
    }
    if (hashesOutput.file != nullptr) headlessRetraceHook = writeHash;
    return true;
}

bool finishRunner(std::string& error) {
    const double endTime = secondsTimer();
    cpuTraceHook = nullptr;
    cpuNmiHook = nullptr;
    headlessRetraceHook = nullptr;
    frameHooks = FrameHooks{};
    closeScript();
    if (hostConsoleError != 0) standardOutput.fail(hostConsoleError);

    for (const EndReport& report : runner.endReports) {
        if (report.kind == EndReport::Kind::cpuDump) {
            printDump("cpu", report.address, report.length, cpuPeek);
        } else if (report.kind == EndReport::Kind::vramDump) {
            printDump("vram", report.address, report.length, vramByte);
        } else {
            const double seconds = headlessWindowOpenedAt >= 0 ? endTime - headlessWindowOpenedAt : 0;
            if (std::printf("frames=%" PRId32 " seconds=%.3f fps=%.1f\n", frameCount, seconds,
                            seconds > 0 ? frameCount / seconds : 0.0) < 0) {
                standardOutput.fail(errno);
            }
        }
    }
    // The program's own text and the script's went there too.
    if (std::fflush(stdout) != 0) standardOutput.fail(errno);
    if (std::ferror(stdout)) standardOutput.fail(0);

    if (screenshotFile >= 0) takePicture(FramePicture::Kind::screenshot, pictureFiles[screenshotFile]);
    if (framePngFile >= 0) takePicture(FramePicture::Kind::framePng, pictureFiles[framePngFile]);
    return closeOutputs(error);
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
