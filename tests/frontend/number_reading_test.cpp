// Reading numbers from switch values.
#include <gtest/gtest.h>

#include <cmath>

#include "frontend/program_entry.h"

namespace {

// Runs readNumber over tables of texts and the doubles they should give. Each row is a test of its
// own through the parameterized fixture, and a plain test at the end covers a number too large for
// a double.
struct NumberCase {
    const char* text;
    double value;
};

class ReadNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReadNumber, Reads) {
    EXPECT_DOUBLE_EQ(readNumber(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// Reading stops at the first character that cannot go on with the number, so 1.2.3 gives 1.2 and
// 5e+ gives 5. D marks an exponent as E does: 2D-1 is 0.2. Leading spaces are skipped, a leading
// tab is not.
INSTANTIATE_TEST_SUITE_P(Decimal, ReadNumber,
                         ::testing::Values(NumberCase{"800", 800}, NumberCase{"  640", 640}, NumberCase{"\t640", 0},
                                           NumberCase{"-256", -256}, NumberCase{"+12", 12}, NumberCase{"300.5", 300.5},
                                           NumberCase{".5", 0.5}, NumberCase{"-.25", -0.25}, NumberCase{"7.", 7},
                                           NumberCase{"1e3", 1000}, NumberCase{"1E+2", 100}, NumberCase{"25e-1", 2.5},
                                           NumberCase{"2d2", 200}, NumberCase{"2D-1", 0.2}, NumberCase{"5e", 5},
                                           NumberCase{"5e+", 5}, NumberCase{"12abc", 12}, NumberCase{"3 4", 3},
                                           NumberCase{"1.2.3", 1.2}, NumberCase{"", 0}, NumberCase{"abc", 0},
                                           NumberCase{"-", 0}, NumberCase{".", 0}, NumberCase{"- 5", 0},
                                           NumberCase{"e5", 0}, NumberCase{"&", 0}, NumberCase{"1e30", 1e30}));

// A bare & reads octal like &O: &17 is 1 * 8 + 7 = 15, and &19 stops before the 9.
INSTANTIATE_TEST_SUITE_P(Radix, ReadNumber,
                         ::testing::Values(NumberCase{"&H1F", 31}, NumberCase{"&hff", 255},
                                           NumberCase{"&HFFFFFFFF", 4294967295.0}, NumberCase{"&B101", 5},
                                           NumberCase{"&b102", 2}, NumberCase{"&O17", 15}, NumberCase{"&o8", 0},
                                           NumberCase{"&17", 15}, NumberCase{"&19", 1}, NumberCase{"  &H10x", 16},
                                           NumberCase{"&H", 0}, NumberCase{"&HG", 0}, NumberCase{"&-1", 0}));

TEST(ReadNumber, HugeExponentIsInfinite) {
    EXPECT_TRUE(std::isinf(readNumber("1e999")));
    // isinf also holds for minus infinity, so the sign is checked apart.
    EXPECT_GT(readNumber("1e999"), 0);
}

}  // namespace
