/*
 * Runs the netsize executable as a child process and collects its exit code and output. Starting
 * and waiting are separate steps, so a caller can act on the live process by its pid; the wait
 * then reads and closes the temporary files that the start opened.
 */
#include "program_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace netsize::testing {
namespace {

std::string readAll(std::FILE* file) {
  // Null gives empty text, as for stdout sent to a caller's path. The rewind is needed because the
  // child's writes move the file offset it shares with the parent.
  std::string text;
  if (file == nullptr) return text;
  std::rewind(file);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) text.append(buf, n);
  std::fclose(file);
  return text;
}

}  // namespace

RunningProgram startNetsize(const std::vector<std::string>& args, const std::string& cwd, const char* stdout_path,
                            const std::vector<std::string>& launcher) {
  std::vector<std::string> argv_text = launcher;
  // A cross build puts the emulator and its arguments first.
  for (const char* part : {NETSIZE_TEST_EMULATOR NETSIZE_EXECUTABLE}) argv_text.emplace_back(part);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers reach into argv_text, which must not change from here until execvp.
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Files rather than pipes, so a child that writes much cannot block.
  RunningProgram program{0, stdout_path == nullptr ? std::tmpfile() : nullptr, std::tmpfile()};
  std::fflush(nullptr);
  program.pid = fork();
  if (program.pid == 0) {
    const int out_fd = stdout_path == nullptr ? fileno(program.out) : open(stdout_path, O_WRONLY);
    dup2(out_fd, STDOUT_FILENO);
    dup2(fileno(program.err), STDERR_FILENO);
    // _Exit skips the exit handlers and stdio buffers inherited from the parent.
    if (chdir(cwd.c_str()) != 0) std::_Exit(127);
    execvp(argv[0], argv.data());
    std::_Exit(127);
  }
  return program;
}

ProgramResult waitForNetsize(RunningProgram& program) {
  int status = 0;
  waitpid(program.pid, &status, 0);
  // A child ended by a signal gives -1.
  ProgramResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(program.out), readAll(program.err)};
  program.out = nullptr;
  program.err = nullptr;
  return result;
}

ProgramResult runNetsize(const std::vector<std::string>& args, const std::string& cwd, const char* stdout_path,
                         const std::vector<std::string>& launcher) {
  RunningProgram program = startNetsize(args, cwd, stdout_path, launcher);
  return waitForNetsize(program);
}

}  // namespace netsize::testing
