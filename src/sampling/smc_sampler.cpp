#include "sampling/smc_sampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include "model/exact_weight.h"
#include "posterior/island_errors.h"
#include "system/joining_threads.h"
#include "system/panic.h"
#include "model/prior.h"
#include "engine/scheduler.h"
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


// Particles per task of a parallel sweep: enough that a task outweighs its
// scheduling, few enough that the tasks of a handful of islands fill every
// thread.
constexpr std::size_t kParticlesPerTask = 32;
// The most particles moved side by side, in islands that all take the same
// step at once (about 100 MB with their table entries).
constexpr std::size_t kMostParticlesAtOnce = std::size_t{1} << 20;

// One island under way: its particles, the island's random source (for the
// resampling offsets), each particle slot's own source (for its moves), and
// what it did so far.
struct IslandRun {
  Particles p;
  Particles scratch;
  RandomSource r;
  std::vector<RandomSource> slots;
  std::vector<NormalSource> normals;
  std::vector<double> log_weight;
  double log_evidence = 0;
  bool stopped = false;  // no particle can be accepted: the evidence is 0
  std::int64_t moves = 0;
  std::int64_t accepted = 0;
  SmcIsland report;
};

IslandRun startIsland(std::size_t n, std::size_t d, RandomSource r) {
  IslandRun run;
  run.p = emptyParticles(n, d);
  run.r = r;
  run.slots = slotRandomSources(r, n);
  run.normals.reserve(n);
  for (RandomSource& slot : run.slots) run.normals.push_back(NormalSource{&slot});
  run.log_weight.resize(n);
  run.report.likelihood_evaluations = static_cast<std::int64_t>(n);
  return run;
}

// A task of a parallel step: particles [begin, end) of island `island`.
struct ParticleTask {
  std::size_t island;
  std::size_t begin;
  std::size_t end;
};

std::vector<ParticleTask> particleTasks(std::span<const IslandRun> runs, std::size_t n) {
  std::vector<ParticleTask> tasks;
  for (std::size_t m = 0; m < runs.size(); ++m) {
    if (runs[m].stopped) continue;
    for (std::size_t begin = 0; begin < n; begin += kParticlesPerTask) {
      tasks.push_back({m, begin, std::min(n, begin + kParticlesPerTask)});
    }
  }
  return tasks;
}

