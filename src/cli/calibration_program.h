// `netsize calibrate` from its checked options to its outputs, as the
// program makes a run: the plot file reserved first, the replicates
// weighed with progress and interrupts, then the plot committed and the
// report printed.
//
//   if (options.calibration) return netsize::runCalibrationProgram(options, topology);
//
// The same exit statuses as a run: 0 done, 64 refused (a run shared
// between processes), 74 an output could not be written, 128 + the signal
// number when interrupted, with nothing written.
#pragma once

#include "cli/program.h"
#include "engine/run_settings.h"

namespace netsize {

// Roughly how long calibrate takes with simulated weights and the prior
// sampler: every replicate simulates candidates x surveys surveys of the
// run's persons, at about kSimulatedPersonsPerThreadSecond persons a second
// on each thread (the fast engine's wide kernels on a Zen 5 core; slower
// processors take longer). 0 for the other weights and samplers, whose
// replicates take well under a second each.
inline constexpr double kSimulatedPersonsPerThreadSecond = 1.5e9;
double expectedCalibrationSeconds(const EstimationConfig& config, const CalibrationOptions& calibration,
                                  Sampler sampler, unsigned threads);

// The line said before a calibration expected to take more than a minute,
// with what would be faster; empty for a shorter one.
std::string calibrationTimeNotice(const EstimationConfig& config, const CalibrationOptions& calibration,
                                  Sampler sampler, unsigned threads);

int runCalibrationProgram(const ProgramOptions& options, const RunTopology& topology);

}  // namespace netsize
