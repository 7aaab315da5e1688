/*
 * Turns one cell's text into a count, a missing answer or a kind of refusal, and words the
 * refusal. The number is kept as decimal digits and a power of ten, not as a floating-point value,
 * so wholeness is decided exactly and a count too large for 64 bits saturates at the cap.
 */
#include "input/answer_cell.h"

#include <algorithm>

#include "system/refusal.h"

namespace netsize {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // A character that is not blank exists by now, so the backward search cannot fail.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

AnswerCell parseAnswerCell(std::string_view raw) {
  const std::string_view text = trimmed(raw);
  if (text.empty() || text == "NA") return AnswerCell{AnswerKind::missing, 0};
  // [-+]digits[.digits][(e|E)[-+]digits], with a digit in the mantissa.
  std::size_t i = 0;
  const bool minus = text[0] == '-';
  if (text[0] == '-' || text[0] == '+') ++i;
  const std::size_t int_begin = i;
  while (i < text.size() && isDigit(text[i])) ++i;
  const std::string_view int_digits = text.substr(int_begin, i - int_begin);
  std::string_view frac_digits;
  if (i < text.size() && text[i] == '.') {
    const std::size_t frac_begin = ++i;
    while (i < text.size() && isDigit(text[i])) ++i;
    frac_digits = text.substr(frac_begin, i - frac_begin);
  }
  // Digits on one side of the point are enough: "5." and ".5" pass, while "+" or "." alone stops
  // here.
  if (int_digits.empty() && frac_digits.empty()) return AnswerCell{AnswerKind::not_a_number, 0};
  // The exponent, held within a range where every outcome is already
  // decided (a count past the cap, or a fraction), so it cannot overflow.
  constexpr std::int64_t kExponentBound = 1'000'000;
  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool exponent_minus = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const std::size_t exp_begin = i;
    while (i < text.size() && isDigit(text[i])) {
      // Clamping at every digit keeps the intermediate value at 10,000,009 or less, however many
      // digits follow.
      exponent = std::min(exponent * 10 + (text[i] - '0'), kExponentBound);
      ++i;
    }
    // An exponent mark needs digits after it, so "2e" and "2e+" are not numbers.
    if (i == exp_begin) return AnswerCell{AnswerKind::not_a_number, 0};
    if (exponent_minus) exponent = -exponent;
  }
  if (i != text.size()) return AnswerCell{AnswerKind::not_a_number, 0};

  // The value is digits * 10^shift, digits the mantissa's significant
  // digits without the trailing zeros they may have.
  std::string digits = std::string(int_digits) + std::string(frac_digits);
  // Each fractional digit lowers the power by one: "1.5e1" gives digits 15 and shift 1 - 1 = 0, a
  // count of 15.
  std::int64_t shift = exponent - static_cast<std::int64_t>(frac_digits.size());
  const std::size_t lead = digits.find_first_not_of('0');
  // Tested before the sign is, so "-0.0" is a count of 0 and not a negative answer.
  if (lead == std::string::npos) return AnswerCell{AnswerKind::count, 0};  // zero, signed or not
  digits.erase(0, lead);
  const std::size_t last = digits.find_last_not_of('0');
  // Trailing zeros move into the shift: "2.0" is 20 with shift -1, then 2 with shift 0. Without
  // this step it would look fractional below.
  shift += static_cast<std::int64_t>(digits.size() - 1 - last);
  digits.erase(last + 1);
  if (shift < 0) return AnswerCell{minus ? AnswerKind::negative : AnswerKind::fractional, 0};
  if (minus) return AnswerCell{AnswerKind::negative, 0};
  // More than 19 digits is past the cap, 2^63 - 1; 19 may be.
  if (static_cast<std::int64_t>(digits.size()) + shift > 19) return AnswerCell{AnswerKind::count, kAnswerCountCap};
  // The length check above leaves at most 19 digits in total, so "1e1000000" never gets as far as
  // this allocation.
  digits.append(static_cast<std::size_t>(shift), '0');
  std::int64_t value = 0;
  for (const char c : digits) {
    const int digit = c - '0';
    // Rearranged from value * 10 + digit > cap so that the test itself cannot overflow.
    if (value > (kAnswerCountCap - digit) / 10) return AnswerCell{AnswerKind::count, kAnswerCountCap};
    value = value * 10 + digit;
  }
  return AnswerCell{AnswerKind::count, value};
}

// Any kind other than negative or fractional gets the not-a-number wording, so call this only for
// a refused cell.
std::string answerRefusal(const AnswerCell& cell, std::string_view text) {
  const char* kind = cell.kind == AnswerKind::negative     ? "a negative answer"
                     : cell.kind == AnswerKind::fractional ? "a fractional answer (not a whole number)"
                                                           : "an answer that is not a number";
  return std::string(kind) + " \"" + printableText(text) + "\"; " + kAcceptedAnswers;
}

}  // namespace netsize
