// The command line: what a user may ask of a run, parsed and checked before
// anything else happens.
//
//   netsize::CommandLine cl = netsize::parseCommandLine({"--candidates", "320"});
//   if (!cl.run) { fputs(cl.message.c_str(), ...); return cl.exit_status; }
//   cl.options.config.candidates;                    // 320
//
// Every value is checked here, with a one-line message that names the
// option, the value and what is accepted, so a run never starts with a
// setting it would trip over later.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/input_file.h"
#include "system/refusal.h"
#include "engine/run_settings.h"

namespace CLI {
class App;
}

namespace netsize {

// The largest accepted values, beyond the checks of each value's type.
// Seed K gives worker i the seed words 32K + i and 32K + i + 1, whose first
// word must not wrap around 2^64.
inline constexpr std::int64_t kMaxSeed = (std::int64_t{1} << 59) - 1;
// More threads than this only add switching; the run has no use for them.
inline constexpr std::int64_t kMaxThreads = 1024;

// Either a run to make, or text to print at once and a status to exit with
// (--help and --version on standard output, an error on standard error).
struct CommandLine {
  bool run = true;
  ProgramOptions options;
  int exit_status = 0;
  std::string message;  // one line ending in '\n', or the help text
  bool message_is_error = false;
};

// How a --responses file (or "-", standard input) is read: readInputFile
// by default; a run shared between processes reads standard input once and
// passes it on.
using InputReader = std::function<InputText(const std::string& path)>;

// args are the arguments after the program name.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The same, with inspect shown the parser's definitions before it parses:
// what the options reference, the man page and the completions are made
// from (option_reference.h).
CommandLine parseCommandLine(const std::vector<std::string>& args, const std::function<void(const CLI::App&)>& inspect);

// The same, with --responses read by read_input.
CommandLine parseCommandLine(const std::vector<std::string>& args, const InputReader& read_input);

// "netsize 1.0.0"
std::string versionLine();

// A --prior value (uniform, dirichlet:A or lognormal); unset, with the
// one-line refusal in refusal, when it is not one.
std::optional<Prior> priorFromText(const std::string& text, std::string& refusal);

// The largest survey --weights exact accepts. The acceptance probability is
// computed in a wide range at any size; what grows with the survey is the
// work and memory of a candidate at wide tolerances (a remembered
// probability per count in range), which the memory check does not model.
inline constexpr std::int64_t kMaxExactWeightPersons = 100'000;

}  // namespace netsize
