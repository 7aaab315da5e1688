/*
 * Runs a calibration from reserving its plot file to printing its report. The plot path is claimed
 * before any replicate is weighed, so a bad path is refused at once instead of after the work.
 * Both outputs are rendered in memory first; then the plot is written, finished and moved into
 * place, and standard output comes last. Interrupts are looked at between these stages, up to just
 * before the plot is placed, and until then stopping discards the reserved file.
 */
#include "cli/calibration_program.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "system/atomic_file.h"
#include "calibration/calibration.h"
#include "calibration/calibration_output.h"
#include "system/interrupt.h"
#include "report/plot_file.h"
#include "system/progress.h"
#include "system/refusal.h"

namespace netsize {
namespace {

// Shared by the ordinary returns and the overdue-cancel callback. The reserved plot is discarded
// before the message says that nothing was written.
int stopForInterrupt(std::optional<PendingFile>& plot) {
  if (plot) discardOutputFile(*plot);
  std::fprintf(stderr, "netsize: stopped by signal %d (%s); nothing was written\n", interruptSignal(),
               strsignal(interruptSignal()));
  return interruptExitStatus();
}

// The plot's path must name a file that can be created, and not the one
// standard output goes to.
std::string reservePlot(const std::string& path, std::optional<PendingFile>& plot) {
  // Returns an empty string on success and a ready-to-print refusal otherwise; plot is set only on
  // success, so callers have nothing to discard after a refusal. The comparison with standard
  // output comes before the reservation, and is skipped when standard output has no identity to
  // compare.
  std::string error;
  const std::optional<OutputTarget> target = resolveOutputTarget(path, error);
  if (!target) return refusalLine("--plot", path, expectedCreatable(error));
  const std::optional<FileIdentity> standard_output = standardOutputIdentity();
  if (standard_output && sameFile(target->identity, *standard_output)) {
    return refusalLine("--plot", path, "expected a file other than the one standard output is written to");
  }
  PendingFile pending = reserveOutputFile(path, error);
  if (pending.stream == nullptr) return refusalLine("--plot", path, expectedCreatable(error));
  plot = pending;
  return {};
}

}  // namespace

double expectedCalibrationSeconds(const EstimationConfig& config, const CalibrationOptions& calibration,
                                  Sampler sampler, unsigned threads) {
  if (config.weights != WeightKind::simulated || sampler != Sampler::prior) return 0;
  // Multiplied as doubles, since the product can outgrow an integer. With 1000 replicates, 1000
  // candidates, 100 surveys and 1500 persons it is 1.5e11, about 100 seconds on one thread or 25
  // on four.
  const double persons = static_cast<double>(calibration.replicates) * static_cast<double>(config.candidates) *
                         static_cast<double>(config.n_surveys) * static_cast<double>(personsPerSurvey(config.survey));
  // A thread count of 0 is taken as 1, which avoids dividing by zero.
  return persons / (kSimulatedPersonsPerThreadSecond * std::max(1u, threads));
}

std::string calibrationTimeNotice(const EstimationConfig& config, const CalibrationOptions& calibration,
                                  Sampler sampler, unsigned threads) {
  const double seconds = expectedCalibrationSeconds(config, calibration, sampler, threads);
  // Also covers the 0 that stands for no estimate, so other weights and samplers get no notice.
  if (seconds <= 60) return {};
  return "netsize: calibrate is expected to take roughly " + formatRoughDuration(seconds) + " (" +
         std::to_string(calibration.replicates) + " replicates, each " + std::to_string(config.candidates) +
         " candidates of " + std::to_string(config.n_surveys) +
         " simulated surveys); --weights exact weighs each replicate without simulating surveys, in well "
         "under a second\n";
}

int runCalibrationProgram(const ProgramOptions& options, const RunTopology& topology) {
  // Only rank 0 prints the refusal, while every process returns the same status.
  const bool reports = topology.rank == 0;
  // Every replicate is a whole run of its own: sharing each between
  // processes is what the run's weigher does, and calibration has no
  // meeting points for it.
  if (!topology.weigher.supports_checkpoints) {
    if (reports) {
      std::fputs("netsize: calibrate is not available when the run is shared between processes; run it in one "
                 "process\n",
                 stderr);
    }
    return kUsageExitStatus;
  }
  // The caller must have checked that options.calibration is set; it is dereferenced without a
  // test.
  const CalibrationOptions& calibration = *options.calibration;
  std::optional<PendingFile> plot;
  if (!options.plot_path.empty()) {
    if (const std::string error = reservePlot(options.plot_path, plot); !error.empty()) {
      std::fputs(error.c_str(), stderr);
      return kUsageExitStatus;
    }
  }
  if (interruptRequested().load()) return stopForInterrupt(plot);

  // An explicit progress choice wins; without one, the live line appears only when standard error
  // is a terminal.
  const bool show_progress = options.progress.value_or(isatty(STDERR_FILENO) == 1);
  ProgressLine progress = startProgressLine(calibration.replicates, show_progress ? stderr : nullptr);
  progress.unit = "replicates";
  // Unset counts as yes here, so a run with redirected standard error still gets the notices but
  // no live line. Only an explicit refusal silences both.
  if (options.progress.value_or(true)) {
    std::fputs(calibrationTimeNotice(options.config, calibration, options.sampler, threadsOf(options.config)).c_str(),
               stderr);
    if (!show_progress) progress.notice_out = stderr;
  }
  CalibrationControl control;
  control.cancel = &interruptRequested();
  control.on_progress = [&](std::int64_t done) { showProgress(progress, done); };
  // Ends the process from inside runCalibration, without waiting for it to return. std::_Exit runs
  // no destructors or exit handlers, so the progress line and the reserved plot are dealt with
  // first.
  control.on_cancel_overdue = [&] {
    finishProgressLine(progress);
    std::_Exit(stopForInterrupt(plot));
  };
  const std::optional<std::vector<ReplicateOutcome>> outcomes = runCalibration(options.config, calibration, control);
  finishProgressLine(progress);
  // The flag is read again because a signal can arrive after the last replicate, when outcomes is
  // already complete.
  if (!outcomes || interruptRequested().load()) return stopForInterrupt(plot);

  const CalibrationReport report = summarizeCalibration(*outcomes, calibration, options.config.bins);
  const std::string standard_output = renderCalibrationOutput(options, report);
  if (plot) {
    std::string svg;
    std::string error;
    const auto failed = [&](const std::string& reason) {
      std::fprintf(stderr, "netsize: cannot write the --plot file \"%s\": %s\n",
                   printableText(options.plot_path).c_str(), reason.c_str());
      return kOutputErrorExitStatus;
    };
    if (!plotFileBytes(renderCalibrationSvg(report, calibrationProvenanceLine(options)), options.plot_path, svg,
                       error)) {
      discardOutputFile(*plot);
      return failed(error);
    }
    if (std::fwrite(svg.data(), 1, svg.size(), plot->stream) != svg.size()) {
      // The reason is copied before the discard, whose own system calls could overwrite errno.
      error = std::strerror(errno);
      discardOutputFile(*plot);
      return failed(error);
    }
    if (!finishOutputFile(*plot, error)) return failed(error);
    // The last moment a signal can still stop the calibration without a trace.
    if (interruptRequested().load()) return stopForInterrupt(plot);
    // From here on the plot is in place, so no later step reports an interrupt as having written
    // nothing.
    if (!placeOutputFile(*plot, error)) return failed(error);
  }
  // The flush is part of the check because a full disk or closed pipe may show only when buffered
  // bytes are really written.
  if (std::fwrite(standard_output.data(), 1, standard_output.size(), stdout) != standard_output.size() ||
      std::fflush(stdout) != 0) {
    std::fprintf(stderr, "netsize: cannot write standard output: %s\n", std::strerror(errno));
    return kOutputErrorExitStatus;
  }
  return 0;
}

}  // namespace netsize
