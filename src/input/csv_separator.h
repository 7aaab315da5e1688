// Which character separates a delimited table's fields: a comma, a
// semicolon (as European spreadsheets write CSV) or a tab, told by its
// header line.
//
//   netsize::SeparatorChoice s = netsize::detectSeparator("id;matches");   // s.separator == ';'
//   netsize::detectSeparator("a,b;c").error;   // names both and --separator
//   netsize::parseSeparatorName("tab");       // '\t'
//
// Only characters outside double quotes count, so a quoted name may hold
// any of them. A header with none of the three is one column, read with
// commas.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace netsize {

struct SeparatorChoice {
  char separator = ',';
  std::string error;  // set when the header uses more than one kind
};

SeparatorChoice detectSeparator(std::string_view header_line);

// ",", ";" or "tab" (or a tab character itself) as a separator; nothing
// for any other text.
std::optional<char> parseSeparatorName(std::string_view name);

// What --separator accepts, for its refusal.
inline constexpr const char* kAcceptedSeparators = "\",\", \";\" or tab";

// "\",\"", "\";\"" or "tab", as messages name a separator.
std::string separatorName(char separator);

}  // namespace netsize
