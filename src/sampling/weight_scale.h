// Tables whose weights would fall below the doubles' range: the weights
// relative to the largest, and the scale carried beside the table.
//
//   double scale = netsize::rescaleUnderflowedExactWeights(config, table, threads);
//   // every weight is now table[j].w * exp(scale)
//
// A table's weights are its true weights (expected accepted surveys) times
// exp(-log_weight_scale). (An SMC table's weights are already relative: each
// island's evidence over the largest island's, weighIslandsByEvidence.)
// The scale is 0, and the weights are the true ones to the last bit, unless
// the largest of them lies below exp(kLogSmallestUnscaledWeight); then the
// largest is n_surveys and the scale tells by how much all were raised.
// Shares, quantiles, effective sample sizes, Monte Carlo errors and the
// samples file read only ratios of weights and need nothing else; the
// evidence adds the scale to its logarithm.
#pragma once

#include <cstdint>
#include <span>

#include "engine/result_table.h"
#include "engine/run_settings.h"
#include "sampling/smc_sampler.h"

namespace netsize {

// About 2.7e-261: far enough above the smallest normal double (2.2e-308)
// that every weight within 1e-40 of the largest keeps a double's precision.
inline constexpr double kLogSmallestUnscaledWeight = -600;

// True when the largest of the weights lies below
// exp(kLogSmallestUnscaledWeight), all 0 included: they are to be weighed
// again in log space.
bool weightsUnderflow(std::span<const double> weights);

// weights[j] = n_surveys * exp(log_weights[j] - the largest log weight),
// for spans of one size. Returns the scale, the largest log weight less
// log n_surveys (so that weights[j] * exp(scale) = exp(log_weights[j])), or
// -infinity, every weight 0, when every log weight is -infinity.
double weightsFromLogs(std::span<const double> log_weights, std::int64_t n_surveys, std::span<double> weights);

// A table of exact weights (config.weights == WeightKind::exact) weighed as
// doubles by the run plan, whose entry j is the plan's candidate j: when its
// largest weight lies below exp(kLogSmallestUnscaledWeight) (all 0
// included), every candidate is weighed again in log space, its prior draw
// repeated from the plan, and given n_surveys * exp(log w - largest). Returns
// the log scale (0 when the table was left as it was), or -infinity when no
// candidate can produce an accepted survey at all; the table then has no
// positive weight.
double rescaleUnderflowedExactWeights(const EstimationConfig& config, ResultTable& table, unsigned threads);

}  // namespace netsize
