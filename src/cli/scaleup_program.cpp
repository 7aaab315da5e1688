#include "cli/scaleup_program.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "system/atomic_file.h"
#include "options/cli_options.h"
#include "options/scaleup_options.h"
#include "input/input_file.h"
#include "system/interrupt.h"
#include "posterior/island_errors.h"
#include "report/output_formats.h"
#include "report/plot_file.h"
#include "sampling/sampling_rounds.h"
#include "cli/program.h"
#include "cli/scaleup_run_checkpoint.h"
#include "cli/shared_run.h"
#include "system/refusal.h"
#include "input/responses_file.h"
#include "scaleup/scaleup_calibrate.h"
#include "scaleup/scaleup_draws.h"
#include "scaleup/scaleup_report.h"

namespace netsize {
namespace {

// Whether this process reports: under MPI every rank runs the scale-up run
// and rank 0 alone writes messages, files and standard output. Set once,
// before the run, by runScaleUpProgram.
bool reporting = true;

// Where messages go: standard error, or nowhere on a rank that does not
// report.
std::FILE* messages() {
  static std::FILE* const nowhere = std::fopen("/dev/null", "w");
  return reporting || nowhere == nullptr ? stderr : nowhere;
}

using Refused = ScaleUpRefusal;

struct Interrupted {};

// read_input: how this process reads an input (standard input comes from rank 0
// under MPI); unset, straight from the file.
std::string readFileOrRefuse(const char* option, const std::string& path, const InputReader& read_input) {
  const InputText in = read_input ? read_input(path) : readInputFile(path, kLargestInputBytes, &interruptRequested());
  if (in.failure == InputFailure::interrupted) throw Interrupted{};
  if (in.failure != InputFailure::none) {
    throw Refused{inputFailureStatus(in), refusalLine(option, path, "expected a file that can be read (" + in.reason + ")")};
  }
  return withLineFeeds(in.text);
}

int interrupted() {
  std::fprintf(messages(), "netsize: stopped by signal %d (%s); nothing was written\n", interruptSignal(),
               strsignal(interruptSignal()));
  return interruptExitStatus();
}

int noResult() {
  std::fputs(kScaleUpNoResult, messages());
  return kDataErrorExitStatus;
}

// The files a run writes beside standard output, each whole or not at all.
struct RunFiles {
  struct File {
    const char* option;
    std::string path;
    PendingFile pending;
  };
  std::vector<File> files;
  ~RunFiles() { discard(); }
  void discard() {
    for (File& f : files) {
      if (f.pending.stream != nullptr) discardOutputFile(f.pending);
    }
  }
  void reserve(const char* option, const std::string& path) {
    if (path.empty() || !reporting) return;
    std::string error;
    files.push_back(File{option, path, reserveOutputFile(path, error)});
    if (files.back().pending.stream == nullptr) {
      files.pop_back();
      throw Refused{kOutputErrorExitStatus, refusalLine(option, path, expectedCreatable(error))};
    }
  }
  File* find(const char* option) {
    for (File& f : files) {
      if (std::strcmp(f.option, option) == 0) return &f;
    }
    return nullptr;
  }
  // Writes every file's bytes and commits them all; false with a line on
  // standard error (and every file discarded) when one cannot be written.
  bool commit(const std::vector<std::pair<const char*, std::string>>& contents) {
    for (const auto& [option, bytes] : contents) {
      File* f = find(option);
      if (f == nullptr) continue;
      if (std::fwrite(bytes.data(), 1, bytes.size(), f->pending.stream) != bytes.size()) return failed(*f, "");
    }
    for (File& f : files) {
      std::string error;
      if (!commitOutputFile(f.pending, error)) return failed(f, error);
    }
    return true;
  }
  bool failed(const File& f, const std::string& error) {
    const std::string why = error.empty() ? std::strerror(errno) : error;
    discard();
    std::fprintf(messages(), "netsize: %s \"%s\" could not be written (%s); nothing was written\n", f.option,
                 printableText(f.path).c_str(), why.c_str());
    return false;
  }
};

// Whether the batches' spread vouches for the error: measured on simulated
// surveys, the error of islands whose effective number is near half of
// them understates the spread of the estimate (sd of z near 1.4), while it
// covers from about two thirds up.
constexpr double kLeastEvenBatchShare = 0.65;
bool evenBatches(const ScaleUpFigures& f) {
  return f.effective_batches >= kLeastEvenBatchShare * static_cast<double>(f.batches);
}

const char* unitOf(const ScaleUpSampling& s) { return s.sampler == Sampler::smc ? "particles" : "candidates"; }

// The next round's size towards --target-error, or 0 when this round
// reached it; a round at the limit that did not reach it ends the run.
struct RoundVerdict {
  std::int64_t next = 0;
  bool missed = false;
  std::string message;
};

RoundVerdict judgeRound(const ScaleUpOptions& o, const ScaleUpSampling& s, const ScaleUpFigures& f) {
  const double target = *o.target_error;
  const double error = 100 * f.average_degree_error / f.average_degree.mean;
  const std::string drawn = std::to_string(s.candidates) + " " + unitOf(s);
  const bool known = std::isfinite(error);
  // When a few batches carry most of the weight, their spread does not
  // vouch for the error: larger ones are needed, whatever it says.
  const bool even = evenBatches(f);
  if (known && even && error <= target) {
    return {0, false,
            "netsize: --target-error " + formatWith("%g", target) + " reached with " + drawn +
                " (Monte Carlo error " + formatWith("%.3g", error) + "% of the average degree)\n"};
  }
  std::int64_t next = 4 * s.candidates;
  if (known && even) {
    const double wanted = std::ceil(static_cast<double>(s.candidates) * (error / target) * (error / target) * 1.1);
    next = std::max(s.candidates + s.candidates / 4 + 1, static_cast<std::int64_t>(std::min(wanted, 1e9)));
  }
  if (s.candidates >= o.max_candidates) {
    std::string why = !known ? "its Monte Carlo error is not known (fewer than two batches with weight)"
                     : !even ? "its " + std::to_string(f.batches) + " batches carry uneven weight (effective number " +
                                   formatWith("%.1f", f.effective_batches) + "), so their spread does not vouch for "
                                   "the error of " + formatWith("%.3g", error) + "%"
                             : "the average degree's Monte Carlo error is " + formatWith("%.3g", error) + "%";
    return {0, true,
            "netsize: --target-error " + formatWith("%g", target) + " not reached with " + drawn +
                ", the --max-candidates limit: " + why + "; a larger --max-candidates (about " +
                std::to_string(next) + ") or a larger --target-error would help\n"};
  }
  return {std::min(next, o.max_candidates), false, {}};
}

// The run's --checkpoint opened, its finished units restored; throws the
// refusal (status 64), as the one-question runs refuse theirs.
std::unique_ptr<ScaleUpRunCheckpoint> openCheckpoint(const ScaleUpOptions& o, const std::string& answers,
                                                     const std::string& groups, const ScaleUpSurvey& survey,
                                                     const ScaleUpModel& model) {
  if (o.sampling.island_runner || o.sampling.candidate_weigher) {
    throw Refused{kUsageExitStatus, "netsize: --checkpoint is not available when the run is shared between processes\n"};
  }
  auto checkpoint = std::make_unique<ScaleUpRunCheckpoint>();
  checkpoint->path = o.checkpoint_path;
  checkpoint->interval = std::chrono::duration<double>(o.checkpoint_interval_seconds);
  checkpoint->settings = scaleUpCheckpointSettings(o, answers, groups);
  checkpoint->runs = scaleUpCheckpointRuns(o, survey, model);
  if (std::string why = openScaleUpRunCheckpoint(*checkpoint, &interruptRequested()); !why.empty()) {
    throw Refused{kUsageExitStatus, std::move(why)};
  }
  // For the tests: a stop by SIGINT once this many units are finished, as
  // if it came from outside at that moment.
  if (const char* after = std::getenv("NETSIZE_TEST_INTERRUPT_AFTER_UNITS"); after != nullptr) {
    const long units = std::strtol(after, nullptr, 10);
    auto finished = std::make_shared<std::atomic<long>>(0);
    for (ScaleUpUnits& run : checkpoint->units) {
      run.on_done = [record = run.on_done, finished, units](std::size_t unit, const std::vector<double>& values) {
        record(unit, values);
        if (++*finished == units) std::raise(SIGINT);
      };
    }
  }
  return checkpoint;
}

int run(const ScaleUpOptions& o, const InputReader& read_input) {
  const std::string answers = readFileOrRefuse("--responses", o.request.responses_path, read_input);
  const std::string groups = readFileOrRefuse("--known-populations", o.request.groups_path, read_input);
  const ScaleUpRead read = readScaleUpSurvey(o.request, answers, groups);
  if (!read.error.empty()) throw Refused{kDataErrorExitStatus, read.error};
  const ScaleUpSurvey& survey = read.survey;
  const ScaleUpModel model = buildScaleUpModel(survey, o.grid);
  if (std::string why = scaleUpRunRefusal(o, survey, model); !why.empty()) {
    throw Refused{kDataErrorExitStatus, std::move(why)};
  }
  RunFiles files;
  files.reserve("--respondents", o.respondents_path);
  files.reserve("--samples", o.samples_path);
  files.reserve("--plot", o.plot_path);
  const auto stop = [&](int status) {
    files.discard();
    return status;
  };
  std::unique_ptr<ScaleUpRunCheckpoint> checkpoint;
  if (!o.checkpoint_path.empty()) {
    checkpoint = openCheckpoint(o, answers, groups, survey, model);
    if (interruptRequested().load()) return stop(interrupted());
  }
  const auto unitsOf = [&](std::size_t run) { return checkpoint ? &checkpoint->units[run] : nullptr; };
  // What a stopped run has finished is saved before it ends.
  const auto stopped = [&] {
    if (checkpoint) saveScaleUpRunCheckpoint(*checkpoint);
    return stop(interrupted());
  };
  ScaleUpReport report;
  report.responses_path = o.request.responses_path;
  report.groups_path = o.request.groups_path;
  report.survey = &survey;
  report.model = &model;
  report.sampling = o.sampling;
  // With --target-error, rounds of whole runs, each as large as the last
  // one's error asks: the last is the run --candidates of its size makes.
  while (true) {
    report.posterior = sampleScaleUp(model, report.sampling, &interruptRequested(), unitsOf(0));
    if (!report.posterior.complete || interruptRequested().load()) return stopped();
    if (report.posterior.weights.empty()) {
      if (checkpoint) saveScaleUpRunCheckpoint(*checkpoint);
      return stop(noResult());
    }
    report.figures = scaleUpFigures(model, report.sampling.prior, report.posterior);
    if (!o.target_error) break;
    const RoundVerdict verdict = judgeRound(o, report.sampling, report.figures);
    std::fputs(verdict.message.c_str(), messages());
    if (verdict.next == 0) {
      // A round at the limit short of the target is written all the same,
      // as the best so far, and the status says it is not what was asked.
      report.target_error = o.target_error;
      report.target_reached = !verdict.missed;
      break;
    }
    report.sampling.candidates = verdict.next;
  }
  const ScaleUpSampling& sampling = report.sampling;
  addScaleUpFigures(report, o.summary);
  if (o.holdout) {
    const std::vector<HoldoutRow> classic = classicHoldout(survey);
    for (std::size_t k = 0; k < survey.known.size(); ++k) {
      const ScaleUpSurvey held = holdOut(survey, k);
      const ScaleUpModel held_model = buildScaleUpModel(held, o.grid);
      const ScaleUpPosterior post = sampleScaleUp(held_model, sampling, &interruptRequested(), unitsOf(k + 1));
      if (!post.complete || interruptRequested().load()) return stopped();
      report.holdout.push_back(holdoutRow(classic[k], held_model, sampling.prior, post));
    }
  }
  if (checkpoint && !saveScaleUpRunCheckpoint(*checkpoint)) {
    // The results are what the run is for, and they are complete: a
    // checkpoint only saves work that is not yet done.
    std::fputs("netsize: the run is complete and its results are written all the same\n", messages());
  }
  std::vector<std::pair<const char*, std::string>> contents;
  if (reporting && !o.respondents_path.empty()) {
    contents.emplace_back("--respondents",
                          formatRespondentsCsv(survey, respondentDegrees(model, sampling.prior, report.posterior),
                                               report.respondent_degrees));
  }
  if (reporting && !o.samples_path.empty()) {
    contents.emplace_back("--samples", formatScaleUpSamples(model, sampling.prior, survey, report.posterior));
  }
  if (reporting && !o.plot_path.empty()) {
    const std::string svg = renderScaleUpPlot(scaleUpDegreeBands(model, sampling.prior, report.posterior),
                                              report.figures, scaleUpProvenance(report));
    std::string bytes, error;
    if (!plotFileBytes(svg, o.plot_path, bytes, error)) {
      files.discard();
      std::fprintf(messages(), "netsize: --plot \"%s\" could not be drawn (%s); nothing was written\n",
                   printableText(o.plot_path).c_str(), error.c_str());
      return kOutputErrorExitStatus;
    }
    contents.emplace_back("--plot", bytes);
  }
  const std::string out = renderScaleUpReport(report, o.format);
  if (!files.commit(contents)) return kOutputErrorExitStatus;
  // Said on standard error whatever the format, where a reader of CSV or
  // JSON sees it too.
  if (!o.target_error && std::isfinite(report.figures.average_degree_error) && !evenBatches(report.figures)) {
    std::fprintf(messages(),
                 "netsize: warning: a few %s carry most of the weight (their effective number %.1f of %zu), so the "
                 "Monte Carlo error of the average degree may be understated; more --candidates (larger islands) "
                 "would help\n",
                 report.sampling.sampler == Sampler::smc ? "islands" : "batches", report.figures.effective_batches,
                 report.figures.batches);
  }
  std::fputs(scaleUpSampleSizeWarning(report.posterior).c_str(), messages());
  if (reporting && (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)) {
    std::fprintf(messages(), "netsize: cannot write standard output: %s\n", std::strerror(errno));
    return kOutputErrorExitStatus;
  }
  if (!report.target_reached) {
    std::fputs(targetMissedNote(kTargetNotReachedExitStatus).c_str(), messages());
    return kTargetNotReachedExitStatus;
  }
  return 0;
}

// netsize calibrate --replicates R and a run's options.
int calibrate(std::vector<std::string> args, const RunTopology& topology, const InputReader& read_input) {
  args.erase(args.begin());
  const std::int64_t replicates = takeScaleUpReplicates(args);
  ScaleUpOptions o = parseScaleUpOptions(args);
  o.sampling.island_runner = topology.scaleup_islands;
  o.sampling.candidate_weigher = topology.scaleup_candidates;
  if (std::string why = scaleUpCalibrationRefusal(o); !why.empty()) throw Refused{kUsageExitStatus, std::move(why)};
  const ScaleUpRead read = readScaleUpSurvey(o.request, readFileOrRefuse("--responses", o.request.responses_path, read_input),
                                             readFileOrRefuse("--known-populations", o.request.groups_path, read_input));
  if (!read.error.empty()) throw Refused{kDataErrorExitStatus, read.error};
  const ScaleUpCalibration c = calibrateScaleUp(read.survey, o.grid, o.sampling, replicates, &interruptRequested());
  if (!c.complete || interruptRequested().load()) return interrupted();
  const std::string out = formatScaleUpCalibration(c, o.sampling, o.request.responses_path);
  if (reporting && (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)) {
    std::fprintf(messages(), "netsize: cannot write standard output: %s\n", std::strerror(errno));
    return kOutputErrorExitStatus;
  }
  return 0;
}

}  // namespace

bool isScaleUpRun(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    for (const char* option : kScaleUpOptionNames) {
      const std::size_t n = std::strlen(option);
      if (a.compare(0, n, option) == 0 && (a.size() == n || a[n] == '=')) return true;
    }
  }
  return false;
}

int runScaleUpProgram(const std::vector<std::string>& args, const RunTopology& topology) {
  reporting = topology.rank == 0;
  // Every process must be given the same run: they meet in its collective
  // steps, and standard input, which rank 0 alone reads, reaches the others
  // at the same point of it. Processes given other runs meet once more, as
  // those of any other run do after their parse, and all stop.
  const std::uint64_t digest = argumentsDigest(args);
  if (topology.agree(0, digest).first_other_rank >= 0) {
    const Agreement parsed = topology.agree(kUsageExitStatus, digest);
    std::fputs(otherOptionsMessage(parsed.first_other_rank).c_str(), messages());
    return kUsageExitStatus;
  }
  const InputReader read_input = sharedInputReader(topology, true);
  try {
    if (!args.empty() && args.front() == "calibrate") return calibrate(args, topology, read_input);
    ScaleUpOptions o = parseScaleUpOptions(args);
    o.sampling.island_runner = topology.scaleup_islands;
    o.sampling.candidate_weigher = topology.scaleup_candidates;
    return run(o, read_input);
  } catch (const Refused& r) {
    std::fputs(r.message.c_str(), messages());
    return r.status;
  } catch (const Interrupted&) {
    return interrupted();
  }
}

}  // namespace netsize
