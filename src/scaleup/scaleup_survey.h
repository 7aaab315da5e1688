// A network scale-up survey: every respondent answers "how many people do
// you know who ..." for groups of known size and for hidden groups whose
// size is estimated (aggregated relational data), read from two CSV files.
//
//   netsize::ScaleUpRequest request{"answers.csv", "groups.csv", 1'000'000, {"pwid"}, "", std::nullopt};
//   netsize::ScaleUpRead read = netsize::readScaleUpSurvey(request, answers_text, groups_text);
//   if (!read.error.empty()) { ... one line naming the file, line and column; status 65 ... }
//   read.survey.answer(i, q);   // respondent i, question q (known groups first), or kMissingAnswer
//
// The groups file has the header `name,size`; each name is a column of the
// answers file. Answers are whole numbers (a whole-valued decimal such as
// 3.0 is that number), empty or NA for a missing answer; a question read
// with a range rule has range labels or codes instead.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace netsize {

inline constexpr std::int64_t kMissingAnswer = -1;

// One range of a ranged answer: the counts low to high (high kOpenRange for
// "low or more") and the label it is written with in the rule and the data.
inline constexpr std::int64_t kOpenRange = INT64_MAX;
struct AnswerRange {
  std::int64_t low = 0;
  std::int64_t high = 0;
  std::string label;
};

// The ranges of a question answered in ranges, as "0,1,2-5,6-10,11+": they
// start at 0, each begins one above the end of the one before, and the last
// is open, so every count lies in exactly one. A cell is a range's label or
// its code, the range's 0-based position in the rule.
using RangeRule = std::vector<AnswerRange>;

// The rule's ranges, or an empty rule with reason set.
RangeRule parseRangeRule(std::string_view text, std::string& reason);

// The position of the range holding count y.
std::size_t rangeHolding(const RangeRule& rule, std::int64_t y);

// The count the classic estimators use for a range: its midpoint, and an
// open range's low end (as a top-coded answer counts as the top code).
double rangeMidpoint(const AnswerRange& range);

// A group of known size: a column of the answers file and how many people
// of the population belong to it.
struct KnownGroup {
  std::string name;
  std::int64_t size = 0;
};

// What the command line asks to read.
struct ScaleUpRequest {
  std::string responses_path;   // the answers, a respondent per row
  std::string groups_path;      // name,size
  std::int64_t population = 0;  // N
  std::vector<std::string> hidden;  // columns counting connections to groups of unknown size
  std::string id_column;        // empty: the first column when it is not a question, else row numbers
  std::optional<std::int64_t> top_code;  // known groups' answers above it count as it
  std::map<std::string, RangeRule> column_ranges;  // columns answered in ranges
  RangeRule all_ranges;                            // when not empty: every question's rule
};

// An answer as the model reads it: the counts low to high it stands for
// (high kOpenRange for "low or more"), low kMissingAnswer when missing.
struct UsedRange {
  std::int64_t low = 0;
  std::int64_t high = 0;
  bool exact() const { return low == high; }
};

struct ScaleUpSurvey {
  std::int64_t population = 0;
  std::vector<KnownGroup> known;
  std::vector<std::string> hidden;
  std::optional<std::int64_t> top_code;
  std::string id_column;          // the column the ids came from; empty: row numbers
  std::vector<std::string> ids;   // one per respondent
  // Respondent i's answer to question q at [i * questions() + q]: the known
  // groups in the groups file's order, then the hidden ones; as given,
  // before any top-coding; kMissingAnswer when empty or NA.
  std::vector<std::int64_t> answers;
  std::vector<std::int64_t> missing;  // per question
  // Per question, its range rule; empty for a question answered in counts.
  // A ranged question's answers are the positions of their ranges, and the
  // top code does not apply to it.
  std::vector<RangeRule> ranges;

  std::size_t questions() const { return known.size() + hidden.size(); }
  std::size_t respondents() const { return ids.size(); }
  std::int64_t answer(std::size_t i, std::size_t q) const { return answers[i * questions() + q]; }
  // The answer the model and the classic estimators use: a known group's
  // answer above the top code is the top code.
  std::int64_t usedAnswer(std::size_t i, std::size_t q) const;
  // Whether that answer stands for "the top code or more".
  bool topCoded(std::size_t i, std::size_t q) const;
  bool ranged(std::size_t q) const { return q < ranges.size() && !ranges[q].empty(); }
  // The counts the answer stands for: itself, the top code or more, or its range.
  UsedRange usedRange(std::size_t i, std::size_t q) const;
  // The count the classic estimators use: the used answer, a range's
  // midpoint, 0 when missing.
  double classicAnswer(std::size_t i, std::size_t q) const;
  // A count y drawn for question q as the data record it: a ranged
  // question's range position, else y (top-coded when it is used).
  std::int64_t recorded(std::size_t q, std::int64_t y) const { return ranged(q) ? static_cast<std::int64_t>(rangeHolding(ranges[q], y)) : y; }
};

struct ScaleUpRead {
  ScaleUpSurvey survey;
  std::string error;  // empty, or one line (with "netsize: " and a newline)
};

ScaleUpRead readScaleUpSurvey(const ScaleUpRequest& request, std::string_view responses_text,
                              std::string_view groups_text);

// One answer cell as parseAnswerCell reads it (3, 3.0 and 3e0 are 3):
// the count, or kMissingAnswer for empty or NA; otherwise -2 with reason
// set (a negative, fractional or non-numeric answer, or one above largest).
std::int64_t scaleUpAnswer(std::string_view cell, std::int64_t largest, std::string& reason);

}  // namespace netsize
