/*
 * Turns a run's held keys into the text of a movie and reads such a text back for replay. While
 * recording, each frame's key state extends, closes or opens windows in a MovieRecording; writing
 * lists the closed windows together with the still open ones, sorted by first frame, under a
 * header line. Reading goes line by line: the header first, then the window lines through the
 * caller's takeLine, and at last the starting state, which must match the checksum in the header.
 * Failures come back as false with a message in error.
 */
#include "frontend/movie.h"

#include <algorithm>
#include <filesystem>

#include "frontend/save_state.h"
#include "host/controller_keys.h"
#include "host/host.h"
#include "host/host_tools.h"

namespace {

const char* const movieMagic = "ombrix-movie";

// Takes exactly 16 hex digits of either case, four bits each, which just fill the 64 bits, so the
// value cannot overflow. On false, value may hold the digits read so far.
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

// The words of a header line one by one, split at blanks (space, tab, line
// and page breaks) as a stream's >> splits them; a plain scan, since a
// string stream brings the whole locale machinery into the browser's build.
class HeaderWords {
  public:
    // Keeps a reference, so the line must outlive this object; a temporary string would leave it
    // dangling.
    explicit HeaderWords(const std::string& line) : line_(line) {}

    // The next word, or an empty one at the end of the line.
    std::string next() {
        const size_t start = line_.find_first_not_of(blanks, end_);
        if (start == std::string::npos) {
            end_ = line_.size();
            return {};
        }
        // With no blank after the word the search gives npos, which min turns into the line's
        // length, so the last word ends there.
        end_ = std::min(line_.find_first_of(blanks, start), line_.size());
        return line_.substr(start, end_ - start);
    }

    // Where the last word read ends (the line's length past the last word).
    size_t end() const { return end_; }

