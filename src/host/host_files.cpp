// Files for the tools around the machine: whole-file reads, replacement
// through a temporary file and a rename, numbered new files and the user's
// data folder. Shared by every backend.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/host.h"

namespace {

std::string systemError() {
    return std::strerror(errno);
}

bool writeAll(int fd, const std::string& contents) {
    size_t done = 0;
    while (done < contents.size()) {
        const ssize_t written = write(fd, contents.data() + done, contents.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

// Also the folder of the fsync that makes a rename durable.
std::string folderOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

bool readWholeFile(const std::string& path, size_t limit, std::string& contents, std::string& error) {
    contents.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return error = systemError(), false;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? "is a folder" : "not a regular file";
        close(fd);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = systemError();
            close(fd);
            return false;
        }
        if (got == 0) break;
        contents.append(buffer, static_cast<size_t>(got));
        if (contents.size() > limit) {
            error = "larger than " + std::to_string(limit) + " bytes";
            contents.clear();
            close(fd);
            return false;
        }
    }
    close(fd);
    return true;
}

bool replaceFile(const std::string& path, const std::string& contents, std::string& error) {
    if (path.empty()) return error = "no file name", false;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return error = systemError(), false;
    }
    if (fd < 0) return error = "no free temporary file name", false;
    bool ok = writeAll(fd, contents) && fsync(fd) == 0;
    if (!ok) error = systemError();
    if (close(fd) != 0 && ok) ok = false, error = systemError();
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) ok = false, error = systemError();
    if (!ok) {
        unlink(temporary.c_str());
        return false;
    }
    const int folder = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}

bool createNumberedFile(const std::string& folder, const std::string& stem, const std::string& extension,
                        std::string& path, std::string& error) {
    for (int32_t n = 1; n < 100000; ++n) {
        path = folder + "/" + stem + "-" + std::to_string(n) + extension;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        if (errno != EEXIST) return error = systemError(), false;
    }
    path.clear();
    return error = "no free file name", false;
}

bool userDataFolder(const std::string& subfolder, std::string& folder, std::string& error) {
    // Relative values of XDG_DATA_HOME are to be ignored.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (dataHome != nullptr && dataHome[0] == '/') {
        base = dataHome;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') return error = "HOME is not set", false;
        base = std::filesystem::path(home) / ".local" / "share";
    }
    const std::filesystem::path path = base / "ombrix" / subfolder;
    std::error_code failure;
    std::filesystem::create_directories(path, failure);
    if (failure) return error = path.string() + ": " + failure.message(), false;
    folder = path.string();
    return true;
}

std::string absolutePath(const std::string& path) {
    if (path.empty()) return path;
    std::error_code failure;
    const std::filesystem::path absolute = std::filesystem::absolute(path, failure);
    return failure ? path : absolute.lexically_normal().string();
}
