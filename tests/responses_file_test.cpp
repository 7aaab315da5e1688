#include "netsize/responses_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace netsize {
namespace {

struct TallyCase {
  const char* what;
  std::string text;
  std::string column;
  std::vector<std::int64_t> counts;
  std::int64_t skipped;
};

const TallyCase kTallies[] = {
    {"one column needs no name", "matches\n0\n1\n2\n3\n", "", {1, 1, 1, 1}, 0},
    {"answers past the last category count in it", "m\n3\n7\n0012\n99999999999999999999999\n", "", {0, 0, 0, 4}, 0},
    {"empty and NA answers are skipped", "m\n0\n\"\"\nNA\n 1 \n", "", {1, 1, 0, 0}, 2},
    {"blank lines are not respondents", "m\n0\n\n1\n\n", "", {1, 1, 0, 0}, 0},
    {"every blank line before the header is skipped", "\n\nm\n0\n1\n", "", {1, 1, 0, 0}, 0},
    {"the named column of several, quoted or not", "id,\"matches\",age\n1,0,40\n2,\"2\",33\n3,,\n", "matches",
     {1, 0, 1, 0}, 1},
    {"Windows line ends", "m\r\n1\r\n2\r\n", "", {0, 1, 1, 0}, 0},
};

TEST(Responses, TabulatesAnswersIntoCategories) {
  for (const TallyCase& c : kTallies) {
    const ResponsesRead r = tabulateResponses(c.text, "f.csv", c.column, 4);
    EXPECT_EQ(r.error, "") << c.what;
    EXPECT_EQ(r.tally.counts, c.counts) << c.what;
    EXPECT_EQ(r.tally.skipped, c.skipped) << c.what;
    std::int64_t answered = 0;
    for (std::int64_t n : c.counts) answered += n;
    EXPECT_EQ(r.tally.answered, answered) << c.what;
  }
}

TEST(Responses, TwoCategoriesCountOneOrMoreTogether) {
  EXPECT_EQ(tabulateResponses("m\n0\n1\n5\n", "f.csv", "", 2).tally.counts, (std::vector<std::int64_t>{1, 2}));
}

struct RefusedCase {
  std::string text;
  std::string column;
  std::string message;
};

const std::string kAccepted = "expected a whole number of people known, 0 or more, an empty answer or NA\n";

const RefusedCase kRefusals[] = {
    {"m\n1\n-2\n", "", "netsize: --responses \"f.csv\": line 3: a negative answer \"-2\"; " + kAccepted},
    {"m\n1.5\n", "", "netsize: --responses \"f.csv\": line 2: a fractional answer \"1.5\"; " + kAccepted},
    {"m\n1\ntwo\n", "", "netsize: --responses \"f.csv\": line 3: an answer that is not a number \"two\"; " + kAccepted},
    {"m\n\x1b[2J\n", "", "netsize: --responses \"f.csv\": line 2: an answer that is not a number \"\\x1b[2J\"; " + kAccepted},
    {"", "", "netsize: --responses \"f.csv\": line 1: the file is empty; expected a header row and a row per respondent\n"},
    {"a,b\n1,2\n", "",
     "netsize: --responses \"f.csv\": line 1: the header has 2 columns (a, b); name the one with the answers with "
     "--responses-column\n"},
    {"a,b\n1,2\n", "c", "netsize: --responses \"f.csv\": line 1: the header has no column \"c\"; its columns are a, b\n"},
    {"m\xff\n1\n", "", "netsize: --responses \"f.csv\": line 1: the header is not valid UTF-8\n"},
    {"a,b\n1,2,3\n", "a", "netsize: --responses \"f.csv\": line 2: the row has more fields than the header\n"},
    {"a,b\n1\n", "a", "netsize: --responses \"f.csv\": line 2: the row has fewer fields than the header\n"},
    {"m\n\"1\n", "", "netsize: --responses \"f.csv\": line 2: a quoted field is not closed\n"},
    {"m\n" + std::string(std::size_t{1} << 24, '1') + "\n", "",
     "netsize: --responses \"f.csv\": line 2: the line is longer than 16 MiB\n"},
};

TEST(Responses, RefusesWithTheFileTheLineAndWhatIsAccepted) {
  for (const RefusedCase& c : kRefusals) {
    EXPECT_EQ(tabulateResponses(c.text, "f.csv", c.column, 4).error, c.message) << c.message;
  }
}

}  // namespace
}  // namespace netsize
