// estimate(): the run the settings ask for (the prior sampler once or in
// rounds towards a target error, or SMC islands), its figures as plain
// data, and posterior draws from its table.
#include <algorithm>
#include <chrono>
#include <exception>
#include <tuple>

#include "api/api_internal.h"
#include "system/joining_threads.h"
#include "report/output_formats.h"
#include "model/random.h"
#include "system/refusal.h"
#include "sampling/run_figures.h"
#include "sampling/sampling_rounds.h"
#include "sampling/sampling_run.h"
#include "report/tolerance_sweep.h"
#include "sampling/weight_scale.h"

namespace netsize::api_detail {

// How often the calling thread calls the callbacks.
constexpr std::chrono::milliseconds kCallbackPeriod{50};

// Runs work while a periodic tick serves the callbacks, and the two sides share only the cancel
// flag and the progress counters. Work should return true when it finished and false when it
// stopped early. The call ends in one of three ways: a callback's exception is rethrown, Cancelled
// is thrown, or it returns normally after a last progress report. Callers may therefore read what
// work produced once this returns.
void runBesideCallbacks(const std::function<bool(const std::atomic<bool>& cancel)>& work, WorkProgress& progress,
                        const api::Callbacks& callbacks) {
  std::atomic<bool> cancel{false};
  bool complete = false;
  std::exception_ptr callback_failure;  // a callback's exception, rethrown once the work has stopped
  const auto report = [&] {
    if (callbacks.on_progress) callbacks.on_progress(progress.done.load(), progress.total.load());
  };
  runWatched([&] { complete = work(cancel); }, kCallbackPeriod, [&] {
    // Once cancel is set no callback is called again, so a stored exception is not overwritten and
    // should_stop is not asked twice after saying yes.
    if (cancel.load()) return;
    try {
      report();
      if (callbacks.should_stop && callbacks.should_stop()) cancel.store(true);
    } catch (...) {
      // The exception is kept here instead of leaving the tick, so that work can notice cancel and
      // stop before the caller sees the failure.
      callback_failure = std::current_exception();
      cancel.store(true);
    }
  });
  // This comes before the cancel test because a failed callback also sets cancel; in the other
  // order the caller would get Cancelled instead of its own exception.
  if (callback_failure) std::rethrow_exception(callback_failure);
  // A stop request counts even if work completed in the meantime: complete may be true and the
  // result is still given up.
  if (!complete || cancel.load()) throw api::Cancelled();
  // Work can end between two ticks, so this gives on_progress the final counts. It runs outside
  // the try block, so an exception from it goes straight to the caller.
  report();
}

namespace {

// The run the options ask for, on this process's threads beside the
// callbacks: the sampling every caller shares (sampling_run.h), with the
// lines it tells added to messages.
SamplingOutcome sampleBesideCallbacks(const ProgramOptions& options, const api::Callbacks& callbacks,
                                      std::vector<std::string>& messages) {
  WorkProgress progress;
  SamplingOutcome out;
  runBesideCallbacks(
      [&](const std::atomic<bool>& cancel) {
        SamplingHooks hooks;
        hooks.cancel = &cancel;
        hooks.on_start = [&](const WorkStretch& stretch) {
          // A stretch may start with work already done, so both counters are set here, not just
          // the total.
          progress.total = stretch.total;
          progress.done = stretch.done_at_start;
        };
        hooks.on_progress = [&](std::int64_t done) { progress.done = done; };
        hooks.on_total = [&](std::int64_t total) { progress.total = total; };
        // The caller's vector is appended to while work runs, so it should be read only after this
        // function returns; the callbacks are not given it.
        hooks.on_message = [&](const std::string& line) { messages.push_back(line); };
        // The weigher and the sampling hooks get the same flag, so one stop request reaches both.
        out = runSampling(options, weigherOnThisProcess(&cancel), hooks);
        // An incomplete run becomes Cancelled, whereas a complete run without a result passes
        // through and is left to the caller to check through has_result.
        return out.complete;
      },
      progress, callbacks);
  return out;
}

api::Summary publicSummary(const PosteriorSummary& s) {
  api::Summary out;
  for (const BinSummary& b : s.bins) {
    // The values are matched to the fields by position, so this order must follow the declaration
    // of api::BinSummary; swapping two figures of the same type would still compile.
    out.bins.push_back(api::BinSummary{b.N, b.mean_share, b.q05, b.q50, b.q95, b.mcse, b.sd, b.mcse_q05, b.mcse_q50,
                                       b.mcse_q95, b.prior_mean, b.prior_q05, b.prior_q95, b.contraction});
  }
  const RunSummary& r = s.run;
  api::RunSummary& o = out.run;
  o.candidates = r.candidates;
  o.positive_candidates = r.positive_candidates;
  o.total_weight = r.total_weight;
  o.acceptance_rate = r.acceptance_rate;
  o.effective_sample_size = r.effective_sample_size;
  o.effective_sample_size_from_batches = r.effective_sample_size_from_batches;
  o.batches = r.batches;
  o.people_known_mean = r.people_known_mean;
  o.people_known_q05 = r.people_known_q05;
  o.people_known_q50 = r.people_known_q50;
  o.people_known_q95 = r.people_known_q95;
  o.people_known_mcse = r.people_known_mcse;
  o.median_people_known_mean = r.median_people_known_mean;
  o.median_people_known_q05 = r.median_people_known_q05;
  o.median_people_known_q50 = r.median_people_known_q50;
  o.median_people_known_q95 = r.median_people_known_q95;
  o.prior_draws = r.prior_draws;
  o.prior_people_known_mean = r.prior_people_known_mean;
  o.prior_people_known_q05 = r.prior_people_known_q05;
  o.prior_people_known_q50 = r.prior_people_known_q50;
  o.prior_people_known_q95 = r.prior_people_known_q95;
  o.prior_median_people_known_mean = r.prior_median_people_known_mean;
  o.prior_median_people_known_q05 = r.prior_median_people_known_q05;
  o.prior_median_people_known_q50 = r.prior_median_people_known_q50;
  o.prior_median_people_known_q95 = r.prior_median_people_known_q95;
  // The one field that is derived here and not copied: the note is built from the effective sample
  // size and whether SMC may help.
  o.warning = lowEffectiveSampleSizeNote(r.effective_sample_size, r.smc_may_help);
  o.predictive_acceptance = r.predictive_acceptance;
  o.predictive_p_value = r.predictive_p_value;
  o.predictive_p_value_se = r.predictive_p_value_se;
  o.predictive_candidates = r.predictive_candidates;
  return out;
}

// Keeps the rows with positive weight and remembers where they stood. With weights 0, 2, 0, 1 and
// 3 bins, index becomes 1, 3, weight becomes 2, 1 and masses holds 6 values, the three of row 1
// first.
api::WeightedTable positiveRows(const ResultTable& table, int bins) {
  api::WeightedTable out;
  out.bins = bins;
  for (std::size_t j = 0; j < table.size(); ++j) {
    // Written as a negated comparison so that a NaN weight is dropped along with zero and negative
    // ones.
    if (!(table[j].w > 0)) continue;
    out.index.push_back(static_cast<std::int64_t>(j));
    out.weight.push_back(table[j].w);
    // Only the first bins entries of IntProbs are taken, laid end to end, so kept row k starts at
    // k * bins; drawPosterior depends on this layout.
    out.masses.insert(out.masses.end(), table[j].IntProbs.begin(), table[j].IntProbs.begin() + bins);
  }
  return out;
}

// The posterior's plain figures; the table, messages and report are the
// caller's to add.
api::Posterior posteriorOf(const ProgramOptions& options, const std::vector<double>& shares,
                           const PosteriorSummary* summary, const SmcOutcome* smc) {
  api::Posterior p;
  const Bins& bins = options.config.bins;
  p.bins.assign(bins.N.begin(), bins.N.begin() + bins.count);
  p.shares = shares;
  p.candidates = options.config.candidates;
  // Evidence is filled in only for an SMC run or exact weights; otherwise both evidence fields
  // keep their defaults.
  const bool has_evidence = smc != nullptr || options.config.weights == WeightKind::exact;
  if (summary != nullptr) {
    p.summary = publicSummary(*summary);
    if (has_evidence) {
      p.log_evidence = summary->run.log_evidence;
      p.log_evidence_se = summary->run.log_evidence_se;
    }
  } else if (smc != nullptr) {
    // Without a summary the SMC outcome supplies the evidence itself; when there is a summary, its
    // figures are used instead.
    std::tie(p.log_evidence, p.log_evidence_se) = smc->log_evidence;
  }
  return p;
}

}  // namespace
}  // namespace netsize::api_detail

