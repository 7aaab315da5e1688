/*
 * Reads a file of known groups and a file of answers into one survey, and defines how a stored
 * answer is to be read afterwards. The groups come first, because their names pick the columns of
 * the answers file. Answers are stored respondent by respondent, with the known groups' questions
 * before the hidden ones, and ranges and missing counts follow the same question order. A question
 * answered in ranges stores the position of the range, not a count, so code that needs counts goes
 * through usedRange or classicAnswer. Reading stops at the first problem with a message that names
 * the option and the file or column concerned.
 */
#include "scaleup/scaleup_survey.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-truncation"
#endif
#define CSV_IO_NO_THREAD
#include <libfccp/csv.h>

#include "input/answer_cell.h"
#include "system/refusal.h"

namespace netsize {

std::int64_t ScaleUpSurvey::usedAnswer(std::size_t i, std::size_t q) const {
  const std::int64_t y = answer(i, q);
  // The top code applies to known groups answered as counts. A ranged answer must pass untouched,
  // since it is a position and capping it would compare a code with a count. With a top code of
  // 30, an answer of 45 becomes 30 for a known group and stays 45 for a hidden one.
  if (y == kMissingAnswer || q >= known.size() || !top_code || ranged(q)) return y;
  return std::min(y, *top_code);
}

// An answer equal to the top code counts as top-coded: at a top code of 30 the data cannot tell 30
// from "30 or more".
bool ScaleUpSurvey::topCoded(std::size_t i, std::size_t q) const {
  return top_code && q < known.size() && !ranged(q) && answer(i, q) >= *top_code;
}

// Gives the counts an answer may stand for, both ends included. With a top code of 30, 12 gives 12
// to 12 and 45 gives 30 to open; position 2 of the rule 0,1,2-5,6+ gives 2 to 5. Missing is dealt
// with first, because it must not be used as an index into the ranges.
UsedRange ScaleUpSurvey::usedRange(std::size_t i, std::size_t q) const {
  const std::int64_t y = usedAnswer(i, q);
  if (y == kMissingAnswer) return UsedRange{kMissingAnswer, kMissingAnswer};
  if (ranged(q)) {
    const AnswerRange& range = ranges[q][static_cast<std::size_t>(y)];
    return UsedRange{range.low, range.high};
  }
  return UsedRange{y, topCoded(i, q) ? kOpenRange : y};
}

// One number per answer for the classic estimators: a missing answer adds 0, and a range counts as
// its midpoint, so 2-5 gives 3.5.
double ScaleUpSurvey::classicAnswer(std::size_t i, std::size_t q) const {
  const std::int64_t y = usedAnswer(i, q);
  if (y == kMissingAnswer) return 0;
  return ranged(q) ? rangeMidpoint(ranges[q][static_cast<std::size_t>(y)]) : static_cast<double>(y);
}

// Returns an empty rule with reason set when the text is refused; an accepted rule has at least
// one range. Accepted ranges cover the counts from 0 upward without gap or overlap, which
// rangeHolding relies on.
RangeRule parseRangeRule(std::string_view text, std::string& reason) {
  RangeRule rule;
  // from_chars stops at the first character that does not fit, so the end is compared as well:
  // "5x" would otherwise pass as 5. Blanks, a leading plus and numbers too large for 64 bits are
  // refused too.
  const auto number = [](std::string_view part, std::int64_t& value) {
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    return !part.empty() && error == std::errc{} && end == part.data() + part.size() && value >= 0;
  };
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    AnswerRange range{0, 0, std::string(item)};
    const std::size_t dash = item.find('-');
    bool ok = false;
    if (!item.empty() && item.back() == '+') {
      // An open range takes in all higher counts, so it is accepted just as the last item, when no
      // comma follows.
      ok = number(item.substr(0, item.size() - 1), range.low) && comma == std::string_view::npos;
      range.high = kOpenRange;
    } else if (dash != std::string_view::npos) {
      // The upper end has to be larger, so a single count is written 5 and not 5-5. That leaves
      // one spelling for the label that cells are matched against.
      ok = number(item.substr(0, dash), range.low) && number(item.substr(dash + 1), range.high) &&
           range.high > range.low;
    } else {
      ok = number(item, range.low);
      range.high = range.low;
    }
    // After 2-5 the next range must start at 6; 5 would overlap and 7 would leave a gap. The range
    // before is not an open one, since nothing may follow that.
    const std::int64_t expected_low = rule.empty() ? 0 : rule.back().high + 1;
    if (!ok || range.low != expected_low) {
      reason = "ranges separated by commas, as 0,1,2-5,6-10,11+: a count, LO-HI or a last open LO+, starting at 0, "
               "each beginning one above the end of the one before";
      return {};
    }
    rule.push_back(range);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (rule.back().high != kOpenRange) {
    reason = "a last range open above, as 11+, so that every count has a range";
    return {};
  }
  // A cell that is a whole number is a label when a range is that single
  // count, and a code otherwise; where both readings name different ranges
  // the data could not be read safely.
  for (std::size_t j = 0; j < rule.size(); ++j) {
    const AnswerRange& r = rule[j];
    // In 0-1,2,3+ the range 2 is at position 1, and 2 is also the code of 3+, so the rule is
    // refused. In 0-4,5,6+ the range 5 is harmless, because with three ranges the codes end at 2.
    if (r.low == r.high && r.low < static_cast<std::int64_t>(rule.size()) && static_cast<std::size_t>(r.low) != j) {
      reason = "ranges whose single counts sit at their own codes (the range " + r.label + " is at position " +
               std::to_string(j) + ", so the cell " + r.label + " would be both its label and the code of " +
               rule[static_cast<std::size_t>(r.low)].label + ")";
      return {};
    }
  }
  return rule;
}

// Comparing upper ends is enough because the ranges are contiguous: for 0,1,2-5,6-10,11+ and y = 7
// the ends 0, 1 and 5 are passed and position 3 is returned. The last range is taken without a
// test, so a count above the other ends lands there.
std::size_t rangeHolding(const RangeRule& rule, std::int64_t y) {
  std::size_t j = 0;
  while (j + 1 < rule.size() && y > rule[j].high) ++j;
  return j;
}

// Both ends are converted before they are added, so the sum cannot overflow. An open range has no
// middle and gives its low end.
double rangeMidpoint(const AnswerRange& range) {
  if (range.high == kOpenRange) return static_cast<double>(range.low);
  return (static_cast<double>(range.low) + static_cast<double>(range.high)) / 2;
}

// A refusal is -2 with reason set, and reason is left alone otherwise. The limit itself is
// accepted. Group sizes are read through this function as well as answers, so both follow the same
// rules for what a number looks like.
std::int64_t scaleUpAnswer(std::string_view cell, std::int64_t largest, std::string& reason) {
  const AnswerCell answer = parseAnswerCell(cell);
  if (answer.kind == AnswerKind::missing) return kMissingAnswer;
  if (answer.kind != AnswerKind::count) {
    reason = answerRefusal(answer, cell);
    return -2;
  }
  if (answer.count > largest) {
    reason = "the answer \"" + printableText(cell) + "\" is more people than the population, " + std::to_string(largest);
    return -2;
  }
  return answer.count;
}

namespace {

// A ranged question's cell: a label of the rule or a code, the range's
// position; kMissingAnswer for empty or NA; -2 with reason set otherwise.
std::int64_t rangedAnswer(std::string_view cell, const RangeRule& rule, std::string& reason) {
  // Labels are tried before codes, since a cell such as 2-5 has to be matched as text. In
  // 0,1,2-5,6-10,11+ the cell 3 is no label, so it is taken as the code of 6-10 and not as the
  // count 3; a cell of 5 is refused, because the codes end at 4.
  for (std::size_t j = 0; j < rule.size(); ++j) {
    if (cell == rule[j].label) return static_cast<std::int64_t>(j);
  }
  const AnswerCell answer = parseAnswerCell(cell);
  if (answer.kind == AnswerKind::missing) return kMissingAnswer;
  if (answer.kind == AnswerKind::count && answer.count < static_cast<std::int64_t>(rule.size())) return answer.count;
  std::string labels;
  for (const AnswerRange& r : rule) labels += (labels.empty() ? "" : ",") + r.label;
  reason = "the answer \"" + printableText(cell) + "\" is not a range of " + labels +
           "; expected one of its labels or a code from 0 to " + std::to_string(rule.size() - 1) +
           " (the range's position)";
  return -2;
}

using TrimPolicy = io::trim_chars<' ', '\t'>;
using QuotePolicy = io::double_quote_escape<',', '"'>;

// Keeps the line number in the file, which differs from the position in the list once blank lines
// have been skipped, so messages can point to the right line.
struct CsvLine {
  unsigned line = 0;
  std::vector<std::string> fields;
};

// Every non-blank line of a CSV text, split into fields as the library
// splits them; false with error set when a line cannot be read.
bool readCsvLines(std::string_view text, const std::string& name, std::vector<CsvLine>& lines, unsigned& bad_line,
                  std::string& error) {
  // A byte order mark, as spreadsheet programs write it, is not part of the
  // first column's name.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  try {
    io::LineReader reader(name, text.data(), text.data() + text.size());
    while (char* line = reader.next_line()) {
      // Skips lines with nothing on them; a line of blanks is kept and gives one empty field.
      if (*line == '\0') continue;
      CsvLine row{reader.get_file_line(), {}};
      // The library sets line to null after taking the last column, so a line ending in a comma
      // still yields a final empty field.
      while (line != nullptr) {
        char* begin = nullptr;
        char* end = nullptr;
        io::detail::chop_next_column<QuotePolicy>(line, begin, end);
        // Trimming comes before unquoting: blanks around the quotes go, those inside them stay,
        // and the opening quote is at the front where unescape looks for it.
        TrimPolicy::trim(begin, end);
        QuotePolicy::unescape(begin, end);
        // Copied into a string, as begin and end point into the reader's buffer, which later lines
        // overwrite.
        row.fields.emplace_back(begin, end);
      }
      lines.push_back(std::move(row));
    }
  } catch (const io::error::line_length_limit_exceeded& e) {
    bad_line = static_cast<unsigned>(e.file_line);
    error = "the line is longer than 16 MiB";
    return false;
  } catch (const io::error::escaped_string_not_closed& e) {
    bad_line = static_cast<unsigned>(e.file_line);
    error = "a quoted field is not closed";
    return false;
  }
  return true;
}

// Cleans the file and column names for printing but adds what as it stands, so callers pass quoted
// input through printableText themselves. An empty column leaves that part out.
std::string failure(const char* option, const std::string& file, unsigned line, const std::string& column,
                    const std::string& what) {
  std::string text = "netsize: " + std::string(option) + " \"" + printableText(file) + "\": line " +
                     std::to_string(line);
  if (!column.empty()) text += ", column \"" + printableText(column) + "\"";
  return text + ": " + what + "\n";
}

// The groups file: name,size per row, sizes whole numbers from 1 to N,
// names distinct.
bool readGroups(const ScaleUpRequest& request, std::string_view text, std::vector<KnownGroup>& groups,
                std::string& error) {
  const char* kOption = "--known-populations";
  const std::string& file = request.groups_path;
  std::vector<CsvLine> lines;
  unsigned bad_line = 0;
  std::string why;
  if (!readCsvLines(text, file, lines, bad_line, why)) {
    error = failure(kOption, file, bad_line, "", why);
    return false;
  }
  if (lines.empty()) {
    error = failure(kOption, file, 1, "", "the file is empty; expected the header name,size and a row per group");
    return false;
  }
  // Compared after trimming and unquoting, so blanks around the two names are accepted, while
  // another order or a third column is not.
  if (lines[0].fields != std::vector<std::string>{"name", "size"}) {
    error = failure(kOption, file, lines[0].line, "", "expected the header name,size");
    return false;
  }
  std::set<std::string> seen;
  for (std::size_t r = 1; r < lines.size(); ++r) {
    const CsvLine& row = lines[r];
    if (row.fields.size() != 2) {
      error = failure(kOption, file, row.line, "", "expected two fields, a name and a size");
      return false;
    }
    const std::string& name = row.fields[0];
    if (name.empty()) {
      error = failure(kOption, file, row.line, "name", "the name is empty; expected a column of the answers file");
      return false;
    }
    if (!seen.insert(name).second) {
      error = failure(kOption, file, row.line, "name", "the group \"" + printableText(name) + "\" is named twice");
      return false;
    }
    std::string reason;
    // The test below catches a size of 0 as well as a refusal, which comes back as -2. The reason
    // is dropped because the message for sizes states the accepted range itself.
    const std::int64_t size = scaleUpAnswer(row.fields[1], request.population, reason);
    if (size < 1) {
      error = failure(kOption, file, row.line, "size",
                      "the size \"" + printableText(row.fields[1]) +
                          "\" is not accepted; expected a whole number of people from 1 to the population, " +
                          std::to_string(request.population));
      return false;
    }
    groups.push_back(KnownGroup{name, size});
  }
  if (groups.empty()) {
    error = failure(kOption, file, lines[0].line, "", "no group follows the header; expected at least one");
    return false;
  }
  return true;
}

}  // namespace

