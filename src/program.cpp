#include "netsize/program.h"
#include "netsize/scaleup/scaleup_program.h"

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

#include "netsize/atomic_file.h"
#include "netsize/calibration_program.h"
#include "netsize/checkpoint.h"
#include "netsize/cli_options.h"
#include "netsize/input_file.h"
#include "netsize/interrupt.h"
#include "netsize/joining_threads.h"
#include "netsize/memory_budget.h"
#include "netsize/output_formats.h"
#include "netsize/posterior_summary.h"
#include "netsize/prior_summary.h"
#include "netsize/progress.h"
#include "netsize/samples_file.h"
#include "netsize/predictive_check.h"
#include "netsize/island_errors.h"
#include "netsize/smc_sampler.h"
#include "netsize/svg_plot.h"
#include "netsize/tolerance_sweep.h"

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

// What the printed summary adds to the posterior's figures: the prior's
// beside them, and the posterior predictive check of the observed counts.
// weights_are_exact: every weight is the surveys times the entry's
// acceptance probability (exact weights, not an SMC island's evidence).
void addPriorAndPredictiveCheck(PosteriorSummary& summary, const EstimationConfig& config, const ResultTable& table,
                                unsigned threads, bool weights_are_exact) {
  addPriorComparison(summary, summarizePrior(config.prior, config.bins, threads));
  const PredictiveCheck check =
      posteriorPredictiveCheck(table, config.survey, config.bins, threads, {},
                               weights_are_exact ? config.n_surveys : 0);
  summary.run.predictive_acceptance = check.acceptance_probability;
  summary.run.predictive_p_value = check.p_value;
  summary.run.predictive_p_value_se = check.simulated ? check.p_value_se : 0;
  summary.run.predictive_candidates = check.candidates_used;
}

// What a table of SMC islands tells its summary besides the table: where
// each island starts, the islands' evidence, and what they did.
struct SmcOutcome {
  std::vector<std::int64_t> batch_starts;
  std::pair<double, double> log_evidence;  // and its standard error
  RunSummary::SmcFigures figures;
};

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
                              const SmcOutcome* smc) {
  JoiningThreads samples_writer;
  if (files.samples) {
    try {
      samples_writer.threads.emplace_back([&] { writeSamplesFile(table, options.config.bins, *files.samples); });
    } catch (const std::system_error&) {
      writeSamplesFile(table, options.config.bins, *files.samples);
    }
  }
  const Bins& bins = options.config.bins;
  const std::vector<double> shares = posteriorShares(table, bins.count);
  std::optional<PosteriorSummary> summary;
  const unsigned threads = threadsOf(options.config);
  if (options.summary || files.plot) {
    summary = summarizePosterior(table, shares, options.config.n_surveys, threads, bins,
                                 smc != nullptr ? std::span<const std::int64_t>(smc->batch_starts)
                                                : std::span<const std::int64_t>());
    // The evidence of a sampler's islands is the mean of theirs, with the
    // error of their spread.
    if (smc != nullptr) {
      std::tie(summary->run.log_evidence, summary->run.log_evidence_se) = smc->log_evidence;
      summary->run.smc = smc->figures;
    }
  }
  RenderedOutputs rendered;
  // The plot draws the posterior alone; the summary sets the prior beside it.
  if (options.summary) {
    rendered.warning = lowEffectiveSampleSizeWarning(summary->run.effective_sample_size);
    addPriorAndPredictiveCheck(*summary, options.config, table, threads,
                               smc == nullptr && options.config.weights == WeightKind::exact);
  }
  rendered.standard_output = renderOutput(options, shares, summary ? &*summary : nullptr);
  if (files.plot) {
    const std::string svg = renderSvgPlot(*summary, options.config.weights);
    noteWrite(*files.plot, std::fwrite(svg.data(), 1, svg.size(), files.plot->pending.stream) == svg.size());
  }
  return rendered;
}

