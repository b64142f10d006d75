// One pass over the fields of the machine's components in the state file's
// order. Each component lists its own fields, with the range each may hold,
// in a transfer function beside its code (cpuTransfer, ppuTransfer,
// mapperTransfer, ...); save_state.cpp calls them in file order with one
// StateIo, which counts the bytes, writes the fields out, checks what a
// file holds, or applies it. Every multi-byte value is written byte by
// byte, low byte first, so the file never depends on struct padding or the
// host's byte order.
//
// Checking reads the file's values without storing them, so that a file
// with any fault changes nothing; applying stores them and is only run on
// a file that checked clean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

class StateIo {
  public:
    enum class Mode { count, write, check, apply };

    static StateIo counting() { return StateIo(Mode::count, nullptr, nullptr); }
    static StateIo writing(std::string& out) { return StateIo(Mode::write, &out, nullptr); }
    // `in` holds exactly the bytes the layout has (counted first).
    static StateIo checking(const unsigned char* in) { return StateIo(Mode::check, nullptr, in); }
    static StateIo applying(const unsigned char* in) { return StateIo(Mode::apply, nullptr, in); }

    bool isWriting() const { return mode_ == Mode::write; }
    bool isApplying() const { return mode_ == Mode::apply; }
    size_t size() const { return size_; }

    // The fields, each returning the value the file holds for it (while
    // writing: the field's own). Words are 32-bit two's complement; bytes
    // are stores of 0-255; flags are one byte 0 or 1 (another value is a
    // fault); signed bytes are int8 stores.
    int32_t word(int32_t& field);
    int32_t byte(int32_t& field);
    void bytes(int32_t* fields, size_t count);
    bool flag(bool& field);
    int8_t signedByte(int8_t& field);

    // Checks of values read; the first fault found is kept. They only
    // count while checking.
    void inRange(const char* name, int32_t value, int32_t low, int32_t high);
    void oneOf(const char* name, int32_t value, std::initializer_list<int32_t> allowed);
    void require(bool holds, const char* fault);

    bool failed() const { return !fault_.empty(); }
    const std::string& fault() const { return fault_; }

  private:
    StateIo(Mode mode, std::string* out, const unsigned char* in) : mode_(mode), out_(out), in_(in) {}
    uint32_t transfer(uint32_t value, int32_t size);
    void outOfRange(const char* name, int32_t value);

    Mode mode_;
    std::string* out_;
    const unsigned char* in_;
    size_t size_ = 0;
    std::string fault_;
};
