// The files the runner writes. Every one the options name is opened before
// the run starts, so that a path that cannot be written is found before
// anything runs; every write is checked, and the first failure of each
// file is kept with its reason.
#pragma once

#include <cstdio>
#include <string>

#include "runner/pictures.h"

struct OutputFile {
    std::string name;  // the path, or "standard output"
    FILE* file = nullptr;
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

// Checks a picture file, written only when its picture is taken (through
// replaceFile, so a file that was there stays whole until then). False with
// the failure set.
bool openPictureOutput(OutputFile& output, const std::string& path);

// Replaces the picture file by the picture. False with the failure set.
bool writePictureOutput(OutputFile& output, const Picture& picture);

// Flushes and closes. False if this or any earlier call failed.
bool closeOutput(OutputFile& output);
