/*
 * Checks choose::Choose against two tables: arguments with a known result, and arguments that must
 * end the process with status 2 and a message on standard error. Each table row becomes a test of
 * its own, named from its n and k by caseName, and the PrintTo overloads show a row as a call in
 * failure messages.
 */
#include "choose/choose.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

namespace {

struct ChooseCase {
  std::int64_t n;
  std::int64_t k;
  std::int64_t expected;
};

// Test names such as "n16_k2" and "n3_kminus1", and the same in failure
// messages, instead of the cases' bytes.
std::string caseName(std::int64_t n, std::int64_t k) {
  std::string name;
  for (const auto& [label, v] : {std::pair{"n", n}, std::pair{"_k", k}}) {
    name += label;
    if (v < 0) name += "minus";
    // Test names may hold letters, digits and underscores, so the sign is spelled out and the
    // magnitude follows: n = 3, k = -1 gives "n3_kminus1".
    name += std::to_string(v < 0 ? -v : v);
  }
  return name;
}

// GoogleTest finds this overload through the argument's namespace, so it must stay in the same
// namespace as ChooseCase.
void PrintTo(const ChooseCase& c, std::ostream* os) { *os << "Choose(" << c.n << ", " << c.k << ")"; }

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
                                           ChooseCase{60, 30, 118264581564861424}),
                         [](const ::testing::TestParamInfo<ChooseCase>& case_info) {
                           return caseName(case_info.param.n, case_info.param.k);
                         });

struct ChooseStop {
  std::int64_t n;
  std::int64_t k;
  const char* message;
};

void PrintTo(const ChooseStop& c, std::ostream* os) { *os << "Choose(" << c.n << ", " << c.k << ")"; }

class ChooseStops : public ::testing::TestWithParam<ChooseStop> {};

TEST_P(ChooseStops, EndsTheProcessWithStatus2) {
  const ChooseStop c = GetParam();
  // The threadsafe style starts the test program anew for the child and runs it up to this
  // statement, rather than going on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The message is put into a regular expression unescaped, so a new row's text must have no
  // special characters. The anchors at both ends refuse extra output around it.
  EXPECT_EXIT(choose::Choose(c.n, c.k), ::testing::ExitedWithCode(2),
              std::string("^panic: ") + c.message + "\n$");
}

// The k > n test comes first, so (-2, -1) reports it and (-1, -1) does not.
INSTANTIATE_TEST_SUITE_P(Table, ChooseStops,
                         ::testing::Values(ChooseStop{3, 4, "Choose: k > n"}, ChooseStop{3, -1, "Choose: k < 0"},
                                           ChooseStop{-1, -1, "Choose: k < 0"},
                                           ChooseStop{-2, -1, "Choose: k > n"}),
                         [](const ::testing::TestParamInfo<ChooseStop>& case_info) {
                           return caseName(case_info.param.n, case_info.param.k);
                         });

}  // namespace