// Moves islands from the prior to the posterior side by side, each step
// of every island at once, every particle on whichever thread is free (its
// moves draw from its own slot's source, so the bytes do not depend on the
// threads). With `plan` along its temperatures, covariance factors and
// sweeps' scales; without one (a single island, the pilot), choosing each
// as it goes and writing them to `recorded`. Sets each island's evidence,
// steps, acceptance and evaluations; false when cancelled.
bool moveToPosterior(const SmcTarget& target, const SmcSettings& settings, const SmcPlan* plan, SmcPlan* recorded,
                     std::vector<IslandRun>& runs, unsigned threads, const std::atomic<bool>* cancel) {
  const auto is_cancelled = [&] { return cancel != nullptr && cancel->load(std::memory_order_relaxed); };
  const auto d = static_cast<std::size_t>(target.dimensions);
  const std::size_t n = runs.front().p.log_likelihood.size();
  const double d_count = static_cast<double>(d);
  double scale_factor = 2.38 / std::sqrt(d_count);
  std::vector<double> jumps(n);  // the pilot's, per particle
  std::vector<double> start;
  double b = 0;
  for (std::size_t t = 0; b < 1; ++t) {
    if (is_cancelled()) return false;
    if (plan != nullptr && t >= plan->size()) {  // the plan found no particle that can be accepted
      for (IslandRun& run : runs) run.stopped = true, run.log_evidence = -kInfinity;
      break;
    }
    const double next =
        plan != nullptr ? (*plan)[t].temperature : nextSmcTemperature(runs.front().p.log_likelihood, b, settings.ess_share);
    const double step = next - b;
    SmcPlanStep chosen;
    chosen.temperature = next;
    forEachTaskOnThreads(runs.size(), threads, [&](std::size_t m) {
      IslandRun& run = runs[m];
      if (run.stopped) return;
      for (std::size_t i = 0; i < n; ++i) run.log_weight[i] = step * run.p.log_likelihood[i];
      // The particles weigh 1/n each before the step (they were resampled),
      // so the step's factor of the evidence is the mean incremental weight.
      run.log_evidence += logSumExp(run.log_weight) - std::log(static_cast<double>(n));
      ++run.report.steps;
      if (run.log_evidence == -kInfinity) {  // no particle can be accepted
        run.stopped = true;
        return;
      }
      if (plan == nullptr) chosen.factor = weightedCovarianceFactor(run.p, run.log_weight, d);
      resampleSystematic(run.p, run.log_weight, d, run.r, run.scratch);
    });
    b = next;
    const std::vector<ParticleTask> tasks = particleTasks(runs, n);
    if (tasks.empty()) break;
    const std::span<const double> factor = plan != nullptr ? std::span<const double>((*plan)[t].factor) : chosen.factor;
    std::vector<std::int64_t> task_accepted(tasks.size());
    // Sweeps of every island's particles at the given scales: a particle's
    // moves at one temperature depend on no other particle, so a task
    // takes its particles through all of them. The pilot (measure) also
    // measures how far each particle is from where resampling left it.
    const auto sweeps = [&](std::span<const double> scales, bool measure) {
      forEachTaskOnThreads(tasks.size(), threads, [&](std::size_t k) {
        const ParticleTask& task = tasks[k];
        IslandRun& run = runs[task.island];
        MoveScratch scratch = moveScratch(d);
        std::vector<double> whitened(d);
        std::int64_t accepted = 0;
        for (const double scale : scales) {
          if (is_cancelled()) break;
          for (std::size_t i = task.begin; i < task.end; ++i) {
            if (moveParticle(target, run.p, i, factor, scale, b, run.normals[i], scratch)) ++accepted;
          }
        }
        if (measure) {
          for (std::size_t i = task.begin; i < task.end; ++i) {
            for (std::size_t c = 0; c < d; ++c) scratch.step[c] = run.p.x[i * d + c] - start[i * d + c];
            jumps[i] = whitenedSquaredLength(factor, scratch.step, whitened);
          }
        }
        task_accepted[k] = accepted;
      });
      std::int64_t all_accepted = 0;
      for (std::size_t k = 0; k < tasks.size(); ++k) {
        runs[tasks[k].island].accepted += task_accepted[k];
        all_accepted += task_accepted[k];
      }
      const auto moved = static_cast<std::int64_t>(n * scales.size());
      for (IslandRun& run : runs) {
        if (run.stopped) continue;
        run.moves += moved;
        run.report.likelihood_evaluations += moved;
      }
      return all_accepted;
    };
    if (plan != nullptr) {
      sweeps((*plan)[t].scales, false);
      if (is_cancelled()) return false;
    } else {
      // Sweeps until the particles have travelled far enough from where
      // resampling left them: the mean squared jump in covariance units is
      // 2 d for a particle independent of its start in a Gaussian
      // posterior, and g d stands for a correlation of about 1 - g / 2.
      start = runs.front().p.x;
      const double goal = (next < 1 ? kMixedJump : kMixedJumpAtPosterior) * d_count;
      for (int count = 1; count <= settings.max_sweeps; ++count) {
        if (is_cancelled()) return false;
        chosen.scales.push_back(scale_factor);
        const std::int64_t sweep_accepted = sweeps(std::span(chosen.scales).last(1), true);
        // The scale follows each sweep's acceptance rate towards the rate
        // that is best for random-walk Metropolis in several dimensions
        // (Roberts, Gelman and Gilks 1997).
        const double rate = static_cast<double>(sweep_accepted) / static_cast<double>(n);
        scale_factor = std::clamp(scale_factor * std::exp(2 * (rate - kTargetAcceptance)), kMinScaleFactor,
                                  kMaxScaleFactor);
        double jump = 0;
        for (double j : jumps) jump += j;
        if (jump / static_cast<double>(n) >= goal) break;
      }
    }
    if (recorded != nullptr) recorded->push_back(std::move(chosen));
  }
  for (IslandRun& run : runs) {
    run.report.log_evidence = run.log_evidence;
    run.report.mean_acceptance = run.moves > 0 ? static_cast<double>(run.accepted) / static_cast<double>(run.moves) : 0;
  }
  return true;
}

// Draws every island's particles from the prior, each particle from its
// slot's source.
void drawPriorParticles(const SmcTarget& target, std::vector<IslandRun>& runs, std::size_t n, unsigned threads) {
  const auto d = static_cast<std::size_t>(target.dimensions);
  const std::vector<ParticleTask> tasks = particleTasks(runs, n);
  forEachTaskOnThreads(tasks.size(), threads, [&](std::size_t k) {
    const ParticleTask& task = tasks[k];
    std::vector<double> u(d);
    for (std::size_t i = task.begin; i < task.end; ++i) {
      drawPriorParticle(target, runs[task.island].p, i, runs[task.island].slots[i], u);
    }
  });
}

