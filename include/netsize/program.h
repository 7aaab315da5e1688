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

#include <string>
#include <vector>

namespace netsize {

inline constexpr int kOutputErrorExitStatus = 74;  // sysexits' EX_IOERR

int runProgram(const std::vector<std::string>& args);

}  // namespace netsize
