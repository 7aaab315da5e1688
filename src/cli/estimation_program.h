// An estimation on the command line once its options are checked and
// every process agrees on them: the outputs reserved and the checkpoint
// opened, the sampling the options ask for (sampling_run.h) with the
// progress line, checkpoints and signals around it, and the outputs
// written.
#pragma once

#include <cstdint>

#include "cli/program.h"
#include "engine/run_settings.h"

namespace netsize {

// Any run but calibration. digest: the run's (shared_run.h), for the
// processes' meeting once the outputs are reserved. Returns the exit
// status.
int runEstimationProgram(const ProgramOptions& options, const RunTopology& topology, std::uint64_t digest);

}  // namespace netsize
