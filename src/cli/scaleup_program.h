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

#include "scaleup/scaleup_estimate.h"

namespace netsize {

// Whether the arguments ask for a scale-up survey: they name one of the
// options only such a survey has.
bool isScaleUpRun(const std::vector<std::string>& args);

// rank is this process's place among those that share the run (MPI ranks;
// 0 reports), and islands who runs its SMC islands (unset: this process).
int runScaleUpProgram(const std::vector<std::string>& args, int rank = 0, const ScaleUpIslandRunner& islands = {});

}  // namespace netsize
