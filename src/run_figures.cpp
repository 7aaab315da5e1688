/*
 * Gathers the figures a report needs from a finished result table: the shares, the posterior
 * summary, the prior beside it and the predictive check. summarizeRun serves a single run and
 * makes the summary only on request, while summarizeAtTolerance always makes it in full for one
 * column of a tolerance range. smcOutcomeOf condenses a sampler's islands into what summarizeRun
 * takes as smc.
 */
#include "netsize/run_figures.h"

#include <tuple>

#include "netsize/posterior.h"
#include "netsize/predictive_check.h"
#include "netsize/prior_summary.h"

namespace netsize {

void addPriorAndPredictiveCheck(PosteriorSummary& summary, const EstimationConfig& config, const ResultTable& table,
                                unsigned threads, bool weights_are_exact) {
  // Only adds to a summary that summarizePosterior has already filled.
  addPriorComparison(summary, summarizePrior(config.prior, config.bins, threads));
  const PredictiveCheck check =
      posteriorPredictiveCheck(table, config.survey, config.bins, threads, {},
                               weights_are_exact ? config.n_surveys : 0);
  summary.run.predictive_acceptance = check.acceptance_probability;
  summary.run.predictive_p_value = check.p_value;
  summary.run.predictive_p_value_se = check.simulated ? check.p_value_se : 0;
  summary.run.predictive_candidates = check.candidates_used;
}

SmcOutcome smcOutcomeOf(std::span<const SmcIsland> islands, std::int64_t particles) {
  SmcOutcome outcome;
  const IslandsEvidence evidence = islandsLogEvidence(islands);
  outcome.log_evidence = {evidence.log_evidence, evidence.log_evidence_se};
  // Takes the islands to lie end to end in the table, each with the same number of particles:
  // three islands of 1000 start at 0, 1000 and 2000.
  for (std::size_t m = 0; m < islands.size(); ++m) outcome.batch_starts.push_back(static_cast<std::int64_t>(m) * particles);
  RunSummary::SmcFigures& figures = outcome.figures;
  figures.islands = static_cast<std::int64_t>(islands.size());
  figures.particles_per_island = particles;
  figures.effective_islands = evidence.effective_islands;
  double acceptance = 0;
  for (const SmcIsland& island : islands) {
    // A running sum until the division below turns it into a mean; likelihood_evaluations stays a
    // total.
    figures.mean_temperatures += island.steps;
    acceptance += island.mean_acceptance;
    figures.likelihood_evaluations += island.likelihood_evaluations;
  }
  // Without islands the means would be 0 / 0.
  if (!islands.empty()) {
    figures.mean_temperatures /= static_cast<double>(islands.size());
    figures.mean_acceptance = acceptance / static_cast<double>(islands.size());
  }
  return outcome;
}

RunFigures summarizeRun(const ProgramOptions& options, const ResultTable& table, const SmcOutcome* smc,
                        bool for_plot) {
  const Bins& bins = options.config.bins;
  RunFigures figures;
  figures.shares = posteriorShares(table, bins.count);
  const unsigned threads = threadsOf(options.config);
  if (options.summary || for_plot) {
    figures.summary = summarizePosterior(table, figures.shares, options.config.n_surveys, threads, bins,
                                         smc != nullptr ? std::span<const std::int64_t>(smc->batch_starts)
                                                        : std::span<const std::int64_t>());
    // The evidence of a sampler's islands is the mean of theirs, with the
    // error of their spread.
    if (smc != nullptr) {
      // Has to follow summarizePosterior, whose own evidence it replaces.
      std::tie(figures.summary->run.log_evidence, figures.summary->run.log_evidence_se) = smc->log_evidence;
      figures.summary->run.smc = smc->figures;
    }
  }
  // The plot draws the posterior alone; the summary sets the prior beside it.
  if (options.summary) {
    // The summary can be dereferenced here because options.summary also led to its being made
    // above.
    figures.warning = lowEffectiveSampleSizeWarning(figures.summary->run.effective_sample_size);
    addPriorAndPredictiveCheck(*figures.summary, options.config, table, threads,
                               smc == nullptr && options.config.weights == WeightKind::exact);
  }
  return figures;
}

ToleranceColumn summarizeAtTolerance(const EstimationConfig& at_tolerance, const ResultTable& table) {
  const unsigned threads = threadsOf(at_tolerance);
  std::vector<double> shares = posteriorShares(table, at_tolerance.bins.count);
  PosteriorSummary summary = summarizePosterior(table, shares, at_tolerance.n_surveys, threads, at_tolerance.bins);
  // The fixed true declares the weights exact, so this function is for tables weighed that way and
  // not for a sampler's.
  addPriorAndPredictiveCheck(summary, at_tolerance, table, threads, true);
  // The shares are moved out only now, after the summary has been worked out from them.
  return ToleranceColumn{at_tolerance.survey.tolerance, std::move(shares), std::move(summary)};
}

}  // namespace netsize
