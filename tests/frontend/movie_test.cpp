// Movie text: the header line both ways, and the windows a recording makes
// from the keys held frame by frame.
#include "frontend/movie.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(MovieHeader, ReadsWhatItWrites) {
    MovieHeader header;
    header.fingerprint = 0x0123456789abcdefULL;
    EXPECT_EQ(movieHeaderLine(header), "ombrix-movie 1 image 0123456789abcdef power-on");
    header.fromState = true;
    header.stateChecksum = 0xfedcba9876543210ULL;
    header.statePath = "/home/a b/start.state";  // blanks stay part of the path
    const std::string line = movieHeaderLine(header);
    EXPECT_EQ(line, "ombrix-movie 1 image 0123456789abcdef state fedcba9876543210 /home/a b/start.state");
    MovieHeader read;
    std::string error;
    ASSERT_TRUE(parseMovieHeader(line, read, error)) << error;
    EXPECT_EQ(read.fingerprint, header.fingerprint);
    EXPECT_TRUE(read.fromState);
    EXPECT_EQ(read.stateChecksum, header.stateChecksum);
    EXPECT_EQ(read.statePath, header.statePath);
    ASSERT_TRUE(parseMovieHeader("ombrix-movie 1 image 0123456789ABCDEF power-on", read, error)) << error;
    EXPECT_FALSE(read.fromState);
    // Any run of blanks separates the words of a hand-edited line; the path
    // is what follows the one blank after the checksum.
    ASSERT_TRUE(
        parseMovieHeader("ombrix-movie\t1  image\v0123456789abcdef \f\r\nstate\tfedcba9876543210  b", read, error))
        << error;
    EXPECT_EQ(read.fingerprint, header.fingerprint);
    EXPECT_EQ(read.stateChecksum, header.stateChecksum);
    EXPECT_EQ(read.statePath, " b");
    ASSERT_TRUE(parseMovieHeader(" ombrix-movie 1 image 0123456789abcdef\tpower-on \t", read, error)) << error;
    EXPECT_FALSE(read.fromState);
}

TEST(MovieHeader, BadLines) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "not an Ombrix movie (no \"ombrix-movie\" header line)"},
        {"ombrix-movie", "bad header line: no format version"},
        {"ombrix-movie x", "bad header line: no format version"},
        {"ombrix-movie 2 image 0123456789abcdef power-on", "movie format version 2, this build reads version 1"},
        {"ombrix-movie 1 image 0123456789abcde power-on", "bad header line: no image fingerprint"},
        {"ombrix-movie 1 image 0123456789abcdeg power-on", "bad header line: no image fingerprint"},
        {"ombrix-movie 1 rom 0123456789abcdef power-on", "bad header line: no image fingerprint"},
        {"ombrix-movie 1 image 0123456789abcdef power-on now", "bad header line: text after power-on"},
        {"ombrix-movie 1 image 0123456789abcdef",
         "bad header line: the start is neither power-on nor a state with "
         "its checksum"},
        {"ombrix-movie 1 image 0123456789abcdef state 12 a.state",
         "bad header line: the start is neither power-on "
         "nor a state with its checksum"},
        {"ombrix-movie 1 image 0123456789abcdef state fedcba9876543210",
         "bad header line: no path of the starting "
         "state"},
        {"ombrix-movie 1 image 0123456789abcdef state fedcba9876543210 ",
         "bad header line: no path of the starting "
         "state"},
        {"ombrix-movie 1 image 0123456789abcdef state fedcba9876543210\ta.state",
         "bad header line: no path of the starting state"},
        {"ombrix-movie 1 image 0123456789abcdef power-on\tnow", "bad header line: text after power-on"},
    };
    for (const auto& [line, message] : cases) {
        MovieHeader header;
        std::string error;
        EXPECT_FALSE(parseMovieHeader(line, header, error)) << line;
        EXPECT_EQ(error, message) << line;
    }
}

// Buttons form one window while the same ones are held; every other key has
// windows of its own; Esc is left out, and a gap in the frames ends all.
TEST(MovieRecording, WindowsOfHeldKeys) {
    int8_t keys[256];
    MovieRecording recording;
    auto frame = [&](int32_t number, std::initializer_list<int32_t> held) {
        std::memset(keys, 0, sizeof keys);
        for (int32_t code : held) keys[code] = -1;
        noteMovieFrame(recording, number, keys);
    };
    frame(1, {});
    frame(2, {0x4D});
    frame(3, {0x4D, 0x39});
    frame(4, {0x4D, 0x2D, 0x39});
    frame(5, {0x4D, 0x2D, 0x01});
    frame(6, {0x01});
    frame(9, {0x4D, 0x39});  // after a load: new windows
    frame(10, {0x4D, 0x39});
    frame(11, {0x4D, 0x39});
    frame(14, {0x4D, 0x39});  // a gap while both are held: they end at 11
    MovieHeader header;
    EXPECT_EQ(movieText(header, recording, 14),
              "ombrix-movie 1 image 0000000000000000 power-on\n"
              "--press 2-3:right\n"
              "--key 3-4:39\n"
              "--press 4-5:a+right\n"
              "--press 9-11:right\n"
              "--key 9-11:39\n"
              "--press 14:right\n"
              "--key 14:39\n"
              "--frames 14\n");
}

}  // namespace
