// A sequential Monte Carlo sampler of a posterior whose prior is uniform on
// a unit cube (SmcTarget); the run's one-question survey is one such target,
// the exact likelihood P(accept) on the prior's uniform numbers, sampled
// without simulation noise and without the prior sampler's waste on
// candidates the survey rejects.
//
//   netsize::EstimationConfig config;              // survey, bins, prior, seed
//   netsize::SmcSettings settings;                 // 16 islands of 2000 particles
//   netsize::SmcResult r = netsize::runSmcSampler(config, settings, 0, 15, nullptr);
//   netsize::posteriorShares(r.table);             // the posterior mean masses
//   r.log_evidence;                                // log P(accept) under the prior
//
// An island is one run of `particles` particles from the prior to the
// posterior through temperatures 0 = b_0 < ... < b_T = 1. The particles
// live in x = logit(u), where the cube's walls are infinitely far and an
// informative posterior is near Gaussian; the prior is the logistic density
// there. At each temperature they are resampled (systematic) and moved by
// random-walk Metropolis that leaves prior * L^b invariant, with Gaussian
// steps c L z shaped by the Cholesky factor L of the particles' covariance.
// The path is planned by a pilot island that adapts as it goes: each next
// temperature the largest whose incremental weights L^(b' - b) keep an
// effective sample size of ess_share of the particles; c steered after
// each sweep towards an acceptance rate of 0.234; sweeps until the mean
// squared jump from where resampling left the particles, in units of the
// covariance, reaches half the dimensions (the dimensions at b = 1), at most
// max_sweeps. Every island then follows that plan, so the product of its
// mean incremental weights is an unbiased estimate of the evidence. An
// island keeps its particles only; the work of a run grows with the steps
// and sweeps, its memory does not.
//
// Island m depends on (seed, m) and the plan alone, never on the threads
// or on the other islands, so islands added later by another call
// (first_island) on the same plan give the bytes one longer call would
// have given.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "model/random.h"
#include "engine/result_table.h"
#include "engine/run_settings.h"

