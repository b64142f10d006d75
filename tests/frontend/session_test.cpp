// The window's session module on the headless host, with the host's
// requests queued at chosen frames: F5 saves the image's slot, F7 loads it
// (a missing slot changes nothing), F9 records movies, from power-on and
// from the loaded state, and each movie replays in ombrix-headless to the
// frames the session showed; the reset button ends a recording; rewind
// returns states equal to those of the frames it steps back to and ends a
// recording there; slots 1-9 have files of their own; a battery save is
// read at the start and written at the end.
#include "frontend/session.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cart/cartridge.h"
#include "cart/cpu_bus.h"
#include "frontend/battery.h"
#include "frontend/emulation.h"
#include "frontend/machine_state.h"
#include "frontend/program_entry.h"
#include "frontend/save_state.h"
#include "host/headless/headless.h"
#include "host/host_display.h"
#include "runner/runner.h"
#include "support/console_capture.h"
#include "support/files.h"
#include "support/ines_image.h"
#include "support/run_process.h"

namespace {

using fixtures::readFile;

namespace fs = std::filesystem;

using Hashes = std::map<int32_t, uint64_t>;

Hashes readHashes(const std::string& path) {
    Hashes hashes;
    std::ifstream in(path);
    for (std::string frame, hash; in >> frame >> hash;) hashes[std::stoi(frame)] = std::stoull(hash, nullptr, 16);
    return hashes;
}

// Replays the movie in ombrix-headless and expects exactly those frames.
void expectReplay(const std::string& movie, const Hashes& frames, const std::string& image, const fs::path& home) {
    SCOPED_TRACE(movie);
    const std::string hashes = (home / "replay.txt").string();
    const auto result = fixtures::runProcess(OMBRIX_HEADLESS_BIN, {"--replay", movie, "--hashes", hashes, image});
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_EQ(readHashes(hashes), frames);
}

// The session's run: frames counted from 1 whatever the frame count says,
// the requests due at each, and the keys held at each.
int32_t step;
std::multimap<int32_t, HostRequest> requestsAt;
std::vector<std::pair<int32_t, uint64_t>> shown;  // frame count, hash of each presented frame

int32_t keysOfTheStep(int32_t scanCode) {
    if (scanCode == 1) return step >= 300 ? 1 : 0;
    // Right, then A, then up in turns of 20 frames, changing across the loads.
    const int32_t turn = (step / 20) % 4;
    return (turn == 1 && scanCode == 0x4D) || (turn == 2 && scanCode == 0x2D) || (turn == 3 && scanCode == 0x48);
}

void queueRequests() {
    ++step;
    const auto [from, to] = requestsAt.equal_range(step);
    for (auto it = from; it != to; ++it) headlessHostRequests.push_back(it->second);
}

void noteShown() {
    shown.emplace_back(frameCount, frameBufferHash());
}

// A fresh data folder for the session's files, as XDG_DATA_HOME, removed at
// the end.
struct SessionHome {
    const fs::path path;
    explicit SessionHome(const std::string& name)
        : path(fs::temp_directory_path() / ("ombrix-session-" + name + std::to_string(getpid()))) {
        fs::remove_all(path);
        setenv("XDG_DATA_HOME", path.c_str(), 1);
    }
    ~SessionHome() {
        fs::remove_all(path);
        unsetenv("XDG_DATA_HOME");
    }
    // The states folder's files of the loaded image, without their ends.
    std::string stem() const {
        return (path / "ombrix" / "states" / ("ombrix-demo.nes-" + hashText(imageFingerprint()))).string();
    }
};

uint64_t stateHash() {
    const std::string state = encodeMachineState();
    return fnv1a64(state.data(), state.size());
}

// The state at the end of each frame the first time it ran, the frames
// rewound to with the state each left, and the on-screen messages.
std::map<int32_t, uint64_t> firstStates;
std::vector<std::pair<int32_t, uint64_t>> rewoundTo;
std::vector<std::string> messagesShown;

void checkedAfterKeySampling() {
    const int32_t before = frameCount;
    firstStates.emplace(before, stateHash());
    hostDisplay.message.clear();
    sessionAfterKeySampling();
    if (!hostDisplay.message.empty()) messagesShown.push_back(hostDisplay.message);
    if (frameCount != before) rewoundTo.emplace_back(frameCount, stateHash());
}

// The image loaded afresh at power-on for a session run.
void loadForSession(const std::string& image) {
    clearMachineState();
    headlessReset();
    loadRomImage(image);
    imagePath = image;
    step = 0;
    shown.clear();
    firstStates.clear();
    rewoundTo.clear();
    messagesShown.clear();
}

// Runs the loaded image as a window's session, with requestsAt queued by
// `beforeKeySampling` (queueRequests or one that calls it), until Esc at
// step 300; returns what the session said.
std::string runLoadedSession(void (*beforeKeySampling)(), void (*afterReset)() = nullptr) {
    headlessKeyScript = keysOfTheStep;
    headlessRetraceHook = noteShown;
    frameHooks.beforeKeySampling = beforeKeySampling;
    frameHooks.afterKeySampling = checkedAfterKeySampling;
    frameHooks.afterReset = afterReset;
    std::string messages;
    {
        const fixtures::DiagnosticCapture diagnostics;
        runEmulation();
        messages = diagnostics.text();
    }
    frameHooks = FrameHooks{};
    headlessReset();
    endSession();
    return messages;
}

std::string runSession(const std::string& image, void (*beforeKeySampling)(), void (*afterReset)() = nullptr) {
    loadForSession(image);
    return runLoadedSession(beforeKeySampling, afterReset);
}

TEST(Session, SlotAndMoviesReplayToTheFramesTheSessionShowed) {
    const std::string image = OMBRIX_DEMO_ROM;
    if (image.empty() || !fs::exists(image)) GTEST_SKIP() << "demo image not built";
    const SessionHome session("");
    const fs::path& home = session.path;
    using enum HostRequest;
    requestsAt = {{10, loadState},         // no slot yet: a message, and nothing changes
                  {40, saveState},         // the slot holds frame 40
                  {60, toggleRecording},   // movie 1, from power-on
                  {100, toggleRecording},  // movie 1 ends at frame 100
                  {130, loadState},        // back to frame 40
                  {150, toggleRecording},  // movie 2, from the state of frame 40
                  {170, saveState}};       // the slot now holds frame 80; movie 2 keeps its own copy
    const std::string messages = runSession(image, queueRequests);  // Esc at step 300, frame 210: movie 2 ends there
    EXPECT_EQ(frameCount, 210);

    std::string slot, error;
    ASSERT_TRUE(sessionSlotPath(slot, error)) << error;
    const std::string stem = session.stem();
    EXPECT_EQ(slot, stem + ".state");
    const std::string expected = "ombrix: " + slot + ": cannot read: No such file or directory\n" +
                                 "ombrix: state saved to " + slot + " (frame 40)\n" +  //
                                 "ombrix: recording to " + stem + "-1.movie\n" + "ombrix: recording stopped: " + stem +
                                 "-1.movie (frames 1-100)\n" + "ombrix: state loaded from " + slot + " (frame 40)\n" +
                                 "ombrix: recording to " + stem + "-2.movie\n" +  //
                                 "ombrix: state saved to " + slot + " (frame 80)\n" +
                                 "ombrix: recording stopped: " + stem + "-2.movie (frames 41-210)\n";
    EXPECT_EQ(messages, expected);

    const std::string first = readFile(stem + "-1.movie");
    EXPECT_EQ(first.substr(0, first.find('\n')), "ombrix-movie 1 image " + hashText(imageFingerprint()) + " power-on");
    const std::string second = readFile(stem + "-2.movie");
    const std::string startCopy = stem + "-2.start.state";
    EXPECT_EQ(second.substr(0, second.find('\n')),
              "ombrix-movie 1 image " + hashText(imageFingerprint()) + " state " +
                  hashText(fnv1a64(readFile(startCopy).data() + 32, readFile(startCopy).size() - 32)) + " " +
                  std::filesystem::path(startCopy).filename().string());
    EXPECT_EQ(second.substr(second.size() - 13), "--frames 210\n");

    // Each movie replays to the frames the session showed in its stretch.
    Hashes beforeLoad, afterLoad;
    bool loaded = false;
    int32_t previous = 0;
    for (const auto& [frame, hash] : shown) {
        loaded = loaded || frame < previous;
        previous = frame;
        (loaded ? afterLoad : beforeLoad)[frame] = hash;
    }
    beforeLoad.erase(beforeLoad.upper_bound(100), beforeLoad.end());
    afterLoad.erase(afterLoad.begin(), afterLoad.upper_bound(40));
    ASSERT_EQ(beforeLoad.size(), 50u);
    ASSERT_EQ(afterLoad.size(), 85u);
    expectReplay(stem + "-1.movie", beforeLoad, image, home);
    expectReplay(stem + "-2.movie", afterLoad, image, home);
}

// The reset button during a recording: the movie ends at the frame of the
// reset, and the next one begins from the machine as the reset left it, so
// both replay to what the session showed.
int32_t resetStep;

void queueRequestsAndReset() {
    queueRequests();
    if (step == resetStep) headlessHostRequests.push_back(HostRequest::reset);
}

TEST(Session, ResetEndsTheRecordingAndTheNextMovieStartsFromTheResetMachine) {
    const std::string image = OMBRIX_DEMO_ROM;
    if (image.empty() || !fs::exists(image)) GTEST_SKIP() << "demo image not built";
    const SessionHome session("reset-");
    const fs::path& home = session.path;
    using enum HostRequest;
    requestsAt = {{30, toggleRecording},    // movie 1, from power-on
                  {120, toggleRecording}};  // movie 2, from the machine the reset left
    resetStep = 80;
    const std::string messages = runSession(image, queueRequestsAndReset, sessionAfterReset);  // Esc at step 300
    ASSERT_EQ(frameCount, 300);

    const std::string stem = session.stem();
    EXPECT_EQ(messages, "ombrix: recording to " + stem + "-1.movie\n" + "ombrix: recording stopped by the reset: " +
                            stem + "-1.movie (frames 1-80)\n" + "ombrix: recording to " + stem + "-2.movie\n" +
                            "ombrix: recording stopped: " + stem + "-2.movie (frames 81-300)\n");
    const std::string second = readFile(stem + "-2.movie");
    EXPECT_NE(second.find(" state "), std::string::npos) << second.substr(0, second.find('\n'));
    EXPECT_TRUE(fs::exists(stem + "-2.start.state"));

    Hashes beforeReset, afterReset;
    for (const auto& [frame, hash] : shown) (frame <= 80 ? beforeReset : afterReset)[frame] = hash;
    ASSERT_EQ(beforeReset.size(), 40u);
    ASSERT_EQ(afterReset.size(), 110u);
    expectReplay(stem + "-1.movie", beforeReset, image, home);
    expectReplay(stem + "-2.movie", afterReset, image, home);
}

// F7 while a movie is being recorded: the recording ends at the frame of
// the load, and the movie replays to the frames the session showed before
// it; the session goes on from the loaded state with no recording.
TEST(Session, LoadDuringARecordingEndsTheMovieAtTheLoad) {
    const std::string image = OMBRIX_DEMO_ROM;
    if (image.empty() || !fs::exists(image)) GTEST_SKIP() << "demo image not built";
    const SessionHome session("load-");
    using enum HostRequest;
    requestsAt = {{30, saveState},                                  // the slot holds frame 30
                  {50, toggleRecording},                            // the movie, from power-on
                  {110, loadState}};                                // back to frame 30: the movie ends at frame 110
    const std::string messages = runSession(image, queueRequests);  // Esc at step 300, frame 220
    EXPECT_EQ(frameCount, 220);

    std::string slot, error;
    ASSERT_TRUE(sessionSlotPath(slot, error)) << error;
    const std::string stem = session.stem();
    EXPECT_EQ(messages, "ombrix: state saved to " + slot + " (frame 30)\n" + "ombrix: recording to " + stem +
                            "-1.movie\n" + "ombrix: recording stopped: " + stem + "-1.movie (frames 1-110)\n" +
                            "ombrix: state loaded from " + slot + " (frame 30)\n");
    EXPECT_FALSE(fs::exists(stem + "-2.movie"));

    Hashes beforeLoad;
    int32_t previous = 0;
    for (const auto& [frame, hash] : shown) {
        if (frame < previous) break;  // the load
        previous = frame;
        beforeLoad[frame] = hash;
    }
    ASSERT_EQ(beforeLoad.size(), 55u);
    expectReplay(stem + "-1.movie", beforeLoad, image, session.path);
}

// A slot that is no regular file (here a FIFO) is neither replaced nor
// waited on: F5 and F7 each print one line, and the game goes on.
TEST(Session, ASlotThatIsNoRegularFileGivesOneLineAndTheGameGoesOn) {
    const std::string image = OMBRIX_DEMO_ROM;
    if (image.empty() || !fs::exists(image)) GTEST_SKIP() << "demo image not built";
    const SessionHome session("fifo-");
    loadRomImage(image);  // the slot is named after the image and its fingerprint
    imagePath = image;
    std::string slot, error;
    ASSERT_TRUE(sessionSlotPath(slot, error)) << error;
    ASSERT_EQ(mkfifo(slot.c_str(), 0600), 0);
    requestsAt = {{10, HostRequest::saveState}, {20, HostRequest::loadState}};
    const std::string messages = runSession(image, queueRequests);
    EXPECT_EQ(frameCount, 300);
    EXPECT_EQ(messages, "ombrix: cannot save the state: " + slot + ": cannot write: is a FIFO, not a regular file\n" +
                            "ombrix: " + slot + ": cannot read: is a FIFO, not a regular file\n");
    struct stat info {};
    EXPECT_TRUE(lstat(slot.c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
}

TEST(Session, RewindGivesBackTheStatesOfEarlierFramesAndEndsTheRecordingThere) {
    const std::string image = OMBRIX_DEMO_ROM;
    if (image.empty() || !fs::exists(image)) GTEST_SKIP() << "demo image not built";
    const SessionHome session("rewind-");
    const fs::path& home = session.path;
    loadForSession(image);
    hostDisplay.rewindFrames = 600;
    using enum HostRequest;
    requestsAt = {{60, toggleRecording}};
    for (int32_t at = 150; at < 170; ++at) requestsAt.emplace(at, rewind);  // the key held for 20 frames
    const std::string messages = runLoadedSession(queueRequests);
    hostDisplay.rewindFrames = 0;

    // Each step goes back to an odd frame four before the last, and the
    // machine is then exactly as it was at the end of that frame.
    ASSERT_EQ(rewoundTo.size(), 20u);
    int32_t previous = 150;
    for (const auto& [frame, hash] : rewoundTo) {
        EXPECT_EQ(frame % 2, 1);
        EXPECT_LE(frame, previous - 4 + 1);
        previous = frame;
        ASSERT_EQ(firstStates.count(frame), 1u);
        EXPECT_EQ(hash, firstStates[frame]) << "frame " << frame;
    }
    EXPECT_EQ(rewoundTo.front().first, 145);
    EXPECT_EQ(rewoundTo.back().first, 69);
    // The frame that runs next from each is drawn as it was the first time.
    std::map<int32_t, std::vector<uint64_t>> drawn;
    for (const auto& [frame, hash] : shown) drawn[frame].push_back(hash);
    for (const auto& [frame, hash] : rewoundTo) {
        ASSERT_GE(drawn[frame + 1].size(), 2u) << frame + 1;
        EXPECT_EQ(drawn[frame + 1][1], drawn[frame + 1][0]) << frame + 1;
    }

    // The recording ended at the first point rewound to, and replays to it.
    const std::string stem =
        (home / "ombrix" / "states" / ("ombrix-demo.nes-" + hashText(imageFingerprint()))).string();
    EXPECT_EQ(messages, "ombrix: recording to " + stem + "-1.movie\n" +
                            "ombrix: recording stopped by the rewind: " + stem + "-1.movie (frames 1-145)\n");
    Hashes firstPass;
    for (const auto& [frame, hash] : shown) {
        if (frame <= 145) firstPass.emplace(frame, hash);
    }
    expectReplay(stem + "-1.movie", firstPass, image, home);
}

TEST(Session, SlotsHaveFilesOfTheirOwnAndShiftF5TakesTheFirstEmpty) {
    const std::string image = OMBRIX_DEMO_ROM;
    if (image.empty() || !fs::exists(image)) GTEST_SKIP() << "demo image not built";
    const SessionHome session("slots-");
    const fs::path& home = session.path;
    using enum HostRequest;
    requestsAt = {{10, selectSlot3},        {11, saveState},          {20, selectSlot2}, {21, loadState},
                  {30, saveStateToNewSlot}, {40, saveStateToNewSlot}, {50, selectSlot3}, {51, loadState}};
    const std::string messages = runSession(image, queueRequests);
    const std::string stem =
        (home / "ombrix" / "states" / ("ombrix-demo.nes-" + hashText(imageFingerprint()))).string();
    EXPECT_EQ(messagesShown, (std::vector<std::string>{"Slot 3", "State 3 saved", "Slot 2", "No state in slot 2",
                                                       "State 1 saved", "State 2 saved", "Slot 3", "State 3 loaded"}));
    EXPECT_NE(messages.find("state saved to " + stem + "-3.state (frame 11)"), std::string::npos) << messages;
    EXPECT_NE(messages.find("state saved to " + stem + ".state (frame 30)"), std::string::npos) << messages;
    EXPECT_NE(messages.find("state saved to " + stem + "-2.state (frame 40)"), std::string::npos) << messages;
    EXPECT_NE(messages.find("state loaded from " + stem + "-3.state (frame 11)"), std::string::npos) << messages;
}

TEST(Session, BatterySaveIsReadAtTheStartAndWrittenAtTheEnd) {
    const fixtures::TempFile image(fixtures::padLogImage());
    // Each start counts itself at 0x6000: 1 on the first, 2 with the save.
    for (int32_t start = 1; start <= 2; ++start) {
        const fs::path home = fs::temp_directory_path() / ("ombrix-session-battery-" + std::to_string(getpid()));
        if (start == 1) fs::remove_all(home);
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        clearMachineState();
        headlessReset();
        loadRomImage(image.path());
        imagePath = image.path();
        ASSERT_TRUE(batteryBacked);
        step = 0;
        requestsAt.clear();
        headlessKeyScript = keysOfTheStep;
        startSession();
        runLoadedSession(queueRequests);  // Esc at step 300
        const std::string save =
            (home / "ombrix" / "saves" /
             (fs::path(image.path()).filename().string() + "-" + hashText(imageFingerprint()) + ".sav"))
                .string();
        const std::string bytes = readFile(save);
        ASSERT_EQ(bytes.size(), 8192u);
        EXPECT_EQ(bytes[0], start);
        if (start == 2) fs::remove_all(home);
    }
    unsetenv("XDG_DATA_HOME");
}

TEST(Battery, BadFilesAreRefusedAndChangeNothing) {
    const fixtures::TempFolder folder("battery");
    const std::string path = folder / "game.sav";
    std::string error;
    bool missing = false;
    clearMachineState();
    CpuMemory[0x6000] = 7;
    EXPECT_FALSE(loadBatteryFile(path, missing, error));
    EXPECT_TRUE(missing);
    struct Case {
        std::string contents;
        std::string error;
    };
    const Case cases[] = {{std::string(100, 'x'), path + ": not a battery save (100 bytes, a save holds 8192)"},
                          {std::string(8193, 'x'), path + ": larger than 8192 bytes"},
                          {"", path + ": not a battery save (0 bytes, a save holds 8192)"}};
    for (const Case& c : cases) {
        fixtures::writeFile(path, c.contents);
        EXPECT_FALSE(loadBatteryFile(path, missing, error));
        EXPECT_FALSE(missing);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(CpuMemory[0x6000], 7);
    }
    // A good one is read whole, and written back the same.
    std::string good(8192, '\0');
    for (size_t i = 0; i < good.size(); ++i) good[i] = static_cast<char>(i * 7);
    fixtures::writeFile(path, good);
    ASSERT_TRUE(loadBatteryFile(path, missing, error)) << error;
    EXPECT_EQ(CpuMemory[0x6001], 7);
    EXPECT_EQ(CpuMemory[0x7FFF], (0x1FFF * 7) & 0xFF);
    std::remove(path.c_str());
    ASSERT_TRUE(saveBatteryFile(path, error)) << error;
    EXPECT_EQ(readFile(path), good);
    EXPECT_FALSE(saveBatteryFile(folder / "no/such/folder.sav", error));
    clearMachineState();
}

}  // namespace
