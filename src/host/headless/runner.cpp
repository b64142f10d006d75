#include "host/headless/runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cart/cpu_bus.h"
#include "cpu/cpu.h"
#include "frontend/emulation.h"
#include "frontend/video_output.h"
#include "host/headless/headless.h"
#include "host/headless/png_writer.h"
#include "host/host.h"
#include "host/host_display.h"
#include "ppu/ppu.h"

namespace {

RunnerOptions runner;

// A file the runner writes. Every output is opened before the run starts,
// so that a path that cannot be written is found before anything runs; the
// first failure of any call on it is kept with its reason.
struct Output {
    const char* name = "";  // the path, or "standard output"
    FILE* file = nullptr;
    bool created = false;  // a picture file that did not exist before
    std::string failure;   // empty while every call went well

    void fail(int error) {
        if (failure.empty()) failure = error != 0 ? std::strerror(error) : "write error";
    }
    bool failed() const { return !failure.empty() || (file != nullptr && std::ferror(file)); }
    bool regular() const {
        struct stat status {};
        return file != nullptr && fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
    }
    // Flushes and closes; false if this or any earlier call failed.
    bool close() {
        if (file != nullptr) {
            if (std::fflush(file) != 0) fail(errno);
            if (std::ferror(file)) fail(0);
            if (std::fclose(file) != 0) fail(errno);
            file = nullptr;
        }
        return failure.empty();
    }
};

Output traceOutput;
Output hashesOutput;
Output screenshotOutput;
Output framePngOutput;
Output standardOutput;

bool openOutput(Output& output, const std::string& path) {
    output = Output{};
    output.name = path.c_str();
    output.file = std::fopen(path.c_str(), "w");
    if (output.file == nullptr) output.fail(errno);
    return output.file != nullptr;
}

// Pictures are written at the end. Until then the file is opened but not
// emptied, so that a run that ends without its picture leaves a file that
// was there as it was (and removes one it made).
bool openPicture(Output& output, const std::string& path) {
    output = Output{};
    output.name = path.c_str();
    struct stat status {};
    output.created = stat(path.c_str(), &status) != 0;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        output.fail(errno);
        return false;
    }
    output.file = fdopen(fd, "wb");
    if (output.file == nullptr) {
        output.fail(errno);
        ::close(fd);
    }
    return output.file != nullptr;
}

// Replaces the file's contents by the picture and closes it.
void writePicture(Output& output, const uint8_t* indices, int32_t width, int32_t height, int32_t pitch,
                  const uint8_t (*palette)[3]) {
    if (output.regular() && ftruncate(fileno(output.file), 0) != 0) output.fail(errno);
    errno = 0;
    if (output.failure.empty() && !writeIndexedPng(output.file, indices, width, height, pitch, palette)) {
        output.fail(errno);
    }
    output.close();
}

// Closes a picture file that gets no picture.
void dropPicture(Output& output) {
    const bool remove = output.created && output.regular();
    std::fclose(output.file);
    output.file = nullptr;
    if (remove) unlink(output.name);
}

// A write that failed ends the run at the end of the frame: its output is
// lost either way.
bool anOutputFailed() {
    return traceOutput.failed() || hashesOutput.failed() || std::ferror(stdout);
}

int32_t scriptedKey(int32_t scanCode) {
    if (scanCode == 1 && (frameCount >= runner.frames || anOutputFailed())) return 1;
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
    if (std::fprintf(traceOutput.file,
                     "F:%" PRId32 " PC:%04" PRIX32 " A:%02" PRIX32 " X:%02" PRIX32 " Y:%02" PRIX32 " P:%02" PRIX32
                     " S:%02" PRIX32 " CB:%" PRId32 "\n",
                     frameCount, r.PC, r.A, r.X, r.Y, r.P, r.S, r.cycleBalance) < 0) {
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
    headlessKeyScript = scriptedKey;
    standardOutput = Output{};
    standardOutput.name = "standard output";
    Output* failed = nullptr;
    if (!runner.tracePath.empty()) {
        if (!openOutput(traceOutput, runner.tracePath)) failed = &traceOutput;
    }
    if (failed == nullptr && !runner.hashesPath.empty() && !openOutput(hashesOutput, runner.hashesPath)) {
        failed = &hashesOutput;
    }
    if (failed == nullptr && !runner.screenshotPath.empty() && !openPicture(screenshotOutput, runner.screenshotPath)) {
        failed = &screenshotOutput;
    }
    if (failed == nullptr && !runner.framePngPath.empty() && !openPicture(framePngOutput, runner.framePngPath)) {
        failed = &framePngOutput;
    }
    if (failed != nullptr) {
        error = std::string("cannot write ") + failed->name + ": " + failed->failure;
        return false;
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
    traceOutput.close();
    hashesOutput.close();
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
    // The program's own text went there too, through the host's console.
    if (std::fflush(stdout) != 0) standardOutput.fail(errno);
    if (std::ferror(stdout)) standardOutput.fail(0);

    if (screenshotOutput.file != nullptr) {
        if (!hostDisplay.windowOpen) {
            dropPicture(screenshotOutput);
            screenshotOutput.failure = "no window was opened, so there is no screenshot";
        } else {
            writePicture(screenshotOutput, pageRow(hostDisplay.visiblePage, 0), hostDisplay.width, hostDisplay.height,
                         hostDisplay.width, hostDisplay.paletteRgb);
        }
    }
    if (framePngOutput.file != nullptr) {
        // The 65 palette colours; any other value shows as black.
        uint8_t palette[256][3] = {};
        for (int32_t i = 0; i < 64; ++i)
            for (int32_t c = 0; c < 3; ++c) palette[i][c] = static_cast<uint8_t>(PaletteTable[i][c]);
        static uint8_t indices[240][256];
        for (int32_t line = 0; line < 240; ++line)
            for (int32_t column = 0; column < 256; ++column)
                indices[line][column] = static_cast<uint8_t>(FrameBuffer[line][column] & 0xFF);
        writePicture(framePngOutput, &indices[0][0], 256, 240, 256, palette);
    }

    // One line, for the first output that failed.
    for (const Output* output : {&traceOutput, &hashesOutput, &standardOutput, &screenshotOutput, &framePngOutput}) {
        if (output->failure.empty()) continue;
        error = std::string("cannot write ") + output->name + ": " + output->failure;
        return false;
    }
    return true;
}
