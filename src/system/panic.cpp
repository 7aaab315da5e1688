#include "system/panic.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "system/atomic_file.h"

namespace netsize {

void panic(std::string_view message, std::string_view stdout_lines) {
  // Never unlocked: the holder ends the process.
  static std::mutex stopping;
  stopping.lock();
  // No output file of a stopped run may be left half made.
  removeReservedTemporaryFiles();
  if (!stdout_lines.empty()) std::fwrite(stdout_lines.data(), 1, stdout_lines.size(), stdout);
  std::fflush(stdout);
  std::fprintf(stderr, "panic: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(kPanicExitStatus);
}

}  // namespace netsize
