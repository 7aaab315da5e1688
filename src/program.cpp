#include "netsize/program.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "netsize/atomic_file.h"
#include "netsize/checkpoint.h"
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
  const auto failure = [&](const OutputFile& f, const std::string& reason) {
    discardAll(files);
    return "netsize: cannot write the " + std::string(f.option) + " file \"" + f.path + "\": " + reason + "\n";
  };
  for (std::optional<OutputFile>* f : {&files.samples, &files.plot}) {
    if (*f && !(*f)->written) return failure(**f, (*f)->error);
  }
  for (std::optional<OutputFile>* f : {&files.samples, &files.plot}) {
    std::string error;
    if (*f && !commitOutputFile((*f)->pending, error)) return failure(**f, error);
  }
  return {};
}

int stopForInterrupt(OutputFiles& files) {
  discardAll(files);
  std::fprintf(stderr, "netsize: stopped by signal %d (%s); nothing was written\n", interruptSignal(),
               strsignal(interruptSignal()));
  return interruptExitStatus();
}

// A run's checkpoint file: where it is, what it holds for this run, and
// when it was last written.
struct CheckpointFile {
  std::string path;
  CheckpointSettings settings;
  std::chrono::steady_clock::time_point last_saved;
  std::chrono::duration<double> interval{5};
};

std::string readWholeFile(const std::string& path, bool& exists) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  exists = f != nullptr;
  std::string bytes;
  if (f == nullptr) return bytes;
  char buf[1 << 16];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  std::fclose(f);
  return bytes;
}

// Restores the finished tasks of an earlier run into progress, or checks
// that a first checkpoint can be written there. Returns the message of a
// refusal.
std::string openCheckpoint(CheckpointFile& file, RunProgress& progress) {
  bool exists = false;
  const std::string bytes = readWholeFile(file.path, exists);
  std::string reason;
  if (exists) {
    reason = restoreCheckpoint(bytes, file.settings, progress);
  } else {
    PendingFile probe = reserveOutputFile(file.path, reason);
    if (probe.stream != nullptr) {
      discardOutputFile(probe);
      reason.clear();
    } else {
      reason = "expected a file that can be created (" + reason + ")";
    }
  }
  if (reason.empty()) return {};
  return "netsize: --checkpoint \"" + file.path + "\" is not accepted: " + reason + "\n";
}

bool saveCheckpoint(CheckpointFile& file, const RunProgress& progress) {
  file.last_saved = std::chrono::steady_clock::now();
  std::string error;
  if (writeFileAtomically(file.path, encodeCheckpoint(file.settings, progress), error)) return true;
  std::fprintf(stderr, "netsize: cannot write the --checkpoint file \"%s\": %s\n", file.path.c_str(), error.c_str());
  return false;
}

}  // namespace

int runProgram(const std::vector<std::string>& args, const RunTopology& topology) {
  const CommandLine command_line = parseCommandLine(args);
  if (!command_line.run) {
    if (topology.reports) std::fputs(command_line.message.c_str(), command_line.message_is_error ? stderr : stdout);
    return command_line.exit_status;
  }
  const ProgramOptions& options = command_line.options;
  const EstimationConfig& config = options.config;

  if (const std::string refusal = checkRunFitsInMemory(options, usableMemoryBytes()); !refusal.empty()) {
    if (topology.reports) std::fputs(refusal.c_str(), stderr);
    return kUsageExitStatus;
  }

  // Caught before any file exists, so a signal can never leave one behind.
  catchInterrupts();
  OutputFiles files;
  std::optional<CheckpointFile> checkpoint;
  RunProgress run_progress = startRunProgress(config, 0, topology.weigh ? 0 : config.n_dists);
  int status = 0;
  if (topology.reports) {
    if (!options.samples_path.empty()) files.samples = OutputFile{"--samples", options.samples_path, {}, true, {}};
    if (!options.plot_path.empty()) files.plot = OutputFile{"--plot", options.plot_path, {}, true, {}};
    std::string error = reserveAll(files);
    if (error.empty() && !options.checkpoint_path.empty()) {
      if (topology.weigh) {
        error = "netsize: --checkpoint is not available when the run is shared between processes\n";
      } else {
        checkpoint = CheckpointFile{options.checkpoint_path, checkpointSettings(config, weightKindName(config.weights)),
                                    std::chrono::steady_clock::now(),
                                    std::chrono::duration<double>(options.checkpoint_interval_seconds)};
        error = openCheckpoint(*checkpoint, run_progress);
      }
      if (!error.empty()) discardAll(files);
    }
    if (!error.empty()) {
      std::fputs(error.c_str(), stderr);
      status = kUsageExitStatus;
    }
  }
  if ((status = topology.agree(status)) != 0) return status;

  ResultTable table(static_cast<std::size_t>(config.n_dists));
  const bool show_progress = topology.reports && options.progress.value_or(isatty(STDERR_FILENO) == 1);
  ProgressLine progress = startProgressLine(config.n_dists, show_progress ? stderr : nullptr);
  bool interrupt_seen = false;
  RunControl control;
  control.cancel = &interruptRequested();
  control.on_tick = [&](std::int64_t done) {
    showProgress(progress, done);
    if (checkpoint && std::chrono::steady_clock::now() - checkpoint->last_saved >= checkpoint->interval) {
      saveCheckpoint(*checkpoint, run_progress);
    }
    if (!interruptRequested().load()) return;
    // The workers stop after the task each is weighing. When that takes
    // longer than a tick (many surveys per candidate), what they would add
    // is lost anyway, so the process ends without waiting for them.
    if (interrupt_seen) {
      finishProgressLine(progress);
      if (checkpoint) saveCheckpoint(*checkpoint, run_progress);
      std::_Exit(stopForInterrupt(files));
    }
    interrupt_seen = true;
  };
  const bool complete = topology.weigh ? topology.weigh(config, table, control)
                                       : weighEntries(config, table, control, run_progress);
  finishProgressLine(progress);
  if (checkpoint && !saveCheckpoint(*checkpoint, run_progress) && complete) {
    discardAll(files);
    return kOutputErrorExitStatus;
  }
  if (!complete || interruptRequested().load()) return topology.reports ? stopForInterrupt(files) : interruptExitStatus();
  if (!topology.reports) return 0;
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
