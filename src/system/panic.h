// The fatal stop for a violated precondition or an impossible state.
//
//   netsize::panic("Probabilities should sum up to 1");
//
// In the program, standard output is flushed (what was printed stays),
// "panic: " and the message go to standard error, and the process ends at
// once with status 2: from any thread, without running other threads' work
// or static destructors.
//
// While a library call runs (a PanicsThrow in scope, as every public entry
// point holds one), the stop is a PanicStop exception instead: it leaves
// the worker threads as any of their exceptions does and reaches the caller
// as an error, so that a fault in the core never ends the process of an R
// session or a Python interpreter.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "system/exit_status.h"

namespace netsize {

// what(): "panic: " and the message, the line the program writes;
// diagnostic: the lines it would write to standard output first.
class PanicStop : public std::runtime_error {
 public:
  PanicStop(const std::string& line, std::string diagnostic)
      : std::runtime_error(line), diagnostic_(std::move(diagnostic)) {}
  const std::string& diagnostic() const noexcept { return diagnostic_; }

 private:
  std::string diagnostic_;
};

// Writes stdout_lines to standard output first (for diagnostics that belong
// with the stop). When several threads stop at once, the first one's output
// is the one written; the others wait for the process to end. Throws
// PanicStop instead while a PanicsThrow is in scope on any thread.
[[noreturn]] void panic(std::string_view message, std::string_view stdout_lines = {});

// Makes panic throw PanicStop for as long as it lives. Process-wide (the
// work runs on threads the guard's thread started); guards nest and may
// live on several threads at once.
class PanicsThrow {
 public:
  PanicsThrow();
  ~PanicsThrow();
  PanicsThrow(const PanicsThrow&) = delete;
  PanicsThrow& operator=(const PanicsThrow&) = delete;
};

}  // namespace netsize
