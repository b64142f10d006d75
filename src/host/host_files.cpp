// Files for the tools around the machine: whole-file reads, atomic
// replacement, numbered new files and the user's data folder. Shared by
// every backend.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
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
        if (written <= 0) {
            if (written == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

// The folder of a path: where its temporary file goes, and the folder of
// the fsync that makes a rename durable.
std::string folderOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

namespace {

std::string nameOf(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// Why a file of this type cannot be replaced or read whole.
std::string notRegular(mode_t mode) {
    if (S_ISDIR(mode)) return std::strerror(EISDIR);
    if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
    return "not a regular file";
}

// The file a path names once its symbolic links are followed, with what is
// there: `exists` false when nothing is (the folder may still be missing).
bool resolveTarget(const std::string& path, std::string& target, bool& exists, struct stat& info, std::string& error) {
    target = path;
    for (int hop = 0; hop < 40; ++hop) {
        if (lstat(target.c_str(), &info) != 0) {
            if (errno != ENOENT) return error = systemError(), false;
            exists = false;
            return true;
        }
        if (!S_ISLNK(info.st_mode)) {
            exists = true;
            if (!S_ISREG(info.st_mode)) return error = notRegular(info.st_mode), false;
            return true;
        }
        std::string link(4096, '\0');
        const ssize_t length = readlink(target.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<size_t>(length) >= link.size()) return error = systemError(), false;
        link.resize(static_cast<size_t>(length));
        target = link[0] == '/' ? link : (std::filesystem::path(folderOf(target)) / link).string();
    }
    errno = ELOOP;
    return error = systemError(), false;
}

// The file a replacement of path writes: a named one, its links followed,
// that is missing or a regular file.
bool replaceableTarget(const std::string& path, std::string& target, bool& exists, struct stat& info,
                       std::string& error) {
    if (path.empty()) return error = "no file name", false;
    if (path.find('\0') != std::string::npos) return error = "the path holds a NUL byte", false;
    return resolveTarget(path, target, exists, info, error);
}

// A temporary name beside the target: "<name>.tmp-<pid>-<n>". Only the
// short step from link to rename gives one a name (or the whole write where
// unnamed files are not supported); one left by a process that was killed
// is removed by the next replacement of the same file.
std::string temporaryPrefix(const std::string& target) {
    return nameOf(target) + ".tmp-";
}

#ifdef __EMSCRIPTEN__
// The page's files live in memory and start empty at each visit: no
// earlier process can have left a temporary file there.
void removeStaleTemporaries(const std::string&) {}
#else
void removeStaleTemporaries(const std::string& target) {
    const std::string folder = folderOf(target);
    const std::string prefix = temporaryPrefix(target);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = name.substr(prefix.size());
        const size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789-") != std::string::npos) {
            continue;
        }
        const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
        if (pid <= 0 || pid == getpid() || !(kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) continue;
        unlinkat(dirfd(dir), name.c_str(), 0);
    }
    closedir(dir);
}
#endif

// Writes the contents and flushes them to disk, with the old file's
// permissions where there was one.
bool fillTemporary(int fd, const std::string& contents, bool exists, const struct stat& old) {
    if (!writeAll(fd, contents)) return false;
    if (exists) fchmod(fd, old.st_mode & 07777);  // the new file still serves without them
    return fsync(fd) == 0;
}

// Makes a rename in the folder durable.
void syncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Gives the unnamed file fd a temporary name beside target; false when the
// system cannot (fd stays open either way).
bool linkUnnamed(int fd, const std::string& target, std::string& temporary) {
    const std::string descriptor = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary =
            folderOf(target) + "/" + temporaryPrefix(target) + std::to_string(getpid()) + "-" + std::to_string(attempt);
        if (linkat(AT_FDCWD, descriptor.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno == EEXIST) continue;
#ifdef AT_EMPTY_PATH
        if (linkat(fd, "", AT_FDCWD, temporary.c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno == EEXIST) continue;
#endif
        return false;
    }
    return false;
}

// Opens a file for reading only if it is a regular one.
bool openRegularFile(const std::string& path, int& fd, std::string& error) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (fd < 0) {
        // A socket cannot be opened at all: say what it is.
        const int openError = errno;
        error =
            openError == ENXIO && stat(path.c_str(), &info) == 0 ? notRegular(info.st_mode) : std::strerror(openError);
        return false;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = fstat(fd, &info) != 0   ? systemError()
                : S_ISDIR(info.st_mode) ? "is a folder"
                                        : notRegular(info.st_mode);
        close(fd);
        fd = -1;
        return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return true;
}

}  // namespace

namespace {

// Up to `limit` bytes of a regular file; with `whole`, a longer file is
// refused instead of cut.
bool readRegularFile(const std::string& path, size_t limit, bool whole, std::string& contents, std::string& error) {
    contents.clear();
    int fd = -1;
    if (!openRegularFile(path, fd, error)) return false;
    char buffer[65536];
    for (;;) {
        const size_t room = limit - contents.size() + (whole ? 1 : 0);
        const ssize_t got = read(fd, buffer, room < sizeof buffer ? room : sizeof buffer);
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
        if (contents.size() == limit && !whole) break;
    }
    close(fd);
    return true;
}

}  // namespace

bool readWholeFile(const std::string& path, size_t limit, std::string& contents, std::string& error) {
    return readRegularFile(path, limit, true, contents, error);
}

bool readFileStart(const std::string& path, size_t limit, std::string& contents, std::string& error) {
    return readRegularFile(path, limit, false, contents, error);
}

bool checkReplaceable(const std::string& path, std::string& error) {
    std::string target;
    bool exists = false;
    struct stat info {};
    if (!replaceableTarget(path, target, exists, info, error)) return false;
    const std::string folder = folderOf(target);
    struct stat folderInfo {};
    if (stat(folder.c_str(), &folderInfo) != 0) return error = systemError(), false;
    if (!S_ISDIR(folderInfo.st_mode)) return error = std::strerror(ENOTDIR), false;
    if ((exists && access(target.c_str(), W_OK) != 0) || access(folder.c_str(), W_OK | X_OK) != 0) {
        return error = "permission denied", false;
    }
    return true;
}

bool replaceFile(const std::string& path, const std::string& contents, std::string& error) {
    std::string target;
    bool exists = false;
    struct stat old {};
    if (!replaceableTarget(path, target, exists, old, error)) return false;
    const std::string folder = folderOf(target);
    removeStaleTemporaries(target);

    // An unnamed file in the target's folder, linked in only when complete:
    // killed before that, nothing of it is left.
    std::string temporary;
#ifdef O_TMPFILE
    int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        if (!fillTemporary(fd, contents, exists, old)) {
            error = systemError();
            close(fd);
            return false;
        }
        if (linkUnnamed(fd, target, temporary)) {
            // Renamed at once: the name lives only between these two calls.
            const bool renamed = rename(temporary.c_str(), target.c_str()) == 0;
            if (!renamed) error = systemError(), unlink(temporary.c_str());
            close(fd);
            if (renamed) syncFolder(folder);
            return renamed;
        }
        close(fd);
        fd = -1;
    } else if (errno == ENOENT || errno == ENOTDIR) {
        return error = systemError(), false;
    }
#else
    int fd = -1;
#endif
    if (fd < 0) {
        // No unnamed files here: a named temporary file instead.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temporary =
                folder + "/" + temporaryPrefix(target) + std::to_string(getpid()) + "-" + std::to_string(attempt);
            fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) return error = systemError(), false;
        }
        if (fd < 0) return error = "no free temporary file name", false;
        bool ok = fillTemporary(fd, contents, exists, old);
        if (!ok) error = systemError();
        if (close(fd) != 0 && ok) ok = false, error = systemError();
        if (!ok) {
            unlink(temporary.c_str());
            return false;
        }
    }
    if (rename(temporary.c_str(), target.c_str()) != 0) {
        error = systemError();
        unlink(temporary.c_str());
        return false;
    }
    syncFolder(folder);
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
