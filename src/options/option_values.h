// The values of options as text, checked: whole numbers, decimals, chances,
// a choice among names, and the one form a refused value takes.
//
//   const std::int64_t n = parseWholeNumber("--candidates", "320", 1, kMaxInt64);  // 320
//   parseWholeNumber("--candidates", "0", 1, kMaxInt64);  // throws RejectedValue
//
// The checks throw; parseCommandLine turns what they throw into its one-line
// message, so nothing here prints or exits.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace netsize {

inline constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();
// Doubles hold every whole number up to 2^53 exactly.
inline constexpr std::int64_t kMaxWholeDouble = std::int64_t{1} << 53;

// Thrown by the checks and turned into the one-line message; it never
// leaves parseCommandLine.
struct RejectedValue {
  std::string option;
  std::string value;
  std::string expected;
  bool flag = false;  // an option without a value, refused as given at all
};

// A file of data that cannot be used: its own message and status, which
// parseCommandLine returns as they are.
struct RejectedData {
  int status;
  std::string message;
};

[[noreturn]] void reject(std::string_view option, std::string_view value, std::string expected);

// A flag (no value) that cannot be used here, and why.
[[noreturn]] void rejectFlag(std::string_view option, std::string why);

// A limit as a message shows it: exactly below 10^18, and past that rounded
// down to two figures ("9.2e18"), a round number that is still within it.
std::string limitText(std::int64_t limit);

// "a whole number from LO to HI"
std::string rangeText(std::int64_t lo, std::int64_t hi);

// Decimal digits with an optional leading minus; or, as R and Python
// write large numbers, any exactly whole number of 0 or more in decimal or
// scientific notation (1e6, 2.5e3, 100.0). No blanks, hex, inf or nan.
std::optional<std::int64_t> parseInt64(std::string_view text);

// A whole number from lo to hi, or a refusal naming option.
std::int64_t parseWholeNumber(std::string_view option, std::string_view text, std::int64_t lo, std::int64_t hi);

// A field of a list with the blanks around it left out: "69, 46" is read
// as "69,46".
std::string_view withoutBlanks(std::string_view field);

// One of the names in choices, or a refusal that lists them all.
template <typename Enum, std::size_t K>
Enum parseChoice(std::string_view option, std::string_view text,
                 const std::array<std::pair<std::string_view, Enum>, K>& choices) {
  for (const auto& [name, value] : choices) {
    if (text == name) return value;
  }
  std::string expected;
  for (std::size_t i = 0; i < K; ++i) {
    if (i > 0) expected += i + 1 == K ? " or " : ", ";
    expected += choices[i].first;
  }
  reject(option, text, expected);
}

// A plain decimal: digits with at most one point, no sign or exponent.
std::optional<double> parsePlainDecimal(const std::string& text);

// A plain decimal number of seconds above 0 and at most a day.
double parseSeconds(std::string_view option, const std::string& text);

// A chance strictly between 0 and 1, as a plain decimal or a fraction A/B
// of whole numbers, which is A / B in double arithmetic (1/365 gives the
// built-in chance to the last bit).
double parseChance(std::string_view option, const std::string& text);

// A file name an output may be written to: not empty.
void checkOutputPath(std::string_view option, const std::string& path);

}  // namespace netsize
