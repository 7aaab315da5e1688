/*
 * Checks how survey text becomes a table of answers, and what the classic estimators make of it.
 * CSV contents go in as strings, so the file names in a request serve here only as text for
 * messages. A request and the two texts go through readScaleUpSurvey, which returns a survey or an
 * error, and the survey then feeds the degree, estimate and holdout functions. Expected figures
 * are worked by hand from the small tables below, so a change to those tables changes the numbers
 * in several tests.
 */
#include "scaleup/scaleup_survey.h"

#include <gtest/gtest.h>

#include "input/answer_cell.h"
#include "scaleup/scaleup_classic.h"

namespace netsize {
namespace {

// The sizes add up to 150, the divisor of the hand-worked degrees below.
constexpr const char* kGroups = "name,size\na,100\nb,50\n";
// NA and an empty field are missing; 3.0 is how pandas writes 3.
constexpr const char* kAnswers =
    "person,a,b,h\n"
    "p1,3,0,1\n"
    "p2,NA,3.0,2\n"
    "\n"
    "p3,6,3,\n";

// Population 1000 and the single hidden group h are what the expected messages and estimates
// assume. Tests that need ranges or other hidden groups change the returned copy.
ScaleUpRequest request(std::optional<std::int64_t> top_code = std::nullopt) {
  return ScaleUpRequest{"answers.csv", "groups.csv", 1000, {"h"}, "", top_code, {}, {}};
}

// The blank line between p2 and p3 adds no respondent.
TEST(ScaleUpSurveyFile, ReadsAnswersIdsAndMissingCounts) {
  const ScaleUpRead read = readScaleUpSurvey(request(), kAnswers, kGroups);
  ASSERT_EQ(read.error, "");
  const ScaleUpSurvey& s = read.survey;
  EXPECT_EQ(s.ids, (std::vector<std::string>{"p1", "p2", "p3"}));
  EXPECT_EQ(s.id_column, "person");
  // Answers lie row by row, one respondent after another, with the known groups in their file's
  // order and then the hidden group. The last entry is p3's empty h field.
  EXPECT_EQ(s.answers, (std::vector<std::int64_t>{3, 0, 1, kMissingAnswer, 3, 2, 6, 3, kMissingAnswer}));
  // Counted per question, not per respondent: p2 lacks a and p3 lacks h.
  EXPECT_EQ(s.missing, (std::vector<std::int64_t>{1, 0, 1}));
}

// The mark is a separate literal because a hex escape takes in every hex digit that follows, so an
// adjoining a would become part of the last byte.
TEST(ScaleUpSurveyFile, RowNumbersNameRespondentsWhenTheFirstColumnIsAQuestion) {
  // Behind a byte order mark the first column is still the question a.
  const ScaleUpRead read = readScaleUpSurvey(request(), "\xEF\xBB\xBF" "a,b,h\n1,2,3\n4,5,6\n", kGroups);
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.survey.ids, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(read.survey.id_column, "");
}

TEST(ScaleUpSurveyFile, RefusesBadInputNamingFileLineAndColumn) {
  struct Case {
    const char* what;
    std::string answers;
    std::string groups;
    std::vector<std::string> hidden;
    std::string message;
  };
  // Valid answers for the cases whose fault lies in the groups or the hidden names, so that no
  // fault in the answers can be reported instead.
  const std::string ok = "id,a,b,h\nx,1,2,3\n";
  const std::vector<Case> cases = {
      {"negative", "id,a,b,h\nx,1,2,3\ny,-1,2,3\n", kGroups, {"h"},
       "netsize: --responses \"answers.csv\": line 3, column \"a\": a negative answer \"-1\"; " + std::string(kAcceptedAnswers) + "\n"},
      {"fractional", "id,a,b,h\nx,1,2.5,3\n", kGroups, {"h"},
       "netsize: --responses \"answers.csv\": line 2, column \"b\": a fractional answer (not a whole number) \"2.5\"; " +
           std::string(kAcceptedAnswers) + "\n"},
      {"not a number", "id,a,b,h\nx,1,2,lots\n", kGroups, {"h"},
       "netsize: --responses \"answers.csv\": line 2, column \"h\": an answer that is not a number \"lots\"; " +
           std::string(kAcceptedAnswers) + "\n"},
      {"size above N", ok, "name,size\na,100\nb,1001\n", {"h"},
       "netsize: --known-populations \"groups.csv\": line 3, column \"size\": the size \"1001\" is not accepted; "
       "expected a whole number of people from 1 to the population, 1000\n"},
      {"size not whole", ok, "name,size\na,0.5\nb,3\n", {"h"},
       "netsize: --known-populations \"groups.csv\": line 2, column \"size\": the size \"0.5\" is not accepted; "
       "expected a whole number of people from 1 to the population, 1000\n"},
      {"duplicate group", ok, "name,size\na,100\na,50\n", {"h"},
       "netsize: --known-populations \"groups.csv\": line 3, column \"name\": the group \"a\" is named twice\n"},
      {"hidden is known", ok, kGroups, {"b"},
       "netsize: --hidden \"b\" is a group of known size in --known-populations; a column is either known or "
       "hidden\n"},
      {"group not a column", ok, "name,size\na,100\nc,50\n", {"h"},
       "netsize: --known-populations names the column \"c\", which --responses \"answers.csv\" (line 1) does not "
       "have\n"},
      {"no usable respondent", "id,a,b,h\nx,NA,,NA\n", kGroups, {"h"},
       "netsize: --responses \"answers.csv\": line 1: no respondent answers any question (every answer is empty or "
       "NA); a survey needs at least one\n"},
      {"ragged row", "id,a,b,h\nx,1,2\n", kGroups, {"h"},
       "netsize: --responses \"answers.csv\": line 2: the row has 3 fields and the header 4\n"},
      {"groups header", ok, "group,size\na,1\n", {"h"},
       "netsize: --known-populations \"groups.csv\": line 1: expected the header name,size\n"},
  };
  // The population stays 1000 from request(), which is why a size of 1001 is just out of range.
  for (const Case& c : cases) {
    ScaleUpRequest r = request();
    r.hidden = c.hidden;
    EXPECT_EQ(readScaleUpSurvey(r, c.answers, c.groups).error, c.message) << c.what;
  }
}

// By hand, N = 1000 and sizes 100 and 50: d_i = 1000 (a_i + b_i) / 150 with
// a missing answer as 0; N_h = 1000 sum h_i / sum d_i. Top-coded at 5, the
// third respondent's 6 counts as 5 in the degrees, and as 6 when a itself
// is held out (a hidden group's answers are used as given).
TEST(ScaleUpClassic, EstimatesAndHoldoutByHand) {
  struct Case {
    std::optional<std::int64_t> top_code;
    std::vector<double> degrees;
    double hidden;
    double holdout_a, holdout_b;
  };
  // Without top-coding the degrees sum to 100 and the h answers to 3, giving 1000 * 3 / 100 = 30.
  // Holding out a leaves degrees 1000 b / 50 = 0, 60, 60, so a is estimated at 1000 * 9 / 120 =
  // 75. Holding out b leaves 30, 0, 60, so 1000 * 6 / 90. Top-coded at 5, that last 60 becomes 50
  // and b comes to 1000 * 6 / 80 = 75.
  for (const Case& c : {Case{std::nullopt, {20, 20, 60}, 30, 75, 1000 * 6.0 / 90},
                        Case{5, {20, 20, 1000 * 8.0 / 150}, 1000 * 3.0 / (40 + 1000 * 8.0 / 150), 75, 75}}) {
    const ScaleUpRead read = readScaleUpSurvey(request(c.top_code), kAnswers, kGroups);
    ASSERT_EQ(read.error, "");
    const std::vector<double> d = knownPopulationDegrees(read.survey);
    ASSERT_EQ(d.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(d[i], c.degrees[i]);
    // Question 2 is h, after the known groups a and b.
    EXPECT_DOUBLE_EQ(basicScaleUpEstimate(read.survey, d, 2), c.hidden);
    const std::vector<HoldoutRow> holdout = classicHoldout(read.survey);
    ASSERT_EQ(holdout.size(), 2u);
    EXPECT_DOUBLE_EQ(holdout[0].scale_up_estimate, c.holdout_a);
    EXPECT_DOUBLE_EQ(holdout[1].scale_up_estimate, c.holdout_b);
  }
  // Unsorted on purpose: the middle element as given is 60, while the median is 20.
  const Spread spread = spreadOf({20, 60, 20});
  EXPECT_DOUBLE_EQ(spread.mean, 100.0 / 3);
  EXPECT_DOUBLE_EQ(spread.median, 20);
  EXPECT_DOUBLE_EQ(spread.max, 60);
  // The relative errors are 25 / 100 for a and 16.67 / 50 for b.
  EXPECT_DOUBLE_EQ(meanAbsoluteRelativeError({75, 1000 * 6.0 / 90}, {100, 50}), (0.25 + 1.0 / 3) / 2);
}

// b answered in ranges, by label or by code (the range's position): the
// model sees each as its counts, the classic estimators as the midpoint,
// an open range as its low end.
TEST(ScaleUpRanges, LabelsAndCodesReadAsRangesAndMidpoints) {
  std::string reason;
  // Positions count from 0, so code 2 means 2-5 and code 4 means 11+. The labels 0 and 1 stand at
  // their own positions, so reading them as label or code gives the same range.
  const RangeRule rule = parseRangeRule("0,1,2-5,6-10,11+", reason);
  ASSERT_EQ(reason, "");
  ScaleUpRequest r = request();
  // Only b gets the rule; a and h are still read as plain counts.
  r.column_ranges["b"] = rule;
  const ScaleUpRead read = readScaleUpSurvey(r, "id,a,b,h\nx,3,2-5,1\ny,0,4,2\nz,6,11+,NA\nw,1,1,0\nv,2,NA,0\n", kGroups);
  ASSERT_EQ(read.error, "");
  const ScaleUpSurvey& s = read.survey;
  struct Expected {
    std::int64_t low, high;
    double classic;
  };
  // In row order x, y, z, w, v. Row y gives the code 4 and row z the label 11+, and both must read
  // alike. The missing answer of v keeps the missing marker at both ends and counts as 0 in the
  // classic sum.
  const Expected b[] = {{2, 5, 3.5}, {11, kOpenRange, 11}, {11, kOpenRange, 11}, {1, 1, 1}, {kMissingAnswer, kMissingAnswer, 0}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(s.usedRange(i, 1).low, b[i].low) << i;
    EXPECT_EQ(s.usedRange(i, 1).high, b[i].high) << i;
    EXPECT_DOUBLE_EQ(s.classicAnswer(i, 1), b[i].classic) << i;
  }
  EXPECT_EQ(s.missing[1], 1);
  // d_x = 1000 (3 + 3.5) / 150, d_z = 1000 (6 + 11) / 150.
  const std::vector<double> d = knownPopulationDegrees(s);
  EXPECT_DOUBLE_EQ(d[0], 1000 * 6.5 / 150);
  EXPECT_DOUBLE_EQ(d[2], 1000 * 17.0 / 150);
  // Top-coding leaves a ranged question alone.
  r.top_code = 2;
  const ScaleUpRead coded = readScaleUpSurvey(r, "id,a,b,h\nx,3,2-5,1\n", kGroups);
  // The answer 3 to a exceeds the top code 2, so it is known only from below and its range has no
  // upper end.
  EXPECT_EQ(coded.survey.usedRange(0, 0).high, kOpenRange);
  EXPECT_EQ(coded.survey.usedRange(0, 1).high, 5);
}

TEST(ScaleUpRanges, RefusesBadRulesAndCells) {
  // Not from 0, a gap, an empty range, no open end, an open range before
  // the last, not a count, a range falling, and "2" both the label at
  // position 1 and the code of 3+.
  for (const char* bad : {"", "1,2+", "0,2-5,6+", "0,1-1,2+", "0,1,2-5", "0,1+,2+", "0,x,2+", "0,2-1,3+", "0-1,2,3+"}) {
    std::string reason;
    // A refused rule shows in two ways, an empty result and a filled reason, and both are checked.
    EXPECT_TRUE(parseRangeRule(bad, reason).empty()) << bad;
    EXPECT_NE(reason, "") << bad;
  }
  std::string reason;
  ScaleUpRequest r = request();
  // This rule covers every question, so the cells of a and h in the rows below must also be valid
  // labels or codes.
  r.all_ranges = parseRangeRule("0,1,2-5,6+", reason);
  // A range that is no label, a code one past the last position 3, a negative number, and a valid
  // label with text after it.
  for (const char* cell : {"7-9", "4", "-1", "2-5 people"}) {
    const std::string answers = "id,a,b,h\nx,1,0,2-5\ny,0," + std::string(cell) + ",1\n";
    EXPECT_EQ(readScaleUpSurvey(r, answers, kGroups).error,
              "netsize: --responses \"answers.csv\": line 3, column \"b\": the answer \"" + std::string(cell) +
                  "\" is not a range of 0,1,2-5,6+; expected one of its labels or a code from 0 to 3 (the range's "
                  "position)\n")
        << cell;
  }
  // With the general rule gone, the rule for c is the only one left. The answers do have a column
  // c, so the refusal rests on c being neither a known nor a hidden group.
  r.all_ranges.clear();
  r.column_ranges["c"] = parseRangeRule("0,1+", reason);
  EXPECT_EQ(readScaleUpSurvey(r, "id,a,b,h,c\nx,1,0,2,1\n", kGroups).error,
            "netsize: --answer-ranges names the column \"c\", which is not a question of --known-populations or "
            "--hidden\n");
}

}  // namespace
}  // namespace netsize
