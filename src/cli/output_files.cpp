#include "cli/output_files.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

#include "report/output_formats.h"
#include "report/plot_file.h"
#include "report/provenance.h"
#include "report/samples_file.h"
#include "report/svg_plot.h"
#include "system/interrupt.h"
#include "system/joining_threads.h"
#include "system/refusal.h"

namespace netsize {
namespace {

// How often the main thread looks at the interrupt flag while another
// thread renders the outputs.
constexpr std::chrono::milliseconds kInterruptPollPeriod{50};

std::string notCreatable(const char* option, const std::string& path, const std::string& reason) {
  return refusalLine(option, path, expectedCreatable(reason));
}

// Whether a failure's errno is the system running short (of descriptors or
// memory), which no other path would help: status 71, not a refusal.
bool systemShortOf(int error_number) {
  return error_number == EMFILE || error_number == ENFILE || error_number == ENOMEM;
}

void noteWrite(OutputFile& f, bool ok) {
  f.written = ok;
  if (!ok) f.error = std::strerror(errno);
}

// Ends the process at once on a signal, from the main thread, while
// another thread may still be writing the outputs: their temporary files
// are removed by name, and the streams die with the process.
[[noreturn]] void exitForInterrupt() {
  removeReservedTemporaryFiles();
  std::fprintf(stderr, "netsize: stopped by signal %d (%s); nothing was written\n", interruptSignal(),
               strsignal(interruptSignal()));
  std::fflush(stderr);
  std::_Exit(interruptExitStatus());
}

struct CommitOutcome {
  int status = 0;
  std::string message;
};

// Renames every file into place once all of them are complete and on
// disk, so a failed write leaves every target as it was.
CommitOutcome commitAll(OutputFiles& files) {
  const auto failure = [&](const OutputFile& f, const std::string& reason) {
    discardAll(files);
    return CommitOutcome{kOutputErrorExitStatus,
                         "netsize: cannot write the " + std::string(f.option) + " file \"" + printableText(f.path) +
                             "\": " + reason + "\n"};
  };
  std::vector<OutputFile*> all;
  for (std::optional<OutputFile>* f : {&files.samples, &files.plot}) {
    if (*f) all.push_back(&**f);
  }
  for (OutputFile* f : all) {
    if (!f->written) return failure(*f, f->error);
  }
  for (OutputFile* f : all) {
    std::string error;
    if (!finishOutputFile(f->pending, error)) return failure(*f, error);
  }
  // The last moment a signal can still stop the run without a trace.
  if (interruptRequested().load()) return CommitOutcome{stopForInterrupt(files), {}};
  for (OutputFile* f : all) {
    std::string error;
    if (!placeOutputFile(f->pending, error)) return failure(*f, error);
  }
  return {};
}

// The samples file needs nothing but the table, so it is written on a
// thread of its own while the summary is computed.
void writeSamplesFile(const ResultTable& table, const Bins& bins, OutputFile& file) {
  try {
    noteWrite(file, writeSamplesCsv(table, file.pending.stream, bins));
  } catch (const std::bad_alloc&) {
    file.written = false;
    file.error = "out of memory";
  }
}

// Writes the samples file and the plot into their temporary files and
// returns what standard output and standard error are to receive.
RenderedOutputs renderOutputs(const ProgramOptions& options, const ResultTable& table, OutputFiles& files,
                              const SmcOutcome* smc, double log_weight_scale) {
  JoiningThreads samples_writer;
  if (files.samples) {
    try {
      samples_writer.threads.emplace_back([&] { writeSamplesFile(table, options.config.bins, *files.samples); });
    } catch (const std::system_error&) {
      writeSamplesFile(table, options.config.bins, *files.samples);
    }
  }
  const RunFigures figures = summarizeRun(options, table, smc, files.plot.has_value(), log_weight_scale);
  RenderedOutputs rendered;
  rendered.warning = figures.warning;
  rendered.standard_output = renderOutput(options, figures.shares, figures.summary ? &*figures.summary : nullptr);
  if (files.plot) {
    std::string bytes;
    if (!plotFileBytes(renderSvgPlot(*figures.summary, options.config.weights, provenanceLine(options)),
                       options.plot_path, bytes, files.plot->error)) {
      files.plot->written = false;
    } else {
      noteWrite(*files.plot, std::fwrite(bytes.data(), 1, bytes.size(), files.plot->pending.stream) == bytes.size());
    }
  }
  return rendered;
}

}  // namespace

OutputFiles outputFilesOf(const ProgramOptions& options) {
  OutputFiles files;
  if (!options.samples_path.empty()) files.samples = OutputFile{"--samples", options.samples_path, {}, true, {}};
  if (!options.plot_path.empty()) files.plot = OutputFile{"--plot", options.plot_path, {}, true, {}};
  return files;
}

// Writes text and flushes; false, with errno set, when either fails.
bool writeAll(std::FILE* stream, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

void discardAll(OutputFiles& files) {
  for (std::optional<OutputFile>* f : {&files.samples, &files.plot}) {
    if (*f) discardOutputFile((*f)->pending);
  }
}

std::string checkDistinctTargets(const ProgramOptions& options) {
  struct Named {
    const char* option;
    const std::string* path;
    FileIdentity identity;
  };
  std::vector<Named> named;
  const std::optional<FileIdentity> standard_output = standardOutputIdentity();
  const std::optional<FileIdentity> standard_error = descriptorIdentity(STDERR_FILENO);
  for (const auto& [option, path] : {std::pair{"--samples", &options.samples_path}, std::pair{"--plot", &options.plot_path},
                                     std::pair{"--checkpoint", &options.checkpoint_path}}) {
    if (path->empty()) continue;
    std::string error;
    const std::optional<OutputTarget> target = resolveOutputTarget(*path, error);
    if (!target) return notCreatable(option, *path, error);
    if (standard_output && sameFile(target->identity, *standard_output)) {
      return refusalLine(option, *path, "expected a file other than the one standard output is written to");
    }
    if (standard_error && sameFile(target->identity, *standard_error)) {
      return refusalLine(option, *path, "expected a file other than the one standard error is written to");
    }
    for (const Named& earlier : named) {
      if (sameFile(target->identity, earlier.identity)) {
        return refusalLine(option, *path, "expected a file other than the " + std::string(earlier.option) + " file");
      }
    }
    named.push_back(Named{option, path, target->identity});
  }
  return {};
}

std::string reserveAll(OutputFiles& files, int& status) {
  for (std::optional<OutputFile>* f : {&files.samples, &files.plot}) {
    if (!*f) continue;
    std::string error;
    (*f)->pending = reserveOutputFile((*f)->path, error);
    if ((*f)->pending.stream == nullptr) {
      const int error_number = errno;
      discardAll(files);
      if (systemShortOf(error_number)) {
        status = kSystemErrorExitStatus;
        return "netsize: cannot create the " + std::string((*f)->option) + " file \"" + printableText((*f)->path) +
               "\": " + error + " (the system is short of a resource, not the path at fault); nothing was written\n";
      }
      status = kUsageExitStatus;
      return notCreatable((*f)->option, (*f)->path, error);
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

// renderOutputs on another thread, while this one answers a signal at once:
// sorting and writing a large table's outputs takes seconds.
RenderedOutputs renderOutputsInterruptibly(const ProgramOptions& options, const ResultTable& table,
                                           OutputFiles& files, const SmcOutcome* smc,
                                           double log_weight_scale) {
  RenderedOutputs outputs;
  runWatched([&] { outputs = renderOutputs(options, table, files, smc, log_weight_scale); }, kInterruptPollPeriod, [] {
    if (interruptRequested().load()) exitForInterrupt();
  });
  return outputs;
}

// Writes the text standard output receives; 74 when it cannot be written.
int writeStandardOutput(const std::string& text) {
  if (!writeAll(stdout, text)) {
    std::fprintf(stderr, "netsize: cannot write standard output: %s\n", std::strerror(errno));
    return kOutputErrorExitStatus;
  }
  return 0;
}

int stopForNoResult(OutputFiles& files, const ProgramOptions& options) {
  discardAll(files);
  std::fputs(noResultMessage(options.config).c_str(), stderr);
  return kNoResultExitStatus;
}

int commitAndPrint(OutputFiles& files, const RenderedOutputs& rendered) {
  if (interruptRequested().load()) return stopForInterrupt(files);
  if (const CommitOutcome committed = commitAll(files); committed.status != 0) {
    std::fputs(committed.message.c_str(), stderr);
    return committed.status;
  }
  if (!rendered.warning.empty()) std::fputs(rendered.warning.c_str(), stderr);
  return writeStandardOutput(rendered.standard_output);
}


}  // namespace netsize
