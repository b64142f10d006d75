#include "runner/runner.h"

#include <unistd.h>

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
#include "host/scripted_host.h"
#include "ppu/ppu.h"
#include "runner/disassembler.h"
#include "runner/key_timeline.h"
#include "runner/outputs.h"
#include "runner/pictures.h"
#include "runner/script.h"

namespace {

RunnerOptions runner;
OutputFile traceOutput;
OutputFile hashesOutput;
OutputFile standardOutput;

// The picture files: the end pictures first, then those of --screenshot-at
// and --frame-png-at.
std::vector<OutputFile> pictureFiles;
int32_t screenshotFile = -1;  // index into pictureFiles; -1 for none
int32_t framePngFile = -1;
std::vector<int32_t> framePictureFile;  // per entry of runner.framePictures
std::vector<bool> pictureWritten;       // per entry of runner.framePictures

std::vector<bool> stateWritten;  // per entry of runner.stateSaves

// The keys of --press, --key and --replay, looked up once a frame.
KeyTimeline keyTimeline;
const std::bitset<128>* keysThisFrame = nullptr;
int32_t keysFrame = 0;

// The keys a script holds (ombrix.press) and the frame they are held in.
int32_t scriptKeysFrame = -1;
bool scriptKeys[128];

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
// The frames run: from firstFrame to frameCount, and framesBefore more
// before the last state a script loaded.
int32_t firstFrame = 1;
int64_t framesBefore = 0;  // wide: a script may load states without end
bool stopped = false;      // by stopRun
bool runEnded = false;     // the program has ended; on_end may run

// Under --quiet the program's console text (banner, summary, prompt) is
// kept here instead of going to standard output; it goes to standard error
// if the program ends before the emulation starts (a bad image), so that
// its message is not lost.
std::string quietConsole;

// What a script's ombrix.save_state and ombrix.load_state asked for in
// this frame, done in that order at its end.
struct StateRequest {
    bool load;
    std::string path;   // of the file; empty for a state given as bytes
    std::string bytes;  // a state given as bytes (ombrix.restore)
};
std::vector<StateRequest> stateRequests;

// A write that failed ends the run at the end of the frame: its output is
// lost either way.
bool anOutputFailed() {
    return traceOutput.failed() || hashesOutput.failed() || std::ferror(stdout) || hostConsoleError != 0;
}

int32_t scriptedKey(int32_t scanCode) {
    if (scanCode == escScanCode && (frameCount >= runner.frames || anOutputFailed())) return 1;
    if (scanCode < 0 || scanCode > 127) return 0;
    if (frameCount == scriptKeysFrame && scriptKeys[scanCode]) return 1;
    if (keysThisFrame == nullptr || keysFrame != frameCount) {
        keysThisFrame = &keysHeldIn(keyTimeline, frameCount);
        keysFrame = frameCount;
    }
    return (*keysThisFrame)[static_cast<size_t>(scanCode)] ? 1 : 0;
}

bool tracing() {
    return runner.traceAllFrames || (frameCount >= runner.traceFrames.first && frameCount <= runner.traceFrames.last);
}

bool traceWindowRun = false;  // a frame of --trace-frames was traced

void traceInstruction() {
    if (!tracing()) return;
    traceWindowRun = true;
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

// Before a call of the script: what the run has written so far goes out,
// since a call that overruns its time ends the process without a flush.
void flushForScript() {
    for (OutputFile* output : {&traceOutput, &hashesOutput}) {
        if (output->file != nullptr && std::fflush(output->file) != 0) output->fail(errno);
    }
    if (std::fflush(stdout) != 0) standardOutput.fail(errno);
}

// Ends the run at once: the reason on standard error, after what the
// script printed, and exit code 2.
[[noreturn]] void stopRun(const std::string& reason) {
    stopped = true;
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
    requests.swap(stateRequests);
    for (const StateRequest& request : requests) {
        std::string error;
        if (!request.load) {
            if (!saveMachineState(request.path, error)) stopRun("ombrix.save_state: " + error);
            continue;
        }
        const int8_t esc = KeyState[escScanCode];
        const int32_t framesRun = frameCount - firstFrame + 1;
        if (request.path.empty()) {
            if (!applyMachineState(request.bytes, error)) stopRun("ombrix.restore: " + error);
        } else if (!loadMachineState(request.path, error)) {
            stopRun("ombrix.load_state: " + error);
        }
        KeyState[escScanCode] = esc;
        // The presses made for this frame go with it: they would otherwise
        // come back when the run reaches its number again.
        scriptKeysFrame = -1;
        framesBefore += framesRun;
        firstFrame = frameCount + 1;
    }
}

// After start-up, before the first frame: the image is loaded, so the
// fingerprints can be checked and the start state applied; then the
// script's main chunk runs on that machine.
void beforeLoop() {
    loopStarted = true;
    quietConsole.clear();
    if (replaying && replayFingerprint != imageFingerprint()) {
        stopRun(runner.replayPath + ": recorded on another image (fingerprint " + hashText(replayFingerprint) +
                ", this image is " + hashText(imageFingerprint()) + ")");
    }
    std::string error;
    bool missing = false;
    // --battery: the cartridge RAM as the file left it (a file not there yet
    // is made at the end).
    if (!runner.batteryPath.empty() && !loadBatteryFile(runner.batteryPath, missing, error) && !missing) {
        stopRun(error);
    }
    if (!startState.empty() && !applyMachineState(startState, error)) stopRun(startStatePath + ": " + error);
    firstFrame = frameCount + 1;
    recording = MovieRecording{};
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
    if (runner.scriptPath.empty()) return;
    std::string error;
    flushForScript();
    if (!runScriptOnFrame(frameCount, error)) stopRun(error);
}

// End of a frame, keys sampled: record them, save the states due, then do
// what the script asked for.
void afterKeySampling() {
    if (!runner.recordPath.empty()) noteMovieFrame(recording, frameCount, KeyState);
    for (size_t i = 0; i < runner.stateSaves.size(); ++i) {
        const StateSave& save = runner.stateSaves[i];
        if (save.frame != frameCount) continue;
        std::string error;
        if (!saveMachineState(save.path, error)) stopRun(error);
        stateWritten[i] = true;
    }
    doStateRequests();
}

// Why a file could not be written at path, found without creating it; empty
// when nothing speaks against it.
std::string outputProblem(const std::string& path) {
    std::string reason;
    return checkReplaceable(path, reason) ? "" : "cannot write " + path + ": " + reason;
}

// Reads the movie: its header, then its windows into the key script. It
// must end with its one --frames line: a movie cut short is refused.
bool readMovie(std::string& error) {
    std::string text;
    if (!readWholeFile(runner.replayPath, movieFileLimit, text, error)) {
        return error = runner.replayPath + ": cannot read: " + error, false;
    }
    MovieHeader header;
    int32_t movieEnd = -1;
    size_t framesLine = 0;  // the line of --frames; 0 before it
    size_t lineNumber = 0;
    const size_t windowsBefore = runner.heldKeys.size();
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string where = runner.replayPath + ":" + std::to_string(++lineNumber) + ": ";
        if (lineNumber == 1) {
            if (!parseMovieHeader(line, header, error)) return error = runner.replayPath + ": " + error, false;
            if (!runner.loadStatePath.empty()) {
                return error = runner.replayPath + ": a movie names its own start; leave out --load-state", false;
            }
            continue;
        }
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
        if (framesLine != 0) {
            return error = where +
                           (line.rfind("--frames", 0) == 0 ? "a second --frames line (the first is line "
                                                           : "a line after the --frames line (line ") +
                           std::to_string(framesLine) + ")",
                   false;
        }
        if (!applyMovieLine(line, runner, movieEnd, error)) return error = where + error, false;
        if (movieEnd >= 0) framesLine = lineNumber;
        if (runner.heldKeys.size() - windowsBefore > movieWindowLimit) {
            return error = where + "more than " + std::to_string(movieWindowLimit) + " windows", false;
        }
    }
    if (lineNumber == 0) return error = runner.replayPath + ": not an Ombrix movie (empty file)", false;
    if (framesLine == 0) {
        return error = runner.replayPath + ": no --frames line at its end (the movie is cut short)", false;
    }
    text = std::string();
    if (!runner.framesGiven) runner.frames = movieEnd;
    replaying = true;
    replayFingerprint = header.fingerprint;
    if (!header.fromState) return true;
    // The first place that holds a readable state; if none does, the first.
    const std::vector<std::string> places = movieStatePlaces(header.statePath, runner.replayPath);
    MachineStateInfo info;
    std::string firstError;
    bool found = false;
    for (const std::string& place : places) {
        startStatePath = place;
        if ((found = readMachineState(startStatePath, startState, info, error))) break;
        if (firstError.empty()) firstError = error;
    }
    if (!found) {
        startState.clear();
        return error = runner.replayPath + ": its starting state " + firstError, false;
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
    header.statePath = header.fromState ? movieStateName(startStatePath, runner.recordPath) : "";
    if (header.statePath.find('\n') != std::string::npos) {
        return error = "cannot name the starting state in a movie: its path holds a line break", false;
    }
    if (movieWindowCount(recording) > movieWindowLimit) {
        return error = "cannot write " + runner.recordPath + ": the run holds more than " +
                       std::to_string(movieWindowLimit) + " windows of keys, more than a movie replays",
               false;
    }
    if (!replaceFile(runner.recordPath, movieText(header, recording, frameCount), error)) {
        return error = "cannot write " + runner.recordPath + ": " + error, false;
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
    // States and the movie are written only later, each replacing its file.
    for (const StateSave& save : runner.stateSaves) {
        std::string reason;
        if (!checkReplaceable(save.path, reason)) return error = save.path + ": cannot write: " + reason, false;
    }
    if (!runner.recordPath.empty() && !(error = outputProblem(runner.recordPath)).empty()) return false;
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

// Why a frame's file was not written: the frame came before the run's
// first frame (a loaded state began after it) or after its last.
std::string notWritten(int32_t frame, const std::string& path) {
    if (loopStarted && frame < firstFrame) {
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

uint64_t frameBufferHash() {
    return regionHash(0, 0, pictureWidth, pictureHeight);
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

bool saveStateAtFrameEnd(const std::string& path, std::string& error) {
    error = outputProblem(path);
    if (!error.empty()) return false;
    stateRequests.push_back({false, path, ""});
    return true;
}

bool loadStateAtFrameEnd(const std::string& path, std::string& error) {
    if (runEnded) {
        error = "not in on_end: the run has ended";
        return false;
    }
    if (!runner.recordPath.empty()) {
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
    stateRequests.push_back({true, path, ""});
    return true;
}

bool restoreStateAtFrameEnd(const std::string& bytes, std::string& error) {
    if (!runner.recordPath.empty()) {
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
    stateRequests.push_back({true, "", bytes});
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
    runner = options;
    scriptKeysFrame = -1;
    startState.clear();
    startStatePath.clear();
    replaying = false;
    loopStarted = false;
    firstFrame = 1;
    framesBefore = 0;
    stopped = false;
    runEnded = false;
    traceWindowRun = false;
    stateRequests.clear();
    pictureWritten.assign(runner.framePictures.size(), false);
    stateWritten.assign(runner.stateSaves.size(), false);
    standardOutput = OutputFile{};
    standardOutput.name = "standard output";
    quietConsole.clear();
    if (!runner.replayPath.empty() && !readMovie(error)) return false;
    if (!runner.batteryPath.empty() && !(error = outputProblem(runner.batteryPath)).empty()) return false;
    if (!runner.loadStatePath.empty()) {
        MachineStateInfo info;
        startStatePath = runner.loadStatePath;
        if (!readMachineState(startStatePath, startState, info, error)) return false;
        startStateChecksum = info.checksum;
    }
    setScriptArguments(runner.scriptArguments);
    if (!runner.scriptPath.empty() &&
        !loadScript(runner.scriptPath, {runner.scriptLimit, runner.scriptTimeout, runner.scriptMemory}, error)) {
        return false;
    }
    if (!openOutputs(error)) {
        std::string ignored;
        closeOutputs(ignored);
        closeScript();
        return false;
    }
    keyTimeline = buildKeyTimeline(runner.heldKeys);
    keysThisFrame = nullptr;
    headlessKeyScript = scriptedKey;
    if (runner.quiet) hostConsoleCapture = &quietConsole;
    // Only the hooks this run needs: each costs a test per frame.
    const bool script = !runner.scriptPath.empty();
    frameHooks.beforeLoop = beforeLoop;
    if (script) frameHooks.beforeFrame = beforeFrame;
    if (script || !runner.framePictures.empty()) frameHooks.beforeKeySampling = beforeKeySampling;
    if (script || !runner.recordPath.empty() || !runner.stateSaves.empty()) {
        frameHooks.afterKeySampling = afterKeySampling;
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

bool endRun() {
    runEnded = true;
    if (runner.scriptPath.empty() || !loopStarted || stopped || anOutputFailed()) return true;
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
    headlessRetraceHook = nullptr;
    frameHooks = FrameHooks{};
    closeScript();
    if (runner.quiet) {
        hostConsoleCapture = nullptr;
        if (!loopStarted) std::fputs(quietConsole.c_str(), stderr);
    }
    if (hostConsoleError != 0) standardOutput.fail(hostConsoleError);
    // A stopped run leaves no movie: it did not end as recorded.
    std::string movieError;
    const bool movieOk = stopped || runner.recordPath.empty() || writeRecording(movieError);
    std::string batteryError;
    const bool batteryOk =
        stopped || !loopStarted || runner.batteryPath.empty() || saveBatteryFile(runner.batteryPath, batteryError);

    for (const EndReport& report : runner.endReports) {
        if (report.kind == EndReport::Kind::cpuDump) {
            printDump("cpu", report.address, report.length, cpuPeek);
        } else if (report.kind == EndReport::Kind::vramDump) {
            printDump("vram", report.address, report.length, vramByte);
        } else {
            // The frames this run ran: after --load-state, those after the state's.
            const int64_t frames = loopStarted ? framesBefore + frameCount - firstFrame + 1 : 0;
            const double seconds = headlessWindowOpenedAt >= 0 ? endTime - headlessWindowOpenedAt : 0;
            if (std::printf("frames=%" PRId64 " seconds=%.3f fps=%.1f\n", frames, seconds,
                            seconds > 0 ? static_cast<double>(frames) / seconds : 0.0) < 0) {
                standardOutput.fail(errno);
            }
        }
    }
    // The program's own text and the script's went there too.
    if (std::fflush(stdout) != 0) standardOutput.fail(errno);
    if (std::ferror(stdout)) standardOutput.fail(0);

    if (screenshotFile >= 0) takePicture(FramePicture::Kind::screenshot, pictureFiles[screenshotFile]);
    if (framePngFile >= 0) takePicture(FramePicture::Kind::framePng, pictureFiles[framePngFile]);
    if (!closeOutputs(error)) return false;
    if (!movieOk) return error = movieError, false;
    if (!batteryOk) return error = "cannot write " + batteryError, false;
    return true;
}

bool checkRunOutcome(int32_t programCode, int32_t& exitCode, std::string& error) {
    exitCode = programCode;
    if (!runner.scriptPath.empty() && !scriptMainRan()) {
        error = "the program ended before the emulation started; the script did not run";
        return false;
    }
    for (size_t i = 0; i < runner.framePictures.size(); ++i) {
        if (!pictureWritten[i]) {
            error = notWritten(runner.framePictures[i].frame, runner.framePictures[i].path);
            return false;
        }
    }
    for (size_t i = 0; i < runner.stateSaves.size(); ++i) {
        if (!stateWritten[i]) {
            error = notWritten(runner.stateSaves[i].frame, runner.stateSaves[i].path);
            return false;
        }
    }
    // A trace window the run never reached traced nothing: a check of it
    // would pass without looking.
    if (!runner.traceAllFrames && !traceWindowRun) {
        error = notWritten(runner.traceFrames.first, runner.tracePath) + " (--trace-frames " +
                std::to_string(runner.traceFrames.first) + "-" + std::to_string(runner.traceFrames.last) + ")";
        return false;
    }
    if (scriptExitRequested()) exitCode = scriptExitCode();
    return true;
}