// An empty error means success. On failure the survey may be partly filled, so the caller has to
// look at error before using it.
ScaleUpRead readScaleUpSurvey(const ScaleUpRequest& request, std::string_view responses_text,
                              std::string_view groups_text) {
  ScaleUpRead result;
  ScaleUpSurvey& s = result.survey;
  s.population = request.population;
  s.hidden = request.hidden;
  s.top_code = request.top_code;
  if (!readGroups(request, groups_text, s.known, result.error)) return result;

  const char* kOption = "--responses";
  const std::string& file = request.responses_path;
  std::vector<CsvLine> lines;
  unsigned bad_line = 0;
  std::string why;
  if (!readCsvLines(responses_text, file, lines, bad_line, why)) {
    result.error = failure(kOption, file, bad_line, "", why);
    return result;
  }
  if (lines.empty()) {
    result.error = failure(kOption, file, 1, "", "the file is empty; expected a header row and a row per respondent");
    return result;
  }
  const CsvLine& header = lines[0];
  std::map<std::string, std::size_t> column_of;
  for (std::size_t c = 0; c < header.fields.size(); ++c) {
    // emplace does not replace an existing entry, so a false result shows a repeated name, for
    // which the choice of column would be unclear.
    if (!column_of.emplace(header.fields[c], c).second) {
      result.error = failure(kOption, file, header.line, header.fields[c], "the header names this column twice");
      return result;
    }
  }
  const auto refuseMissing = [&](const char* option, const std::string& name) {
    result.error = "netsize: " + std::string(option) + " names the column \"" + printableText(name) + "\", which --responses \"" +
                   printableText(file) + "\" (line " + std::to_string(header.line) + ") does not have\n";
  };
  // Known groups are added first and hidden ones after; this order is what gives the questions
  // their numbers in the whole survey.
  std::vector<std::size_t> columns;  // of each question
  for (const KnownGroup& g : s.known) {
    const auto it = column_of.find(g.name);
    if (it == column_of.end()) {
      refuseMissing("--known-populations", g.name);
      return result;
    }
    columns.push_back(it->second);
  }
  std::set<std::string> hidden_seen;
  for (const std::string& h : s.hidden) {
    if (std::any_of(s.known.begin(), s.known.end(), [&](const KnownGroup& g) { return g.name == h; })) {
      result.error = "netsize: --hidden \"" + printableText(h) +
                     "\" is a group of known size in --known-populations; a column is either known or hidden\n";
      return result;
    }
    if (!hidden_seen.insert(h).second) {
      result.error = "netsize: --hidden names \"" + printableText(h) + "\" twice\n";
      return result;
    }
    const auto it = column_of.find(h);
    if (it == column_of.end()) {
      refuseMissing("--hidden", h);
      return result;
    }
    columns.push_back(it->second);
  }
  for (const auto& ranged_column : request.column_ranges) {
    const std::string& name = ranged_column.first;
    const bool known = std::any_of(s.known.begin(), s.known.end(), [&](const KnownGroup& g) { return g.name == name; });
    // Checked on its own because the lookups below go from question to rule and would pass over a
    // misspelt column without a word.
    if (!known && std::find(s.hidden.begin(), s.hidden.end(), name) == s.hidden.end()) {
      result.error = "netsize: --answer-ranges names the column \"" + printableText(name) +
                     "\", which is not a question of --known-populations or --hidden\n";
      return result;
    }
  }
  for (const KnownGroup& g : s.known) {
    const auto it = request.column_ranges.find(g.name);
    // A column's own rule replaces the general one. An entry is added for each question, whether
    // or not it has a rule of its own, so that ranges can be indexed by question number.
    s.ranges.push_back(it != request.column_ranges.end() ? it->second : request.all_ranges);
  }
  for (const std::string& h : s.hidden) {
    const auto it = request.column_ranges.find(h);
    s.ranges.push_back(it != request.column_ranges.end() ? it->second : request.all_ranges);
  }
  // A named id column wins. Failing that, the first column serves if it is not a question;
  // otherwise there is none and respondents are numbered.
  std::optional<std::size_t> id_column;
  if (!request.id_column.empty()) {
    const auto it = column_of.find(request.id_column);
    if (it == column_of.end()) {
      refuseMissing("--id-column", request.id_column);
      return result;
    }
    id_column = it->second;
  } else if (std::find(columns.begin(), columns.end(), std::size_t{0}) == columns.end()) {
    id_column = 0;
  }
  if (id_column) s.id_column = header.fields[*id_column];

  s.missing.assign(columns.size(), 0);
  for (std::size_t r = 1; r < lines.size(); ++r) {
    const CsvLine& row = lines[r];
    // Equal field counts make the column positions taken from the header valid for this row, so
    // the reads below stay in range.
    if (row.fields.size() != header.fields.size()) {
      result.error = failure(kOption, file, row.line, "",
                             "the row has " + std::to_string(row.fields.size()) + " fields and the header " +
                                 std::to_string(header.fields.size()));
      return result;
    }
    for (std::size_t q = 0; q < columns.size(); ++q) {
      std::string reason;
      const std::int64_t y = s.ranged(q) ? rangedAnswer(row.fields[columns[q]], s.ranges[q], reason)
                                         : scaleUpAnswer(row.fields[columns[q]], s.population, reason);
      // reason is new for each cell, so text in it means that this cell was refused; y is not
      // tested, and a missing answer is a normal value here.
      if (!reason.empty()) {
        result.error = failure(kOption, file, row.line, header.fields[columns[q]], reason);
        return result;
      }
      if (y == kMissingAnswer) ++s.missing[q];
      s.answers.push_back(y);
    }
    // The number counts respondents from 1, as the header is row 0, and it can differ from the
    // line in the file when there are blank lines.
    s.ids.push_back(id_column ? row.fields[*id_column] : std::to_string(r));
  }
  const std::size_t q_count = columns.size();
  bool any = false;
  // Stops at the first real answer. A file with just a header has no respondents, so the search
  // finds nothing and it gets the same refusal as a file of empty answers.
  for (std::size_t i = 0; i < s.ids.size() && !any; ++i) {
    for (std::size_t q = 0; q < q_count && !any; ++q) any = s.answers[i * q_count + q] != kMissingAnswer;
  }
  if (!any) {
    result.error = failure(kOption, file, header.line, "",
                           "no respondent answers any question (every answer is empty or NA); a survey needs at "
                           "least one");
  }
  return result;
}

}  // namespace netsize
