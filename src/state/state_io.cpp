/*
 * Moves each field through transfer, which counts, writes or reads its bytes by mode and advances
 * size_; the field itself is stored only in apply mode. The range checks act only in check mode
 * and do nothing once fault_ is set. A fault does not stop the pass, so later fields are still
 * read at their own offsets.
 */
#include "state/state_io.h"

#include <algorithm>

// The value of `size` bytes at the current position, moved past them:
// counted, written from `value`, or read.
uint32_t StateIo::transfer(uint32_t value, int32_t size) {
    switch (mode_) {
    case Mode::count: break;
    case Mode::write:
        for (int32_t i = 0; i < size; ++i) out_->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        break;
    case Mode::check:
    case Mode::apply:
        // The argument is the field's current value and the bytes are ORed in, so its old bits
        // must go first.
        value = 0;
        for (int32_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(in_[size_ + i]) << (8 * i);
        break;
    }
    // While reading, size_ is also the offset into in_, so it moves only after the loop.
    size_ += static_cast<size_t>(size);
    return value;
}

int32_t StateIo::word(int32_t& field) {
    const auto value = static_cast<int32_t>(transfer(static_cast<uint32_t>(field), 4));
    if (mode_ == Mode::apply) field = value;
    return value;
}

int32_t StateIo::byte(int32_t& field) {
    const auto value = static_cast<int32_t>(transfer(static_cast<uint32_t>(field) & 0xFF, 1));
    if (mode_ == Mode::apply) field = value;
    return value;
}

void StateIo::bytes(int32_t* fields, size_t count) {
    for (size_t i = 0; i < count; ++i) byte(fields[i]);
}

bool StateIo::flag(bool& field) {
    const uint32_t value = transfer(field ? 1 : 0, 1);
    require(value <= 1, "corrupted: a mapper flag is neither 0 nor 1");
    if (mode_ == Mode::apply) field = value == 1;
    return value == 1;
}

int8_t StateIo::signedByte(int8_t& field) {
    // The uint8_t cast prevents sign extension: -1 goes out as 0xFF and reads back as -1.
    const auto value = static_cast<int8_t>(transfer(static_cast<uint8_t>(field), 1));
    if (mode_ == Mode::apply) field = value;
    return value;
}

void StateIo::outOfRange(const char* name, int32_t value) {
    // Overwrites fault_, so both callers test failed() first.
    fault_ = std::string("corrupted: ") + name + " holds " + std::to_string(value) + ", which the machine never holds";
}

void StateIo::inRange(const char* name, int32_t value, int32_t low, int32_t high) {
    if (mode_ == Mode::check && !failed() && (value < low || value > high)) outOfRange(name, value);
}

void StateIo::oneOf(const char* name, int32_t value, std::initializer_list<int32_t> allowed) {
    if (mode_ == Mode::check && !failed() && std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
        outOfRange(name, value);
    }
}

void StateIo::require(bool holds, const char* fault) {
    if (mode_ == Mode::check && !failed() && !holds) fault_ = fault;
}
