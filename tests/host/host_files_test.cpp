// The one way to replace a file and the one way to read one: what each
// does with every kind of path, and that a replacement killed at any moment
// leaves the old file or the new one, whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "host/host.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using fixtures::readFile;
using fixtures::TempFolder;
using fixtures::writeFile;

// What is at path, without following a link: "file", "link", "fifo",
// "socket", "folder", "device" or "none".
std::string kindAt(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return "none";
    if (S_ISREG(info.st_mode)) return "file";
    if (S_ISLNK(info.st_mode)) return "link";
    if (S_ISFIFO(info.st_mode)) return "fifo";
    if (S_ISSOCK(info.st_mode)) return "socket";
    if (S_ISDIR(info.st_mode)) return "folder";
    return "device";
}

// Names in the folder that are temporary files of a replacement.
int temporaryFiles(const fs::path& folder) {
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().filename().string().find(".tmp-") != std::string::npos) ++count;
    }
    return count;
}

// A bound Unix socket at path, kept open by the caller.
int bindSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) return -1;
    path.copy(address.sun_path, path.size());
    return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? fd : -1;
}

class HostFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFile(f("old"), "old contents");
        fs::create_directory(f("sub"));
        writeFile(f("sub/aimed"), "old contents");
        ASSERT_EQ(symlink("sub/aimed", f("link").c_str()), 0);
        ASSERT_EQ(symlink("link", f("link-to-link").c_str()), 0);
        ASSERT_EQ(symlink("missing-folder/x", f("into-missing").c_str()), 0);
        ASSERT_EQ(symlink("sub/new", f("dangling").c_str()), 0);
        ASSERT_EQ(mkfifo(f("fifo").c_str(), 0600), 0);
        socket_ = bindSocket(f("socket"));
        ASSERT_GE(socket_, 0);
        fs::create_directory(f("folder"));
    }
    void TearDown() override { close(socket_); }
    std::string f(const std::string& name) const { return folder_ / name; }

    TempFolder folder_{"host-files"};
    int socket_ = -1;
};

TEST_F(HostFiles, ReplacingFollowsLinksAndRefusesWhatIsNoRegularFile) {
    struct Case {
        std::string path;
        const char* error;   // nullptr: replaced
        std::string target;  // the file that holds the new contents
        const char* kindAfter;
    };
    const Case cases[] = {
        {f("old"), nullptr, f("old"), "file"},
        {f("new"), nullptr, f("new"), "file"},
        {f("link"), nullptr, f("sub/aimed"), "link"},
        {f("link-to-link"), nullptr, f("sub/aimed"), "link"},
        {f("dangling"), nullptr, f("sub/new"), "link"},
        {f("into-missing"), "No such file or directory", "", "link"},
        {f("missing-folder/x"), "No such file or directory", "", "none"},
        {f("old/x"), "Not a directory", "", "none"},
        {f("fifo"), "is a FIFO, not a regular file", "", "fifo"},
        {f("socket"), "is a socket, not a regular file", "", "socket"},
        {f("folder"), "Is a directory", "", "folder"},
        {"/dev/null", "is a device, not a regular file", "", "device"},  // refused, so never touched
        {"", "no file name", "", "none"},
        {f("nul") + std::string(1, '\0') + "x", "the path holds a NUL byte", "", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string checkError, error;
        const bool checked = checkReplaceable(c.path, checkError);
        const bool replaced = replaceFile(c.path, "new contents", error);
        EXPECT_EQ(replaced, c.error == nullptr) << error;
        EXPECT_EQ(checked, replaced) << checkError;
        if (c.error != nullptr) {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(checkError, c.error);
        } else {
            EXPECT_EQ(readFile(c.target), "new contents");
        }
        EXPECT_EQ(kindAt(c.path.c_str()), c.kindAfter);
        EXPECT_EQ(temporaryFiles(folder_.path()), 0);
    }
}

TEST_F(HostFiles, ReplacingKeepsTheFilesPermissions) {
    ASSERT_EQ(chmod(f("old").c_str(), 0640), 0);
    std::string error;
    ASSERT_TRUE(replaceFile(f("old"), "new contents", error)) << error;
    struct stat info {};
    ASSERT_EQ(stat(f("old").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// A temporary file left by a process killed between naming it and the
// rename is removed by the next replacement of the same file; one of a
// live process, or of another file, stays.
TEST_F(HostFiles, ATemporaryFileOfAKilledWriterIsRemovedNextTime) {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);  // its pid is free now
    const std::string stale = f("old.tmp-" + std::to_string(child) + "-0");
    const std::string live = f("old.tmp-1-0");  // init never ends
    const std::string other = f("other.tmp-" + std::to_string(child) + "-0");
    for (const std::string& path : {stale, live, other}) writeFile(path, "half");
    std::string error;
    ASSERT_TRUE(replaceFile(f("old"), "new contents", error)) << error;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(other));
}

TEST_F(HostFiles, ReadingRefusesWhatIsNoRegularFileWithoutWaiting) {
    struct Case {
        std::string path;
        const char* error;  // nullptr: read
    };
    const Case cases[] = {
        {f("old"), nullptr},
        {f("link"), nullptr},
        {f("fifo"), "is a FIFO, not a regular file"},  // no writer: opening it would wait
        {f("socket"), "is a socket, not a regular file"},
        {f("folder"), "is a folder"},
        {"/dev/null", "is a device, not a regular file"},
        {"/dev/zero", "is a device, not a regular file"},  // would never end
        {f("missing"), "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string contents = "left over", error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(readWholeFile(c.path, 1000, contents, error), c.error == nullptr) << error;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(contents, c.error == nullptr ? "old contents" : "");
        if (c.error != nullptr) EXPECT_EQ(error, c.error);
    }
    std::string contents, error;
    EXPECT_FALSE(readWholeFile(f("old"), 5, contents, error));
    EXPECT_EQ(error, "larger than 5 bytes");
    EXPECT_TRUE(readFileStart(f("old"), 3, contents, error));
    EXPECT_EQ(contents, "old");
}

// A writer killed at random moments while it replaces one file again and
// again: every time, the file holds one of the versions whole, and once a
// replacement has run after the last kill no temporary file is left.
TEST_F(HostFiles, AReplacementKilledAtAnyMomentLeavesTheOldFileOrTheNew) {
    const std::string path = f("slot.state");
    const std::string versions[2] = {std::string(1 << 20, 'a'), std::string(3 << 19, 'b')};
    std::string error;
    ASSERT_TRUE(replaceFile(path, versions[0], error)) << error;
    std::mt19937 random(12345);
    constexpr int tries = 200;
    int whole = 0, leftBehind = 0;
    for (int i = 0; i < tries; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            std::string ignored;
            for (int n = 1;; ++n) replaceFile(path, versions[n % 2], ignored);
        }
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        const std::string now = readFile(path);
        if (now == versions[0] || now == versions[1]) ++whole;
        leftBehind += temporaryFiles(folder_.path());
    }
    EXPECT_EQ(whole, tries);
    ASSERT_TRUE(replaceFile(path, versions[1], error)) << error;
    EXPECT_EQ(temporaryFiles(folder_.path()), 0);
    std::printf("%d kills: %d left the old or the new file whole; %d temporary files seen after a kill\n", tries, whole,
                leftBehind);
}

}  // namespace
