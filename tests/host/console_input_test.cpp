// Console key presses from pipes and files, as before the window opens.
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>

#include "host/console_input.h"

namespace {

// One write queues both bytes, yet each poll takes a single one, so the third poll finds the pipe
// empty while its writer is still open. Closing ends[1] then turns "empty" into end of input.
TEST(ConsoleInput, PipeGivesOneBytePerPressAndItsEndCountsAsAPress) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(pollConsoleKey(ends[0]), "");
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_GT(waited, 0.001);  // an empty poll rests a little
    EXPECT_LT(waited, 0.5);
    ASSERT_EQ(write(ends[1], "ab", 2), 2);
    EXPECT_EQ(pollConsoleKey(ends[0]), "a");
    EXPECT_EQ(pollConsoleKey(ends[0]), "b");
    EXPECT_EQ(pollConsoleKey(ends[0]), "");
    close(ends[1]);
    EXPECT_FALSE(pollConsoleKey(ends[0]).empty());
    // Polled again because end of input is not used up by the first press.
    EXPECT_FALSE(pollConsoleKey(ends[0]).empty());
    close(ends[0]);
}

TEST(ConsoleInput, FileGivesItsBytesThenEndOfInput) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("\n", file);
    // The poll reads the descriptor, so the buffered byte must reach the file first.
    std::fflush(file);
    std::rewind(file);
    EXPECT_EQ(pollConsoleKey(fileno(file)), "\n");
    EXPECT_FALSE(pollConsoleKey(fileno(file)).empty());
    std::fclose(file);
}

}  // namespace
