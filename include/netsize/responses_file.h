// A survey's respondents from a CSV file: one respondent per row, the
// column of answers named in the header, each answer the number of people
// known who have the property (share the birthday, say).
//
//   netsize::ResponsesRead r = netsize::tabulateResponses(text, "survey.csv", "matches", 4);
//   if (!r.error.empty()) { ... one line naming the file, the line and what is accepted ... }
//   r.tally.counts;    // respondents with 0, 1, 2 and 3 or more
//
// Answers of categories - 1 or more count in the last category. An empty
// answer or NA is skipped and counted as such; blank lines are ignored.
// Anything else is refused: a negative, fractional or non-numeric answer, a
// missing column, an empty file, a line too long, a header that is not
// valid UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace netsize {

// The status for input data that is not accepted (sysexits' EX_DATAERR).
inline constexpr int kDataErrorExitStatus = 65;
// The status for an input file that cannot be read (sysexits' EX_NOINPUT).
inline constexpr int kNoInputExitStatus = 66;

struct ResponseTally {
  std::vector<std::int64_t> counts;  // respondents per category
  std::int64_t answered = 0;         // rows with an answer
  std::int64_t skipped = 0;          // rows whose answer is empty or NA
};

struct ResponsesRead {
  ResponseTally tally;
  std::string error;  // empty, or the one-line message (with "netsize: " and a newline)
};

// Tabulates the CSV text of a file named file_name (for messages) into
// `categories` categories. column: the header's name of the answers'
// column; empty when the file has one column.
ResponsesRead tabulateResponses(std::string_view text, const std::string& file_name, const std::string& column,
                                int categories);

// The whole of a file, or of standard input for "-". Empty, with error set
// to the reason, when it cannot be read.
bool readInputText(const std::string& path, std::string& text, std::string& error);

}  // namespace netsize