// renderOutputs on another thread, while this one answers a signal at once:
// sorting and writing a large table's outputs takes seconds.
RenderedOutputs renderOutputsInterruptibly(const ProgramOptions& options, const ResultTable& table,
                                           OutputFiles& files, const SmcOutcome* smc = nullptr) {
  RenderedOutputs outputs;
  std::exception_ptr failure;
  std::mutex m;
  std::condition_variable done_changed;
  bool done = false;
  const auto render = [&] {
    try {
      outputs = renderOutputs(options, table, files, smc);
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard lock(m);
    done = true;
    done_changed.notify_all();
  };
  JoiningThreads renderer;
  try {
    renderer.threads.emplace_back(render);
  } catch (const std::system_error&) {
    render();
  }
  {
    std::unique_lock lock(m);
    while (!done_changed.wait_for(lock, kInterruptPollPeriod, [&] { return done; })) {
      if (interruptRequested().load()) exitForInterrupt();
    }
  }
  renderer.joinAll();
  if (failure) std::rethrow_exception(failure);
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

// A tolerance range: the same candidates (the same seed) weighed at every
// tolerance, each table summarised before the next is weighed.
int runToleranceSweep(const ProgramOptions& options, const RunTopology& topology, bool show_progress) {
  const EstimationConfig& config = options.config;
  const bool reports = topology.rank == 0;
  const auto sweep_size = static_cast<std::int64_t>(options.tolerance_sweep.size());
  ProgressLine progress = startProgressLine(config.candidates * sweep_size, show_progress ? stderr : nullptr);
  std::vector<ToleranceColumn> columns;
  ResultTable table;
  OutputFiles none;  // a range writes standard output only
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
    std::vector<double> shares = posteriorShares(table, config.bins.count);
    PosteriorSummary summary = summarizePosterior(table, shares, config.n_surveys, threadsOf(config), config.bins);
    addPriorAndPredictiveCheck(summary, at_tolerance, table, threadsOf(config), true);
    columns.push_back(ToleranceColumn{tolerance, std::move(shares), std::move(summary)});
  }
  finishProgressLine(progress);
  if (!reports) return 0;
  if (interruptRequested().load()) return stopForInterrupt(none);
  return writeStandardOutput(formatToleranceSweep(options, columns));
}

// The largest Monte Carlo standard error of a bin's mean share, in
// percentage points.
double largestMeanError(const std::vector<double>& errors) {
  double largest = 0;
  for (const double e : errors) largest = std::max(largest, e * 100);
  return largest;
}

// The candidates the next round of a run to a target error draws: the
// errors shrink as one over the root of the candidates, so the last round's
// error says how many reach the target, with a tenth more for the
// estimate's own noise, and at least twice as many as before.
std::int64_t candidatesForTarget(std::int64_t candidates, double error, double target, std::int64_t limit) {
  const double ratio = error / target;
  const double wanted = static_cast<double>(candidates) * ratio * ratio * 1.1;
  const double at_least = 2 * static_cast<double>(candidates);
  const double next = std::max(wanted, at_least);
  return next >= static_cast<double>(limit) ? limit : static_cast<std::int64_t>(next);
}

// After a round of candidates towards a target error (on rank 0): the
// candidates of the next round, or 0 when the run is done (the target is
// met, or the limit or memory stops it, which standard error is told).
std::int64_t nextRoundCandidates(const ProgramOptions& round, const ResultTable& table) {
  const EstimationConfig& config = round.config;
  const double target = *round.target_error;
  const std::vector<double> shares = posteriorShares(table, config.bins.count);
  const double error = largestMeanError(meanShareErrors(table, shares, config.bins.count));
  if (error <= target) {
    std::fprintf(stderr,
                 "netsize: --target-error %s reached with %lld candidates (largest Monte Carlo error %.3g "
                 "points)\n",
                 formatShortestDouble(target).c_str(), static_cast<long long>(config.candidates), error);
    return 0;
  }
  // The next round as large as the target asks, or as memory holds.
  const std::int64_t wanted = candidatesForTarget(config.candidates, error, target, round.max_candidates);
  const std::int64_t next = std::min(wanted, mostCandidatesInMemory(round, usableMemoryBytes(threadsOf(config))));
  const bool at_limit = config.candidates >= round.max_candidates;
  const bool fits = at_limit || next > config.candidates;
  if (at_limit || !fits) {
    std::fprintf(stderr,
                 "netsize: --target-error %s not reached: the largest bin's Monte Carlo error is %.3g points "
                 "with %lld candidates, %s\n",
                 formatShortestDouble(target).c_str(), error, static_cast<long long>(config.candidates),
                 fits ? "the --max-candidates limit" : "the most this machine's memory holds");
    return 0;
  }
  return next;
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
  while (true) {
    EstimationConfig& config = round.config;
    ProgressLine progress = startProgressLine(config.candidates, show_progress ? stderr : nullptr);
    if (!weighFreshTable(config, topology.weigher, table, progress, 0, files)) {
      finishProgressLine(progress);
      return reports ? stopForInterrupt(files) : interruptExitStatus();
    }
    finishProgressLine(progress);
    const std::int64_t next = topology.weigher.from_rank_zero(reports ? nextRoundCandidates(round, table) : 0);
    if (next == 0) break;
    config.candidates = next;
  }
  if (!reports) return 0;
  return commitAndPrint(files, renderOutputsInterruptibly(round, table, files));
}

}  // namespace

