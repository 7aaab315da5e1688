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

#include "netsize/program.h"
#include "netsize/run_settings.h"

namespace netsize {

int runCalibrationProgram(const ProgramOptions& options, const RunTopology& topology);

}  // namespace netsize
