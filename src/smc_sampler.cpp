#include "netsize/smc_sampler.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <numbers>

#include "netsize/exact_weight.h"
#include "netsize/island_errors.h"
#include "netsize/joining_threads.h"
#include "netsize/panic.h"
#include "netsize/prior.h"
#include "netsize/scheduler.h"

namespace netsize {
namespace {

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
// The spread of a coordinate that every particle shares is 0; the proposal
// keeps a small one so that the particles can still part.
constexpr double kMinProposalSd = 1e-6;
// The mean squared jump, in covariance units per coordinate, after which a
// temperature's sweeps stop (see runIsland): on the way, enough to keep the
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

// log sum exp(x_i), -infinity for no terms or all -infinity.
double logSumExp(std::span<const double> x) {
  double largest = -kInfinity;
  for (double v : x) largest = std::max(largest, v);
  if (largest == -kInfinity) return -kInfinity;
  double sum = 0;
  for (double v : x) sum += std::exp(v - largest);
  return largest + std::log(sum);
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

// Standard normal numbers by the Box-Muller transform, both of a pair used.
struct NormalSource {
  RandomSource* r;
  double spare = 0;
  bool has_spare = false;
};

double nextNormal(NormalSource& s) {
  if (s.has_spare) {
    s.has_spare = false;
    return s.spare;
  }
  // 1 - u lies in (0, 1], so its log is finite.
  const double radius = std::sqrt(-2 * std::log(1 - nextUniform(*s.r)));
  const double angle = 2 * std::numbers::pi * nextUniform(*s.r);
  s.spare = radius * std::sin(angle);
  s.has_spare = true;
  return radius * std::cos(angle);
}

// The particles move in x = logit(u), where the cube's walls are infinitely
// far away and a posterior that the data pin down is close to Gaussian. The
// uniform prior on u is the logistic density on x, u (1 - u) per coordinate.
double logisticOf(double x) { return x >= 0 ? 1 / (1 + std::exp(-x)) : std::exp(x) / (1 + std::exp(x)); }
double logitOf(double u) { return std::log(u) - std::log1p(-u); }
double logLogisticDensity(double x) { return -std::fabs(x) - 2 * std::log1p(std::exp(-std::fabs(x))); }

// The particles of one island: point i's coordinates at [i d, (i + 1) d),
// in logit space, with their log-likelihoods and log prior densities.
struct Particles {
  std::vector<double> x;
  std::vector<double> log_likelihood;
  std::vector<double> log_prior;
};

// The target's log-likelihood at logit point x, and the point in the cube
// it stands for (written to u). -infinity where x rounds to a wall of the
// cube: the prior's uniform numbers lie in (0, 1), and a Dirichlet's gamma
// quantile is infinite at 1.
double logLikelihoodAt(const SmcTarget& target, std::span<const double> x, std::span<double> u) {
  for (std::size_t k = 0; k < x.size(); ++k) {
    u[k] = logisticOf(x[k]);
    if (!(u[k] > 0 && u[k] < 1)) return -kInfinity;
  }
  return target.log_likelihood(u);
}

double logPriorAt(std::span<const double> x) {
  double sum = 0;
  for (double v : x) sum += logLogisticDensity(v);
  return sum;
}

// Systematic resampling by the weights exp(log_weight_i) (not necessarily
// normalised, not all 0), with one uniform number from r.
void resampleSystematic(Particles& p, std::span<const double> log_weight, std::size_t d, RandomSource& r,
                        Particles& scratch) {
  const std::size_t n = log_weight.size();
  const double total = logSumExp(log_weight);
  const double offset = nextUniform(r);
  scratch.x.resize(p.x.size());
  scratch.log_likelihood.resize(n);
  scratch.log_prior.resize(n);
  double cumulative = 0;
  std::size_t source = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double position = (offset + static_cast<double>(i)) / static_cast<double>(n);
    // The cumulative weight can stop short of 1 by rounding: then the last
    // particle with a weight takes the rest.
    while (source < n && cumulative + std::exp(log_weight[source] - total) <= position) {
      cumulative += std::exp(log_weight[source] - total);
      ++source;
    }
    std::size_t chosen = source;
    if (chosen == n) {
      chosen = n - 1;
      while (log_weight[chosen] == -kInfinity) --chosen;
    }
    std::copy_n(p.x.begin() + static_cast<std::ptrdiff_t>(chosen * d), d,
                scratch.x.begin() + static_cast<std::ptrdiff_t>(i * d));
    scratch.log_likelihood[i] = p.log_likelihood[chosen];
    scratch.log_prior[i] = p.log_prior[chosen];
  }
  std::swap(p.x, scratch.x);
  std::swap(p.log_likelihood, scratch.log_likelihood);
  std::swap(p.log_prior, scratch.log_prior);
}

// The lower Cholesky factor (row-major d x d) of the particles' covariance
// under weights exp(log_weight_i), with a small ridge so that particles
// that all share a coordinate can still part; per coordinate sds when the
// covariance is not numerically positive definite.
std::vector<double> weightedCovarianceFactor(const Particles& p, std::span<const double> log_weight, std::size_t d) {
  const std::size_t n = log_weight.size();
  const double total = logSumExp(log_weight);
  std::vector<double> mean(d, 0.0);
  std::vector<double> cov(d * d, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double w = std::exp(log_weight[i] - total);
    if (w == 0) continue;
    for (std::size_t k = 0; k < d; ++k) mean[k] += w * p.x[i * d + k];
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double w = std::exp(log_weight[i] - total);
    if (w == 0) continue;
    for (std::size_t j = 0; j < d; ++j) {
      const double dj = p.x[i * d + j] - mean[j];
      for (std::size_t k = 0; k <= j; ++k) cov[j * d + k] += w * dj * (p.x[i * d + k] - mean[k]);
    }
  }
  for (std::size_t k = 0; k < d; ++k) cov[k * d + k] += kMinProposalSd * kMinProposalSd;
  std::vector<double> factor(d * d, 0.0);
  for (std::size_t j = 0; j < d; ++j) {
    for (std::size_t k = 0; k <= j; ++k) {
      double sum = cov[j * d + k];
      for (std::size_t m = 0; m < k; ++m) sum -= factor[j * d + m] * factor[k * d + m];
      if (j == k) {
        if (!(sum > 0)) {
          std::fill(factor.begin(), factor.end(), 0.0);
          for (std::size_t c = 0; c < d; ++c) factor[c * d + c] = std::sqrt(cov[c * d + c]);
          return factor;
        }
        factor[j * d + j] = std::sqrt(sum);
      } else {
        factor[j * d + k] = sum / factor[k * d + k];
      }
    }
  }
  return factor;
}

// |L^-1 v|^2 for lower triangular L: v's squared length in the units of
// the covariance L L^T.
double whitenedSquaredLength(std::span<const double> factor, std::span<const double> v, std::span<double> scratch) {
  const std::size_t d = v.size();
  double sum = 0;
  for (std::size_t j = 0; j < d; ++j) {
    double t = v[j];
    for (std::size_t k = 0; k < j; ++k) t -= factor[j * d + k] * scratch[k];
    scratch[j] = t / factor[j * d + j];
    sum += scratch[j] * scratch[j];
  }
  return sum;
}

// One island: fills its `particles` table entries and says what it did;
// false when cancelled.
bool runIsland(const SmcTarget& target, std::uint64_t seed, const SmcSettings& settings, int island,
               std::span<IntProbsWeights> entries, SmcIsland& report, const std::atomic<bool>* cancel) {
  const auto is_cancelled = [&] { return cancel != nullptr && cancel->load(std::memory_order_relaxed); };
  const auto d = static_cast<std::size_t>(target.dimensions);
  const auto n = static_cast<std::size_t>(settings.particles);
  RandomSource r = smcIslandRandomSource(seed, island);
  report = SmcIsland{};
  if (is_cancelled()) return false;

  Particles p;
  p.x.resize(n * d);
  p.log_likelihood.resize(n);
  p.log_prior.resize(n);
  std::vector<double> u(d);
  for (std::size_t i = 0; i < n; ++i) {
    const std::span<double> x = std::span(p.x).subspan(i * d, d);
    for (std::size_t k = 0; k < d; ++k) {
      double v = nextUniform(r);
      while (v == 0) v = nextUniform(r);  // 0 is outside the prior's support
      x[k] = logitOf(v);
    }
    p.log_likelihood[i] = logLikelihoodAt(target, x, u);
    p.log_prior[i] = logPriorAt(x);
  }
  report.likelihood_evaluations = static_cast<std::int64_t>(n);

  Particles scratch;
  std::vector<double> log_weight(n);
  std::vector<double> proposal(d);
  std::vector<double> step_vector(d);
  std::vector<double> whitened(d);
  std::vector<double> start;
  NormalSource normal{&r};
  const double d_count = static_cast<double>(d);
  double scale_factor = 2.38 / std::sqrt(d_count);
  std::int64_t moves = 0;
  std::int64_t accepted = 0;
  double b = 0;
  double log_evidence = 0;
  while (b < 1) {
    if (is_cancelled()) return false;
    const double next = nextSmcTemperature(p.log_likelihood, b, settings.ess_share);
    const double step = next - b;
    for (std::size_t i = 0; i < n; ++i) log_weight[i] = step * p.log_likelihood[i];
    // The particles weigh 1/n each before the step (they were resampled),
    // so the step's factor of the evidence is the mean incremental weight.
    log_evidence += logSumExp(log_weight) - std::log(static_cast<double>(n));
    b = next;
    ++report.steps;
    if (log_evidence == -kInfinity) break;  // no particle can be accepted

    const std::vector<double> factor = weightedCovarianceFactor(p, log_weight, d);
    resampleSystematic(p, log_weight, d, r, scratch);
    start = p.x;

    // Metropolis sweeps with Gaussian steps shaped by the covariance, until
    // the particles have travelled far enough from where resampling left
    // them: the mean squared jump in covariance units is 2 d for a particle
    // independent of its start in a Gaussian posterior, and kMixedJump d
    // stands for a correlation of about 1 - kMixedJump / 2 with it.
    std::int64_t step_moves = 0;
    std::int64_t step_accepted = 0;
    for (int sweep = 1; sweep <= settings.max_sweeps; ++sweep) {
      if (is_cancelled()) return false;
      std::int64_t sweep_accepted = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const std::span<double> x = std::span(p.x).subspan(i * d, d);
        for (std::size_t k = 0; k < d; ++k) step_vector[k] = scale_factor * nextNormal(normal);
        for (std::size_t j = 0; j < d; ++j) {
          double t = 0;
          for (std::size_t k = 0; k <= j; ++k) t += factor[j * d + k] * step_vector[k];
          proposal[j] = x[j] + t;
        }
        const double log_v = std::log(nextUniform(r));
        ++step_moves;
        const double proposed = logLikelihoodAt(target, proposal, u);
        ++report.likelihood_evaluations;
        if (proposed == -kInfinity) continue;
        const double proposed_prior = logPriorAt(proposal);
        if (!(log_v < proposed_prior - p.log_prior[i] + b * (proposed - p.log_likelihood[i]))) continue;
        std::copy(proposal.begin(), proposal.end(), x.begin());
        p.log_likelihood[i] = proposed;
        p.log_prior[i] = proposed_prior;
        ++sweep_accepted;
      }
      step_accepted += sweep_accepted;
      // The scale follows each sweep's acceptance rate towards the rate that
      // is best for random-walk Metropolis in several dimensions (Roberts,
      // Gelman and Gilks 1997); every particle shares it, so each sweep
      // leaves the tempered posterior invariant.
      const double rate = static_cast<double>(sweep_accepted) / static_cast<double>(n);
      scale_factor = std::clamp(scale_factor * std::exp(2 * (rate - kTargetAcceptance)), kMinScaleFactor,
                                kMaxScaleFactor);
      double jump = 0;
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < d; ++k) step_vector[k] = p.x[i * d + k] - start[i * d + k];
        jump += whitenedSquaredLength(factor, step_vector, whitened);
      }
      const double goal = next < 1 ? kMixedJump : kMixedJumpAtPosterior;
      if (jump / static_cast<double>(n) >= goal * d_count) break;
    }
    moves += step_moves;
    accepted += step_accepted;
  }

  report.log_evidence = log_evidence;
  report.mean_acceptance = moves > 0 ? static_cast<double>(accepted) / static_cast<double>(moves) : 0;
  const double weight = std::exp(log_evidence) / static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (weight > 0 && logLikelihoodAt(target, std::span(p.x).subspan(i * d, d), u) > -kInfinity) {
      entries[i] = IntProbsWeights{target.table_masses(u), weight};
    } else {
      entries[i] = IntProbsWeights{};
    }
  }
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
  return std::log(acceptanceProbability(categoryProbabilities(d, s.match_chance, s.categories), s));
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

  std::atomic<std::size_t> next_island{0};
  std::atomic<bool> cancelled{false};
  std::atomic<bool> abandoned{false};  // a worker failed: the others stop too
  std::mutex failure_lock;
  std::exception_ptr failure;
  const auto work = [&] {
    try {
      for (std::size_t m = next_island.fetch_add(1); m < islands; m = next_island.fetch_add(1)) {
        if (abandoned.load(std::memory_order_relaxed)) return;
        const std::span<IntProbsWeights> entries = std::span(result.table).subspan(m * n, n);
        if (!runIsland(target, seed, settings, first_island + static_cast<int>(m), entries, result.islands[m], cancel)) {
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
  const unsigned wanted = threads == 0 ? usableProcessors() : threads;
  const auto num_threads = static_cast<unsigned>(std::min<std::size_t>(wanted, islands));
  {
    JoiningThreads helpers;
    try {
      for (unsigned t = 1; t < num_threads; ++t) helpers.threads.emplace_back(work);
    } catch (...) {
      abandoned = true;  // the started ones stop after their island, joined on the way out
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
  const std::int64_t islands =
      std::max(kSmcLeastIslands, (particles + kSmcParticlesPerIsland - 1) / kSmcParticlesPerIsland);
  settings.islands = static_cast<int>(std::min<std::int64_t>(islands, std::numeric_limits<int>::max() / 2));
  settings.particles = std::max<std::int64_t>(1, (particles + islands - 1) / islands);
  settings.max_sweeps = kSmcSweeps;
  return settings;
}

}  // namespace netsize
