#include "runner/outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/png_writer.h"

namespace {

bool regularFile(FILE* file) {
    struct stat status {};
    return file != nullptr && fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

void OutputFile::fail(int error) {
    if (failure.empty()) failure = error != 0 ? std::strerror(error) : "write error";
}

bool OutputFile::failed() const {
    return !failure.empty() || (file != nullptr && std::ferror(file));
}

bool openStreamOutput(OutputFile& output, const std::string& path) {
    output = OutputFile{};
    output.name = path;
    output.file = std::fopen(path.c_str(), "w");
    if (output.file == nullptr) output.fail(errno);
    return output.file != nullptr;
}

bool openPictureOutput(OutputFile& output, const std::string& path) {
    output = OutputFile{};
    output.name = path;
    // Made here, or there before: only a file made here is removed when it
    // gets no picture.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    output.created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        output.fail(errno);
        return false;
    }
    struct stat status {};
    if (fstat(fd, &status) == 0) {
        output.device = status.st_dev;
        output.inode = status.st_ino;
    }
    output.file = fdopen(fd, "wb");
    if (output.file == nullptr) {
        output.fail(errno);
        ::close(fd);
        if (output.created) unlink(path.c_str());
    }
    return output.file != nullptr;
}

bool sameFile(const OutputFile& a, const OutputFile& b) {
    return a.file != nullptr && b.file != nullptr && a.device == b.device && a.inode == b.inode;
}

bool writePictureOutput(OutputFile& output, const Picture& picture) {
    if (!output.failure.empty()) return false;
    // A regular file is emptied and written from its start; anything else
    // (a pipe, a device) takes the picture as it comes.
    if (regularFile(output.file) &&
        (std::fseek(output.file, 0, SEEK_SET) != 0 || ftruncate(fileno(output.file), 0) != 0)) {
        output.fail(errno);
        return false;
    }
    errno = 0;
    output.written = true;
    if (!writeIndexedPng(output.file, picture.indices, picture.width, picture.height, picture.pitch, picture.palette)) {
        output.fail(errno);
        return false;
    }
    return true;
}

bool closeOutput(OutputFile& output) {
    if (output.file == nullptr) return output.failure.empty();
    const bool remove = output.created && !output.written && regularFile(output.file);
    if (std::fflush(output.file) != 0) output.fail(errno);
    if (std::ferror(output.file)) output.fail(0);
    if (std::fclose(output.file) != 0) output.fail(errno);
    output.file = nullptr;
    if (remove) unlink(output.name.c_str());
    return output.failure.empty();
}
