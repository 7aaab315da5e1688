/*
 * Counts a survey's answers, given as CSV text, by category. tabulateResponses first reads the
 * header by itself to settle which column holds the answers, then has the CSV library read that
 * column from the start of the text, while categoryOf sorts each answer into a category, a skip or
 * a refusal. The first problem ends the reading and comes back as a message in the result's error.
 * readInputText is the separate step that loads a file or standard input into memory.
 */
#include "netsize/responses_file.h"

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

#include "netsize/refusal.h"

namespace netsize {
namespace {

using TrimPolicy = io::trim_chars<' ', '\t'>;
using QuotePolicy = io::double_quote_escape<',', '"'>;
using AnswerReader = io::CSVReader<1, TrimPolicy, QuotePolicy, io::throw_on_overflow, io::empty_line_comment>;

constexpr const char* kAccepted = "expected a whole number of people known, 0 or more, an empty answer or NA";

std::string failure(const std::string& file_name, unsigned line, const std::string& what) {
  return "netsize: --responses \"" + printableText(file_name) + "\": line " + std::to_string(line) + ": " + what +
         "\n";
}

bool validUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The first byte's leading bits give the sequence's length: 0 for one byte, 110 for two, 1110
    // for three, 11110 for four. Any other pattern, such as a continuation byte out of place, gets
    // 0 and is refused.
    const std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    // The mask drops the length bits: for two bytes 0x7F >> 2 is 0x1F. The bytes C3 A9 give 3,
    // then 3 << 6 | 0x29 = 0xE9.
    std::uint32_t code = length == 1 ? byte : byte & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 0x2) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not UTF-8.
    constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // kLeast holds the smallest code each length may carry: C0 80 decodes to 0 in two bytes, below
    // 0x80, and is refused.
    if (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

// The header's column names, split as the reader splits every line.
std::vector<std::string> headerColumns(char* line) {
  std::vector<std::string> names;
  while (line != nullptr) {
    char* begin = nullptr;
    char* end = nullptr;
    // Cuts the column off inside the line's own buffer and moves line past it, to null after the
    // last one. The header is therefore used up here, and any check of the whole line has to come
    // first.
    io::detail::chop_next_column<QuotePolicy>(line, begin, end);
    TrimPolicy::trim(begin, end);
    QuotePolicy::unescape(begin, end);
    names.emplace_back(begin, end);
  }
  return names;
}

std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += printableText(name);
  }
  return text;
}

// The category of one answer, or -1 when it is skipped; the reason of a
// refusal otherwise.
int categoryOf(const char* answer, int categories, std::string& refusal) {
  const std::string_view text(answer);
  // The match is exact: \"na\" goes on and is refused as not a number.
  if (text.empty() || text == "NA") return -1;
  if (text.find_first_not_of("0123456789") != std::string_view::npos) {
    // The minus sign is tested first, so -2.5 counts as negative; 2.5 and 1e3 are fractional, and
    // a lone - is not a number.
    const char* kind = text[0] == '-' && text.size() > 1 ? "a negative answer"
                       : text.find_first_of(".,eE") != std::string_view::npos &&
                               text.find_first_not_of("0123456789.+-eE") == std::string_view::npos
                           ? "a fractional answer"
                           : "an answer that is not a number";
    refusal = std::string(kind) + " \"" + printableText(text) + "\"; " + kAccepted;
    // Only a filler, since 0 is also a real category: the caller has to look at refusal before
    // using the value.
    return 0;
  }
  // Any number of digits is a whole number; past the last category's
  // threshold its size no longer matters.
  const std::size_t first = text.find_first_not_of('0');
  if (first == std::string_view::npos) return 0;
  const std::string_view digits = text.substr(first);
  // Four or more digits mean at least 1000, which belongs in the last category as long as that one
  // starts no higher than 1000. stoi then sees three digits at most and cannot overflow. With 4
  // categories, 2 gives 2, while 7 and 12345 give 3.
  if (digits.size() > 3) return categories - 1;
  return std::min(std::stoi(std::string(digits)), categories - 1);
}

}  // namespace

