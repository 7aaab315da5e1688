#include "netsize/program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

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

// A file named on the command line, from its reservation to its commit.
struct OutputFile {
  const char* option = nullptr;
  std::string path;
  PendingFile pending;
  bool written = true;
  std::string error;  // why the content could not be written
};

struct OutputFiles {
  std::optional<OutputFile> samples;
  std::optional<OutputFile> plot;
};

void discardAll(OutputFiles& files) {
  for (std::optional<OutputFile>* f : {&files.samples, &files.plot}) {
    if (*f) discardOutputFile((*f)->pending);
  }
}

// Creates each file's temporary twin; on the first failure removes the
// ones made so far and returns the message.
std::string reserveAll(OutputFiles& files) {
  for (std::optional<OutputFile>* f : {&files.samples, &files.plot}) {
    if (!*f) continue;
    std::string error;
    (*f)->pending = reserveOutputFile((*f)->path, error);
    if ((*f)->pending.stream == nullptr) {
      discardAll(files);
      return "netsize: " + std::string((*f)->option) + " \"" + (*f)->path +
             "\" is not accepted: expected a file that can be created (" + error + ")\n";
    }
  }
  return {};
}

void noteWrite(OutputFile& f, bool ok) {
  f.written = ok;
  if (!ok) f.error = std::strerror(errno);
}

// Renames every file into place once all of them are complete, so a failed
// write leaves every target as it was. Returns the message of a failure.
std::string commitAll(OutputFiles& files) {
  for (std::optional<OutputFile>* f : {&files.samples, &files.plot}) {
    if (*f && !(*f)->written) {
      discardAll(files);
      return "netsize: cannot write the " + std::string((*f)->option) + " file \"" + (*f)->path + "\": " +
             (*f)->error + "\n";
    }
  }
  for (std::optional<OutputFile>* f : {&files.samples, &files.plot}) {
    std::string error;
    if (*f && !commitOutputFile((*f)->pending, error)) {
      discardAll(files);
      return "netsize: cannot write the " + std::string((*f)->option) + " file \"" + (*f)->path + "\": " + error +
             "\n";
    }
  }
  return {};
}

int stopForInterrupt(OutputFiles& files) {
  discardAll(files);
  std::fprintf(stderr, "netsize: stopped by signal %d (%s); nothing was written\n", interruptSignal(),
               strsignal(interruptSignal()));
  return interruptExitStatus();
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
  OutputFiles files;
  if (!options.samples_path.empty()) files.samples = OutputFile{"--samples", options.samples_path, {}, true, {}};
  if (!options.plot_path.empty()) files.plot = OutputFile{"--plot", options.plot_path, {}, true, {}};
  if (const std::string error = reserveAll(files); !error.empty()) {
    std::fputs(error.c_str(), stderr);
    return kUsageExitStatus;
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
      std::_Exit(stopForInterrupt(files));
    }
    interrupt_seen = true;
  };
  const bool complete = weighEntries(config, 0, config.n_dists, table, control);
  finishProgressLine(progress);
  if (!complete || interruptRequested().load()) return stopForInterrupt(files);

  // The samples file needs nothing but the table, so it is written while
  // the summary is computed.
  std::thread samples_writer;
  if (files.samples) {
    samples_writer = std::thread(
        [&] { noteWrite(*files.samples, writeSamplesCsv(table, files.samples->pending.stream)); });
  }
  const std::vector<double> shares = posteriorShares(table);
  std::optional<PosteriorSummary> summary;
  if (options.summary || files.plot) summary = summarizePosterior(table, shares, config.n_surveys);
  const std::string standard_output = renderOutput(options, shares, summary ? &*summary : nullptr);
  if (files.plot) {
    const std::string svg = renderSvgPlot(*summary, options.config.weights);
    noteWrite(*files.plot, std::fputs(svg.c_str(), files.plot->pending.stream) >= 0);
  }
  if (samples_writer.joinable()) samples_writer.join();

  if (interruptRequested().load()) return stopForInterrupt(files);
  if (const std::string error = commitAll(files); !error.empty()) {
    std::fputs(error.c_str(), stderr);
    return kOutputErrorExitStatus;
  }
  if (std::fputs(standard_output.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "netsize: cannot write standard output: %s\n", std::strerror(errno));
    return kOutputErrorExitStatus;
  }
  return 0;
}

}  // namespace netsize