// Runs islands first_island + [0, count) along the plan side by side,
// filling their table entries (count * n from entries' start) and reports;
// false when cancelled.
bool runIslands(const SmcTarget& target, std::uint64_t seed, const SmcSettings& settings, const SmcPlan& plan,
                int first_island, std::size_t count, std::span<IntProbsWeights> entries, std::span<SmcIsland> reports,
                unsigned threads, const std::atomic<bool>* cancel) {
  const auto d = static_cast<std::size_t>(target.dimensions);
  const auto n = static_cast<std::size_t>(settings.particles);
  if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
  std::vector<IslandRun> runs;
  runs.reserve(count);
  for (std::size_t m = 0; m < count; ++m) {
    runs.push_back(startIsland(n, d, smcIslandRandomSource(seed, first_island + static_cast<int>(m))));
  }
  drawPriorParticles(target, runs, n, threads);
  if (!moveToPosterior(target, settings, &plan, nullptr, runs, threads, cancel)) return false;
  std::vector<ParticleTask> tasks;
  for (std::size_t m = 0; m < count; ++m) {
    for (std::size_t begin = 0; begin < n; begin += kParticlesPerTask) {
      tasks.push_back({m, begin, std::min(n, begin + kParticlesPerTask)});
    }
  }
  forEachTaskOnThreads(tasks.size(), threads, [&](std::size_t k) {
    const ParticleTask& task = tasks[k];
    const IslandRun& run = runs[task.island];
    const double weight = std::exp(run.report.log_evidence) / static_cast<double>(n);
    std::vector<double> u(d);
    for (std::size_t i = task.begin; i < task.end; ++i) {
      // The masses stay while the island has any evidence, even where its
      // weight here underflows: weighIslandsByEvidence puts the islands'
      // weights relative to the largest island's evidence.
      IntProbsWeights& entry = entries[task.island * n + i];
      if (run.report.log_evidence > -kInfinity &&
          logLikelihoodAt(target, std::span(run.p.x).subspan(i * d, d), u) > -kInfinity) {
        entry = IntProbsWeights{target.table_masses(u), weight};
      } else {
        entry = IntProbsWeights{};
      }
    }
  });
  for (std::size_t m = 0; m < count; ++m) reports[m] = runs[m].report;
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
  std::vector<IslandRun> runs;
  runs.push_back(startIsland(n, static_cast<std::size_t>(target.dimensions), smcIslandRandomSource(seed, kSmcPilotIsland)));
  const unsigned used = threads == 0 ? usableProcessors() : threads;
  drawPriorParticles(target, runs, n, used);
  SmcPlan plan;
  if (!moveToPosterior(target, settings, nullptr, &plan, runs, used, cancel)) plan.clear();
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

  // Every island follows one plan, made by a pilot island of its own: with
  // its temperatures, covariances and sweeps fixed in advance an island's
  // evidence is unbiased, and so are its evidence times its means, which the
  // pooled means are the ratio of. (Islands that adapted to their own
  // particles were biased by about 0.5 / particles in the log evidence.)
  const unsigned used = threads == 0 ? usableProcessors() : threads;
  std::shared_ptr<const SmcPlan> plan = settings.plan;
  if (!plan) {
    if (cancel != nullptr && cancel->load()) {
      result.complete = false;
      result.log_evidence = kNaN;
      result.log_evidence_se = kNaN;
      return result;
    }
    plan = std::make_shared<const SmcPlan>(planSmcIslands(target, seed, settings, cancel, used));
  }
  // Islands side by side, as many at once as memory allows.
  const std::size_t at_once = std::max<std::size_t>(1, kMostParticlesAtOnce / n);
  bool cancelled = false;
  for (std::size_t first = 0; first < islands && !cancelled; first += at_once) {
    const std::size_t count = std::min(at_once, islands - first);
    cancelled = !runIslands(target, seed, settings, *plan, first_island + static_cast<int>(first), count,
                            std::span(result.table).subspan(first * n, count * n),
                            std::span(result.islands).subspan(first, count), used, cancel);
  }
  if (cancelled) {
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
