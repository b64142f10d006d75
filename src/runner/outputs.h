// The files the runner writes. Every one the options name is opened before
// the run starts, so that a path that cannot be written is found before
// anything runs; every write is checked, and the first failure of each
// file is kept with its reason.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "runner/pictures.h"

struct OutputFile {
    std::string name;  // the path, or "standard output"
    FILE* file = nullptr;
    bool created = false;  // a picture file that was not there before the run
    bool written = false;  // a picture file that got a picture
    dev_t device = 0;      // which file it is, for pictures named twice
    ino_t inode = 0;
    std::string failure;  // empty while every call went well

    // Keeps the first failure: errno's text, or "write error" for 0.
    void fail(int error);
    // A failure kept, or an error on the stream that no call reported yet.
    bool failed() const;
    // The runner's line for the failure: "cannot write NAME: REASON".
    std::string message() const { return "cannot write " + name + ": " + failure; }
};

// Opens a file that the run writes as it goes (a trace, the hashes),
// emptied now. False with the failure set.
bool openStreamOutput(OutputFile& output, const std::string& path);

// Opens a picture file, written only when its picture is taken: until then
// a file that was there stays as it was. False with the failure set.
bool openPictureOutput(OutputFile& output, const std::string& path);

// Whether both name the same file (pictures named twice share one).
bool sameFile(const OutputFile& a, const OutputFile& b);

// Replaces the picture file's contents by the picture and flushes it.
// False with the failure set.
bool writePictureOutput(OutputFile& output, const Picture& picture);

// Flushes and closes. A picture file that never got its picture is removed
// if the run made it. False if this or any earlier call failed.
bool closeOutput(OutputFile& output);
