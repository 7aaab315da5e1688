// The figures a weighed table gives a run's outputs: the posterior shares
// and, when the summary or the plot needs it, the posterior summary, with
// the prior's figures beside it (and the predictive check for a printed
// summary).
//
//   netsize::RunFigures f = netsize::summarizeRun(options, table, nullptr, false);
//   netsize::renderOutput(options, f.shares, f.summary ? &*f.summary : nullptr);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "posterior/posterior_summary.h"
#include "engine/result_table.h"
#include "engine/run_settings.h"
#include "sampling/smc_sampler.h"
#include "posterior/tolerance_column.h"

namespace netsize {

// What a table of SMC islands tells its summary besides the table: where
// each island starts, the islands' evidence, and what they did.
struct SmcOutcome {
  std::vector<std::int64_t> batch_starts;
  std::pair<double, double> log_evidence;  // and its standard error
  RunSummary::SmcFigures figures;
};

// The outcome of islands of `particles` particles each, in the table in
// island order.
SmcOutcome smcOutcomeOf(std::span<const SmcIsland> islands, std::int64_t particles);

struct RunFigures {
  std::vector<double> shares;
  std::optional<PosteriorSummary> summary;  // with options.summary or for_plot
  std::string warning;  // a low effective sample size's line for standard error, with options.summary
};

// smc: the islands' outcome when the table is theirs, else null.
// log_weight_scale: the scale of the prior sampler's weights
// (weight_scale.h), 0 when they are the true ones. The warning also says,
// after the prior sampler, that the SMC sampler may help a low effective
// sample size, and when a tiny predictive p-value says the model hardly
// produces the observed counts.
RunFigures summarizeRun(const ProgramOptions& options, const ResultTable& table, const SmcOutcome* smc, bool for_plot,
                        double log_weight_scale = 0);

// True when some entry of the table has a positive weight: the run has a
// result.
bool hasPositiveWeight(const ResultTable& table);

// Why a run of config has no result, no positive weight, and what could
// give one: a line for standard error, "netsize: ...\n".
std::string noResultMessage(const EstimationConfig& config);

// Exact weights (config.weights == WeightKind::exact) that underflowed are
// weighed again in log space (weight_scale.h): the scale they were raised
// by, 0 when they were left as they were or the weights are simulated.
double exactWeightScale(const EstimationConfig& config, ResultTable& table);

// One column of a tolerance range: the table of exact weights at the
// tolerance of at_tolerance.survey, its shares and its whole summary.
ToleranceColumn summarizeAtTolerance(const EstimationConfig& at_tolerance, const ResultTable& table,
                                     double log_weight_scale = 0);

}  // namespace netsize
