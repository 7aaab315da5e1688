#include "cli/estimation_program.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "cli/output_files.h"
#include "report/tolerance_sweep.h"
#include "sampling/checkpoint.h"
#include "sampling/sampling_rounds.h"
#include "sampling/sampling_run.h"
#include "system/interrupt.h"
#include "system/progress.h"

namespace netsize {
namespace {

// Not on a terminal, and progress neither asked for nor refused: the run
// says once how long it is expected to take, and what would be faster.
void addRunTimeNotice(ProgressLine& progress, const ProgramOptions& options, const RunTopology& topology,
                      bool show_progress) {
  if (topology.rank != 0 || show_progress || options.progress) return;
  progress.notice_out = stderr;
  if (options.config.weights == WeightKind::simulated) {
    progress.notice_hint = "--weights exact gives the table these simulated weights approach, in about a second";
  }
}

// The status of a run towards a target error once its outputs are
// written: a target it stopped short of turns success into
// kTargetNotReachedExitStatus, said on standard error.
int statusAfterTarget(int written_status, bool missed) {
  if (written_status != 0 || !missed) return written_status;
  std::fputs(targetMissedNote(kTargetNotReachedExitStatus).c_str(), stderr);
  return kTargetNotReachedExitStatus;
}

// On the reporting process: the output files reserved and the checkpoint
// opened (its finished tasks restored into progress), before any work.
// The exit status of a refusal, or 0.
int reserveOutputs(const ProgramOptions& options, const TableWeigher& weigher, OutputFiles& files,
                   std::optional<CheckpointFile>& checkpoint, RunProgress& progress) {
  files = outputFilesOf(options);
  int error_status = kUsageExitStatus;
  std::string error = checkDistinctTargets(options);
  if (error.empty()) error = reserveAll(files, error_status);
  if (error.empty() && !options.checkpoint_path.empty()) {
    if (!weigher.supports_checkpoints) {
      error = "netsize: --checkpoint is not available when the run is shared between processes\n";
    } else {
      checkpoint = CheckpointFile{options.checkpoint_path, checkpointSettings(options.config)};
      error = openCheckpoint(*checkpoint, options.config, progress, &interruptRequested());
    }
    if (!error.empty()) discardAll(files);
  }
  if (!error.empty()) {
    std::fputs(error.c_str(), stderr);
    return error_status;
  }
  if (interruptRequested().load()) return stopForInterrupt(files);
  return 0;
}

// A tolerance range's report on standard output; a range writes no files.
// One where no tolerance has a result is no result at all.
int writeToleranceRange(const ProgramOptions& options, OutputFiles& files, const SamplingOutcome& out) {
  if (interruptRequested().load()) return stopForInterrupt(files);
  if (!out.has_result) {
    ProgramOptions widest = options;
    widest.config.survey.tolerance = options.tolerance_sweep.back();
    return stopForNoResult(files, widest);
  }
  return writeStandardOutput(formatToleranceSweep(options, out.columns));
}

}  // namespace

int runEstimationProgram(const ProgramOptions& options, const RunTopology& topology, std::uint64_t digest) {
  const EstimationConfig& config = options.config;
  const bool reports = topology.rank == 0;
  const TableWeigher& weigher = topology.weigher;
  OutputFiles files;
  std::optional<CheckpointFile> checkpoint;
  // The tasks this process weighs itself, which a checkpoint records.
  RunProgress run_progress = startRunProgress(config, 0, weigher.supports_checkpoints ? config.candidates : 0);
  int status = reports ? reserveOutputs(options, weigher, files, checkpoint, run_progress) : 0;
  if ((status = topology.agree(status, digest).status) != 0) {
    if (!reports && interruptRequested().load()) return interruptExitStatus();
    return status;
  }

  const bool show_progress = reports && options.progress.value_or(isatty(STDERR_FILENO) == 1);
  ProgressLine progress;
  SamplingHooks hooks;
  hooks.cancel = &interruptRequested();
  hooks.reports = reports;
  hooks.resumed = &run_progress;
  hooks.on_start = [&](const WorkStretch& stretch) {
    progress = startProgressLine(stretch.total, show_progress ? stderr : nullptr, stretch.done_at_start);
    progress.unit = stretch.unit;
    if (stretch.first) addRunTimeNotice(progress, options, topology, show_progress);
  };
  hooks.on_progress = [&](std::int64_t done) { showProgress(progress, done); };
  hooks.on_total = [&](std::int64_t total) { progress.total = total; };
  hooks.on_finish = [&] { finishProgressLine(progress); };
  hooks.on_message = [&](const std::string& line) {
    finishProgressLine(progress);
    std::fputs(line.c_str(), stderr);
  };
  hooks.add_to_control = [&](RunControl& control) {
    if (checkpoint) {
      control.checkpoint_interval = std::chrono::duration<double>(options.checkpoint_interval_seconds);
      control.on_checkpoint_due = [&] { saveCheckpoint(*checkpoint, run_progress); };
    }
    // The workers' tasks outlast a tick (many surveys per candidate): what
    // they would add is lost anyway, so the process ends without them.
    control.on_cancel_overdue = [&] {
      finishProgressLine(progress);
      if (checkpoint) saveCheckpoint(*checkpoint, run_progress);
      std::_Exit(stopForInterrupt(files));
    };
  };
  const SamplingOutcome out = runSampling(options, weigher, hooks);

  if (checkpoint && !saveCheckpoint(*checkpoint, run_progress) && out.complete && !interruptRequested().load()) {
    // The table is what the run is for, and it is complete: a checkpoint
    // only saves work that is not yet done.
    std::fputs("netsize: the run is complete and its results are written all the same\n", stderr);
  }
  // The prior sampler's one table is stopped by a signal that came as its
  // checkpoint was saved; the others' outputs look again before they are
  // committed.
  const bool stopped = !out.complete || (out.kind == RunKind::prior_sampler && interruptRequested().load());
  if (stopped) return reports ? stopForInterrupt(files) : interruptExitStatus();
  if (!reports) return 0;
  if (out.kind == RunKind::tolerance_range) return writeToleranceRange(options, files, out);
  if (!out.has_result) return stopForNoResult(files, out.ran);
  const SmcOutcome* smc = out.smc ? &*out.smc : nullptr;
  return statusAfterTarget(
      commitAndPrint(files, renderOutputsInterruptibly(out.ran, out.table, files, smc, out.log_weight_scale)),
      out.target_missed);
}

}  // namespace netsize
