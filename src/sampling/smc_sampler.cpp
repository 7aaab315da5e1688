#include "sampling/smc_sampler.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>

#include "model/exact_weight.h"
#include "posterior/island_errors.h"
#include "system/joining_threads.h"
#include "system/panic.h"
#include "model/prior.h"
#include "engine/scheduler.h"
#include "sampling/shared_evaluations.h"
#include "sampling/smc_particles.h"

namespace netsize {
namespace {

using namespace smc;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The bisections of a temperature step: they narrow (b, 1] to below 1e-15.
constexpr int kTemperatureBisections = 50;
constexpr int kMinSweeps = 2;  // the least max_sweeps taken
// The scale factor's target acceptance rate, and bounds that keep one bad
// sweep from freezing it.
constexpr double kTargetAcceptance = 0.234;
constexpr double kMinScaleFactor = 0.01;
constexpr double kMaxScaleFactor = 10;
// The mean squared jump, in covariance units per coordinate, after which a
// temperature's sweeps stop (see moveToPosterior): on the way, enough to keep the
// particles apart; at the posterior itself, twice that, for a correlation of
// about one half with where resampling left them. Measured on the built-in
// survey, Monte Carlo variance times cost was flat from 0.5 to 1 on the way
// and rose on either side.
constexpr double kMixedJump = 0.5;
constexpr double kMixedJumpAtPosterior = 1.0;

// The bijective 64-bit finaliser of SplitMix64 (Steele, Lea and Flood 2014).
constexpr std::uint64_t mix64(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EB;
  return x ^ (x >> 31);
}


// The effective sample size of weights exp(step * l_i), or 0 when all are 0.
double incrementalEss(std::span<const double> log_likelihood, double step) {
  double largest = -kInfinity;
  for (double l : log_likelihood) largest = std::max(largest, step * l);
  if (largest == -kInfinity) return 0;
  double sum = 0;
  double sum_squares = 0;
  for (double l : log_likelihood) {
    const double w = std::exp(step * l - largest);
    sum += w;
    sum_squares += w * w;
  }
  return sum * sum / sum_squares;
}


// Moves the particles from the prior to the posterior: with `plan` along
// its temperatures, covariance factors and sweeps' scales; without one,
// choosing each as it goes and writing them to `recorded`. Sets the
// report's evidence, steps, acceptance and evaluations; false when
// cancelled.
bool moveToPosterior(const SmcTarget& target, const SmcSettings& settings, const SmcPlan* plan, SmcPlan* recorded,
                     Particles& p, RandomSource& r, SmcIsland& report, const std::atomic<bool>* cancel,
                     unsigned threads, SharedEvaluations* shared) {
  const auto is_cancelled = [&] { return cancel != nullptr && cancel->load(std::memory_order_relaxed); };
  const auto d = static_cast<std::size_t>(target.dimensions);
  const std::size_t n = p.log_likelihood.size();
  const double d_count = static_cast<double>(d);
  Particles scratch;
  std::vector<double> log_weight(n);
  std::vector<double> whitened(d);
  std::vector<double> start;
  SweepScratch sweep_scratch{&r, NormalSource{&r}, std::vector<double>(d), threads, shared, {}, {}, {}};
  double scale_factor = 2.38 / std::sqrt(d_count);
  std::int64_t moves = 0;
  std::int64_t accepted = 0;
  double b = 0;
  double log_evidence = 0;
  while (b < 1) {
    if (is_cancelled()) return false;
    const auto t = static_cast<std::size_t>(report.steps);
    if (plan != nullptr && t >= plan->size()) {  // the plan found no particle that can be accepted
      log_evidence = -kInfinity;
      break;
    }
    const double next = plan != nullptr ? (*plan)[t].temperature : nextSmcTemperature(p.log_likelihood, b, settings.ess_share);
    const double step = next - b;
    for (std::size_t i = 0; i < n; ++i) log_weight[i] = step * p.log_likelihood[i];
    // The particles weigh 1/n each before the step (they were resampled),
    // so the step's factor of the evidence is the mean incremental weight.
    log_evidence += logSumExp(log_weight) - std::log(static_cast<double>(n));
    b = next;
    ++report.steps;
    if (log_evidence == -kInfinity) break;  // no particle can be accepted

    SmcPlanStep chosen;
    chosen.temperature = next;
    chosen.factor = plan != nullptr ? (*plan)[t].factor : weightedCovarianceFactor(p, log_weight, d);
    resampleSystematic(p, log_weight, d, r, scratch);

    std::int64_t step_accepted = 0;
    if (plan != nullptr) {
      for (double scale : (*plan)[t].scales) {
        if (is_cancelled()) return false;
        step_accepted += sweepOnce(target, p, chosen.factor, scale, b, sweep_scratch, report.likelihood_evaluations);
        moves += static_cast<std::int64_t>(n);
      }
    } else {
      // Sweeps until the particles have travelled far enough from where
      // resampling left them: the mean squared jump in covariance units is
      // 2 d for a particle independent of its start in a Gaussian
      // posterior, and g d stands for a correlation of about 1 - g / 2.
      start = p.x;
      const double goal = (next < 1 ? kMixedJump : kMixedJumpAtPosterior) * d_count;
      for (int sweep = 1; sweep <= settings.max_sweeps; ++sweep) {
        if (is_cancelled()) return false;
        chosen.scales.push_back(scale_factor);
        const std::int64_t sweep_accepted =
            sweepOnce(target, p, chosen.factor, scale_factor, b, sweep_scratch, report.likelihood_evaluations);
        step_accepted += sweep_accepted;
        moves += static_cast<std::int64_t>(n);
        // The scale follows each sweep's acceptance rate towards the rate
        // that is best for random-walk Metropolis in several dimensions
        // (Roberts, Gelman and Gilks 1997).
        const double rate = static_cast<double>(sweep_accepted) / static_cast<double>(n);
        scale_factor = std::clamp(scale_factor * std::exp(2 * (rate - kTargetAcceptance)), kMinScaleFactor,
                                  kMaxScaleFactor);
        double jump = 0;
        for (std::size_t i = 0; i < n; ++i) {
          for (std::size_t k = 0; k < d; ++k) sweep_scratch.step[k] = p.x[i * d + k] - start[i * d + k];
          jump += whitenedSquaredLength(chosen.factor, sweep_scratch.step, whitened);
        }
        if (jump / static_cast<double>(n) >= goal) break;
      }
    }
    accepted += step_accepted;
    if (recorded != nullptr) recorded->push_back(std::move(chosen));
  }
  report.log_evidence = log_evidence;
  report.mean_acceptance = moves > 0 ? static_cast<double>(accepted) / static_cast<double>(moves) : 0;
  return true;
}

// One island along the plan, its likelihoods weighed in `shared`: fills
// its `particles` table entries and says what it did; false when
// cancelled.
bool runIsland(const SmcTarget& target, std::uint64_t seed, const SmcSettings& settings, const SmcPlan& plan,
               int island, std::span<IntProbsWeights> entries, std::span<double> points, SmcIsland& report,
               const std::atomic<bool>* cancel, SharedEvaluations& shared) {
  const auto d = static_cast<std::size_t>(target.dimensions);
  const auto n = static_cast<std::size_t>(settings.particles);
  RandomSource r = smcIslandRandomSource(seed, island);
  report = SmcIsland{};
  if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
  std::vector<double> u(d);
  Particles p = priorParticles(target, n, r, 1, &shared);
  report.likelihood_evaluations = static_cast<std::int64_t>(n);
  if (!moveToPosterior(target, settings, &plan, nullptr, p, r, report, cancel, 1, &shared)) return false;
  const double weight = std::exp(report.log_evidence) / static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The masses stay while the island has any evidence, even where its
    // weight here underflows: weighIslandsByEvidence puts the islands'
    // weights relative to the largest island's evidence.
    if (report.log_evidence > -kInfinity && logLikelihoodAt(target, std::span(p.x).subspan(i * d, d), u) > -kInfinity) {
      entries[i] = IntProbsWeights{target.table_masses(u), weight};
    } else {
      entries[i] = IntProbsWeights{};
    }
  }
  for (std::size_t k = 0; k < points.size(); ++k) points[k] = logisticOf(p.x[k]);
  return true;
}

}  // namespace

