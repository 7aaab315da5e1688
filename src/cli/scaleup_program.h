// The command line of a network scale-up run: --responses FILE
// --known-populations GROUPS --population N, with --hidden, --top-code,
// --id-column, --bins, --prior, --sampler, --holdout and --respondents.
//
//   if (netsize::isScaleUpRun(args)) return netsize::runScaleUpProgram(args);
//
// Statuses as the rest of the program: 64 options not accepted, 65 data
// not accepted (or no candidate explains it), 66 a file that cannot be
// read, 74 an output that cannot be written, 128 + the signal when stopped.
#pragma once

#include <string>
#include <vector>

#include "cli/program.h"

namespace netsize {

// Whether the arguments ask for a scale-up survey: they name one of the
// options only such a survey has.
bool isScaleUpRun(const std::vector<std::string>& args);

// topology says this process's place among those that share the run (MPI
// ranks; 0 reports), who runs its SMC islands and weighs its prior
// sampler's candidates, and how standard input reaches every process.
int runScaleUpProgram(const std::vector<std::string>& args, const RunTopology& topology = {});

}  // namespace netsize
