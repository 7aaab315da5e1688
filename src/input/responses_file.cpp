/*
 * Turns CSV text into a count of respondents per category, or into a one-line error.
 * tabulateResponses refuses NUL bytes, unifies line ends, settles the separator and calls the
 * tabulateWith instance for it, which finds the answers' column in the header and counts row by
 * row. A refused header or answer comes back in ResponsesRead::error; the library's exceptions for
 * malformed lines are caught in tabulateResponses and become messages of the same form.
 */
#include "input/responses_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>

// The library copies the file name for its messages with a strncpy that
// GCC flags where it is inlined; the copy is bounded and terminated.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-truncation"
#endif
// The reader runs on the calling thread; the library's own reading thread
// would only add a thread to a file read once.
#define CSV_IO_NO_THREAD
#include <libfccp/csv.h>

#include "input/answer_cell.h"
#include "input/csv_separator.h"
#include "input/input_file.h"
#include "system/refusal.h"

namespace netsize {
namespace {

using TrimPolicy = io::trim_chars<' ', '\t'>;
// The library takes the separator as a template argument, so a separator known only at run time
// has to be mapped to an instantiation by the switch in tabulateResponses.
template <char Separator>
using QuotePolicy = io::double_quote_escape<Separator, '"'>;
template <char Separator>
using AnswerReader =
    io::CSVReader<1, TrimPolicy, QuotePolicy<Separator>, io::throw_on_overflow, io::empty_line_comment>;

// Only file_name is made printable here; what goes in as it is, so text quoted from the file needs
// printableText first, as in listed.
std::string failure(const std::string& file_name, std::size_t line, const std::string& what) {
  return "netsize: --responses \"" + printableText(file_name) + "\": line " + std::to_string(line) + ": " + what +
         "\n";
}

bool validUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The leading byte's high bits give the sequence length; a stray continuation byte such as
    // 0x80 matches no pattern and gives 0.
    const std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    // The mask keeps the leading byte's payload, 0x1F for two bytes. For C3 A9 that leaves 3, and
    // the loop makes it (3 << 6) | 0x29 = 0xE9.
    std::uint32_t code = length == 1 ? byte : byte & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 0x2) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not UTF-8.
    constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

// The header's column names, split as the reader splits every line.
template <char Separator>
std::vector<std::string> headerColumns(char* line) {
  std::vector<std::string> names;
  while (line != nullptr) {
    char* begin = nullptr;
    char* end = nullptr;
    // This ends the column in place and sets line to null after the last one, so the header text
    // is used up by the split. Trimming comes before unescaping so that blanks inside quotes
    // survive.
    io::detail::chop_next_column<QuotePolicy<Separator>>(line, begin, end);
    TrimPolicy::trim(begin, end);
    QuotePolicy<Separator>::unescape(begin, end);
    names.emplace_back(begin, end);
  }
  return names;
}

// "id, \"\", matches": the names as written, an empty one as "".
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name.empty() ? "\"\"" : printableText(name);
  }
  return text;
}

// The category of one answer, or -1 when it is skipped; the reason of a
// refusal otherwise.
int categoryOf(const char* answer, int categories, std::string& refusal) {
  // A refused answer returns 0, which is also a valid category, so the caller must look at refusal
  // first. With 4 categories a count of 7 becomes min(7, 3) = 3; the minimum is taken in 64 bits,
  // so a huge count cannot overflow the int.
  const AnswerCell cell = parseAnswerCell(answer);
  if (cell.kind == AnswerKind::missing) return -1;
  if (cell.kind != AnswerKind::count) {
    refusal = answerRefusal(cell, answer);
    return 0;
  }
  return static_cast<int>(std::min<std::int64_t>(cell.count, categories - 1));
}

