// The rewind buffer: the machine's state at the end of each recent frame,
// held as the newest state whole and, for every older one, the difference
// to the state after it (the bytes XORed, then runs of equal bytes packed).
// Consecutive frames differ in few bytes, so a frame costs a few KB rather
// than the 100 KB of a state; stepping back undoes one difference at a
// time, and the oldest fall away without touching the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

class RewindBuffer {
  public:
    // At most `frames` states and about `byteLimit` bytes; the oldest go
    // first. A limit of 0 frames keeps nothing.
    void setLimits(int32_t frames, size_t byteLimit);
    void clear();

    // The state at the end of `frame` (encodeMachineState's bytes). A
    // state of another size than the last starts the buffer afresh.
    void push(const std::string& state, int32_t frame);

    bool empty() const { return newest_.empty(); }
    // The newest state kept and its frame.
    const std::string& newest() const { return newest_; }
    int32_t newestFrame() const { return newestFrame_; }
    int32_t oldestFrame() const { return older_.empty() ? newestFrame_ : older_.front().frame; }
    // Drops the newest state: the one before it becomes the newest. False
    // when only one (or none) is left.
    bool stepBack();

    size_t frames() const { return newest_.empty() ? 0 : older_.size() + 1; }
    // The bytes held, the newest state's included.
    size_t bytes() const { return bytes_; }

  private:
    struct Older {
        std::string difference;  // packed: this state XOR the one after it
        int32_t frame;
    };
    std::string newest_;
    int32_t newestFrame_ = 0;
    std::deque<Older> older_;
    size_t bytes_ = 0;
    int32_t frameLimit_ = 0;
    size_t byteLimit_ = 0;

    void dropOldest();
};

// The packing of a difference, exposed for tests: runs of one byte value
// (4 or more, zeros from 2) as the value and a count, everything else as
// literal stretches. unpackDifference XORs the unpacked bytes into `into`;
// false, with `into` unchanged, when the packed bytes do not fit its size.
std::string packDifference(const std::string& a, const std::string& b);
bool unpackDifference(const std::string& packed, std::string& into);
