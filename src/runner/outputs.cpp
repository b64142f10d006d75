/*
 * Stream outputs hold an open file from openStreamOutput until closeOutput; picture outputs hold
 * only a path, which writePictureOutput uses when the picture is taken. Both kinds report through
 * the same failure text, so an early error still decides what closeOutput returns.
 */
#include "runner/outputs.h"

#include <cerrno>
#include <cstring>

#include "host/host.h"
#include "host/png_writer.h"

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
    std::string error;
    if (!checkReplaceable(path, error)) output.failure = error;
    return output.failure.empty();
}

bool writePictureOutput(OutputFile& output, const Picture& picture) {
    // A path already refused is not tried again, which keeps the first reason.
    if (!output.failure.empty()) return false;
    return writeIndexedPng(output.name, picture.indices, picture.width, picture.height, picture.pitch, picture.palette,
                           output.failure);
}

bool closeOutput(OutputFile& output) {
    if (output.file == nullptr) return output.failure.empty();
    // Flushing first lets its errno text win over the plain "write error" that ferror, which
    // carries no reason, would leave.
    if (std::fflush(output.file) != 0) output.fail(errno);
    if (std::ferror(output.file)) output.fail(0);
    if (std::fclose(output.file) != 0) output.fail(errno);
    output.file = nullptr;
    return output.failure.empty();
}
