#include "choose/choose.h"

#include <gtest/gtest.h>

namespace {

struct ChooseCase {
  std::int64_t n;
  std::int64_t k;
  std::int64_t expected;
};

class ChooseValues : public ::testing::TestWithParam<ChooseCase> {};

TEST_P(ChooseValues, MatchesTheBinomialCoefficient) {
  const ChooseCase c = GetParam();
  EXPECT_EQ(choose::Choose(c.n, c.k), c.expected) << "Choose(" << c.n << ", " << c.k << ")";
}

INSTANTIATE_TEST_SUITE_P(Table, ChooseValues,
                         ::testing::Values(ChooseCase{0, 0, 1}, ChooseCase{1, 0, 1}, ChooseCase{1, 1, 1},
                                           ChooseCase{7, 0, 1}, ChooseCase{7, 7, 1}, ChooseCase{16, 1, 16},
                                           ChooseCase{16, 15, 16}, ChooseCase{16, 2, 120},
                                           ChooseCase{10, 3, 120}, ChooseCase{10, 7, 120},
                                           ChooseCase{2048, 2, 2096128}, ChooseCase{2047, 2, 2094081},
                                           ChooseCase{60, 30, 118264581564861424}));

struct ChooseStop {
  std::int64_t n;
  std::int64_t k;
  const char* message;
};

class ChooseStops : public ::testing::TestWithParam<ChooseStop> {};

TEST_P(ChooseStops, EndsTheProcessWithStatus2) {
  const ChooseStop c = GetParam();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(choose::Choose(c.n, c.k), ::testing::ExitedWithCode(2),
              std::string("^panic: ") + c.message + "\n$");
}

// The k > n test comes first, so (-2, -1) reports it and (-1, -1) does not.
INSTANTIATE_TEST_SUITE_P(Table, ChooseStops,
                         ::testing::Values(ChooseStop{3, 4, "Choose: k > n"}, ChooseStop{3, -1, "Choose: k < 0"},
                                           ChooseStop{-1, -1, "Choose: k < 0"},
                                           ChooseStop{-2, -1, "Choose: k > n"}));

}  // namespace