template <char Separator>
ResponsesRead tabulateWith(std::string_view text, const std::string& file_name, const std::string& column,
                           int categories, bool has_header) {
  ResponsesRead result;
  result.tally.counts.assign(static_cast<std::size_t>(categories), 0);
  AnswerReader<Separator> reader(file_name, text.data(), text.data() + text.size());
  if (has_header) {
    // A second reader over the same text inspects the header, which leaves the first one at the
    // start for read_header.
    io::LineReader header_reader(file_name, text.data(), text.data() + text.size());
    char* header = header_reader.next_line();
    while (header != nullptr && *header == '\0') header = header_reader.next_line();
    if (header == nullptr) {
      result.error = failure(file_name, 1, "the file is empty; expected a header row and a row per respondent");
      return result;
    }
    const unsigned header_line = header_reader.get_file_line();
    if (!validUtf8(header)) {
      result.error = failure(file_name, header_line, "the header is not valid UTF-8");
      return result;
    }
    const std::vector<std::string> names = headerColumns<Separator>(header);
    std::string chosen = column;
    if (chosen.empty()) {
      // A trailing separator counts as a column: "matches," splits into two names and is refused
      // here unless a column is given.
      if (names.size() != 1) {
        result.error = failure(file_name, header_line,
                               "the header has " + std::to_string(names.size()) + " columns (" + listed(names) +
                                   "); name the one with the answers with --responses-column");
        return result;
      }
      chosen = names[0];
      // A one-column file without a header would lose its first answer
      // to it without a word.
      if (parseAnswerCell(chosen).kind == AnswerKind::count) {
        result.warning = "netsize: --responses \"" + printableText(file_name) + "\": line " +
                         std::to_string(header_line) + ": the header \"" + printableText(chosen) +
                         "\" is a number; it was read as the column's name, not as an answer (--no-header reads "
                         "the first line as an answer)\n";
      }
    } else if (std::find(names.begin(), names.end(), chosen) == names.end()) {
      result.error = failure(file_name, header_line,
                             "the header has no column \"" + printableText(chosen) + "\"; its columns are " +
                                 listed(names));
      return result;
    }
    // Other columns are ignored, but their number still fixes how many fields a row must have. The
    // lookup above has to come first, since tabulateResponses has no handler for the library's
    // missing-column exception.
    reader.read_header(io::ignore_extra_column, chosen);
  } else {
    // This consumes no line, so the first one is read as an answer; the name is only a label.
    reader.set_header("answer");
  }
  // The pointer leads into the reader's buffer and holds only until the next read_row.
  char* answer = nullptr;
  while (reader.read_row(answer)) {
    std::string refusal;
    const int category = categoryOf(answer, categories, refusal);
    if (!refusal.empty()) {
      result.error = failure(file_name, reader.get_file_line(), refusal);
      return result;
    }
    // Each accepted row raises either skipped or answered, so the counts always add up to
    // answered.
    if (category < 0) {
      ++result.tally.skipped;
    } else {
      ++result.tally.counts[static_cast<std::size_t>(category)];
      ++result.tally.answered;
    }
  }
  return result;
}

}  // namespace

ResponsesRead tabulateResponses(std::string_view raw_text, const std::string& file_name, const std::string& column,
                                int categories, const ResponsesLayout& layout) {
  ResponsesRead result;
  // This comes before any parsing because the reader hands out lines as C strings, which an
  // embedded NUL would cut short.
  if (const std::size_t line = lineWithNulByte(raw_text); line > 0) {
    result.error = failure(file_name, line, "a NUL byte, which a text file of respondents does not hold");
    return result;
  }
  const std::string text = withLineFeeds(raw_text);
  char separator = layout.separator.value_or(',');
  if (!layout.separator && layout.has_header) {
    // The header is the first line that is not blank, as the reader finds it.
    const std::size_t first = std::min(text.find_first_not_of('\n'), text.size());
    const std::size_t header_end = std::min(text.find('\n', first), text.size());
    const SeparatorChoice choice = detectSeparator(std::string_view(text).substr(first, header_end - first));
    if (!choice.error.empty()) {
      result.error = failure(file_name, static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(first), '\n')) + 1,
                             choice.error);
      return result;
    }
    separator = choice.separator;
  }
  try {
    // Characters without a case of their own are read as commas, so a new separator needs a case
    // here.
    switch (separator) {
      case ';': return tabulateWith<';'>(text, file_name, column, categories, layout.has_header);
      case '\t': return tabulateWith<'\t'>(text, file_name, column, categories, layout.has_header);
      default: return tabulateWith<','>(text, file_name, column, categories, layout.has_header);
    }
  } catch (const io::error::line_length_limit_exceeded& e) {
    result.error = failure(file_name, static_cast<unsigned>(e.file_line), "the line is longer than 16 MiB");
  } catch (const io::error::too_few_columns& e) {
    result.error = failure(file_name, static_cast<unsigned>(e.file_line), "the row has fewer fields than the header");
  } catch (const io::error::too_many_columns& e) {
    result.error = failure(file_name, static_cast<unsigned>(e.file_line),
                           layout.has_header ? "the row has more fields than the header"
                                             : "the row has more than one field, and --no-header reads a file of "
                                               "one column");
  } catch (const io::error::escaped_string_not_closed& e) {
    result.error = failure(file_name, static_cast<unsigned>(e.file_line), "a quoted field is not closed");
  } catch (const io::error::duplicated_column_in_header&) {
    result.error = failure(file_name, 1, "the header names the column \"" + printableText(column) + "\" twice");
  }
  // Reached only after an exception, which discarded the rows counted so far: the tally is empty
  // and any warning is lost.
  return result;
}

}  // namespace netsize