bool runSmcIslandsLocally(const EstimationConfig& config, SmcSettings settings, int first, int count,
                          std::vector<SmcIsland>& islands, ResultTable& table,
                          const std::function<void(std::int64_t)>& on_progress) {
  const unsigned threads = threadsOf(config);
  // Islands go in calls of about eight per thread or more, the fewest that
  // still report progress: a call waits for its slowest island, and fewer
  // calls leave fewer threads idle at their ends.
  const int calls = std::max(1, static_cast<int>(count / (8 * static_cast<std::int64_t>(std::max(1u, threads)))));
  const int per_call = std::max(1, (count + calls - 1) / calls);
  std::int64_t done_particles = 0;
  for (int done = 0; done < count; done += per_call) {
    settings.islands = std::min(per_call, count - done);
    SmcResult part = runSmcSampler(config, settings, first + done, threads, &interruptRequested());
    if (!part.complete || interruptRequested().load()) return false;
    // Each particle weighs 1 here; weighIslandsByEvidence gives the whole
    // table its islands' relative evidence once every island is in.
    for (std::size_t m = 0; m < part.islands.size(); ++m) {
      const double w = 1;
      for (std::int64_t i = 0; i < settings.particles; ++i) {
        IntProbsWeights entry = part.table[m * static_cast<std::size_t>(settings.particles) + static_cast<std::size_t>(i)];
        entry.w = entry.IntProbs == BinMasses{} ? 0 : w;
        table.push_back(entry);
      }
    }
    islands.insert(islands.end(), part.islands.begin(), part.islands.end());
    done_particles += settings.islands * settings.particles;
    if (on_progress) on_progress(done_particles);
  }
  return true;
}

