/*
 * Picks a table's separator by counting the three candidates outside quotes in its header line,
 * and converts separators to and from the names used in messages.
 */
#include "input/csv_separator.h"

#include <array>

namespace netsize {

SeparatorChoice detectSeparator(std::string_view header_line) {
  constexpr std::array<char, 3> kCandidates = {',', ';', '\t'};
  std::array<int, 3> seen{};
  bool quoted = false;
  for (const char c : header_line) {
    // A doubled quote inside a quoted name flips the state twice and so leaves it unchanged.
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    for (std::size_t k = 0; k < kCandidates.size(); ++k) seen[k] += c == kCandidates[k];
  }
  SeparatorChoice choice;
  std::string used;
  int kinds = 0;
  for (std::size_t k = 0; k < kCandidates.size(); ++k) {
    if (seen[k] == 0) continue;
    if (kinds++ == 0) choice.separator = kCandidates[k];
    used += (used.empty() ? "" : " and ") + separatorName(kCandidates[k]);
  }
  if (kinds > 1) {
    // The separator still holds the first kind found, so callers must look at the error before
    // using it.
    choice.error = "the header holds both " + used +
                   ", so its separator is not clear; name it with --separator \",\", \";\" or tab";
  }
  return choice;
}

std::optional<char> parseSeparatorName(std::string_view name) {
  if (name == ",") return ',';
  if (name == ";") return ';';
  if (name == "tab" || name == "\t") return '\t';
  return std::nullopt;
}

std::string separatorName(char separator) {
  if (separator == '\t') return "tab";
  return std::string("\"") + separator + "\"";
}

}  // namespace netsize
