/*
 * Runs a function in a forked child whose two output streams go to temporary files, and returns
 * its exit status and the text.
 */
#include "child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace netsize::testing {
namespace {

std::string readAll(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

}  // namespace

ChildResult runInChild(const std::function<void()>& body) {
  // Text still buffered at the fork would be copied into the child and could be written twice.
  std::fflush(stdout);
  std::fflush(stderr);
  // Files rather than pipes, so a child that writes much cannot block.
  std::FILE* out_file = std::tmpfile();
  std::FILE* err_file = std::tmpfile();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(out_file), STDOUT_FILENO);
    dup2(fileno(err_file), STDERR_FILENO);
    body();
    std::fflush(stdout);
    // Skips the exit handlers and static destructors inherited from the parent.
    std::_Exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ChildResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}, {}};
  // The child's writes moved the file offset it shares with the parent, so reading must go back to
  // the start.
  std::rewind(out_file);
  std::rewind(err_file);
  result.out = readAll(fileno(out_file));
  result.err = readAll(fileno(err_file));
  std::fclose(out_file);
  std::fclose(err_file);
  return result;
}

}  // namespace netsize::testing
