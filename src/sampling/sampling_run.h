// The estimation a run asks for, chosen in one place and run the same way
// for the command line and the library: the prior sampler once, in rounds
// towards a target error, SMC islands, or a tolerance range.
//
//   netsize::SamplingHooks hooks;
//   hooks.cancel = &cancel;
//   hooks.on_message = [&](const std::string& line) { ... };
//   netsize::SamplingOutcome out = netsize::runSampling(options, netsize::weigherOnThisProcess(&cancel), hooks);
//   if (out.complete && hasPositiveWeight(out.table)) ... summarizeRun(out.ran, out.table, ...) ...
//
// What differs between the callers comes in as plain callbacks: who weighs
// the table (this process's threads, or processes sharing the run), the
// progress and the lines for standard error, checkpoints and what to do
// when a stop is overdue. Nothing here knows of files, signals or ranks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/result_table.h"
#include "engine/run_settings.h"
#include "engine/scheduler.h"
#include "posterior/tolerance_column.h"
#include "sampling/run_figures.h"
#include "sampling/smc_sampler.h"

namespace netsize {

// What a run computes. Calibration simulates its own surveys and is run by
// runCalibration; the others by runSampling.
enum class RunKind { prior_sampler, target_error, smc, tolerance_range, calibration };

RunKind runKindOf(const ProgramOptions& options);

// How the table of a run is weighed: a named strategy, so the run never
// needs to know which one it has.
struct TableWeigher {
  std::string_view name;
  // Whether progress holds the tasks this process weighs, so that a
  // checkpoint can record them and restore them into it.
  bool supports_checkpoints = false;
  // Fills the table (on the process that reports); false when cancelled.
  std::function<bool(const EstimationConfig&, ResultTable&, RunProgress& progress, const RunControl&)> weigh;
  // Runs SMC islands first to first + count - 1 and appends (on the
  // process that reports, in island order) their particles to the table
  // and their figures to the islands, with the particles done so far
  // reported; false when cancelled.
  std::function<bool(const EstimationConfig&, const SmcSettings&, int first, int count, std::vector<SmcIsland>& islands,
                     ResultTable& table, const std::function<void(std::int64_t)>& on_progress)>
      run_smc_islands;
  // The reporting process's value on every process: how a run that decides
  // as it goes (towards a target error) takes every process along.
  std::function<std::int64_t(std::int64_t)> from_rank_zero = [](std::int64_t value) { return value; };
};

// This process weighs the whole table on its threads (stopped by the run's
// RunControl), and runs SMC islands stopped by smc_cancel.
TableWeigher weigherOnThisProcess(const std::atomic<bool>* smc_cancel);

// A stretch of work the run reports progress on: a table of candidates, a
// tolerance range's tables, or SMC islands' particles.
struct WorkStretch {
  std::int64_t total = 0;
  std::int64_t done_at_start = 0;  // already done (restored from a checkpoint)
  const char* unit = "candidates";
  bool first = false;  // the run's first stretch
};

// What the caller sees of a run as it goes, and adds to its weighing. Each
// is optional.
struct SamplingHooks {
  const std::atomic<bool>* cancel = nullptr;
  std::function<void(const WorkStretch&)> on_start;
  // The work done of the stretch's total (counting what was done at its
  // start), and the total when SMC islands are added to it.
  std::function<void(std::int64_t done)> on_progress;
  std::function<void(std::int64_t total)> on_total;
  std::function<void()> on_finish;  // the stretch ended, complete or not
  // A line for standard error, as the run decides it ("netsize: ...\n").
  std::function<void(const std::string& line)> on_message;
  // The prior sampler's one table continues these tasks (restored from a
  // checkpoint) when set; otherwise every table starts afresh.
  RunProgress* resumed = nullptr;
  // Adds to each table's control what the caller needs (checkpoints, what
  // to do when a stop is overdue); cancel and progress are set already.
  std::function<void(RunControl&)> add_to_control;
  // False on the processes that help weigh but do not report: they hold no
  // table of their own to summarise or decide on.
  bool reports = true;
};

struct SamplingOutcome {
  RunKind kind = RunKind::prior_sampler;
  bool complete = false;  // false: cancelled; nothing else is set
  // The options as run: the last round's candidates, or the particles drawn.
  ProgramOptions ran;
  ResultTable table;
  double log_weight_scale = 0;      // weight_scale.h
  std::optional<SmcOutcome> smc;    // when the table is SMC islands'
  std::vector<ToleranceColumn> columns;  // a tolerance range's, in order
  bool target_missed = false;
  // Some entry has a positive weight (for a range, at some tolerance).
  bool has_result = false;
};

// Runs options' estimation (any kind but calibration) with weigher.
SamplingOutcome runSampling(const ProgramOptions& options, const TableWeigher& weigher, const SamplingHooks& hooks);

}  // namespace netsize
