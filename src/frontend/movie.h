// Movies: the keys held in each frame of a run, as a text file a person can
// read and edit. The first line names the image by its fingerprint and the
// start (power-on, or a state file with its checksum); each further line is
// one window of frames in the runner's own syntax:
//
//   ombrix-movie 1 image 5a1f03c2e4b7d690 power-on
//   --press 61-75:right
//   --press 76-80:a+right
//   --key 200:3f
//   --frames 412
//
// "--frames N" ends the run at the end of frame N, where the recording
// stopped; it is the last line, and only one, so that a movie cut short is
// found. Blank lines and lines beginning with # are ignored.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

constexpr int32_t movieFormatVersion = 1;

// The most windows a movie holds, and the largest movie file: a movie this
// large replays in a few tens of megabytes (a long game held key by key).
constexpr size_t movieWindowLimit = 250000;
constexpr size_t movieFileLimit = 16 << 20;

struct MovieHeader {
    uint64_t fingerprint = 0;  // imageFingerprint of the image
    bool fromState = false;    // false: from power-on
    uint64_t stateChecksum = 0;
    std::string statePath;  // relative paths are taken from the movie's folder
};

// How a movie at moviePath names its starting state: relative to the
// movie's folder when the state lies in that folder or below it (so the
// two can move together), otherwise its absolute path.
std::string movieStateName(const std::string& statePath, const std::string& moviePath);
// Where a replay looks for the state a movie names, in that order: a
// relative name in the movie's folder, then in the working folder; an
// absolute one where it says, then its file name in the movie's folder.
std::vector<std::string> movieStatePlaces(const std::string& statePath, const std::string& moviePath);

// The header line, without its line break.
std::string movieHeaderLine(const MovieHeader& header);
// False with error set when the line is no movie header of this version.
bool parseMovieHeader(const std::string& line, MovieHeader& header, std::string& error);

// The held keys of a run as windows of frames: one for each stretch in
// which the same buttons are held, one for each stretch in which another key
// is held. Esc (scan code 1) is left out: the end of the run stands for it.
struct MovieWindow {
    int32_t first;
    int32_t last;
    int32_t buttons;   // bit n: button n of controllerKeyMap; 0 for a key's window
    int32_t scanCode;  // the key of a key's window; -1 for a buttons window
};

struct MovieRecording {
    std::vector<MovieWindow> closed;  // windows that have ended
    int32_t buttons = 0;              // the buttons held since buttonsFrom
    int32_t buttonsFrom = 0;
    int32_t keyFrom[256];    // first frame of each other key held now, or -1
    int32_t lastFrame = -1;  // the last frame noted, -1 before the first

    MovieRecording() { std::fill(std::begin(keyFrom), std::end(keyFrom), -1); }
};

// The keys held at the end of `frame`, as KeyState holds them. Frames are
// noted in rising order.
void noteMovieFrame(MovieRecording& recording, int32_t frame, const int8_t* keyState);

// Every window of the recording so far, closed or still open.
size_t movieWindowCount(const MovieRecording& recording);
// Forgets every frame after `lastFrame` (the play was rewound to it): the
// windows are cut there, and the next frame noted is lastFrame + 1.
void truncateMovieRecording(MovieRecording& recording, int32_t lastFrame);

// The whole movie: header, one line per window, and "--frames endFrame".
std::string movieText(const MovieHeader& header, const MovieRecording& recording, int32_t endFrame);
