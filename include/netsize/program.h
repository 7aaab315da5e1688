// The whole program behind main: options, the run, and its outputs.
//
//   int main(int argc, char** argv) {
//     return netsize::runProgram({argv + 1, argv + argc});
//   }
//
// In order: the command line is checked, the run's memory is checked, the
// output files are reserved, the table is weighed, and only then is
// anything written, files first and standard output last, so a run that
// fails or is interrupted leaves nothing behind. Exit statuses: 0 done, 2
// the fatal stop, 64 input not accepted, 74 an output could not be written,
// 128 + the signal number when interrupted.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "netsize/estimation.h"

namespace netsize {

inline constexpr int kOutputErrorExitStatus = 74;  // sysexits' EX_IOERR

// Who weighs the table and who reports: one process, or one of many that
// share the run (MPI ranks, say).
struct RunTopology {
  // This process writes messages, files and standard output.
  bool reports = true;
  // Every process adopts the reporting process's status, so that all go on
  // or all stop together.
  std::function<int(int status)> agree = [](int status) { return status; };
  // Fills the table (on the reporting process); false when interrupted.
  // Unset: this process weighs the whole table itself, with checkpoints
  // when asked.
  std::function<bool(const EstimationConfig&, ResultTable&, const RunControl&)> weigh;
};

int runProgram(const std::vector<std::string>& args, const RunTopology& topology = {});

}  // namespace netsize