  private:
    static constexpr const char* blanks = " \t\n\v\f\r";
    const std::string& line_;
    size_t end_ = 0;
};

// A window of one frame is written as "200", a longer one as "61-75".
std::string frames(int32_t first, int32_t last) {
    return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace

std::string movieStateName(const std::string& statePath, const std::string& moviePath) {
    namespace fs = std::filesystem;
    const fs::path state = absolutePath(statePath);
    const fs::path folder = fs::path(absolutePath(moviePath)).parent_path();
    // Works on the path text alone, without asking the file system. For a movie in /m/a, the state
    // /m/a/s/x gives "s/x", while /m/b/x gives "../b/x" and so keeps its absolute path. An empty
    // result means that no relative path exists, as between two drives.
    const fs::path relative = state.lexically_relative(folder);
    if (!relative.empty() && *relative.begin() != ".." && relative.is_relative()) return relative.string();
    return state.string();
}

std::vector<std::string> movieStatePlaces(const std::string& statePath, const std::string& moviePath) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(moviePath).parent_path();
    const fs::path state(statePath);
    if (state.is_relative()) return {(folder / state).string(), state.string()};
    return {state.string(), (folder / state.filename()).string()};
}

std::string movieHeaderLine(const MovieHeader& header) {
    std::string line =
        std::string(movieMagic) + " " + std::to_string(movieFormatVersion) + " image " + hashText(header.fingerprint);
    if (!header.fromState) return line + " power-on";
    return line + " state " + hashText(header.stateChecksum) + " " + header.statePath;
}

// Reads the words in their fixed order and refuses at the first that does not fit. fromState is
// set only once the path is found, so a refused line leaves it false.
bool parseMovieHeader(const std::string& line, MovieHeader& header, std::string& error) {
    header = MovieHeader{};
    HeaderWords words(line);
    const std::string magic = words.next(), version = words.next();
    if (magic != movieMagic) return error = "not an Ombrix movie (no \"ombrix-movie\" header line)", false;
    if (version.empty() || version.find_first_not_of("0123456789") != std::string::npos) {
        return error = "bad header line: no format version", false;
    }
    if (version != std::to_string(movieFormatVersion)) {
        return error = "movie format version " + version + ", this build reads version " +
                       std::to_string(movieFormatVersion),
               false;
    }
    const std::string imageWord = words.next(), fingerprint = words.next(), start = words.next();
    if (imageWord != "image" || !parseHash(fingerprint, header.fingerprint)) {
        return error = "bad header line: no image fingerprint", false;
    }
    if (start == "power-on") {
        if (!words.next().empty()) return error = "bad header line: text after power-on", false;
        return true;
    }
    const std::string checksum = words.next();
    if (start != "state" || !parseHash(checksum, header.stateChecksum)) {
        return error = "bad header line: the start is neither power-on nor a state with its checksum", false;
    }
    // The path is the rest of the line after one blank; it may hold blanks.
    const size_t at = words.end();
    // After the checksum, end() stands on the blank before the path. If "my saves/a" follows that
    // blank, all of it is the path; a tab in place of the blank, or nothing after it, is refused.
    if (at >= line.size() || line[at] != ' ' || at + 1 >= line.size()) {
        return error = "bad header line: no path of the starting state", false;
    }
    header.fromState = true;
    header.statePath = line.substr(at + 1);
    return true;
}

namespace {

// The controller's keys are recorded in the buttons mask, so the loop over the other keys must
// skip them, or they would be in the movie twice.
bool isButton(int32_t scanCode) {
    return std::find(std::begin(controllerKeyMap), std::end(controllerKeyMap), scanCode) != std::end(controllerKeyMap);
}

// Every window, the open ones ended at the last frame noted, by first frame.
std::vector<MovieWindow> allWindows(const MovieRecording& recording) {
    std::vector<MovieWindow> windows = recording.closed;
    if (recording.buttons != 0) windows.push_back({recording.buttonsFrom, recording.lastFrame, recording.buttons, -1});
    for (int32_t code = 0; code < 256; ++code) {
        if (recording.keyFrom[code] >= 0) windows.push_back({recording.keyFrom[code], recording.lastFrame, 0, code});
    }
    // Closed windows lie in the order they ended, with the open ones appended, so the list needs
    // sorting by start; the stable sort keeps that order among windows with the same first frame.
    std::stable_sort(windows.begin(), windows.end(),
                     [](const MovieWindow& a, const MovieWindow& b) { return a.first < b.first; });
    return windows;
}

}  // namespace

// Compares the frame's keys with the open windows. If right is held from frame 61 and A joins at
// 76, frame 76 closes {61, 75} and opens a window for both buttons from 76. An ending window gets
// lastFrame, not frame, since that was the last frame it was held; so lastFrame may move on only
// at the end.
void noteMovieFrame(MovieRecording& recording, int32_t frame, const int8_t* keyState) {
    MovieRecording& r = recording;
    // A gap in the frames ends every window.
    const bool follows = frame == r.lastFrame + 1;
    int32_t buttons = 0;
    for (int32_t i = 0; i < 8; ++i) {
        if (keyState[controllerKeyMap[i]] != 0) buttons |= 1 << i;
    }
    if (buttons != r.buttons || !follows) {
        if (r.buttons != 0) r.closed.push_back({r.buttonsFrom, r.lastFrame, r.buttons, -1});
        r.buttons = buttons;
        r.buttonsFrom = frame;
    }
    for (int32_t code = 0; code < 256; ++code) {
        if (code == escScanCode || isButton(code)) continue;
        const bool held = keyState[code] != 0;
        // After a gap, a key still held has its window closed here and a new one opened at this
        // frame by the test below, which relies on keyFrom being -1 again.
        if (r.keyFrom[code] >= 0 && (!held || !follows)) {
            r.closed.push_back({r.keyFrom[code], r.lastFrame, 0, code});
            r.keyFrom[code] = -1;
        }
        if (held && r.keyFrom[code] < 0) r.keyFrom[code] = frame;
    }
    r.lastFrame = frame;
}

// Gives the size allWindows would have, without building and sorting the list.
size_t movieWindowCount(const MovieRecording& recording) {
    size_t count = recording.closed.size() + (recording.buttons != 0 ? 1 : 0);
    for (int32_t from : recording.keyFrom) count += from >= 0 ? 1 : 0;
    return count;
}

void truncateMovieRecording(MovieRecording& recording, int32_t lastFrame) {
    MovieRecording& r = recording;
    if (r.lastFrame <= lastFrame) return;
    std::vector<MovieWindow> kept;
    for (MovieWindow window : allWindows(r)) {
        if (window.first > lastFrame) continue;
        // Cut to frame 15, a window of 10-20 becomes 10-15 and one of 5-9 stays as it is; one
        // starting at 16 was dropped above.
        window.last = std::min(window.last, lastFrame);
        kept.push_back(window);
    }
    r = MovieRecording{};
    // Every window closed: the keys held at lastFrame start windows of
    // their own from lastFrame + 1, which replay the same.
    r.closed = std::move(kept);
    r.lastFrame = lastFrame;
    r.buttonsFrom = lastFrame + 1;
}

std::string movieText(const MovieHeader& header, const MovieRecording& recording, int32_t endFrame) {
    std::string text = movieHeaderLine(header) + "\n";
    for (const MovieWindow& window : allWindows(recording)) {
        if (window.scanCode < 0) {
            std::string buttons;
            for (int32_t i = 0; i < 8; ++i) {
                if ((window.buttons & (1 << i)) == 0) continue;
                if (!buttons.empty()) buttons += '+';
                buttons += controllerButtonNames[i];
            }
            text += "--press " + frames(window.first, window.last) + ":" + buttons + "\n";
        } else {
            // The scan code as two hex digits: 63 gives 63 / 16 = 3 and 63 % 16 = 15, so "3f".
            static const char* const digits = "0123456789abcdef";
            text += "--key " + frames(window.first, window.last) + ":" + digits[window.scanCode / 16] +
                    digits[window.scanCode % 16] + "\n";
        }
    }
    return text + "--frames " + std::to_string(endFrame) + "\n";
}

bool readMovie(const std::string& path, bool startGiven, const MovieLineTaker& takeLine, MovieReplay& movie,
               std::string& error) {
    movie = MovieReplay{};
    std::string text;
    if (!readWholeFile(path, movieFileLimit, text, error)) return error = path + ": cannot read: " + error, false;
    size_t framesLine = 0;  // the line of --frames; 0 before it
    size_t lineNumber = 0;
    size_t windows = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Counts blank and comment lines too, so that messages give the number an editor shows.
        const std::string where = path + ":" + std::to_string(++lineNumber) + ": ";
        if (lineNumber == 1) {
            if (!parseMovieHeader(line, movie.header, error)) return error = path + ": " + error, false;
            if (startGiven) return error = path + ": a movie names its own start; leave out --load-state", false;
            continue;
        }
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
        if (framesLine != 0) {
            return error = where +
                           (line.rfind("--frames", 0) == 0 ? "a second --frames line (the first is line "
                                                           : "a line after the --frames line (line ") +
                           std::to_string(framesLine) + ")",
                   false;
        }
        if (!takeLine(line, movie.endFrame, windows, error)) return error = where + error, false;
        // endFrame below zero stands for no --frames line yet; the line that sets it to zero or
        // more must be the last.
        if (movie.endFrame >= 0) framesLine = lineNumber;
        if (windows > movieWindowLimit) {
            return error = where + "more than " + std::to_string(movieWindowLimit) + " windows", false;
        }
    }
    if (lineNumber == 0) return error = path + ": not an Ombrix movie (empty file)", false;
    if (framesLine == 0) return error = path + ": no --frames line at its end (the movie is cut short)", false;
    if (!movie.header.fromState) return true;
    // The first place that holds a readable state; if none does, the first.
    MachineStateInfo info;
    std::string firstError;
    bool found = false;
    for (const std::string& place : movieStatePlaces(movie.header.statePath, path)) {
        movie.startStatePath = place;
        if ((found = readMachineState(place, movie.startState, info, error))) break;
        // error is overwritten at the next failed try, so the first place's message is kept here
        // to be reported.
        if (firstError.empty()) firstError = error;
    }
    if (!found) {
        movie.startState.clear();
        return error = path + ": its starting state " + firstError, false;
    }
    // The recorded keys fit only the state the recording began from, so a readable file with
    // another checksum is refused.
    if (info.checksum != movie.header.stateChecksum) {
        return error = path + ": its starting state " + movie.startStatePath +
                       " is not the one it was recorded from (checksum " + hashText(info.checksum) +
                       ", the movie names " + hashText(movie.header.stateChecksum) + ")",
               false;
    }
    movie.startStateChecksum = info.checksum;
    return true;
}
