// Values quoted in one-line messages.
#pragma once

#include <string>

// The value in double quotes, on one line: control characters (a NUL, a
// line break) as escapes, and of a long value only its first 200 bytes,
// followed by how long it was.
std::string quoteForMessage(const std::string& value);

// How many of the first `length` bytes of text can be kept without cutting
// a UTF-8 character in two (all of it when it is no longer).
size_t utf8CutAt(const std::string& text, size_t length);
