// The posterior of a network scale-up survey: sampled points of the unit
// cube with weights, and the figures a report gives of them.
//
//   netsize::ScaleUpSampling sampling;                     // smc, lognormal prior
//   netsize::ScaleUpPosterior post = netsize::sampleScaleUp(model, sampling, nullptr);
//   netsize::ScaleUpFigures f = netsize::scaleUpFigures(model, sampling.prior, post);
//   f.average_degree.mean;   f.hidden[0].median;
//
// With the smc sampler the points are the islands' final particles, each
// weighted by its island's evidence; with the prior sampler candidates from
// the prior weighted by their likelihood (exact weights, no simulation).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/run_settings.h"
#include "sampling/smc_sampler.h"
#include "scaleup/scaleup_model.h"

namespace netsize {

inline constexpr std::int64_t kScaleUpDefaultParticles = 2000;  // 20 islands of 100

// Who runs a scale-up run's SMC islands: unset, this process on its
// threads; under MPI every process calls it with the same arguments, runs
// its share of the islands on the settings' plan and leaves with the whole
// result, in island order, as runSmcSampler gives it with keep_points (the
// same on every process, so that every one takes the same way through the
// run). False when cancelled on any process.
using ScaleUpIslandRunner = std::function<bool(const SmcTarget& target, std::uint64_t seed, const SmcSettings& settings,
                                               unsigned threads, const std::atomic<bool>* cancel, SmcResult& result)>;

// Weighs the prior sampler's candidates begin to end - 1 into log_l[begin,
// end) (log_l holds every candidate); false when cancelled.
using ScaleUpRangeWeigher = std::function<bool(std::size_t begin, std::size_t end, std::vector<double>& log_l)>;

// Who weighs the prior sampler's candidates: unset, this process on its
// threads; under MPI every process calls it with the same count, weighs its
// share of them with weigh_range and leaves with every candidate's
// log-likelihood in candidate order, the same on every process. False when
// cancelled on any process.
using ScaleUpCandidateWeigher =
    std::function<bool(std::size_t candidates, const ScaleUpRangeWeigher& weigh_range, std::vector<double>& log_l)>;

struct ScaleUpSampling {
  Prior prior{PriorKind::lognormal, 1};
  Sampler sampler = Sampler::smc;
  std::int64_t candidates = kScaleUpDefaultParticles;  // particles with smc
  std::uint64_t seed = 0;
  unsigned threads = 0;
  ScaleUpIslandRunner island_runner;  // unset: this process alone
  ScaleUpCandidateWeigher candidate_weigher;  // unset: this process alone
};

struct ScaleUpPosterior {
  std::size_t dimension = 0;
  std::vector<double> points;   // [j * dimension + c]
  std::vector<double> weights;  // normalised to total 1; empty when nothing has weight
  // Independent batches of the points, batch b at [batch_ends[b - 1],
  // batch_ends[b]): the smc sampler's islands, or blocks of the prior's
  // candidates; their spread gives the Monte Carlo errors.
  std::vector<std::size_t> batch_ends;
  double log_evidence = 0;      // log of the mean likelihood under the prior
  double effective_sample_size = 0;
  int smc_islands = 0;
  int smc_steps = 0;  // the most temperature steps of an island
  std::int64_t likelihood_evaluations = 0;
  bool complete = true;  // false when cancelled
};

// A run's units of work, which a checkpoint saves as each is finished: the
// prior sampler's stretches of kScaleUpStretch candidates (a unit's values
// are their log-likelihoods), or the smc sampler's islands (its evidence,
// steps, acceptance and evaluations, then each particle's weight, then each
// particle's point). A unit's values depend on the model, the sampling
// settings and its number alone, so units restored from an earlier run give
// the bytes of a run that did them itself.
inline constexpr std::size_t kScaleUpStretch = 256;

struct ScaleUpUnits {
  // Per unit: the values an earlier run saved, or empty when it is to be
  // done. Empty: no unit is done.
  std::vector<std::vector<double>> done;
  // Called on the worker thread that finished a unit, with its values; the
  // calls may overlap.
  std::function<void(std::size_t unit, const std::vector<double>& values)> on_done;
};

// How many values each unit of a run holds, in unit order, for a candidate
// of `dimension` coordinates (candidateDimension).
std::vector<std::size_t> scaleUpUnitSizes(const ScaleUpSampling& sampling, std::size_t dimension);

// Whether values are ones unit `unit` of such a run can have: no NaN, a
// log-likelihood below +infinity, weights and points within their range,
// whole counts. Sizes are checked by scaleUpUnitSizes.
bool plausibleScaleUpUnit(const ScaleUpSampling& sampling, std::size_t dimension, std::span<const double> values);

// units, when set, brings the units done before and hears of each unit done
// now (the pilot and the islands' plan are remade whenever an island is
// left to do: they are cheap and the same every time). Without units an
// smc run is the sampler's own run of all its islands.
ScaleUpPosterior sampleScaleUp(const ScaleUpModel& model, const ScaleUpSampling& sampling,
                               const std::atomic<bool>* cancel, const ScaleUpUnits* units = nullptr);

// A quantity's posterior (or prior) mean, median and 90% interval.
struct QuantityFigures {
  double mean = 0;
  double median = 0;
  double low = 0;   // 5%
  double high = 0;  // 95%
};

struct ScaleUpFigures {
  std::vector<double> degree_masses;  // posterior mean mass per degree value
  QuantityFigures average_degree;     // sum_g m_g d_g
  // The Monte Carlo error of average_degree.mean from the spread between
  // the posterior's batches (islandsRatioError), NaN below two batches, and
  // the batches' effective number (effectiveIslands of their weights).
  double average_degree_error = 0;
  double effective_batches = 0;
  std::size_t batches = 0;
  QuantityFigures median_degree;      // the grid value at which the masses reach a half
  QuantityFigures prior_average_degree;
  QuantityFigures prior_median_degree;
  std::vector<QuantityFigures> hidden;  // N_h per hidden group
};

// Prior figures from `prior_draws` points of the prior's own stream.
ScaleUpFigures scaleUpFigures(const ScaleUpModel& model, const Prior& prior, const ScaleUpPosterior& posterior,
                              std::int64_t prior_draws = 4000);

// Weighted mean, median and 5% and 95% quantiles (the smallest value whose
// cumulative weight reaches the level).
QuantityFigures weightedFigures(std::vector<double> values, std::vector<double> weights);

// Per respondent of the survey: the posterior mean degree and its 90%
// interval on the grid, from `draws` points resampled by weight; NaN for a
// respondent who answered nothing.
struct RespondentDegree {
  double mean = 0;
  double low = 0;
  double high = 0;
};
std::vector<RespondentDegree> respondentDegrees(const ScaleUpModel& model, const Prior& prior,
                                                const ScaleUpPosterior& posterior, std::size_t draws = 400);

}  // namespace netsize
