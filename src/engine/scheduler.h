// Runs the plan's tasks on threads: every thread takes the next task not
// yet done, and the calling thread watches the run with a fixed tick.
//
//   netsize::RunProgress progress = netsize::startRunProgress(config, 0, config.candidates);
//   netsize::ResultTable table(config.candidates);
//   netsize::RunControl control;
//   control.cancel = &netsize::interruptRequested();
//   control.on_progress = [](std::int64_t done) { ... };
//   bool complete = netsize::weighEntries(config, progress, table, control);
//
// The calling thread does nothing but the control's hooks, once every
// kRunTickPeriod: progress, then a checkpoint when one is due, then a
// cancel that the workers have not answered yet.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "engine/run_plan.h"

namespace netsize {

// How often the calling thread runs the hooks. Workers stop after the task
// each is weighing once cancel is set; on_cancel_overdue comes at most two
// ticks after it, so a caller that ends the process there stops within half
// a second.
inline constexpr std::chrono::milliseconds kRunTickPeriod{250};

// What a caller may watch or stop while a run is under way. Every hook is
// called on the calling thread.
struct RunControl {
  // Set by the caller to stop the run early; weighEntries then returns
  // false.
  const std::atomic<bool>* cancel = nullptr;
  // Every tick with the candidates weighed so far, and once more at the end.
  std::function<void(std::int64_t done)> on_progress;
  // At the first tick once checkpoint_interval has passed since the run
  // started or the hook was last called; never when the interval is 0.
  std::chrono::duration<double> checkpoint_interval{0};
  std::function<void()> on_checkpoint_due;
  // At a tick when cancel was already set at the one before and workers
  // still weigh: their tasks outlast a tick, and what they would add is
  // lost anyway, so the caller may end the process without waiting.
  std::function<void()> on_cancel_overdue;
};

// The processors this process may run on (its affinity), at least 1.
unsigned usableProcessors();

// Weighs the tasks of progress not yet done (restored from a checkpoint,
// say) into table, which has an entry for every candidate of the run, with
// threadsOf(config) threads. Returns false when the run was cancelled
// before every entry was weighed. A failure of a worker (std::bad_alloc,
// say) or of starting a thread is rethrown on the calling thread, after
// every thread has ended.
bool weighEntries(const EstimationConfig& config, RunProgress& progress, std::span<IntProbsWeights> table,
                  const RunControl& control = {});

// The whole table of config.candidates weighed entries.
ResultTable runEstimation(const EstimationConfig& config);

}  // namespace netsize
