#include "netsize/smc_sampler.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <numbers>

#include "netsize/exact_weight.h"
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
// A particle stays put for all of a step's sweeps with chance (1 - a)^k at
// acceptance rate a; the sweeps stop once that is below kStayChance, but
// never before kMinSweeps: one sweep's rate alone is a noisy guide.
constexpr double kStayChance = 0.01;
constexpr int kMinSweeps = 2;
// The scale factor is steered towards the acceptance rate that is best for
// random-walk Metropolis in several dimensions (Roberts, Gelman and Gilks
// 1997), and kept within bounds so that one bad step cannot freeze it.
constexpr double kTargetAcceptance = 0.234;
constexpr double kMinScaleFactor = 0.01;
constexpr double kMaxScaleFactor = 10;
// The spread of a coordinate that every particle shares is 0; the proposal
// keeps a small one so that the particles can still part.
constexpr double kMinProposalSd = 1e-6;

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

// x folded into [0, 1] by reflection at both ends, as often as it takes.
// The fold of a symmetric proposal is symmetric: x' reached from x by one
// image of the step is reached back from x' by the mirrored image.
double reflectIntoUnit(double x) {
  double y = std::fmod(std::fabs(x), 2.0);
  if (y > 1) y = 2 - y;
  return y;
}

// The particles of one island: point i's coordinates at [i d, (i + 1) d).
struct Particles {
  std::vector<double> u;
  std::vector<double> log_likelihood;
};

// Systematic resampling by the weights exp(log_weight_i) (not necessarily
// normalised, not all 0), with one uniform number from r.
void resampleSystematic(Particles& p, std::span<const double> log_weight, std::size_t d, RandomSource& r,
                        Particles& scratch) {
  const std::size_t n = log_weight.size();
  const double total = logSumExp(log_weight);
  const double offset = nextUniform(r);
  scratch.u.resize(p.u.size());
  scratch.log_likelihood.resize(n);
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
    std::copy_n(p.u.begin() + static_cast<std::ptrdiff_t>(chosen * d), d,
                scratch.u.begin() + static_cast<std::ptrdiff_t>(i * d));
    scratch.log_likelihood[i] = p.log_likelihood[chosen];
  }
  std::swap(p.u, scratch.u);
  std::swap(p.log_likelihood, scratch.log_likelihood);
}

