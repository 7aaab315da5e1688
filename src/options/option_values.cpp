#include "options/option_values.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "input/answer_cell.h"

namespace netsize {

void reject(std::string_view option, std::string_view value, std::string expected) {
  throw RejectedValue{std::string(option), std::string(value), std::move(expected)};
}

// A flag (no value) that cannot be used here, and why.
void rejectFlag(std::string_view option, std::string why) {
  throw RejectedValue{std::string(option), {}, std::move(why), true};
}

// A limit as a message shows it: exactly below 10^18, and past that rounded
// down to two figures ("9.2e18"), a round number that is still within it.
std::string limitText(std::int64_t limit) {
  if (limit < 1'000'000'000'000'000'000) return std::to_string(limit);
  int exponent = 0;
  std::int64_t leading = limit;
  while (leading >= 100) {
    leading /= 10;
    ++exponent;
  }
  return std::to_string(leading / 10) + "." + std::to_string(leading % 10) + "e" + std::to_string(exponent + 1);
}

std::string rangeText(std::int64_t lo, std::int64_t hi) {
  return "a whole number from " + limitText(lo) + " to " + limitText(hi);
}

std::optional<std::int64_t> parseInt64(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec == std::errc{} && ptr == end && !text.empty()) return value;
  if (ec == std::errc::result_out_of_range || text.find_first_of(" \t") != std::string_view::npos) {
    return std::nullopt;
  }
  // Past the cell's cap the value is not known exactly.
  const AnswerCell whole = parseAnswerCell(text);
  if (whole.kind != AnswerKind::count || whole.count >= kAnswerCountCap) return std::nullopt;
  return whole.count;
}

std::int64_t parseWholeNumber(std::string_view option, std::string_view text, std::int64_t lo,
                              std::int64_t hi) {
  const std::optional<std::int64_t> value = parseInt64(text);
  if (!value || *value < lo || *value > hi) reject(option, text, rangeText(lo, hi));
  return *value;
}

// A field of a list with the blanks around it left out: "69, 46" is read
// as "69,46".
std::string_view withoutBlanks(std::string_view field) {
  const std::size_t first = field.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return field.substr(first, field.find_last_not_of(" \t") - first + 1);
}

// A plain decimal: digits with at most one point (no sign, exponent,
// blanks, hex, inf or nan). Read by strtod, since not every standard
// library parses doubles with from_chars; the text is checked first, as
// strtod itself would take much more. The program never sets a locale, so
// the decimal point is '.'.
std::optional<double> parsePlainDecimal(const std::string& text) {
  const bool plain = std::count(text.begin(), text.end(), '.') <= 1 &&
                     std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                     std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
  if (!plain) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE) return std::nullopt;
  return value;
}

double parseSeconds(std::string_view option, const std::string& text) {
  const std::optional<double> value = parsePlainDecimal(text);
  if (!value || !(*value > 0) || *value > 86400) reject(option, text, "a number of seconds above 0 and at most 86400");
  return *value;
}

// A chance strictly between 0 and 1, as a plain decimal or a fraction A/B
// of whole numbers, which is A / B in double arithmetic (1/365 gives the
// built-in chance to the last bit).
double parseChance(std::string_view option, const std::string& text) {
  std::optional<double> value;
  if (const std::size_t slash = text.find('/'); slash != std::string::npos) {
    const std::optional<std::int64_t> a = parseInt64(std::string_view(text).substr(0, slash));
    const std::optional<std::int64_t> b = parseInt64(std::string_view(text).substr(slash + 1));
    if (a && b && *a >= 0 && *b > 0 && *a <= kMaxWholeDouble && *b <= kMaxWholeDouble) {
      value = static_cast<double>(*a) / static_cast<double>(*b);
    }
  } else {
    value = parsePlainDecimal(text);
  }
  if (!value || !(*value > 0) || !(*value < 1)) {
    reject(option, text, "a chance above 0 and below 1, as a decimal (0.0027) or a fraction of whole numbers (1/365)");
  }
  return *value;
}

void checkOutputPath(std::string_view option, const std::string& path) {
  if (path.empty()) reject(option, path, "a file name");
}

}  // namespace netsize
