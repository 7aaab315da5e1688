// The command line: what a user may ask of a run, parsed and checked before
// anything else happens.
//
//   netsize::CommandLine cl = netsize::parseCommandLine({"--candidates", "320"});
//   if (!cl.run) { fputs(cl.message.c_str(), ...); return cl.exit_status; }
//   cl.options.config.n_dists;                       // 320
//
// Every value is checked here, with a one-line message that names the
// option, the value and what is accepted, so a run never starts with a
// setting it would trip over later.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netsize/estimation.h"

namespace netsize {

// The status for any input the program does not accept (sysexits' EX_USAGE),
// distinct from the fatal stop's 2.
inline constexpr int kUsageExitStatus = 64;

enum class OutputFormat { markdown, csv, json };

// The largest accepted values, beyond the checks of each value's type.
// Seed K gives worker i the seed words 32K + i and 32K + i + 1, whose first
// word must not wrap around 2^64.
inline constexpr std::int64_t kMaxSeed = (std::int64_t{1} << 59) - 1;
// More threads than this only add switching; the run has no use for them.
inline constexpr std::int64_t kMaxThreads = 1024;

struct ProgramOptions {
  EstimationConfig config;
  OutputFormat format = OutputFormat::markdown;
  bool summary = false;
  std::string samples_path;      // empty: no samples file
  std::string plot_path;         // empty: no plot
  std::optional<bool> progress;  // unset: shown when standard error is a terminal
  std::string checkpoint_path;   // empty: no checkpoints
  double checkpoint_interval_seconds = 5;
};

// Either a run to make, or text to print at once and a status to exit with
// (--help and --version on standard output, an error on standard error).
struct CommandLine {
  bool run = true;
  ProgramOptions options;
  int exit_status = 0;
  std::string message;  // one line ending in '\n', or the help text
  bool message_is_error = false;
};

// args are the arguments after the program name.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// "simulated" or "exact", as --weights takes it.
std::string_view weightKindName(WeightKind kind);

// "netsize 1.0.0"
std::string versionLine();

// text with its control characters and backslashes written as C escapes
// ("\n", "\x1b", "\\"), so a message shows what was given and cannot
// move the terminal's cursor or forge a line.
std::string printableText(std::string_view text);

// The one line that refuses a value: netsize: OPTION "VALUE" is not
// accepted: REASON, ending in a newline, with the value printable.
std::string refusalLine(std::string_view option, std::string_view value, std::string_view reason);

// The largest survey --weights exact accepts: up to this many respondents
// its acceptance probability keeps its full relative precision.
inline constexpr std::int64_t kMaxExactWeightPersons = 100'000;

}  // namespace netsize