RandomSource smcIslandRandomSource(std::uint64_t seed, int island) {
  const auto m = static_cast<std::uint64_t>(island);
  const std::uint64_t hi = mix64(seed) ^ mix64(m);
  return seededRandomSource(hi, hi + kSmcStreamTag + m);
}

double nextUniform(CubePoint& point) {
  if (point.taken >= point.u.size()) panic("a prior draw took more uniform numbers than its point has");
  return point.u[point.taken++];
}

double smcLogLikelihood(const EstimationConfig& config, std::span<const double> u) {
  CubePoint point{u};
  const Distribution d = drawPrior(config.prior, config.bins, point);
  const Survey& s = config.survey;
  // In log space throughout: a probability far below the doubles' range
  // is still a likelihood the temperatures can weigh.
  return logAcceptanceProbability(categoryProbabilities(d, s.match_chance, s.categories), s);
}

double nextSmcTemperature(std::span<const double> log_likelihood, double b, double ess_share) {
  const double wanted = ess_share * static_cast<double>(log_likelihood.size());
  if (incrementalEss(log_likelihood, 1 - b) >= wanted) return 1;
  double lo = 0;  // a step that keeps the sample size (0 keeps it trivially)
  double hi = 1 - b;  // one that does not
  for (int i = 0; i < kTemperatureBisections; ++i) {
    const double mid = lo + (hi - lo) / 2;
    if (incrementalEss(log_likelihood, mid) >= wanted) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  // Near 1 a step can be below the rounding of b: the next double is taken.
  const double next = lo > 0 ? b + lo : b + hi;
  return next > b ? next : std::nextafter(b, 1.0);
}

SmcPlan planSmcIslands(const SmcTarget& target, std::uint64_t seed, const SmcSettings& settings,
                       const std::atomic<bool>* cancel, unsigned threads) {
  // Never more than the run's own particles: a run of 40 particles is not
  // to be steered by a pilot of 500.
  const std::int64_t run_particles = settings.particles * settings.islands;
  const auto n = static_cast<std::size_t>(std::max(settings.particles, std::min(kSmcPilotParticles, run_particles)));
  RandomSource r = smcIslandRandomSource(seed, kSmcPilotIsland);
  Particles p = priorParticles(target, n, r, threads);
  SmcPlan plan;
  SmcIsland report;
  if (!moveToPosterior(target, settings, nullptr, &plan, p, r, report, cancel, threads, nullptr)) plan.clear();
  return plan;
}

SmcTarget surveySmcTarget(const EstimationConfig& config) {
  SmcTarget target;
  target.dimensions = priorDrawsPerCandidate(config.prior, config.bins);
  target.log_likelihood = [config](std::span<const double> u) { return smcLogLikelihood(config, u); };
  target.table_masses = [prior = config.prior, bins = config.bins](std::span<const double> u) {
    CubePoint point{u};
    return binMassesOf(drawPrior(prior, bins, point));
  };
  return target;
}

SmcTarget smcTargetOf(const EstimationConfig& config) { return surveySmcTarget(config); }

SmcResult runSmcSampler(const EstimationConfig& config, const SmcSettings& settings, int first_island,
                        unsigned threads, const std::atomic<bool>* cancel) {
  return runSmcSampler(smcTargetOf(config), config.seed, settings, first_island, threads, cancel);
}

SmcResult runSmcSampler(const SmcTarget& target, std::uint64_t seed, const SmcSettings& settings, int first_island,
                        unsigned threads, const std::atomic<bool>* cancel) {
  if (target.dimensions < 1 || !target.log_likelihood || !target.table_masses) {
    panic("the sequential Monte Carlo target has no coordinates or no functions");
  }
  if (settings.particles < 1 || settings.islands < 1 || first_island < 0 || settings.max_sweeps < kMinSweeps ||
      !(settings.ess_share > 0 && settings.ess_share <= 1)) {
    panic("the sequential Monte Carlo settings are out of range");
  }
  const auto n = static_cast<std::size_t>(settings.particles);
  const auto islands = static_cast<std::size_t>(settings.islands);
  SmcResult result;
  result.table.resize(islands * n);
  result.islands.resize(islands);
  const auto d = static_cast<std::size_t>(target.dimensions);
  if (settings.keep_points) result.points.resize(islands * n * d);

  // Every island follows one plan, made by a pilot island of its own: with
  // its temperatures, covariances and sweeps fixed in advance an island's
  // evidence is unbiased, and so are its evidence times its means, which the
  // pooled means are the ratio of. (Islands that adapted to their own
  // particles were biased by about 0.5 / particles in the log evidence.)
  const unsigned wanted = threads == 0 ? usableProcessors() : threads;
  std::shared_ptr<const SmcPlan> plan = settings.plan;
  if (!plan) {
    if (cancel != nullptr && cancel->load()) {
      result.complete = false;
      result.log_evidence = kNaN;
      result.log_evidence_se = kNaN;
      return result;
    }
    plan = std::make_shared<const SmcPlan>(planSmcIslands(target, seed, settings, cancel, wanted));
  }
  // Every thread runs islands while any is left, then helps the islands
  // still running to weigh their likelihoods until the last one ends.
  SharedEvaluations shared;
  std::atomic<unsigned> running{1};  // threads not yet out of islands
  std::atomic<std::size_t> next_island{0};
  std::atomic<bool> cancelled{false};
  std::atomic<bool> abandoned{false};  // a worker failed: the others stop too
  std::mutex failure_lock;
  std::exception_ptr failure;
  const auto runIslands = [&] {
    try {
      for (std::size_t m = next_island.fetch_add(1); m < islands; m = next_island.fetch_add(1)) {
        if (abandoned.load(std::memory_order_relaxed)) return;
        const std::span<IntProbsWeights> entries = std::span(result.table).subspan(m * n, n);
        const std::span<double> points =
            settings.keep_points ? std::span(result.points).subspan(m * n * d, n * d) : std::span<double>();
        if (!runIsland(target, seed, settings, *plan, first_island + static_cast<int>(m), entries, points,
                       result.islands[m], cancel, shared)) {
          cancelled = true;
          return;
        }
      }
    } catch (...) {
      const std::lock_guard lock(failure_lock);
      if (!failure) failure = std::current_exception();
      abandoned = true;
    }
  };
  const auto work = [&] {
    runIslands();
    if (running.fetch_sub(1) == 1) {
      shared.finish();
    } else {
      shared.help();
    }
  };
  {
    JoiningThreads helpers;
    try {
      for (unsigned t = 1; t < wanted; ++t) {
        running.fetch_add(1);
        try {
          helpers.threads.emplace_back(work);
        } catch (...) {
          running.fetch_sub(1);
          throw;
        }
      }
    } catch (...) {
      abandoned = true;  // the started ones stop after their island, joined on the way out
      shared.finish();
      throw;
    }
    work();
  }
  if (failure) std::rethrow_exception(failure);
  if (cancelled.load()) {
    result.complete = false;
    result.log_evidence = kNaN;
    result.log_evidence_se = kNaN;
    return result;
  }

  const IslandsEvidence evidence = islandsLogEvidence(result.islands);
  result.log_evidence = evidence.log_evidence;
  result.log_evidence_se = evidence.log_evidence_se;
  return result;
}

IslandsEvidence islandsLogEvidence(std::span<const SmcIsland> islands) {
  // The mean and sd of Z_m, relative to the largest, so that evidence far
  // below the doubles' range keeps its ratios.
  double largest = -kInfinity;
  for (const SmcIsland& island : islands) largest = std::max(largest, island.log_evidence);
  if (largest == -kInfinity) return {-kInfinity, kNaN, 0};
  std::vector<double> z;
  for (const SmcIsland& island : islands) z.push_back(std::exp(island.log_evidence - largest));
  const auto count = static_cast<double>(islands.size());
  double sum = 0;
  for (double v : z) sum += v;
  const double mean = sum / count;
  const double effective = effectiveIslands(z);
  if (islands.size() < 2) return {largest + std::log(mean), kNaN, effective};
  double squares = 0;
  for (double v : z) squares += (v - mean) * (v - mean);
  const double sd = std::sqrt(squares / (count - 1));
  return {largest + std::log(mean), islandsErrorScale(islands.size()) * sd / (std::sqrt(count) * mean), effective};
}

std::vector<double> smcShareErrors(const SmcResult& result, int bins) {
  const std::size_t islands = result.islands.size();
  const std::size_t n = islands > 0 ? result.table.size() / islands : 0;
  const auto count = static_cast<std::size_t>(bins);
  std::vector<double> errors(count, kNaN);
  if (islands < 2 || n == 0 || result.table.size() != islands * n) return errors;
  double largest = -kInfinity;
  for (const SmcIsland& island : result.islands) largest = std::max(largest, island.log_evidence);
  if (!(largest > -kInfinity)) return errors;
  // Each island's evidence relative to the largest, its weight, and its
  // sums of evidence times the mean masses.
  std::vector<double> z(islands);
  std::vector<std::vector<double>> weighted(count, std::vector<double>(islands, 0.0));
  for (std::size_t m = 0; m < islands; ++m) {
    z[m] = std::exp(result.islands[m].log_evidence - largest);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < count; ++k) weighted[k][m] += result.table[m * n + i].IntProbs[k];
    }
    for (std::size_t k = 0; k < count; ++k) weighted[k][m] *= z[m] / static_cast<double>(n);
  }
  double z_total = 0;
  for (double v : z) z_total += v;
  for (std::size_t k = 0; k < count; ++k) {
    double pooled = 0;
    for (double v : weighted[k]) pooled += v;
    errors[k] = islandsRatioError(weighted[k], z, pooled / z_total);
  }
  return errors;
}

SmcSettings smcSettingsForParticles(std::int64_t particles) {
  SmcSettings settings;
  const std::int64_t islands = std::clamp((particles + kSmcParticlesPerIsland - 1) / kSmcParticlesPerIsland,
                                           kSmcLeastIslands, kSmcMostIslands);
  settings.islands = static_cast<int>(islands);
  settings.particles = std::max<std::int64_t>(1, (particles + islands - 1) / islands);
  settings.max_sweeps = kSmcSweeps;
  return settings;
}

}  // namespace netsize
