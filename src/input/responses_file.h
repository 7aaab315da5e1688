// A survey's respondents from a CSV file: one respondent per row, the
// column of answers named in the header, each answer the number of people
// known who have the property (share the birthday, say).
//
//   netsize::ResponsesRead r = netsize::tabulateResponses(text, "survey.csv", "matches", 4);
//   if (!r.error.empty()) { ... one line naming the file, the line and what is accepted ... }
//   r.tally.counts;    // respondents with 0, 1, 2 and 3 or more
//
// Answers of categories - 1 or more count in the last category; an answer
// is read as answer_cell.h reads a cell (2.0 and 1e3 are whole). An empty
// answer or NA is skipped and counted as such; blank lines are ignored. The
// fields are separated by commas, semicolons or tabs, as the header shows;
// line ends are LF, CRLF or CR. Anything else is refused: a negative,
// fractional or non-numeric answer, a missing column, an empty file, a line
// too long, a NUL byte, a header that is not valid UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/exit_status.h"

namespace netsize {

struct ResponseTally {
  std::vector<std::int64_t> counts;  // respondents per category
  std::int64_t answered = 0;         // rows with an answer
  std::int64_t skipped = 0;          // rows whose answer is empty or NA
};

struct ResponsesRead {
  ResponseTally tally;
  std::string error;    // empty, or the one-line message (with "netsize: " and a newline)
  std::string warning;  // empty, or a line for standard error about what was assumed
};

// How the file is laid out, where it is not told by the file itself.
struct ResponsesLayout {
  std::optional<char> separator;  // unset: told by the header (see csv_separator.h)
  bool has_header = true;         // false: one column of answers from the first line
};

// Tabulates the CSV text of a file named file_name (for messages) into
// `categories` categories. column: the header's name of the answers'
// column; empty when the file has one column.
ResponsesRead tabulateResponses(std::string_view text, const std::string& file_name, const std::string& column,
                                int categories, const ResponsesLayout& layout = {});

}  // namespace netsize