namespace netsize {

// What the sampler samples: a posterior whose prior is uniform on the unit
// cube of `dimensions` coordinates (any prior drawn from that many uniform
// numbers by inverse distribution functions has this form) and whose
// likelihood is exp(log_likelihood(u)). table_masses turns a final particle
// into its table entry's masses. Both functions are called from several
// threads at once and must be safe for that (const and free of shared
// state); log_likelihood returns -infinity where the likelihood is 0, and a
// finite log elsewhere.
struct SmcTarget {
  int dimensions = 0;
  std::function<double(std::span<const double> u)> log_likelihood;
  std::function<BinMasses(std::span<const double> u)> table_masses;
};

// One question of the birthday survey under the run's prior and bins: the
// exact likelihood P(accept) of config.survey (smcLogLikelihood) on the
// prior's uniform numbers, the masses drawPrior gives them.
SmcTarget surveySmcTarget(const EstimationConfig& config);

// The target of a run's configuration, the one its SMC islands sample.
SmcTarget smcTargetOf(const EstimationConfig& config);

// The path every island of a run takes from the prior to the posterior:
// per temperature step the temperature reached, the lower Cholesky factor
// (row-major) of the covariance that shapes the Metropolis steps in logit
// space, and the scale of each of its sweeps.
struct SmcPlanStep {
  double temperature = 0;
  std::vector<double> factor;
  std::vector<double> scales;
};
using SmcPlan = std::vector<SmcPlanStep>;

// The share of an island's particles whose effective sample size each
// temperature step keeps. Smaller steps cost more temperatures but leave
// the resampled particles less alike, and the islands' evidence less
// spread: measured on the built-in survey and on its tenfold and hundredfold
// (--observed 690,460,190,140 and 6900,4600,1900,1400), the evaluations
// needed for a given error at 0.8 were 0.9, 0.7 and 0.2 times those at 0.5,
// and 0.8 was at or near the least of 0.5, 0.7, 0.8 and 0.9 on all three.
inline constexpr double kSmcEssShare = 0.8;

struct SmcSettings {
  std::int64_t particles = 2000;  // per island
  int islands = 16;
  double ess_share = kSmcEssShare;  // of the particles, kept at every temperature step
  int max_sweeps = 30;     // move sweeps per temperature step, at most
  // The islands' plan (planSmcIslands); made by runSmcSampler when not set.
  std::shared_ptr<const SmcPlan> plan;
  // Whether SmcResult::points hands back the final particles' points, for a
  // target whose figures are not bin masses.
  bool keep_points = false;
};

// The pilot island that makes a run's plan: its own random stream, and
// kSmcPilotParticles particles so that its covariances are sound (but no
// more than the islands' particles together, and no fewer than one
// island's).
inline constexpr int kSmcPilotIsland = 0x7FFF'FFFF;
inline constexpr std::int64_t kSmcPilotParticles = 500;

// The plan of a run's islands from a pilot island that adapts as it goes
// (see above); its particles are then dropped. It depends on (target,
// seed, settings) only, not on the threads that weigh its particles'
// likelihoods side by side. cancel, when set, is checked between sweeps: a
// cancelled plan is empty.
SmcPlan planSmcIslands(const SmcTarget& target, std::uint64_t seed, const SmcSettings& settings,
                       const std::atomic<bool>* cancel = nullptr, unsigned threads = 1);

// What one island did.
struct SmcIsland {
  double log_evidence = 0;  // log of the island's evidence estimate Z_m
  int steps = 0;            // temperatures after 0, the last one 1
  double mean_acceptance = 0;  // of the Metropolis moves over all sweeps
  std::int64_t likelihood_evaluations = 0;  // the initial draws included
};

struct SmcResult {
  // islands * particles entries, island m's (counted from first_island) at
  // [m * particles, (m + 1) * particles): the final particles' masses, each
  // with weight Z_m / particles, so that the table's total is the sum of the
  // islands' evidence and posteriorShares pools the islands by it (a weight
  // that underflows is 0, its masses kept while Z_m is positive).
  ResultTable table;
  std::vector<SmcIsland> islands;
  double log_evidence = 0;     // log of the mean of the islands' Z_m
  double log_evidence_se = 0;  // that log's error (islandsLogEvidence); NaN for one island
  bool complete = true;        // false when cancelled: then the two figures above are NaN
  // With SmcSettings::keep_points, table entry i's point of the cube at
  // [i * dimensions, (i + 1) * dimensions); its weight is the entry's.
  std::vector<double> points;
};

// The random source of island m under seed K. Every run stream of
// workerRandomSource starts from words (hi, hi + 1); an island's words are
// (hi, hi + kSmcStreamTag + m) with hi a bijective mix of K and m, and
// kSmcStreamTag + m is never 1 for m < 2^31, so no island starts where a
// run stream does, and no two (seed, island) pairs share their words.
inline constexpr std::uint64_t kSmcStreamTag = 0xA5C3'5343'0000'0000;
RandomSource smcIslandRandomSource(std::uint64_t seed, int island);

// A uniform source that returns a fixed point's coordinates in order:
// drawPrior on it maps the point to its candidate. Reading past the end
// stops the process (panic).
struct CubePoint {
  std::span<const double> u;
  std::size_t taken = 0;
};
double nextUniform(CubePoint& point);

// The log of the exact likelihood of the candidate at u, log P(accept);
// -infinity when the survey cannot be accepted.
double smcLogLikelihood(const EstimationConfig& config, std::span<const double> u);

// The next temperature after b: the largest b' in (b, 1] whose incremental
// weights exp((b' - b) log_likelihood_i) over equally weighted particles
// keep an effective sample size (sum w)^2 / sum w^2 of at least
// ess_share * particles, found by 50 bisections; when no step keeps it
// (most particles impossible, say) the smallest step bisection tried.
double nextSmcTemperature(std::span<const double> log_likelihood, double b, double ess_share);

// Runs islands first_island to first_island + settings.islands - 1 of the
// target under seed on up to
// `threads` threads (0: every processor this process may use): the plan's
// pilot on all of them, and the islands side by side, each on its share of
// them when there are more threads than islands. cancel, when
// set, is checked between move sweeps; the result then has complete false.
// Stops the process (panic) when a setting is out of range: fewer than one
// particle or island, a negative first island, ess_share outside (0, 1] or
// max_sweeps below 2.
SmcResult runSmcSampler(const SmcTarget& target, std::uint64_t seed, const SmcSettings& settings, int first_island,
                        unsigned threads, const std::atomic<bool>* cancel);
// The same on smcTargetOf(config) with config.seed.
SmcResult runSmcSampler(const EstimationConfig& config, const SmcSettings& settings, int first_island,
                        unsigned threads, const std::atomic<bool>* cancel);

// The log of the islands' mean evidence, log mean Z_m, its delta-method
// error sd(Z_m) / (sqrt(M) mean Z_m) scaled by Student's t for M islands
// (island_errors.h), and the islands' effective number (sum Z_m)^2 / sum
// Z_m^2: -infinity, NaN and 0 when no island has evidence, the error NaN
// for one island.
struct IslandsEvidence {
  double log_evidence;
  double log_evidence_se;
  double effective_islands;
};
IslandsEvidence islandsLogEvidence(std::span<const SmcIsland> islands);

// The between-island standard error of each of the first `bins` posterior
// mean masses, the ratio estimator sum_m Z_m xbar_m / sum_m Z_m with xbar_m
// island m's mean: islandsRatioError of the islands' Z_m xbar_m and Z_m.
// NaN for fewer than two islands or no evidence.
std::vector<double> smcShareErrors(const SmcResult& result, int bins);

// The settings of a run of about n particles in all: islands of
// kSmcParticlesPerIsland particles, at least kSmcLeastIslands islands so
// that their spread gives the Monte Carlo errors with 19 degrees of freedom
// or more, and at most kSmcMostIslands, beyond which the islands grow
// instead. An island's particles are pooled by its evidence, which is
// unbiased, so small islands cost no bias in the pooled means; but where
// the data say much, an island's evidence varies more the fewer its
// particles, and larger islands keep the islands even.
inline constexpr std::int64_t kSmcParticlesPerIsland = 500;
inline constexpr std::int64_t kSmcLeastIslands = 20;
inline constexpr std::int64_t kSmcMostIslands = 200;
// The most Metropolis sweeps per temperature: the sweeps stop earlier once
// the particles have moved far enough (see runSmcSampler).
inline constexpr int kSmcSweeps = 50;
// The first round of a run towards --target-error when --candidates is
// not given: 32 islands.
inline constexpr std::int64_t kSmcFirstRoundParticles = 16000;

SmcSettings smcSettingsForParticles(std::int64_t particles);

}  // namespace netsize
