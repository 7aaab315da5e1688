// What the library's sources share: settings checked into the
// program's options, the work run beside the caller's callbacks, and the
// system's refusals turned into errors.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "netsize/netsize.h"
#include "engine/run_settings.h"

namespace netsize::api_detail {

// The settings as the program's options, checked by the command line's own
// checks (so that every refusal is its message and status), with the lines
// the command line writes to standard error before a run starts. With
// calibration, a calibration's options; then also the memory the run needs
// is checked.
struct CheckedRun {
  ProgramOptions options;
  std::vector<std::string> messages;
};
// last_tolerance: a tolerance range from settings.tolerance to it.
CheckedRun checkedRun(const api::Settings& settings, const api::CalibrationSettings* calibration,
                      std::optional<std::int64_t> last_tolerance = std::nullopt);

// The work done and in all, as the work reports it; read by the calling
// thread.
struct WorkProgress {
  std::atomic<std::int64_t> done{0};
  std::atomic<std::int64_t> total{0};
};

// Runs work (true when it completed) on a thread of its own, while the
// calling thread calls the callbacks about every 50 ms; a stop sets cancel,
// which the work polls. Rethrows the work's exception; throws
// api::Cancelled when the work was stopped.
void runBesideCallbacks(const std::function<bool(const std::atomic<bool>& cancel)>& work, WorkProgress& progress,
                        const api::Callbacks& callbacks);

// body(), with running out of memory or a thread refused as api::Error
// (status 71) with the command line's message, and a panic of the core (on
// any of the run's threads) as api::Error of status 2 with the program's
// "panic: " line, instead of the end of the caller's process.
template <typename Body>
auto withSystemErrors(const Body& body) -> decltype(body());

[[noreturn]] void throwSystemError(const std::string& what);

}  // namespace netsize::api_detail

#include <new>
#include <system_error>

#include "system/panic.h"

template <typename Body>
auto netsize::api_detail::withSystemErrors(const Body& body) -> decltype(body()) {
  const PanicsThrow panics_throw;
  try {
    return body();
  } catch (const PanicStop& e) {
    throw api::Error(e.what(), kPanicExitStatus);
  } catch (const std::bad_alloc&) {
    throwSystemError("out of memory (a run with fewer --candidates needs less)");
  } catch (const std::system_error& e) {
    throwSystemError(std::string("the system refused a resource the run needs (") + e.what() + ")");
  }
}
