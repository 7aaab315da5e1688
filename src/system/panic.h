// The fatal stop for a violated precondition or an impossible state.
//
//   netsize::panic("Probabilities should sum up to 1");
//
// Standard output is flushed (what was printed stays), "panic: " and the
// message go to standard error, and the process ends at once with status 2:
// from any thread, without running other threads' work or static
// destructors.
#pragma once

#include <string_view>

#include "system/exit_status.h"

namespace netsize {

// Writes stdout_lines to standard output first (for diagnostics that belong
// with the stop). When several threads stop at once, the first one's output
// is the one written; the others wait for the process to end.
[[noreturn]] void panic(std::string_view message, std::string_view stdout_lines = {});

}  // namespace netsize
