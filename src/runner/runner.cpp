#include "runner/runner.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "cart/cpu_bus.h"
#include "cpu/cpu.h"
#include "frontend/emulation.h"
#include "frontend/video_output.h"
#include "host/headless/headless.h"
#include "host/host.h"
#include "host/host_display.h"
#include "host/png_writer.h"
#include "ppu/ppu.h"

namespace {

RunnerOptions runner;
FILE* traceFile = nullptr;
FILE* hashesFile = nullptr;

int32_t scriptedKey(int32_t scanCode) {
    if (scanCode == escScanCode && frameCount >= runner.frames) return 1;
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

bool finishRunner(std::string& error) {
    const double endTime = secondsTimer();
    cpuTraceHook = nullptr;
    cpuNmiHook = nullptr;
    headlessRetraceHook = nullptr;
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
