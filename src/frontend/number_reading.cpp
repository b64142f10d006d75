// Number reading for switch values: a decimal number (sign, fraction,
// exponent with E or D), or a whole number in the "&H", "&B", "&O" and "&"
// forms. Text that does not begin with a number reads as 0.
#include <cctype>
#include <cstdlib>
#include <string>

#include "frontend/program_entry.h"

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int32_t digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

double readWholeNumber(const std::string& text, size_t start, int32_t base) {
    double value = 0;
    for (size_t i = start; i < text.size(); ++i) {
        const int32_t digit = digitValue(text[i]);
        if (digit >= base) break;
        value = value * base + digit;
    }
    return value;
}

double readDecimal(const std::string& text, size_t start) {
    size_t i = start;
    std::string number;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) number += text[i++];
    size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) {
        number += text[i++];
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        number += text[i++];
        while (i < text.size() && isDigit(text[i])) {
            number += text[i++];
            ++digits;
        }
    }
    if (digits == 0) return 0;
    // The exponent counts only when at least one digit follows it.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E' || text[i] == 'd' || text[i] == 'D')) {
        size_t j = i + 1;
        std::string exponent = "e";
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) exponent += text[j++];
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j])) exponent += text[j++];
            number += exponent;
        }
    }
    return std::strtod(number.c_str(), nullptr);
}

}  // namespace

double readNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i + 1 < text.size() && text[i] == '&') {
        const char radix = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
        if (radix == 'H') return readWholeNumber(text, i + 2, 16);
        if (radix == 'B') return readWholeNumber(text, i + 2, 2);
        if (radix == 'O') return readWholeNumber(text, i + 2, 8);
        return readWholeNumber(text, i + 1, 8);
    }
    return readDecimal(text, i);
}