ResponsesRead tabulateResponses(std::string_view text, const std::string& file_name, const std::string& column,
                                int categories) {
  ResponsesRead result;
  result.tally.counts.assign(static_cast<std::size_t>(categories), 0);
  // The library throws on a malformed line; the handlers below turn those errors into messages of
  // the same form as the checks here. Other exceptions pass on to the caller.
  try {
    // The header gets a pass of its own because an unnamed column is known only after the split,
    // and because a refusal can then list the columns the file does have.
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
    const std::vector<std::string> names = headerColumns(header);
    std::string chosen = column;
    if (chosen.empty()) {
      // With several columns there is no telling which holds the answers, so the choice is left to
      // the user.
      if (names.size() != 1) {
        result.error = failure(file_name, header_line,
                               "the header has " + std::to_string(names.size()) + " columns (" + listed(names) +
                                   "); name the one with the answers with --responses-column");
        return result;
      }
      chosen = names[0];
    } else if (std::find(names.begin(), names.end(), chosen) == names.end()) {
      result.error = failure(file_name, header_line,
                             "the header has no column \"" + printableText(chosen) + "\"; its columns are " +
                                 listed(names));
      return result;
    }

    // Starts again at the first byte. The reader trims and unquotes as headerColumns does, so
    // chosen matches its header name.
    AnswerReader reader(file_name, text.data(), text.data() + text.size());
    reader.read_header(io::ignore_extra_column, chosen);
    char* answer = nullptr;
    while (reader.read_row(answer)) {
      std::string refusal;
      const int category = categoryOf(answer, categories, refusal);
      // On a refusal the tally keeps the rows counted so far, so a caller must test error before
      // using the counts.
      if (!refusal.empty()) {
        result.error = failure(file_name, reader.get_file_line(), refusal);
        return result;
      }
      if (category < 0) {
        ++result.tally.skipped;
      } else {
        ++result.tally.counts[static_cast<std::size_t>(category)];
        ++result.tally.answered;
      }
    }
  } catch (const io::error::line_length_limit_exceeded& e) {
    result.error = failure(file_name, static_cast<unsigned>(e.file_line), "the line is longer than 16 MiB");
  } catch (const io::error::too_few_columns& e) {
    result.error = failure(file_name, static_cast<unsigned>(e.file_line), "the row has fewer fields than the header");
  } catch (const io::error::too_many_columns& e) {
    result.error = failure(file_name, static_cast<unsigned>(e.file_line), "the row has more fields than the header");
  } catch (const io::error::escaped_string_not_closed& e) {
    result.error = failure(file_name, static_cast<unsigned>(e.file_line), "a quoted field is not closed");
  } catch (const io::error::duplicated_column_in_header&) {
    result.error = failure(file_name, 1, "the header names the column \"" + printableText(column) + "\" twice");
  }
  return result;
}

// error must come in empty: it is not cleared here, and the result is whether it is still empty at
// the end.
bool readInputText(const std::string& path, std::string& text, std::string& error) {
  // A survey's respondents take kilobytes; a larger input is not one (a
  // device that never ends, say), and is refused before it fills memory.
  constexpr std::size_t kLargestInput = std::size_t{1} << 30;
  std::FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  text.clear();
  char buf[1 << 16];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) {
    // Checked before appending, so text never grows past the limit; break, not return, so that the
    // file is still closed below.
    if (text.size() + n > kLargestInput) {
      error = "it is larger than 1 GiB";
      break;
    }
    text.append(buf, n);
  }
  // fread also returns 0 on a read error, which only ferror tells from the end of the file. A size
  // message already set is kept.
  if (error.empty() && std::ferror(in) != 0) error = std::strerror(errno);
  if (in != stdin) std::fclose(in);
  return error.empty();
}

}  // namespace netsize
