// Values quoted in one-line messages.
#pragma once

#include <string>

// The value in double quotes, on one line: control characters (a NUL, a
// line break) as escapes, and of a long value only its first 200 bytes,
// followed by how long it was.
std::string quoteForMessage(const std::string& value);
