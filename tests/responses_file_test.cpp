/*
 * Feeds small survey files, held as strings, to tabulateResponses and compares the tally, warning
 * or error text it returns. Most of the data sits in two tables: kTallies holds texts that must be
 * counted and kRefusals texts that must be turned down, and one loop walks each. The file name
 * "f.csv" is passed along for the messages to quote. Two further tests cover the numeric header,
 * which is accepted with a warning, and a tally of just two categories.
 */
#include "input/responses_file.h"

#include "input/answer_cell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace netsize {
namespace {

struct TallyCase {
  const char* what;
  std::string text;
  std::string column;
  // Indexed by answer, with the last entry taking everything from 3 up. The answers 3, 7, 0012 and
  // a 23-digit number give {0, 0, 0, 4}, so a value too large for 64 bits must still be counted.
  std::vector<std::int64_t> counts;
  std::int64_t skipped;
  // Separator first, then whether there is a header row. Left at its default, the separator is
  // worked out from the header. It comes last so that rows content with that can omit it.
  ResponsesLayout layout = {};
};

// The header "a,b;c" names its separator because, holding both characters, it would otherwise be
// refused as unclear; a comma inside quotes does not count towards that.
const TallyCase kTallies[] = {
    {"one column needs no name", "matches\n0\n1\n2\n3\n", "", {1, 1, 1, 1}, 0},
    {"answers past the last category count in it", "m\n3\n7\n0012\n99999999999999999999999\n", "", {0, 0, 0, 4}, 0},
    {"empty and NA answers are skipped", "m\n0\n\"\"\nNA\n 1 \n", "", {1, 1, 0, 0}, 2},
    {"blank lines are not respondents", "m\n0\n\n1\n\n", "", {1, 1, 0, 0}, 0},
    {"every blank line before the header is skipped", "\n\nm\n0\n1\n", "", {1, 1, 0, 0}, 0},
    {"the named column of several, quoted or not", "id,\"matches\",age\n1,0,40\n2,\"2\",33\n3,,\n", "matches",
     {1, 0, 1, 0}, 1},
    {"Windows line ends", "m\r\n1\r\n2\r\n", "", {0, 1, 1, 0}, 0},
    {"classic Mac OS line ends", "m\r1\r2\r\r3\r", "", {0, 1, 1, 1}, 0},
    {"pandas' whole-valued decimals and R's exponents", "m\n0.0\n1.0\n\n2.0\n1e3\n", "", {1, 1, 1, 1}, 0},
    {"semicolons, as European spreadsheets write", "id;matches\n1;0\n2;2\n", "matches", {1, 0, 1, 0}, 0},
    {"tabs", "id\tmatches\n1\t1\n", "matches", {0, 1, 0, 0}, 0},
    {"a comma inside a quoted field of a semicolon file", "\"a,b\";m\n\"x,y\";1\n", "m", {0, 1, 0, 0}, 0},
    {"a named separator", "a,b;c\n1,2;3\n", "c", {0, 0, 0, 1}, 0, {';', true}},
    {"no header: the first line is an answer", "2\n0\nNA\n", "", {1, 0, 1, 0}, 1, {std::nullopt, false}},
};

TEST(Responses, TabulatesAnswersIntoCategories) {
  for (const TallyCase& c : kTallies) {
    const ResponsesRead r = tabulateResponses(c.text, "f.csv", c.column, 4, c.layout);
    EXPECT_EQ(r.error, "") << c.what;
    EXPECT_EQ(r.tally.counts, c.counts) << c.what;
    EXPECT_EQ(r.tally.skipped, c.skipped) << c.what;
    // The expected total is summed from the row's counts, so skipped respondents must stay out of
    // it: the quoted-column row has three respondents, {1, 0, 1, 0} and one skipped, hence 2
    // answered.
    std::int64_t answered = 0;
    for (std::int64_t n : c.counts) answered += n;
    EXPECT_EQ(r.tally.answered, answered) << c.what;
  }
}

TEST(Responses, AHeaderThatIsANumberIsReadAsANameWithAWarning) {
  // Had the 5 been taken as an answer, the last category would hold 1 as well.
  const ResponsesRead r = tabulateResponses("5\n1\n", "f.csv", "", 4);
  EXPECT_EQ(r.tally.counts, (std::vector<std::int64_t>{0, 1, 0, 0}));
  EXPECT_EQ(r.warning,
            "netsize: --responses \"f.csv\": line 1: the header \"5\" is a number; it was read as the column's name, "
            "not as an answer (--no-header reads the first line as an answer)\n");
  EXPECT_EQ(tabulateResponses("matches\n1\n", "f.csv", "", 4).warning, "");
}

// The last category is now index 1, so 1 and 5 both land there beside the single 0.
TEST(Responses, TwoCategoriesCountOneOrMoreTogether) {
  EXPECT_EQ(tabulateResponses("m\n0\n1\n5\n", "f.csv", "", 2).tally.counts, (std::vector<std::int64_t>{1, 2}));
}

struct RefusedCase {
  std::string text;
  std::string column;
  std::string message;
  ResponsesLayout layout = {};
};

// Must stay above kRefusals, whose rows append it while they are being initialised.
const std::string kAccepted = std::string(kAcceptedAnswers) + "\n";

const RefusedCase kRefusals[] = {
    {"m\n1\n-2\n", "", "netsize: --responses \"f.csv\": line 3: a negative answer \"-2\"; " + kAccepted},
    {"m\n1.5\n", "", "netsize: --responses \"f.csv\": line 2: a fractional answer (not a whole number) \"1.5\"; " + kAccepted},
    {"m\n1\ntwo\n", "", "netsize: --responses \"f.csv\": line 3: an answer that is not a number \"two\"; " + kAccepted},
    {"m\n\x1b[2J\n", "", "netsize: --responses \"f.csv\": line 2: an answer that is not a number \"\\x1b[2J\"; " + kAccepted},
    {"", "", "netsize: --responses \"f.csv\": line 1: the file is empty; expected a header row and a row per respondent\n"},
    {"a,b\n1,2\n", "",
     "netsize: --responses \"f.csv\": line 1: the header has 2 columns (a, b); name the one with the answers with "
     "--responses-column\n"},
    {"a,b\n1,2\n", "c", "netsize: --responses \"f.csv\": line 1: the header has no column \"c\"; its columns are a, b\n"},
    {",answer\n1,2\n", "",
     "netsize: --responses \"f.csv\": line 1: the header has 2 columns (\"\", answer); name the one with the answers "
     "with --responses-column\n"},
    {"\nid,m;x\n", "m",
     "netsize: --responses \"f.csv\": line 2: the header holds both \",\" and \";\", so its separator is not clear; "
     "name it with --separator \",\", \";\" or tab\n"},
    {std::string("m\n1\0 2\n", 8), "", "netsize: --responses \"f.csv\": line 2: a NUL byte, which a text file of respondents does not hold\n"},
    {std::string("answer\0junk\n1\n", 14), "", "netsize: --responses \"f.csv\": line 1: a NUL byte, which a text file of respondents does not hold\n"},
    {"1\n2,3\n", "",
     "netsize: --responses \"f.csv\": line 2: the row has more than one field, and --no-header reads a file of one "
     "column\n", {std::nullopt, false}},
    {"m\xff\n1\n", "", "netsize: --responses \"f.csv\": line 1: the header is not valid UTF-8\n"},
    {"a,b\n1,2,3\n", "a", "netsize: --responses \"f.csv\": line 2: the row has more fields than the header\n"},
    {"a,b\n1\n", "a", "netsize: --responses \"f.csv\": line 2: the row has fewer fields than the header\n"},
    {"m\n\"1\n", "", "netsize: --responses \"f.csv\": line 2: a quoted field is not closed\n"},
    {"m\n" + std::string(std::size_t{1} << 24, '1') + "\n", "",
     "netsize: --responses \"f.csv\": line 2: the line is longer than 16 MiB\n"},
};

TEST(Responses, RefusesWithTheFileTheLineAndWhatIsAccepted) {
  for (const RefusedCase& c : kRefusals) {
    EXPECT_EQ(tabulateResponses(c.text, "f.csv", c.column, 4, c.layout).error, c.message) << c.message;
  }
}

}  // namespace
}  // namespace netsize