// Per coordinate, the sd of the particles under weights exp(log_weight_i).
std::vector<double> weightedSds(const Particles& p, std::span<const double> log_weight, std::size_t d) {
  const std::size_t n = log_weight.size();
  const double total = logSumExp(log_weight);
  std::vector<double> mean(d, 0.0);
  std::vector<double> second(d, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double w = std::exp(log_weight[i] - total);
    if (w == 0) continue;
    for (std::size_t k = 0; k < d; ++k) mean[k] += w * p.u[i * d + k];
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double w = std::exp(log_weight[i] - total);
    if (w == 0) continue;
    for (std::size_t k = 0; k < d; ++k) {
      const double dev = p.u[i * d + k] - mean[k];
      second[k] += w * dev * dev;
    }
  }
  for (double& s : second) s = std::sqrt(s);
  return second;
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
  p.u.resize(n * d);
  p.log_likelihood.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < d; ++k) p.u[i * d + k] = nextUniform(r);
    p.log_likelihood[i] = target.log_likelihood(std::span(p.u).subspan(i * d, d));
  }
  report.likelihood_evaluations = static_cast<std::int64_t>(n);

  Particles scratch;
  std::vector<double> log_weight(n);
  std::vector<double> proposal(d);
  NormalSource normal{&r};
  double scale_factor = 2.38 / std::sqrt(static_cast<double>(d));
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

    std::vector<double> sd = weightedSds(p, log_weight, d);
    for (double& s : sd) s = std::max(scale_factor * s, kMinProposalSd);
    resampleSystematic(p, log_weight, d, r, scratch);

    std::int64_t step_moves = 0;
    std::int64_t step_accepted = 0;
    for (int sweep = 1; sweep <= settings.max_sweeps; ++sweep) {
      if (is_cancelled()) return false;
      for (std::size_t i = 0; i < n; ++i) {
        const std::span<double> u = std::span(p.u).subspan(i * d, d);
        bool inside = true;
        for (std::size_t k = 0; k < d; ++k) {
          proposal[k] = reflectIntoUnit(u[k] + sd[k] * nextNormal(normal));
          // The prior's uniform numbers lie in [0, 1); 0 and 1 themselves
          // are left out of the support (the Dirichlet's gamma quantile is
          // infinite there), which leaves the target unchanged.
          inside = inside && proposal[k] > 0 && proposal[k] < 1;
        }
        const double log_v = std::log(nextUniform(r));
        ++step_moves;
        if (!inside) continue;
        const double proposed = target.log_likelihood(proposal);
        ++report.likelihood_evaluations;
        if (proposed == -kInfinity || !(log_v < b * (proposed - p.log_likelihood[i]))) continue;
        std::copy(proposal.begin(), proposal.end(), u.begin());
        p.log_likelihood[i] = proposed;
        ++step_accepted;
      }
      const double rate = static_cast<double>(step_accepted) / static_cast<double>(step_moves);
      if (sweep < kMinSweeps) continue;
      // (1 - rate)^sweep <= kStayChance; a rate of 1 has log(0) = -infinity.
      if (rate > 0 && static_cast<double>(sweep) * std::log1p(-rate) <= std::log(kStayChance)) break;
    }
    moves += step_moves;
    accepted += step_accepted;
    const double rate = static_cast<double>(step_accepted) / static_cast<double>(step_moves);
    scale_factor = std::clamp(scale_factor * std::exp(2 * (rate - kTargetAcceptance)), kMinScaleFactor, kMaxScaleFactor);
  }

  report.log_evidence = log_evidence;
  report.mean_acceptance = moves > 0 ? static_cast<double>(accepted) / static_cast<double>(moves) : 0;
  const double weight = std::exp(log_evidence) / static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    entries[i] = weight > 0 ? IntProbsWeights{target.table_masses(std::span(p.u).subspan(i * d, d)), weight}
                            : IntProbsWeights{};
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
  if (largest == -kInfinity) return {-kInfinity, kNaN};
  const auto count = static_cast<double>(islands.size());
  double sum = 0;
  for (const SmcIsland& island : islands) sum += std::exp(island.log_evidence - largest);
  const double mean = sum / count;
  if (islands.size() < 2) return {largest + std::log(mean), kNaN};
  double squares = 0;
  for (const SmcIsland& island : islands) {
    const double dev = std::exp(island.log_evidence - largest) - mean;
    squares += dev * dev;
  }
  const double sd = std::sqrt(squares / (count - 1));
  return {largest + std::log(mean), sd / (std::sqrt(count) * mean)};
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
  // Each island's evidence relative to the largest, and its mean masses.
  std::vector<double> z(islands);
  std::vector<std::vector<double>> island_mean(islands, std::vector<double>(count, 0.0));
  double z_total = 0;
  for (std::size_t m = 0; m < islands; ++m) {
    z[m] = std::exp(result.islands[m].log_evidence - largest);
    z_total += z[m];
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < count; ++k) island_mean[m][k] += result.table[m * n + i].IntProbs[k];
    }
    for (double& x : island_mean[m]) x /= static_cast<double>(n);
  }
  for (std::size_t k = 0; k < count; ++k) {
    double pooled = 0;
    for (std::size_t m = 0; m < islands; ++m) pooled += z[m] * island_mean[m][k];
    pooled /= z_total;
    double squares = 0;
    for (std::size_t m = 0; m < islands; ++m) {
      const double dev = z[m] * (island_mean[m][k] - pooled);
      squares += dev * dev;
    }
    const double m_count = static_cast<double>(islands);
    errors[k] = std::sqrt(m_count / (m_count - 1) * squares) / z_total;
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
