#include "netsize/program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "netsize/atomic_file.h"
#include "netsize/cli_options.h"
#include "netsize/interrupt.h"
#include "netsize/memory_budget.h"
#include "netsize/output_formats.h"
#include "netsize/posterior_summary.h"
#include "netsize/progress.h"
#include "netsize/samples_file.h"
#include "netsize/svg_plot.h"

namespace netsize {
namespace {

struct OutputFile {
  const char* option;
  std::string path;
  bool is_plot;
  PendingFile pending;
};

void discardAll(std::vector<OutputFile>& files) {
  for (OutputFile& f : files) discardOutputFile(f.pending);
}

void reportInterrupt() {
  std::fprintf(stderr, "netsize: stopped by signal %d (%s); nothing was written\n", interruptSignal(),
               strsignal(interruptSignal()));
}

}  // namespace

int runProgram(const std::vector<std::string>& args) {
  const CommandLine command_line = parseCommandLine(args);
  if (!command_line.run) {
    std::fputs(command_line.message.c_str(), command_line.message_is_error ? stderr : stdout);
    return command_line.exit_status;
  }
  const ProgramOptions& options = command_line.options;
  const EstimationConfig& config = options.config;

  if (const std::string refusal = checkRunFitsInMemory(options, usableMemoryBytes()); !refusal.empty()) {
    std::fputs(refusal.c_str(), stderr);
    return kUsageExitStatus;
  }

  // Caught before any file exists, so a signal can never leave one behind.
  catchInterrupts();
  std::vector<OutputFile> files;
  if (!options.samples_path.empty()) files.push_back({"--samples", options.samples_path, false, {}});
  if (!options.plot_path.empty()) files.push_back({"--plot", options.plot_path, true, {}});
  for (OutputFile& f : files) {
    std::string error;
    f.pending = reserveOutputFile(f.path, error);
    if (f.pending.stream == nullptr) {
      std::fprintf(stderr, "netsize: %s \"%s\" is not accepted: expected a file that can be created (%s)\n",
                   f.option, f.path.c_str(), error.c_str());
      discardAll(files);
      return kUsageExitStatus;
    }
  }

  ResultTable table(static_cast<std::size_t>(config.n_dists));
  const bool show_progress = options.progress.value_or(isatty(STDERR_FILENO) == 1);
  ProgressLine progress = startProgressLine(config.n_dists, show_progress ? stderr : nullptr);
  bool interrupt_seen = false;
  RunControl control;
  control.cancel = &interruptRequested();
  control.on_tick = [&](std::int64_t done) {
    showProgress(progress, done);
    if (!interruptRequested().load()) return;
    // The workers stop after the candidate each is weighing. When that takes
    // longer than a tick (many surveys per candidate), nothing of the run is
    // kept anyway, so the process ends without waiting for them.
    if (interrupt_seen) {
      finishProgressLine(progress);
      discardAll(files);
      reportInterrupt();
      std::_Exit(interruptExitStatus());
    }
    interrupt_seen = true;
  };
  const bool complete = weighEntries(config, 0, config.n_dists, table, control);
  finishProgressLine(progress);
  if (!complete || interruptRequested().load()) {
    discardAll(files);
    reportInterrupt();
    return interruptExitStatus();
  }

  const std::vector<double> shares = posteriorShares(table);
  std::optional<PosteriorSummary> summary;
  if (options.summary || !options.plot_path.empty()) summary = summarizePosterior(table, shares, config.n_surveys);
  const std::string standard_output = renderOutput(options, shares, summary ? &*summary : nullptr);

  // Every file is complete before the first one is renamed into place, so a
  // failed write leaves all targets as they were.
  for (OutputFile& f : files) {
    const bool written = f.is_plot ? std::fputs(renderSvgPlot(*summary, options.weights).c_str(), f.pending.stream) >= 0
                                   : writeSamplesCsv(table, f.pending.stream);
    if (!written) {
      std::fprintf(stderr, "netsize: cannot write the %s file \"%s\": %s\n", f.option, f.path.c_str(),
                   std::strerror(errno));
      discardAll(files);
      return kOutputErrorExitStatus;
    }
  }
  if (interruptRequested().load()) {
    discardAll(files);
    reportInterrupt();
    return interruptExitStatus();
  }
  for (OutputFile& f : files) {
    std::string error;
    if (!commitOutputFile(f.pending, error)) {
      std::fprintf(stderr, "netsize: cannot write the %s file \"%s\": %s\n", f.option, f.path.c_str(), error.c_str());
      discardAll(files);
      return kOutputErrorExitStatus;
    }
  }

  if (std::fputs(standard_output.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "netsize: cannot write standard output: %s\n", std::strerror(errno));
    return kOutputErrorExitStatus;
  }
  return 0;
}

}  // namespace netsize
