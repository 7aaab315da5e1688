#include "system/panic.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "system/atomic_file.h"

namespace netsize {
namespace {

// The library calls running: while there is one, a panic is an exception.
std::atomic<int> library_calls{0};

}  // namespace

PanicsThrow::PanicsThrow() { library_calls.fetch_add(1); }
PanicsThrow::~PanicsThrow() { library_calls.fetch_sub(1); }

void panic(std::string_view message, std::string_view stdout_lines) {
  if (library_calls.load() > 0) throw PanicStop("panic: " + std::string(message), std::string(stdout_lines));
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
