// Runs the built netsize executable, for end-to-end tests: arguments in,
// exit status and both output streams out.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace netsize::testing {

struct ProgramResult {
  int exit_status;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
};

struct RunningProgram {
  pid_t pid;
  std::FILE* out;
  std::FILE* err;
};

// Starts the executable in directory cwd. Standard output goes to
// stdout_path when one is given (e.g. "/dev/full"), else it is captured.
// A launcher, when given, is run instead with the executable and the
// arguments after its own (e.g. a shell that sets a limit and execs it).
RunningProgram startNetsize(const std::vector<std::string>& args, const std::string& cwd = ".",
                            const char* stdout_path = nullptr, const std::vector<std::string>& launcher = {});
ProgramResult waitForNetsize(RunningProgram& program);

ProgramResult runNetsize(const std::vector<std::string>& args, const std::string& cwd = ".",
                         const char* stdout_path = nullptr, const std::vector<std::string>& launcher = {});

}  // namespace netsize::testing
