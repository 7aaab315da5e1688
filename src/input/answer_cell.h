// One cell of a respondents' table read as an answer: how many people the
// respondent knows with the property, or a missing answer, or the reason it
// is refused.
//
//   netsize::AnswerCell a = netsize::parseAnswerCell("2.0");    // a count of 2
//   netsize::parseAnswerCell("NA").kind;                       // AnswerKind::missing
//   netsize::AnswerCell b = netsize::parseAnswerCell("1.5");    // AnswerKind::fractional
//   netsize::answerRefusal(b, "1.5");  // a fractional answer "1.5"; expected a whole number ...
//
// A count is any exactly whole number, however it is written: 2, 002, 2.0
// and 2.000 (as pandas writes an integer column with a missing value), 2e0,
// 1e3 and 1.5e1 (as R and Python may write large counts). Only a value that
// is not whole is fractional. Blanks and tabs around the cell are ignored;
// an empty cell or NA is missing.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace netsize {

enum class AnswerKind {
  count,         // a whole number, 0 or more
  missing,       // empty or NA
  negative,      // a whole or fractional number below 0
  fractional,    // a number that is not whole, such as 1.5 or 1e-1
  not_a_number,  // anything else
};

struct AnswerCell {
  AnswerKind kind = AnswerKind::not_a_number;
  // For a count: its value, at most kAnswerCountCap (2^63 - 1), which
  // stands for every larger one: past a survey's last category a count's
  // size no longer matters.
  std::int64_t count = 0;
};

inline constexpr std::int64_t kAnswerCountCap = std::numeric_limits<std::int64_t>::max();

AnswerCell parseAnswerCell(std::string_view text);

// What answers are accepted, as refusals end.
inline constexpr const char* kAcceptedAnswers =
    "expected a whole number of people known, 0 or more (2 and 2.0 are the same), an empty answer or NA";

// Why a cell that is neither a count nor missing is refused, naming the
// cell as written: `a fractional answer "1.5"; expected ...`.
std::string answerRefusal(const AnswerCell& cell, std::string_view text);

}  // namespace netsize
