/*
 * Makes a value fit for a one-line message: quoteForMessage lets utf8CutAt choose where a long
 * value ends, then copies or escapes the kept bytes one by one.
 */
#include "host/message_text.h"

#include <cstdio>

size_t utf8CutAt(const std::string& text, size_t length) {
    if (text.size() <= length) return text.size();
    // Steps back while the first dropped byte is a continuation byte: with length 200 and a
    // two-byte character at 199 and 200, the cut falls at 199.
    size_t end = length;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

std::string quoteForMessage(const std::string& value) {
    constexpr size_t shown = 200;
    const size_t end = utf8CutAt(value, shown);
    std::string text = "\"";
    for (size_t i = 0; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            text += escape;
        } else {
            text += static_cast<char>(c);
        }
    }
    text += '"';
    if (end < value.size()) text += "... (" + std::to_string(value.size()) + " bytes)";
    return text;
}
