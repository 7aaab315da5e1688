#include "sampling/run_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <latch>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "posterior/average_contraction.h"
#include "posterior/posterior.h"
#include "posterior/predictive_check.h"
#include "posterior/prior_summary.h"
#include "posterior/value_figures.h"
#include "sampling/weight_scale.h"
#include "system/joining_threads.h"
#include "system/thread_pool.h"

namespace netsize {

namespace {

// The prior's figures, the average's contraction and the predictive check:
// what the summary sets beside the posterior's own figures.
struct PriorAndCheck {
  PriorSummary prior;
  double people_known_contraction;
  PredictiveCheck check;
};

// The prior's figures and the draws they come from, which the average's
// contraction also reads once the summary has summed the posterior's
// spread of the average.
struct PriorFigures {
  std::vector<BinMasses> draws;
  PriorSummary summary;
};

PriorFigures priorFigures(const EstimationConfig& config, unsigned threads) {
  std::vector<BinMasses> draws = priorSummaryDraws(config.prior, config.bins, kPriorSummaryDraws, threads);
  PriorSummary summary = summarizePrior(config.prior, config.bins, draws, threads);
  return PriorFigures{std::move(draws), std::move(summary)};
}

void addPriorAndCheck(PosteriorSummary& summary, const PriorAndCheck& figures) {
  addPriorComparison(summary, figures.prior);
  summary.run.people_known_contraction = figures.people_known_contraction;
  const PredictiveCheck& check = figures.check;
  summary.run.predictive_acceptance = check.acceptance_probability;
  summary.run.predictive_p_value = check.p_value;
  summary.run.predictive_p_value_se = check.p_value_se;
  summary.run.predictive_candidates = check.candidates_used;
  summary.run.predictive_distinct_candidates = check.distinct_candidates;
}

// The posterior's shares and summary and, beside them, the prior's figures
// and the predictive check, on one pool of `threads` threads
// (thread_pool.h). The shares are one thread's pass over the table, which
// only the summary's sums about them wait for: the summary's other stages
// go first on the other threads, and the check's and the prior's tasks
// fill the threads they leave free. Every figure is the same for any
// number of threads, so sharing them changes no bit.
std::pair<PosteriorSummary, PriorAndCheck> summaryWithPriorAndCheck(const EstimationConfig& config,
                                                                    const ResultTable& table,
                                                                    std::vector<double>& shares, unsigned threads,
                                                                    bool weights_are_exact,
                                                                    std::span<const std::int64_t> batch_starts) {
  std::optional<PosteriorSummary> summary;
  std::optional<PriorFigures> prior;
  std::optional<PredictiveCheck> check;
  double average_variance = 0;
  std::latch shares_summed(1);
  const ThreadPool pool(threads);
  // The shares are the first part, so the pool starts them before any
  // other part can wait for them.
  forEachTaskOnThreads(3, 3, [&](std::size_t part) {
    if (part == 0) {
      // Counted down even when the pass fails, so no stage waits for ever.
      struct CountDown {
        std::latch& latch;
        ~CountDown() { latch.count_down(); }
      } summed{shares_summed};
      const ThreadPool::Priority first(1);
      shares = posteriorShares(table, config.bins.count);
      return;
    }
    if (part == 2) {
      prior = priorFigures(config, threads);
      return;
    }
    // The positive entries, gathered once for the summary and the check.
    const ThreadPool::Priority first(1);
    const PositiveEntries positive = positiveEntriesOf(table, config.bins, threads);
    forEachTaskOnThreads(2, 2, [&](std::size_t task) {
      if (task == 0) {
        const ThreadPool::Priority summary_first(1);
        const auto bin_shares = [&] {
          shares_summed.wait();
          // The pass failed: its exception is the one the parts pass on.
          if (shares.size() < static_cast<std::size_t>(config.bins.count)) {
            throw std::runtime_error("the posterior's shares were not summed");
          }
          return std::span<const double>(shares);
        };
        summary = summarizePosterior(positive, bin_shares, config.n_surveys, threads, config.bins, batch_starts,
                                     &average_variance);
      } else {
        const ThreadPool::Priority after(0);
        check = posteriorPredictiveCheck(positive, config.survey, config.bins, threads, {},
                                         weights_are_exact ? config.n_surveys : 0, batch_starts);
      }
    });
  });
  // A weight neither positive nor zero, which the summary's lists leave
  // out, counts in the contraction's own sums over the table.
  const double contraction = std::isnan(average_variance) && summary->run.total_weight > 0
                                 ? averageContraction(table, prior->draws, config.bins)
                                 : averageContractionOf(average_variance, prior->draws, config.bins);
  return {std::move(*summary), PriorAndCheck{std::move(prior->summary), contraction, std::move(*check)}};
}

}  // namespace

SmcOutcome smcOutcomeOf(std::span<const SmcIsland> islands, std::int64_t particles) {
  SmcOutcome outcome;
  const IslandsEvidence evidence = islandsLogEvidence(islands);
  outcome.log_evidence = {evidence.log_evidence, evidence.log_evidence_se};
  for (std::size_t m = 0; m < islands.size(); ++m) outcome.batch_starts.push_back(static_cast<std::int64_t>(m) * particles);
  RunSummary::SmcFigures& figures = outcome.figures;
  figures.islands = static_cast<std::int64_t>(islands.size());
  figures.particles_per_island = particles;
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
  return outcome;
}

namespace {

// Below this posterior predictive p-value the observed counts are among
// the least likely the fitted model produces: a poor fit, not a matter of
// more candidates.
constexpr double kMisfitPValue = 0.001;

// A warning for standard error when the model hardly produces the observed
// counts; empty otherwise.
std::string modelMisfitWarning(double predictive_p_value) {
  if (!(predictive_p_value < kMisfitPValue)) return {};
  char line[512];
  std::snprintf(line, sizeof line,
                "netsize: warning: the model hardly produces the observed counts (posterior predictive p-value "
                "%.2g): the estimate describes the candidates nearest them, not a good fit; other --bins or "
                "another --match-probability may produce them\n",
                predictive_p_value);
  return line;
}

}  // namespace

RunFigures summarizeRun(const ProgramOptions& options, const ResultTable& table, const SmcOutcome* smc,
                        bool for_plot, double log_weight_scale) {
  const Bins& bins = options.config.bins;
  RunFigures figures;
  if (!options.summary) figures.shares = posteriorShares(table, bins.count);
  const unsigned threads = threadsOf(options.config);
  const std::span<const std::int64_t> batch_starts =
      smc != nullptr ? std::span<const std::int64_t>(smc->batch_starts) : std::span<const std::int64_t>();
  std::optional<PriorAndCheck> beside;
  if (options.summary) {
    auto [summary, others] = summaryWithPriorAndCheck(
        options.config, table, figures.shares, threads,
        smc == nullptr && options.config.weights == WeightKind::exact && log_weight_scale == 0, batch_starts);
    figures.summary = std::move(summary);
    beside = std::move(others);
  } else if (for_plot) {
    figures.summary = summarizePosterior(table, figures.shares, options.config.n_surveys, threads, bins, batch_starts);
  }
  if (figures.summary) {
    // The evidence of a sampler's islands is the mean of theirs, with the
    // error of their spread.
    if (smc != nullptr) {
      std::tie(figures.summary->run.log_evidence, figures.summary->run.log_evidence_se) = smc->log_evidence;
      figures.summary->run.smc = smc->figures;
    }
    // Weights raised out of the doubles' underflow (weight_scale.h): the
    // evidence and the acceptance rate are the true ones.
    if (smc == nullptr && log_weight_scale != 0) {
      figures.summary->run.log_evidence += log_weight_scale;
      figures.summary->run.acceptance_rate = std::exp(figures.summary->run.log_evidence);
    }
    figures.summary->run.smc_may_help = smc == nullptr;
  }
  // The summary and the plot set the prior beside the posterior.
  if (options.summary) {
    const RunSummary& run = figures.summary->run;
    figures.warning = lowEffectiveSampleSizeWarning(run.effective_sample_size, run.smc_may_help);
    addPriorAndCheck(*figures.summary, *beside);
    // With too few effective candidates the check reads the few drawn, not
    // the posterior: the low-ESS warning says what to do instead.
    if (!(run.smc_may_help && run.effective_sample_size < kLowEffectiveSampleSize)) {
      figures.warning += modelMisfitWarning(run.predictive_p_value);
    }
  } else if (for_plot) {
    addPriorComparison(*figures.summary, summarizePrior(options.config.prior, options.config.bins, threads));
  }
  return figures;
}

bool hasPositiveWeight(const ResultTable& table) {
  return std::any_of(table.begin(), table.end(), [](const IntProbsWeights& e) { return e.w > 0; });
}

std::string noResultMessage(const EstimationConfig& config) {
  std::string counts;
  for (int k = 0; k < config.survey.categories; ++k) {
    if (k > 0) counts += ",";
    counts += std::to_string(config.survey.observed[static_cast<std::size_t>(k)]);
  }
  const std::string tolerance = std::to_string(config.survey.tolerance);
  if (config.weights == WeightKind::exact) {
    return "netsize: no candidate has a positive weight: under this model no survey of " +
           std::to_string(personsPerSurvey(config.survey)) + " persons has counts within --tolerance " + tolerance +
           " of " + counts +
           " (each candidate's chance is exactly 0); a larger --tolerance, other --bins or another "
           "--match-probability could produce them; nothing was written\n";
  }
  return "netsize: no candidate has a positive weight: none of the " + std::to_string(config.candidates) +
         " candidates' " + std::to_string(config.n_surveys) + " simulated surveys came within --tolerance " +
         tolerance + " of " + counts +
         "; --weights exact gives each candidate its chance instead of a count (or run more --surveys or "
         "--candidates, or a larger --tolerance); nothing was written\n";
}

double exactWeightScale(const EstimationConfig& config, ResultTable& table) {
  if (config.weights != WeightKind::exact) return 0;
  const double scale = rescaleUnderflowedExactWeights(config, table, threadsOf(config));
  return std::isinf(scale) ? 0 : scale;
}

ToleranceColumn summarizeAtTolerance(const EstimationConfig& at_tolerance, const ResultTable& table,
                                     double log_weight_scale) {
  const unsigned threads = threadsOf(at_tolerance);
  std::vector<double> shares = posteriorShares(table, at_tolerance.bins.count);
  auto [summary, beside] = summaryWithPriorAndCheck(at_tolerance, table, shares, threads, log_weight_scale == 0, {});
  summary.run.log_evidence += log_weight_scale;
  addPriorAndCheck(summary, beside);
  return ToleranceColumn{at_tolerance.survey.tolerance, std::move(shares), std::move(summary)};
}

}  // namespace netsize
