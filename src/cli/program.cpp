#include "cli/program.h"
#include "cli/scaleup_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>

#include "system/atomic_file.h"
#include "cli/calibration_program.h"
#include "sampling/checkpoint.h"
#include "options/cli_options.h"
#include "input/input_file.h"
#include "system/interrupt.h"
#include "system/joining_threads.h"
#include "sampling/memory_budget.h"
#include "report/output_formats.h"
#include "posterior/posterior_summary.h"
#include "posterior/prior_summary.h"
#include "report/plot_file.h"
#include "system/progress.h"
#include "report/provenance.h"
#include "sampling/run_figures.h"
#include "sampling/sampling_rounds.h"
#include "report/samples_file.h"
#include "posterior/predictive_check.h"
#include "sampling/smc_sampler.h"
#include "report/svg_plot.h"
#include "report/tolerance_sweep.h"
#include "sampling/weight_scale.h"

namespace netsize {
namespace {

// How often the main thread looks at the interrupt flag while another
// thread renders the outputs.
constexpr std::chrono::milliseconds kInterruptPollPeriod{50};

// Standard input, output and error, opened on /dev/null where they were
// closed: otherwise the first file the run opens would take descriptor 2,
// and the messages meant for standard error would land in an output file.
// Returns whether standard output was closed: a report written to
// /dev/null in its place would be lost without a word.
bool openStandardDescriptors() {
  bool output_closed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    output_closed = output_closed || fd == STDOUT_FILENO;
    // open takes the lowest free descriptor, which is fd.
    open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
  return output_closed;
}

constexpr const char* kClosedOutputMessage =
    "netsize: standard output is closed, so the report would go nowhere; give it a file or a pipe (> report.md)\n";

// Writes text and flushes; false, with errno set, when either fails.
bool writeAll(std::FILE* stream, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

// A message of this process on standard error; other processes than the
// first name themselves, since their lines meet in one stream.
void printMessage(const RunTopology& topology, const std::string& message) {
  if (topology.rank == 0 || !message.starts_with("netsize: ")) {
    std::fputs(message.c_str(), stderr);
    return;
  }
  std::fprintf(stderr, "netsize: rank %d: %s", topology.rank, message.c_str() + 9);
}

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3ULL;
  }
  return h;
}

// Everything that decides what a run computes and writes, so that the
// processes sharing a run can tell that they were given the same one. The
// threads and the progress line are left out: they change no byte.
std::uint64_t runDigest(const ProgramOptions& o) {
  std::string text;
  for (const auto& [name, value] : checkpointSettings(o.config)) {
    text += name + "=" + value + "\n";
  }
  text += "engine=" + std::to_string(static_cast<int>(o.config.engine)) + "\n";
  text += "format=" + std::to_string(static_cast<int>(o.format)) + "\n";
  text += "summary=" + std::to_string(o.summary ? 1 : 0) + "\n";
  text += "samples=" + o.samples_path + "\nplot=" + o.plot_path + "\ncheckpoint=" + o.checkpoint_path + "\n";
  text += "checkpoint-interval=" + formatShortestDouble(o.checkpoint_interval_seconds) + "\n";
  text += "sampler=" + std::string(samplerName(o.sampler)) + "\n";
  if (o.target_error) text += "target-error=" + formatShortestDouble(*o.target_error) + "\n";
  text += "max-candidates=" + std::to_string(o.max_candidates) + "\n";
  for (const std::int64_t h : o.tolerance_sweep) text += "sweep=" + std::to_string(h) + "\n";
  if (o.responses) text += "responses=" + o.responses->path + "\ncolumn=" + o.responses->column + "\n";
  if (o.calibration) {
    text += "calibrate=" + std::to_string(o.calibration->replicates) + "," + std::to_string(o.calibration->ranks) +
            "," + priorName(o.calibration->data_prior) + "\n";
  }
  return fnv1a(text);
}

std::uint64_t argumentsDigest(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += a + '\0';
  return fnv1a(text);
}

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

std::string notCreatable(const char* option, const std::string& path, const std::string& reason) {
  return refusalLine(option, path, expectedCreatable(reason));
}

// The files the run will write must be distinct files, and none of them
// the one standard output goes to, whatever the spelling of their paths:
// else one output would overwrite another.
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

// Whether a failure's errno is the system running short (of descriptors or
// memory), which no other path would help: status 71, not a refusal.
bool systemShortOf(int error_number) {
  return error_number == EMFILE || error_number == ENFILE || error_number == ENOMEM;
}

// Creates each file's temporary twin; on the first failure removes the
// ones made so far and returns the message, and sets status to the exit
// status it calls for.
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

void noteWrite(OutputFile& f, bool ok) {
  f.written = ok;
  if (!ok) f.error = std::strerror(errno);
}

int stopForInterrupt(OutputFiles& files) {
  discardAll(files);
  std::fprintf(stderr, "netsize: stopped by signal %d (%s); nothing was written\n", interruptSignal(),
               strsignal(interruptSignal()));
  return interruptExitStatus();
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

// The candidates whose weighing is already done, as the run's progress
// counts them: whole candidates' worth of finished surveys.
std::int64_t candidatesAlreadyDone(const EstimationConfig& config, const RunProgress& progress) {
  std::int64_t surveys = 0;
  forEachCompletedTask(progress, [&](const CompletedTask& task) {
    surveys += surveysInPiece(config, progress.pieces, task.task % progress.pieces);
  });
  return surveys / config.n_surveys;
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

// What the run prints: standard output's text, and a warning for standard
// error about the summary's Monte Carlo errors (empty when it has none).
struct RenderedOutputs {
  std::string standard_output;
  std::string warning;
};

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

// renderOutputs on another thread, while this one answers a signal at once:
// sorting and writing a large table's outputs takes seconds.
RenderedOutputs renderOutputsInterruptibly(const ProgramOptions& options, const ResultTable& table,
                                           OutputFiles& files, const SmcOutcome* smc = nullptr,
                                           double log_weight_scale = 0) {
  RenderedOutputs outputs;
  runWatched([&] { outputs = renderOutputs(options, table, files, smc, log_weight_scale); }, kInterruptPollPeriod, [] {
    if (interruptRequested().load()) exitForInterrupt();
  });
  return outputs;
}

}  // namespace

TableWeigher localWeigher() {
  return TableWeigher{"this process", true,
                      [](const EstimationConfig& config, ResultTable& table, RunProgress& progress,
                         const RunControl& control) { return weighEntries(config, progress, table, control); },
                      runSmcIslandsLocally};
}

namespace {

// Writes the text standard output receives; 74 when it cannot be written.
int writeStandardOutput(const std::string& text) {
  if (!writeAll(stdout, text)) {
    std::fprintf(stderr, "netsize: cannot write standard output: %s\n", std::strerror(errno));
    return kOutputErrorExitStatus;
  }
  return 0;
}

// A run in which no candidate has a positive weight has no posterior: it
// says why and what could give one, writes nothing, and ends with the
// data's status.
int stopForNoResult(OutputFiles& files, const ProgramOptions& options) {
  discardAll(files);
  std::fputs(noResultMessage(options.config).c_str(), stderr);
  return kNoResultExitStatus;
}

// Commits the output files, then prints: a warning on standard error
// whatever the format (a CSV or JSON reader may never look at the note the
// document carries), and the results on standard output.
int commitAndPrint(OutputFiles& files, const RenderedOutputs& rendered) {
  if (interruptRequested().load()) return stopForInterrupt(files);
  if (const CommitOutcome committed = commitAll(files); committed.status != 0) {
    std::fputs(committed.message.c_str(), stderr);
    return committed.status;
  }
  if (!rendered.warning.empty()) std::fputs(rendered.warning.c_str(), stderr);
  return writeStandardOutput(rendered.standard_output);
}

// Weighs a whole table of config's candidates afresh, with the progress
// line counting from done_before; false when interrupted.
bool weighFreshTable(const EstimationConfig& config, const TableWeigher& weigher, ResultTable& table,
                     ProgressLine& progress, std::int64_t done_before, OutputFiles& files) {
  RunProgress run_progress = startRunProgress(config, 0, weigher.supports_checkpoints ? config.candidates : 0);
  table.assign(static_cast<std::size_t>(config.candidates), IntProbsWeights{});
  RunControl control;
  control.cancel = &interruptRequested();
  control.on_progress = [&](std::int64_t done) { showProgress(progress, done_before + done); };
  // Without a checkpoint there is nothing to keep: the process may end at
  // once, its reserved files removed.
  control.on_cancel_overdue = [&] {
    finishProgressLine(progress);
    std::_Exit(stopForInterrupt(files));
  };
  const bool complete = weigher.weigh(config, table, run_progress, control);
  return complete && !interruptRequested().load();
}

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

// A tolerance range: the same candidates (the same seed) weighed at every
// tolerance, each table summarised before the next is weighed.
int runToleranceSweep(const ProgramOptions& options, const RunTopology& topology, bool show_progress) {
  const EstimationConfig& config = options.config;
  const bool reports = topology.rank == 0;
  const auto sweep_size = static_cast<std::int64_t>(options.tolerance_sweep.size());
  ProgressLine progress = startProgressLine(config.candidates * sweep_size, show_progress ? stderr : nullptr);
  addRunTimeNotice(progress, options, topology, show_progress);
  std::vector<ToleranceColumn> columns;
  ResultTable table;
  OutputFiles none;  // a range writes standard output only
  // A range shows which tolerances have a result; one where none has is no
  // result at all.
  bool any_result = false;
  for (const std::int64_t tolerance : options.tolerance_sweep) {
    EstimationConfig at_tolerance = config;
    at_tolerance.survey.tolerance = tolerance;
    const bool complete = weighFreshTable(at_tolerance, topology.weigher, table, progress,
                                          config.candidates * static_cast<std::int64_t>(columns.size()), none);
    if (!complete) {
      finishProgressLine(progress);
      return reports ? stopForInterrupt(none) : interruptExitStatus();
    }
    if (!reports) continue;
    const double scale = exactWeightScale(at_tolerance, table);
    any_result = any_result || hasPositiveWeight(table);
    columns.push_back(summarizeAtTolerance(at_tolerance, table, scale));
  }
  finishProgressLine(progress);
  if (!reports) return 0;
  if (interruptRequested().load()) return stopForInterrupt(none);
  if (!any_result) {
    ProgramOptions widest = options;
    widest.config.survey.tolerance = options.tolerance_sweep.back();
    return stopForNoResult(none, widest);
  }
  return writeStandardOutput(formatToleranceSweep(options, columns));
}

// After a round of candidates towards a target error (on rank 0): the
// candidates of the next round, or 0 when the run is done, which standard
// error is told.
std::int64_t nextRoundCandidatesTold(const ProgramOptions& round, const ResultTable& table, bool& missed) {
  const NextRound next = nextRoundCandidates(round, table);
  std::fputs(next.message.c_str(), stderr);
  missed = next.target_missed;
  return next.next;
}

// The status of a run towards a target error once its outputs are
// written: a target it stopped short of turns success into
// kTargetNotReachedExitStatus, said on standard error.
int statusAfterTarget(int written_status, bool missed) {
  if (written_status != 0 || !missed) return written_status;
  std::fputs(targetMissedNote(kTargetNotReachedExitStatus).c_str(), stderr);
  return kTargetNotReachedExitStatus;
}

// Draws rounds of candidates from the prior, each a whole run of its own
// size (so a run with --candidates set to the last round's gives the same
// bytes), until every bin's Monte Carlo error is at most the target or the
// limit on candidates, or memory, stops it. Rank 0 decides, and every
// process follows.
int runToTargetError(const ProgramOptions& options, const RunTopology& topology, OutputFiles& files,
                     bool show_progress) {
  const bool reports = topology.rank == 0;
  ProgramOptions round = options;
  ResultTable table;
  double scale = 0;
  bool missed = false;
  while (true) {
    EstimationConfig& config = round.config;
    ProgressLine progress = startProgressLine(config.candidates, show_progress ? stderr : nullptr);
    if (config.candidates == options.config.candidates) addRunTimeNotice(progress, options, topology, show_progress);
    if (!weighFreshTable(config, topology.weigher, table, progress, 0, files)) {
      finishProgressLine(progress);
      return reports ? stopForInterrupt(files) : interruptExitStatus();
    }
    finishProgressLine(progress);
    if (reports) scale = exactWeightScale(config, table);
    const std::int64_t next =
        topology.weigher.from_rank_zero(reports ? nextRoundCandidatesTold(round, table, missed) : 0);
    if (next == 0) break;
    config.candidates = next;
  }
  if (!reports) return 0;
  if (!hasPositiveWeight(table)) return stopForNoResult(files, round);
  return statusAfterTarget(commitAndPrint(files, renderOutputsInterruptibly(round, table, files, nullptr, scale)),
                           missed);
}

}  // namespace

bool runSmcIslandsLocally(const EstimationConfig& config, SmcSettings settings, int first, int count,
                          std::vector<SmcIsland>& islands, ResultTable& table,
                          const std::function<void(std::int64_t)>& on_progress) {
  return runSmcIslands(config, settings, first, count, islands, table, on_progress, &interruptRequested());
}

namespace {


// After a round of islands towards a target error: the islands the run
// should have in all, or 0 when it is done, which standard error is told.
std::int64_t nextSmcIslandsTold(const ProgramOptions& options, const ResultTable& table,
                                std::span<const SmcIsland> islands, const SmcSettings& settings, int planned,
                                ProgressLine& progress, bool& missed) {
  const NextRound next = nextSmcIslands(options, table, islands, settings, planned);
  missed = next.target_missed;
  if (!next.message.empty()) {
    finishProgressLine(progress);
    std::fputs(next.message.c_str(), stderr);
  }
  return next.next;
}

// Sequential Monte Carlo: islands of particles from the prior to the
// posterior; with a target error, more islands until the spread between
// them says every bin's mean is close enough, or the limit stops them.
int runSmcSampling(const ProgramOptions& options, const RunTopology& topology, OutputFiles& files,
                   bool show_progress) {
  const EstimationConfig& config = options.config;
  const bool reports = topology.rank == 0;
  SmcSettings settings = smcSettingsForParticles(config.candidates);
  // One plan for every round's islands, made on every process alike.
  settings.plan = std::make_shared<const SmcPlan>(
      planSmcIslands(smcTargetOf(config), config.seed, settings, &interruptRequested()));
  std::vector<SmcIsland> islands;
  ResultTable table;
  int run = 0;  // the islands run so far
  int planned = settings.islands;
  bool missed = false;
  ProgressLine progress = startProgressLine(planned * settings.particles, show_progress ? stderr : nullptr);
  progress.unit = "particles";
  addRunTimeNotice(progress, options, topology, show_progress);
  while (true) {
    const std::int64_t done_before = static_cast<std::int64_t>(run) * settings.particles;
    if (!topology.weigher.run_smc_islands(config, settings, run, planned - run, islands, table,
                                          [&](std::int64_t done) { showProgress(progress, done_before + done); })) {
      finishProgressLine(progress);
      return reports ? stopForInterrupt(files) : interruptExitStatus();
    }
    run = planned;
    if (reports) weighIslandsByEvidence(table, islands, settings.particles);
    if (!options.target_error) break;
    // Rank 0 holds the table and decides; every process follows.
    const std::int64_t next = topology.weigher.from_rank_zero(
        reports ? nextSmcIslandsTold(options, table, islands, settings, planned, progress, missed) : 0);
    if (next == 0) break;
    planned = static_cast<int>(next);
    progress.total = static_cast<std::int64_t>(planned) * settings.particles;
  }
  finishProgressLine(progress);
  if (!reports) return 0;
  if (!hasPositiveWeight(table)) return stopForNoResult(files, options);
  if (!options.target_error) {
    if (const std::string uneven = unevenIslandsMessage(islands, settings.particles); !uneven.empty()) {
      std::fprintf(stderr, "netsize: warning: %s\n", uneven.c_str());
    }
  }
  ProgramOptions ran = options;
  ran.config.candidates = static_cast<std::int64_t>(table.size());
  const SmcOutcome outcome = smcOutcomeOf(islands, settings.particles);
  return statusAfterTarget(commitAndPrint(files, renderOutputsInterruptibly(ran, table, files, &outcome)), missed);
}

// How the processes of a run read --responses: each its own file, but
// standard input on rank 0 only, passed on to the others. Only when every
// process was given the same arguments, so that all of them come to read
// it at the same point.
InputReader sharedInputReader(const RunTopology& topology, bool same_arguments) {
  if (!topology.share_from_rank_zero || !same_arguments) return {};
  return [&topology](const std::string& path) {
    if (path != "-") return readInputFile(path, kLargestInputBytes, &interruptRequested());
    InputText mine;
    if (topology.rank == 0) {
      mine = readInputFile(path, kLargestInputBytes, &interruptRequested());
      // A stop carries its signal, for the other ranks to stop with.
      if (mine.failure == InputFailure::interrupted) mine.error_number = interruptSignal();
    }
    InputText shared = unpackInputText(topology.share_from_rank_zero(topology.rank == 0 ? packInputText(mine) : ""));
    if (shared.failure == InputFailure::interrupted && !interruptRequested().load()) {
      forwardInterrupt(shared.error_number);
    }
    return shared;
  };
}

int runChecked(const std::vector<std::string>& args, const RunTopology& topology, bool standard_output_closed) {
  const bool reports = topology.rank == 0;
  const bool same_arguments = topology.agree(0, argumentsDigest(args)).first_other_rank < 0;
  CommandLine command_line = parseCommandLine(args, sharedInputReader(topology, same_arguments));
  // NETSIZE_SIMD picks the fast engine's kernel, to time or test one path of
  // the program itself; a path this processor cannot run is refused.
  if (command_line.run) {
    const SimdChoice simd = simdPathFromEnvironment(std::getenv("NETSIZE_SIMD"));
    if (simd.error.empty()) {
      command_line.options.config.simd = simd.path;
    } else {
      command_line = CommandLine{false, {}, kUsageExitStatus, simd.error + "\n", true};
    }
  }
  // --help and --version end the run as a refusal does, but with status 0:
  // 1 stands for them at the meeting, below every refusal.
  constexpr int kEndsWithoutRun = 1;
  const int parse_status =
      command_line.run ? 0 : (command_line.exit_status == 0 ? kEndsWithoutRun : command_line.exit_status);
  const std::uint64_t digest = command_line.run ? runDigest(command_line.options) : argumentsDigest(args);
  const Agreement parsed = topology.agree(parse_status, digest);
  if (parsed.first_other_rank >= 0) {
    if (!command_line.run && command_line.message_is_error) printMessage(topology, command_line.message);
    if (reports) {
      std::fprintf(stderr,
                   "netsize: rank %d was given other options than rank 0; every rank of a shared run needs the "
                   "same options\n",
                   parsed.first_other_rank);
    }
    return kUsageExitStatus;
  }
  if (!command_line.run) {
    if (!reports) return command_line.exit_status;
    if (command_line.message_is_error) {
      std::fputs(command_line.message.c_str(), stderr);
    } else if (standard_output_closed) {
      std::fputs(kClosedOutputMessage, stderr);
      return kOutputErrorExitStatus;
    } else if (!writeAll(stdout, command_line.message)) {
      std::fprintf(stderr, "netsize: cannot write standard output: %s\n", std::strerror(errno));
      return kOutputErrorExitStatus;
    }
    return command_line.exit_status;
  }
  const ProgramOptions& options = command_line.options;
  const EstimationConfig& config = options.config;
  if (reports && options.responses) {
    std::fputs(options.responses->warning.c_str(), stderr);
    const std::int64_t skipped = options.responses->skipped;
    if (skipped > 0) {
      std::fprintf(stderr, "netsize: --responses \"%s\": %lld %s skipped (%s empty or NA)\n",
                   printableText(options.responses->path).c_str(), static_cast<long long>(skipped),
                   skipped == 1 ? "respondent" : "respondents", skipped == 1 ? "its answer is" : "their answer is");
    }
  }

  const unsigned threads = threadsOf(config);
  const std::string memory_refusal = checkRunFitsInMemory(options, usableMemoryBytes(threads));
  if (!memory_refusal.empty()) printMessage(topology, memory_refusal);
  if (const Agreement fits = topology.agree(memory_refusal.empty() ? 0 : kUsageExitStatus, digest); fits.status != 0) {
    if (reports && memory_refusal.empty()) {
      std::fprintf(stderr, "netsize: rank %d cannot hold the run in its memory\n", fits.status_rank);
    }
    return fits.status;
  }
  // Every run prints its report on rank 0's standard output.
  if (reports && standard_output_closed) std::fputs(kClosedOutputMessage, stderr);
  if (const Agreement open = topology.agree(reports && standard_output_closed ? kOutputErrorExitStatus : 0, digest);
      open.status != 0) {
    return open.status;
  }
  if (options.calibration) return runCalibrationProgram(options, topology);

  OutputFiles files;
  std::optional<CheckpointFile> checkpoint;
  const TableWeigher& weigher = topology.weigher;
  // The tasks this process weighs itself, which a checkpoint records.
  RunProgress run_progress = startRunProgress(config, 0, weigher.supports_checkpoints ? config.candidates : 0);
  int status = 0;
  if (reports) {
    if (!options.samples_path.empty()) files.samples = OutputFile{"--samples", options.samples_path, {}, true, {}};
    if (!options.plot_path.empty()) files.plot = OutputFile{"--plot", options.plot_path, {}, true, {}};
    int error_status = kUsageExitStatus;
    std::string error = checkDistinctTargets(options);
    if (error.empty()) error = reserveAll(files, error_status);
    if (error.empty() && !options.checkpoint_path.empty()) {
      if (!weigher.supports_checkpoints) {
        error = "netsize: --checkpoint is not available when the run is shared between processes\n";
      } else {
        checkpoint = CheckpointFile{options.checkpoint_path, checkpointSettings(config)};
        error = openCheckpoint(*checkpoint, config, run_progress, &interruptRequested());
      }
      if (!error.empty()) discardAll(files);
    }
    if (!error.empty()) {
      std::fputs(error.c_str(), stderr);
      status = error_status;
    } else if (interruptRequested().load()) {
      status = stopForInterrupt(files);
    }
  }
  if ((status = topology.agree(status, digest).status) != 0) {
    if (!reports && interruptRequested().load()) return interruptExitStatus();
    return status;
  }

  const bool show_progress = reports && options.progress.value_or(isatty(STDERR_FILENO) == 1);
  if (!options.tolerance_sweep.empty()) return runToleranceSweep(options, topology, show_progress);
  if (options.sampler == Sampler::smc) return runSmcSampling(options, topology, files, show_progress);
  if (options.target_error) return runToTargetError(options, topology, files, show_progress);

  ResultTable table(static_cast<std::size_t>(config.candidates));
  ProgressLine progress = startProgressLine(config.candidates, show_progress ? stderr : nullptr,
                                            candidatesAlreadyDone(config, run_progress));
  addRunTimeNotice(progress, options, topology, show_progress);
  RunControl control;
  control.cancel = &interruptRequested();
  control.on_progress = [&](std::int64_t done) { showProgress(progress, done); };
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
  const bool complete = weigher.weigh(config, table, run_progress, control);
  finishProgressLine(progress);
  if (checkpoint && !saveCheckpoint(*checkpoint, run_progress) && complete && !interruptRequested().load()) {
    // The table is what the run is for, and it is complete: a checkpoint
    // only saves work that is not yet done.
    std::fputs("netsize: the run is complete and its results are written all the same\n", stderr);
  }
  if (!complete || interruptRequested().load()) return reports ? stopForInterrupt(files) : interruptExitStatus();
  if (!reports) return 0;

  const double scale = exactWeightScale(config, table);
  if (!hasPositiveWeight(table)) return stopForNoResult(files, options);
  return commitAndPrint(files, renderOutputsInterruptibly(options, table, files, nullptr, scale));
}

// The system refused what the run needs: nothing is written, and what was
// reserved is removed.
int stopForSystemError(const char* what) {
  removeReservedTemporaryFiles();
  std::fprintf(stderr, "netsize: %s; nothing was written\n", what);
  return kSystemErrorExitStatus;
}

}  // namespace

int runProgram(const std::vector<std::string>& args, const RunTopology& topology) {
  const bool standard_output_closed = openStandardDescriptors();
  keepAllocatorWithinAddressLimit();
  // Caught before any file exists, so a signal can never leave one behind.
  catchInterrupts();
  try {
    // Every process of a scale-up run takes the same way through it, its
    // SMC islands shared; the reporting process alone writes.
    if (isScaleUpRun(args)) return runScaleUpProgram(args, topology.rank, topology.scaleup_islands);
    return runChecked(args, topology, standard_output_closed);
  } catch (const std::bad_alloc&) {
    return stopForSystemError("out of memory (a run with fewer --candidates needs less)");
  } catch (const std::system_error& e) {
    const std::string what = std::string("the system refused a resource the run needs (") + e.what() + ")";
    return stopForSystemError(what.c_str());
  }
}

}  // namespace netsize