namespace {

// Gives each particle its island's evidence relative to the largest
// island's, exp(log Z_m - max log Z), so that the table pools the islands
// by their evidence however small it is (an evidence of 1e-400 is 0 as a
// double, its ratio to another's is not); the largest is carried in the
// islands' log evidence. Particles without masses keep weight 0.
void weighIslandsByEvidence(ResultTable& table, std::span<const SmcIsland> islands, std::int64_t particles) {
  double largest = -std::numeric_limits<double>::infinity();
  for (const SmcIsland& island : islands) largest = std::max(largest, island.log_evidence);
  for (std::size_t m = 0; m < islands.size(); ++m) {
    const double w = largest > -std::numeric_limits<double>::infinity() ? std::exp(islands[m].log_evidence - largest) : 0;
    for (std::size_t i = m * static_cast<std::size_t>(particles); i < (m + 1) * static_cast<std::size_t>(particles); ++i) {
      table[i].w = table[i].IntProbs == BinMasses{} ? 0 : w;
    }
  }
}

// When a few islands carry the evidence, a message that says so: their
// spread then says little about the error. Empty otherwise.
std::string unevenIslandsMessage(std::span<const SmcIsland> islands, std::int64_t particles) {
  const IslandsEvidence evidence = islandsLogEvidence(islands);
  const auto count = static_cast<double>(islands.size());
  if (islands.size() < 2 || evidence.effective_islands >= kLeastEffectiveIslandShare * count) return {};
  // Islands grow past kSmcParticlesPerIsland only once there are the most
  // islands: four times the particles per island, in that many islands.
  const std::int64_t larger = 4 * std::max(particles, kSmcParticlesPerIsland) * kSmcMostIslands;
  char text[500];
  std::snprintf(text, sizeof text,
                "the islands' evidence is uneven: %zu islands are worth %.1f of equal evidence (fewer than %.0f%%), "
                "so their spread understates the Monte Carlo error; larger islands would help (--candidates %lld "
                "makes %lld islands of %lld particles)",
                islands.size(), evidence.effective_islands, 100 * kLeastEffectiveIslandShare,
                static_cast<long long>(larger), static_cast<long long>(kSmcMostIslands),
                static_cast<long long>(larger / kSmcMostIslands));
  return text;
}

// After a round of islands towards a target error: the islands the run
// should have in all, or 0 when it is done (the target is met, or the
// limit stops it, which standard error is told).
std::int64_t nextSmcIslands(const ProgramOptions& options, const ResultTable& table, std::span<const SmcIsland> islands,
                            const SmcSettings& settings, int planned, ProgressLine& progress) {
  const EstimationConfig& config = options.config;
  const std::vector<double> shares = posteriorShares(table, config.bins.count);
  std::vector<std::int64_t> starts;
  for (std::size_t m = 0; m < islands.size(); ++m) starts.push_back(static_cast<std::int64_t>(m) * settings.particles);
  const double error = largestMeanError(meanShareErrors(table, shares, config.bins.count, starts));
  const double target = *options.target_error;
  const std::int64_t limit_islands = std::max<std::int64_t>(planned, options.max_candidates / settings.particles);
  if (const std::string uneven = unevenIslandsMessage(islands, settings.particles); !uneven.empty()) {
    finishProgressLine(progress);
    std::fprintf(stderr, "netsize: --target-error %s not reached: %s\n", formatShortestDouble(target).c_str(),
                 uneven.c_str());
    return 0;
  }
  if (error <= target) {
    finishProgressLine(progress);
    std::fprintf(stderr,
                 "netsize: --target-error %s reached with %lld particles (largest Monte Carlo error %.3g points)\n",
                 formatShortestDouble(target).c_str(), static_cast<long long>(table.size()), error);
    return 0;
  }
  if (planned >= limit_islands) {
    finishProgressLine(progress);
    std::fprintf(stderr,
                 "netsize: --target-error %s not reached: the largest bin's Monte Carlo error is %.3g points "
                 "with %lld particles, the --max-candidates limit\n",
                 formatShortestDouble(target).c_str(), error, static_cast<long long>(table.size()));
    return 0;
  }
  // Islands add to those run, so a round need not double the last: the
  // islands the errors call for, with a tenth more and at least a quarter
  // more than now.
  const double ratio = error / target;
  const double wanted = std::max(static_cast<double>(planned) * ratio * ratio * 1.1, 1.25 * planned + 1);
  const std::int64_t next = wanted >= static_cast<double>(limit_islands) ? limit_islands : static_cast<std::int64_t>(wanted);
  return std::min<std::int64_t>(next, std::numeric_limits<int>::max() / 2);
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
  ProgressLine progress = startProgressLine(planned * settings.particles, show_progress ? stderr : nullptr);
  progress.unit = "particles";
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
        reports ? nextSmcIslands(options, table, islands, settings, planned, progress) : 0);
    if (next == 0) break;
    planned = static_cast<int>(next);
    progress.total = static_cast<std::int64_t>(planned) * settings.particles;
  }
  finishProgressLine(progress);
  if (!reports) return 0;
  ProgramOptions ran = options;
  ran.config.candidates = static_cast<std::int64_t>(table.size());
  if (!options.target_error) {
    if (const std::string uneven = unevenIslandsMessage(islands, settings.particles); !uneven.empty()) {
      std::fprintf(stderr, "netsize: warning: %s\n", uneven.c_str());
    }
  }
  SmcOutcome outcome;
  const IslandsEvidence evidence = islandsLogEvidence(islands);
  outcome.log_evidence = {evidence.log_evidence, evidence.log_evidence_se};
  RunSummary::SmcFigures& figures = outcome.figures;
  figures.islands = static_cast<std::int64_t>(islands.size());
  figures.particles_per_island = settings.particles;
  figures.effective_islands = evidence.effective_islands;
  double acceptance = 0;
  for (const SmcIsland& island : islands) {
    figures.mean_temperatures += island.steps;
    acceptance += island.mean_acceptance;
    figures.likelihood_evaluations += island.likelihood_evaluations;
  }
  if (!islands.empty()) {
    figures.mean_temperatures /= static_cast<double>(islands.size());
    figures.mean_acceptance = acceptance / static_cast<double>(islands.size());
  }
  for (std::size_t m = 0; m < islands.size(); ++m) {
    outcome.batch_starts.push_back(static_cast<std::int64_t>(m) * settings.particles);
  }
  return commitAndPrint(files, renderOutputsInterruptibly(ran, table, files, &outcome));
}

// What readInputFile gave rank 0, as bytes to pass on, and back.
std::string packInputText(const InputText& in) {
  return std::to_string(static_cast<int>(in.failure)) + "\n" + std::to_string(in.error_number) + "\n" + in.reason +
         "\n" + in.text;
}

InputText unpackInputText(const std::string& bytes) {
  InputText in;
  const std::size_t first = bytes.find('\n');
  const std::size_t second = bytes.find('\n', first + 1);
  const std::size_t third = bytes.find('\n', second + 1);
  in.failure = static_cast<InputFailure>(std::stoi(bytes.substr(0, first)));
  in.error_number = std::stoi(bytes.substr(first + 1, second - first - 1));
  in.reason = bytes.substr(second + 1, third - second - 1);
  in.text = bytes.substr(third + 1);
  return in;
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

  return commitAndPrint(files, renderOutputsInterruptibly(options, table, files));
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
    // A scale-up survey is computed by the reporting process alone.
    if (isScaleUpRun(args)) return topology.rank == 0 ? runScaleUpProgram(args) : 0;
    return runChecked(args, topology, standard_output_closed);
  } catch (const std::bad_alloc&) {
    return stopForSystemError("out of memory (a run with fewer --candidates needs less)");
  } catch (const std::system_error& e) {
    const std::string what = std::string("the system refused a resource the run needs (") + e.what() + ")";
    return stopForSystemError(what.c_str());
  }
}

}  // namespace netsize