namespace netsize::api {

Posterior estimate(const Settings& settings, const Callbacks& callbacks) {
  using namespace api_detail;
  return withSystemErrors([&] {
    CheckedRun run = checkedRun(settings, nullptr);
    const SamplingOutcome out = sampleBesideCallbacks(run.options, callbacks, run.messages);
    // The figures and the report are made from the options the sampling hands back, not from those
    // passed in, so they describe the run that took place.
    const ProgramOptions& options = out.ran;
    const ResultTable& table = out.table;
    const std::optional<SmcOutcome>& smc = out.smc;
    const bool missed = out.target_missed;
    // Tested before anything is summarized, so a run without a result ends as an error with its
    // own exit status.
    if (!out.has_result) throw api::Error(noResultMessage(options.config), kNoResultExitStatus);
    const RunFigures figures = summarizeRun(options, table, smc ? &*smc : nullptr, false, out.log_weight_scale);
    Posterior p = posteriorOf(options, figures.shares, figures.summary ? &*figures.summary : nullptr,
                              smc ? &*smc : nullptr);
    if (settings.keep_table) p.table = positiveRows(table, options.config.bins.count);
    if (!figures.warning.empty()) run.messages.push_back(figures.warning);
    // The messages are moved out here, so later ones, such as the missed target note, must go to
    // p.messages.
    p.messages = std::move(run.messages);
    p.report = renderOutput(options, figures.shares, figures.summary ? &*figures.summary : nullptr);
    // Missing the target error is not a failure: the posterior is returned in full, with this flag
    // false and a note added.
    p.target_reached = !missed;
    if (missed) p.messages.push_back(targetMissedNote(kTargetNotReachedExitStatus));
    return p;
  });
}

ToleranceRange estimateTolerances(const Settings& settings, std::int64_t last_tolerance, const Callbacks& callbacks) {
  using namespace api_detail;
  return withSystemErrors([&] {
    CheckedRun run = checkedRun(settings, nullptr, last_tolerance);
    const ProgramOptions& options = run.options;
    const SamplingOutcome out = sampleBesideCallbacks(options, callbacks, run.messages);
    const std::vector<ToleranceColumn>& columns = out.columns;
    ToleranceRange range;
    range.tolerances = options.tolerance_sweep;
    for (const ToleranceColumn& column : columns) {
      // No SMC outcome is passed, so a tolerance's posterior carries evidence only when the
      // weights are exact.
      range.posteriors.push_back(posteriorOf(options, column.shares, &column.summary, nullptr));
    }
    range.messages = run.messages;
    range.report = formatToleranceSweep(options, columns);
    return range;
  });
}

// Draws n rows with replacement, each with probability proportional to its weight, by looking up a
// scaled uniform number in the running sums. The same table, n and seed start from the same
// stream. With n = 0 the result has no rows but still carries the bin count.
Draws drawPosterior(const WeightedTable& table, std::int64_t n, std::uint64_t seed) {
  const auto rows = table.weight.size();
  double total = 0;
  std::vector<double> cumulative;
  cumulative.reserve(rows);
  for (const double w : table.weight) cumulative.push_back(total += w);
  // Checked before n and bins are cast to unsigned sizes. The negated comparison refuses an empty
  // table and a NaN total as well as zero, and the size test keeps the row copies below within
  // masses.
  if (n < 0 || !(total > 0) || table.bins < 1 || table.masses.size() != rows * static_cast<std::size_t>(table.bins)) {
    throw Error("netsize: posterior draws need a table with a positive weight and a number of draws of 0 or more",
                kUsageExitStatus);
  }
  // Its own stream: the seed in the high word and a tag no run stream has
  // in the low one ("draws").
  RandomSource r = seededRandomSource(seed, 0x6472'6177'7300'0000);
  Draws d;
  d.bins = table.bins;
  d.row.reserve(static_cast<std::size_t>(n));
  d.masses.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(table.bins));
  const auto width = static_cast<std::ptrdiff_t>(table.bins);
  for (std::int64_t i = 0; i < n; ++i) {
    // For weights 2, 0, 1 the running sums are 2, 2, 3: u = 1.5 picks row 0, and u = 2 picks row
    // 2, passing over the weightless row 1.
    const double u = nextUniform(r) * total;
    // The first row whose cumulative weight exceeds u: rows of weight 0 are
    // never picked.
    const auto at = std::upper_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin();
    // If u is not below the last running sum, upper_bound returns the end, which is one past the
    // last row; the minimum brings it back into range.
    const auto row = std::min<std::ptrdiff_t>(at, static_cast<std::ptrdiff_t>(rows) - 1);
    // This is the position within the given table; for a table from positiveRows, table.index at
    // that position gives the row of the full run.
    d.row.push_back(row);
    d.masses.insert(d.masses.end(), table.masses.begin() + row * width, table.masses.begin() + (row + 1) * width);
  }
  return d;
}

}  // namespace netsize::api
