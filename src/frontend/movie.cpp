#include "frontend/movie.h"

#include <sstream>

#include "cart/controller.h"
#include "frontend/save_state.h"

namespace {

const char* const movieMagic = "ombrix-movie";

// The runner's names of the buttons, in the order of controllerKeyMap.
const char* const buttonNames[8] = {"a", "b", "select", "start", "up", "down", "left", "right"};

bool parseHash(const std::string& text, uint64_t& value) {
    if (text.size() != 16) return false;
    value = 0;
    for (char c : text) {
        int32_t digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    return true;
}

std::string frames(int32_t first, int32_t last) {
    return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace

std::string movieHeaderLine(const MovieHeader& header) {
    std::string line =
        std::string(movieMagic) + " " + std::to_string(movieFormatVersion) + " image " + hashText(header.fingerprint);
    if (!header.fromState) return line + " power-on";
    return line + " state " + hashText(header.stateChecksum) + " " + header.statePath;
}

bool parseMovieHeader(const std::string& line, MovieHeader& header, std::string& error) {
    header = MovieHeader{};
    std::istringstream words(line);
    std::string magic, version, imageWord, fingerprint, start;
    words >> magic >> version;
    if (magic != movieMagic) return error = "not an Ombrix movie (no \"ombrix-movie\" header line)", false;
    if (version.empty() || version.find_first_not_of("0123456789") != std::string::npos) {
        return error = "bad header line: no format version", false;
    }
    if (version != std::to_string(movieFormatVersion)) {
        return error = "movie format version " + version + ", this build reads version " +
                       std::to_string(movieFormatVersion),
               false;
    }
    words >> imageWord >> fingerprint >> start;
    if (imageWord != "image" || !parseHash(fingerprint, header.fingerprint)) {
        return error = "bad header line: no image fingerprint", false;
    }
    if (start == "power-on") {
        std::string rest;
        if (words >> rest) return error = "bad header line: text after power-on", false;
        return true;
    }
    std::string checksum;
    words >> checksum;
    if (start != "state" || !parseHash(checksum, header.stateChecksum)) {
        return error = "bad header line: the start is neither power-on nor a state with its checksum", false;
    }
    // The path is the rest of the line after one blank; it may hold blanks.
    const size_t at = static_cast<size_t>(words.tellg());
    if (words.fail() || at >= line.size() || line[at] != ' ' || at + 1 >= line.size()) {
        return error = "bad header line: no path of the starting state", false;
    }
    header.fromState = true;
    header.statePath = line.substr(at + 1);
    return true;
}

void noteMovieFrame(MovieRecording& recording, int32_t frame, const int8_t* keyState) {
    std::bitset<256> keys;
    for (int32_t code = 0; code < 256; ++code) {
        if (code != 1 && keyState[code] != 0) keys.set(static_cast<size_t>(code));
    }
    recording.lastFrame = frame;
    if (keys.none()) return;
    if (!recording.runs.empty()) {
        MovieRecording::Run& last = recording.runs.back();
        if (last.keys == keys && last.last + 1 == frame) {
            last.last = frame;
            return;
        }
    }
    recording.runs.push_back({frame, frame, keys});
}

std::string movieText(const MovieHeader& header, const MovieRecording& recording, int32_t endFrame) {
    std::string text = movieHeaderLine(header) + "\n";
    for (const MovieRecording::Run& run : recording.runs) {
        std::bitset<256> others = run.keys;
        std::string buttons;
        for (int32_t i = 0; i < 8; ++i) {
            const size_t code = static_cast<size_t>(controllerKeyMap[i]);
            if (!run.keys.test(code)) continue;
            others.reset(code);
            if (!buttons.empty()) buttons += '+';
            buttons += buttonNames[i];
        }
        if (!buttons.empty()) text += "--press " + frames(run.first, run.last) + ":" + buttons + "\n";
        for (size_t code = 0; code < 256; ++code) {
            if (!others.test(code)) continue;
            static const char* const digits = "0123456789abcdef";
            text += "--key " + frames(run.first, run.last) + ":" + digits[code / 16] + digits[code % 16] + "\n";
        }
    }
    return text + "--frames " + std::to_string(endFrame) + "\n";
}
