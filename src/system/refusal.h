// How the program refuses what it is given: one line on standard error
// that names the option, the value as given and the reason.
//
//   netsize::refusalLine("--seed", "x", "expected a whole number from 0 to 9")
//   // netsize: --seed "x" is not accepted: expected a whole number from 0 to 9\n
#pragma once

#include <string>
#include <string_view>

#include "system/exit_status.h"

namespace netsize {

// text with its control characters and backslashes written as C escapes
// ("\n", "\x1b", "\\"), so a message shows what was given and cannot
// move the terminal's cursor or forge a line.
std::string printableText(std::string_view text);

// netsize: OPTION "VALUE" is not accepted: REASON, ending in a newline, with
// the value printable.
std::string refusalLine(std::string_view option, std::string_view value, std::string_view reason);

// "expected a file that can be created (WHY)": the reason for refusing a
// path that cannot be written.
std::string expectedCreatable(std::string_view why);

}  // namespace netsize
