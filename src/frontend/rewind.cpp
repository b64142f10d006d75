/*
 * Keeps a history of machine states for stepping back: the newest state in full, and for each
 * older one the packed XOR difference to the state after it. push adds at the new end and drops
 * from the old end while a limit is exceeded; stepBack applies the last difference to the newest
 * state, which thereby becomes the one before. bytes_ tracks the memory counted against the byte
 * limit.
 */
#include "frontend/rewind.h"

namespace {

// Per state: what a deque entry and a string's heap block cost beyond the
// bytes, so that the limit counts memory, not only contents.
constexpr size_t entryOverhead = 64;

enum : uint8_t { runKind = 0, literalKind = 1 };

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC 02 in
// hex.
void putCount(std::string& out, size_t count) {
    while (count >= 0x80) {
        out.push_back(static_cast<char>(0x80 | (count & 0x7F)));
        count >>= 7;
    }
    out.push_back(static_cast<char>(count));
}

bool getCount(const std::string& in, size_t& at, size_t& count) {
    count = 0;
    // At most five bytes are read; input that ends early, or a fifth byte that still announces
    // another, gives false.
    for (int32_t shift = 0; shift < 35; shift += 7) {
        if (at >= in.size()) return false;
        const uint8_t byte = static_cast<uint8_t>(in[at++]);
        count |= static_cast<size_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

}  // namespace

// Both strings must have the same length, since only a's is looked at. XOR bytes 0 0 0 5 6 become
// a run (0, 3, 0) and a literal (1, 2, 5, 6).
std::string packDifference(const std::string& a, const std::string& b) {
    std::string out;
    const size_t size = a.size();
    size_t literalFrom = 0;
    auto flushLiteral = [&](size_t end) {
        if (end == literalFrom) return;
        out.push_back(static_cast<char>(literalKind));
        putCount(out, end - literalFrom);
        for (size_t i = literalFrom; i < end; ++i) out.push_back(static_cast<char>(a[i] ^ b[i]));
    };
    size_t i = 0;
    while (i < size) {
        const char value = static_cast<char>(a[i] ^ b[i]);
        size_t end = i + 1;
        while (end < size && static_cast<char>(a[end] ^ b[end]) == value) ++end;
        // Repeats below the threshold stay in the pending literal, since a run takes at least
        // three bytes itself; literalFrom moves on only when a run is written.
        if (end - i >= (value == 0 ? 2u : 4u)) {
            flushLiteral(i);
            out.push_back(static_cast<char>(runKind));
            putCount(out, end - i);
            out.push_back(value);
            literalFrom = end;
        }
        i = end;
    }
    flushLiteral(size);
    return out;
}

bool unpackDifference(const std::string& packed, std::string& into) {
    // Checked whole first, so that a bad difference changes nothing.
    for (int32_t pass = 0; pass < 2; ++pass) {
        size_t at = 0, position = 0;
        while (at < packed.size()) {
            const uint8_t kind = static_cast<uint8_t>(packed[at++]);
            size_t count = 0;
            // position never passes into.size(), so the subtraction cannot wrap below zero.
            if (kind > literalKind || !getCount(packed, at, count) || count > into.size() - position) return false;
            const size_t payload = kind == runKind ? 1 : count;
            if (payload > packed.size() - at) return false;
            if (pass == 1) {
                for (size_t i = 0; i < count; ++i) into[position + i] ^= packed[at + (kind == runKind ? 0 : i)];
            }
            at += payload;
            position += count;
        }
        if (position != into.size()) return false;
    }
    return true;
}

void RewindBuffer::setLimits(int32_t frameLimit, size_t byteLimit) {
    frameLimit_ = frameLimit;
    byteLimit_ = byteLimit;
    if (frameLimit <= 0) clear();
    while (!older_.empty() && (frames() > static_cast<size_t>(frameLimit_) || bytes_ > byteLimit_)) dropOldest();
}

void RewindBuffer::clear() {
    newest_.clear();
    older_.clear();
    bytes_ = 0;
}

void RewindBuffer::push(const std::string& state, int32_t frame) {
    if (frameLimit_ <= 0) return;
    // Differences need states of equal length, so a state of another size starts the history
    // afresh.
    if (newest_.size() != state.size()) clear();
    if (!newest_.empty()) {
        Older older{packDifference(newest_, state), newestFrame_};
        bytes_ += older.difference.size() + entryOverhead;
        older_.push_back(std::move(older));
    } else {
        bytes_ = state.size() + entryOverhead;
    }
    newest_ = state;
    newestFrame_ = frame;
    while (!older_.empty() && (frames() > static_cast<size_t>(frameLimit_) || bytes_ > byteLimit_)) dropOldest();
}

bool RewindBuffer::stepBack() {
    if (older_.empty()) return false;
    Older& older = older_.back();
    if (!unpackDifference(older.difference, newest_)) {
        clear();  // cannot happen with differences made by push
        return false;
    }
    newestFrame_ = older.frame;
    bytes_ -= older.difference.size() + entryOverhead;
    older_.pop_back();
    return true;
}

void RewindBuffer::dropOldest() {
    // The oldest state can go alone, as no other one is rebuilt from it.
    bytes_ -= older_.front().difference.size() + entryOverhead;
    older_.pop_front();
}
