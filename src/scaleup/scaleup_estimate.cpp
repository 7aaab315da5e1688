#include "scaleup/scaleup_estimate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "posterior/island_errors.h"
#include "system/joining_threads.h"
#include "model/random.h"
#include "sampling/smc_sampler.h"

namespace netsize {
namespace {

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The streams of scale-up prior draws: candidate j under seed K has the words
// (kScaleUpStreamTag ^ K, 2j + 1), whose first word no run stream's or
// island's has for a seed below 2^59; the prior figures' draws use lo = 0.
constexpr std::uint64_t kScaleUpStreamTag = 0x5CA1'E000'0000'0000;

// The prior sampler's candidates in this many batches for the Monte Carlo
// errors: enough degrees of freedom for Student's t to stay near the normal.
constexpr std::size_t kPriorBatches = 32;

unsigned threadsFor(const ScaleUpSampling& s) {
  EstimationConfig config;
  config.threads = s.threads;
  return threadsOf(config);
}

ScaleUpPosterior fromLogLikelihoods(std::size_t dimension, std::vector<double> points, std::span<const double> log_l) {
  ScaleUpPosterior post;
  post.dimension = dimension;
  post.points = std::move(points);
  double top = kMinusInfinity;
  for (double v : log_l) top = std::max(top, v);
  if (top == kMinusInfinity) {
    post.log_evidence = kMinusInfinity;
    return post;
  }
  double sum = 0;
  double sum_squares = 0;
  for (double v : log_l) {
    const double w = std::exp(v - top);
    post.weights.push_back(w);
    sum += w;
    sum_squares += w * w;
  }
  for (double& w : post.weights) w /= sum;
  post.log_evidence = top + std::log(sum / static_cast<double>(log_l.size()));
  post.likelihood_evaluations = static_cast<std::int64_t>(log_l.size());
  post.effective_sample_size = sum * sum / sum_squares;
  return post;
}

// The unit's values an earlier run saved, or null.
const std::vector<double>* restoredUnit(const ScaleUpUnits* units, std::size_t unit) {
  if (units == nullptr || unit >= units->done.size() || units->done[unit].empty()) return nullptr;
  return &units->done[unit];
}

ScaleUpPosterior samplePrior(const ScaleUpModel& model, const ScaleUpSampling& s, const std::atomic<bool>* cancel,
                             const ScaleUpUnits* units) {
  const std::size_t dim = candidateDimension(s.prior, model);
  const auto n = static_cast<std::size_t>(s.candidates);
  constexpr std::size_t kBlock = kScaleUpStretch;
  const unsigned threads = threadsFor(s);
  // Every candidate's point, on every process that shares the run: a few
  // uniforms each, against a likelihood of distinct rows x degree values.
  std::vector<double> points(n * dim);
  forEachTaskOnThreads((n + kBlock - 1) / kBlock, threads, [&](std::size_t b) {
    for (std::size_t j = b * kBlock; j < std::min(n, (b + 1) * kBlock); ++j) {
      RandomSource r = seededRandomSource(kScaleUpStreamTag ^ s.seed, 2 * j + 1);
      for (double& x : std::span<double>(&points[j * dim], dim)) x = nextUniform(r);
    }
  });
  // Candidates begin to end - 1 by whole stretches of the run (a share's
  // first and last may be parts of one); a whole stretch is restored from
  // units or handed to them when done.
  const ScaleUpRangeWeigher weigh_range = [&](std::size_t begin, std::size_t end, std::vector<double>& log_l) {
    std::atomic<bool> cancelled{false};
    const std::size_t first = begin / kBlock;
    const std::size_t stretches = end > begin ? (end + kBlock - 1) / kBlock - first : 0;
    forEachTaskOnThreads(stretches, threads, [&](std::size_t task) {
      if (cancel != nullptr && cancel->load()) {
        cancelled = true;
        return;
      }
      const std::size_t b = first + task;
      const std::size_t from = std::max(begin, b * kBlock);
      const std::size_t to = std::min(end, (b + 1) * kBlock);
      const bool whole = from == b * kBlock && to == std::min(n, (b + 1) * kBlock);
      const std::vector<double>* restored = whole ? restoredUnit(units, b) : nullptr;
      for (std::size_t j = from; j < to; ++j) {
        log_l[j] = restored != nullptr
                       ? (*restored)[j - from]
                       : scaleUpLogLikelihood(model, candidateAt(model, s.prior, std::span<const double>(&points[j * dim], dim)));
      }
      if (whole && restored == nullptr && units != nullptr && units->on_done) {
        units->on_done(b, std::vector<double>(log_l.begin() + static_cast<std::ptrdiff_t>(from),
                                              log_l.begin() + static_cast<std::ptrdiff_t>(to)));
      }
    });
    return !cancelled.load();
  };
  std::vector<double> log_l;
  bool complete = false;
  if (s.candidate_weigher) {
    complete = s.candidate_weigher(n, weigh_range, log_l);
  } else {
    log_l.assign(n, 0);
    complete = weigh_range(0, n, log_l);
  }
  if (!complete) {
    ScaleUpPosterior cancelled;
    cancelled.dimension = dim;
    cancelled.complete = false;
    return cancelled;
  }
  ScaleUpPosterior post = fromLogLikelihoods(dim, std::move(points), log_l);
  // Contiguous blocks of candidates are independent batches.
  const std::size_t batches = std::min<std::size_t>(kPriorBatches, n);
  for (std::size_t b = 1; b <= batches && !post.weights.empty(); ++b) post.batch_ends.push_back(n * b / batches);
  return post;
}

// A likelihood of a survey of many respondents is far below the smallest
// double; the sampler's table weights are its islands' evidence, so the
// target's log-likelihood is shifted by a pilot island's log evidence,
// which keeps those weights near 1 (a constant factor changes neither the
// temperatures nor the moves). The pilot's island number is one the run's
// islands never reach.
constexpr int kPilotIsland = 1 << 30;
constexpr std::int64_t kPilotParticles = 64;

SmcTarget scaleUpTarget(const ScaleUpModel& model, const Prior& prior, double shift) {
  SmcTarget target;
  target.dimensions = static_cast<int>(candidateDimension(prior, model));
  target.log_likelihood = [&model, prior, shift](std::span<const double> u) {
    return scaleUpLogLikelihood(model, candidateAt(model, prior, u)) - shift;
  };
  // The figures come from the final points the sampler hands back, not
  // from bin masses.
  target.table_masses = [](std::span<const double>) { return BinMasses{}; };
  return target;
}

// The share of an island's particles whose effective sample size each
// temperature step keeps on a scale-up survey. A table of many respondents
// is far more informative than one question, and at the one-question
// share (0.8) islands of a few hundred particles reach it with uneven
// evidence; with steps this small, islands of 100 are even and their spread
// covers the error (bench/scaleup_error_sweep.sh, docs/scale-up.md), at
// less work than the larger islands the one-question share needs for that.
constexpr double kScaleUpEssShare = 0.95;

// The particles in kSmcLeastIslands islands whatever their number: a
// survey of many respondents makes small islands' evidence uneven, and
// the pooled means of uneven islands lean low and spread wider than the
// islands' spread says; larger islands and small temperature steps keep
// them even.
SmcSettings scaleUpSmcSettings(std::int64_t particles) {
  SmcSettings settings = smcSettingsForParticles(particles);
  settings.islands = static_cast<int>(kSmcLeastIslands);
  settings.particles = std::max<std::int64_t>(1, (particles + kSmcLeastIslands - 1) / kSmcLeastIslands);
  settings.ess_share = kScaleUpEssShare;
  return settings;
}

// An island as a unit's values: its report, then its particles' weights,
// then their points.
constexpr std::size_t kIslandReportValues = 4;

std::vector<double> islandValues(const SmcResult& one) {
  const SmcIsland& island = one.islands[0];
  std::vector<double> values = {island.log_evidence, static_cast<double>(island.steps), island.mean_acceptance,
                                static_cast<double>(island.likelihood_evaluations)};
  for (const IntProbsWeights& entry : one.table) values.push_back(entry.w);
  values.insert(values.end(), one.points.begin(), one.points.end());
  return values;
}

// Island m's values put in its place of result, as runSmcSampler puts them.
void placeIsland(std::span<const double> values, std::size_t m, std::size_t particles, std::size_t dim,
                 SmcResult& result) {
  SmcIsland& island = result.islands[m];
  island.log_evidence = values[0];
  island.steps = static_cast<int>(values[1]);
  island.mean_acceptance = values[2];
  island.likelihood_evaluations = static_cast<std::int64_t>(values[3]);
  for (std::size_t i = 0; i < particles; ++i) result.table[m * particles + i] = IntProbsWeights{{}, values[kIslandReportValues + i]};
  std::copy(values.begin() + static_cast<std::ptrdiff_t>(kIslandReportValues + particles), values.end(),
            result.points.begin() + static_cast<std::ptrdiff_t>(m * particles * dim));
}

// The islands of runSmcSampler, each run on its own on the one plan (an
// island depends on the seed, its number and the plan alone, so the result
// is the same bytes), those done before taken from units and each one
// finished now handed to units.on_done.
SmcResult runIslandsAsUnits(const SmcTarget& target, std::uint64_t seed, const SmcSettings& settings, unsigned threads,
                            const std::atomic<bool>* cancel, const ScaleUpUnits& units) {
  const auto n = static_cast<std::size_t>(settings.particles);
  const auto islands = static_cast<std::size_t>(settings.islands);
  const auto dim = static_cast<std::size_t>(target.dimensions);
  SmcResult result;
  result.table.resize(islands * n);
  result.islands.resize(islands);
  result.points.resize(islands * n * dim);
  std::vector<std::size_t> to_do;
  for (std::size_t m = 0; m < islands; ++m) {
    if (const std::vector<double>* restored = restoredUnit(&units, m)) {
      placeIsland(*restored, m, n, dim, result);
    } else {
      to_do.push_back(m);
    }
  }
  const auto cancelled_result = [&] {
    result.complete = false;
    result.log_evidence = kNaN;
    result.log_evidence_se = kNaN;
    return result;
  };
  if (!to_do.empty()) {
    if (cancel != nullptr && cancel->load()) return cancelled_result();
    SmcSettings one = settings;
    one.islands = 1;
    one.plan = std::make_shared<const SmcPlan>(planSmcIslands(target, seed, settings, cancel, threads));
    std::atomic<bool> cancelled{cancel != nullptr && cancel->load()};
    forEachTaskOnThreads(to_do.size(), threads, [&](std::size_t k) {
      if (cancelled.load()) return;
      const std::size_t m = to_do[k];
      const SmcResult island = runSmcSampler(target, seed, one, static_cast<int>(m), 1, cancel);
      if (!island.complete) {
        cancelled = true;
        return;
      }
      const std::vector<double> values = islandValues(island);
      placeIsland(values, m, n, dim, result);
      if (units.on_done) units.on_done(m, values);
    });
    if (cancelled.load()) return cancelled_result();
  }
  const IslandsEvidence evidence = islandsLogEvidence(result.islands);
  result.log_evidence = evidence.log_evidence;
  result.log_evidence_se = evidence.log_evidence_se;
  return result;
}

ScaleUpPosterior sampleSmc(const ScaleUpModel& model, const ScaleUpSampling& s, const std::atomic<bool>* cancel,
                           const ScaleUpUnits* units) {
  ScaleUpPosterior post;
  post.dimension = candidateDimension(s.prior, model);
  SmcSettings pilot_settings = smcSettingsForParticles(kPilotParticles);
  pilot_settings.islands = 1;
  pilot_settings.particles = kPilotParticles;
  const SmcResult pilot = runSmcSampler(scaleUpTarget(model, s.prior, 0), s.seed, pilot_settings,
                                        kPilotIsland, threadsFor(s), cancel);
  post.complete = pilot.complete;
  if (!pilot.complete) return post;
  const double shift = pilot.islands[0].log_evidence;
  post.likelihood_evaluations = pilot.islands[0].likelihood_evaluations;
  if (!std::isfinite(shift)) {
    post.log_evidence = kMinusInfinity;
    return post;
  }
  SmcSettings settings = scaleUpSmcSettings(s.candidates);
  settings.keep_points = true;
  const SmcTarget target = scaleUpTarget(model, s.prior, shift);
  SmcResult result;
  if (units != nullptr) {
    result = runIslandsAsUnits(target, s.seed, settings, threadsFor(s), cancel, *units);
  } else if (s.island_runner) {
    result.complete = s.island_runner(target, s.seed, settings, threadsFor(s), cancel, result);
  } else {
    result = runSmcSampler(target, s.seed, settings, 0, threadsFor(s), cancel);
  }
  post.complete = result.complete;
  post.smc_islands = settings.islands;
  post.log_evidence = result.log_evidence + shift;
  if (!result.complete) return post;
  for (const SmcIsland& island : result.islands) {
    post.likelihood_evaluations += island.likelihood_evaluations;
    post.smc_steps = std::max(post.smc_steps, island.steps);
  }
  double sum = 0;
  double sum_squares = 0;
  const std::size_t dim = post.dimension;
  const auto per_island = static_cast<std::size_t>(settings.particles);
  for (std::size_t i = 0; i < result.table.size(); ++i) {
    const double w = result.table[i].w;
    if (w > 0) {
      post.points.insert(post.points.end(), result.points.begin() + static_cast<std::ptrdiff_t>(i * dim),
                         result.points.begin() + static_cast<std::ptrdiff_t>((i + 1) * dim));
      post.weights.push_back(w);
      sum += w;
      sum_squares += w * w;
    }
    if ((i + 1) % per_island == 0) post.batch_ends.push_back(post.weights.size());
  }
  for (double& w : post.weights) w /= sum;
  if (sum > 0) post.effective_sample_size = sum * sum / sum_squares;
  return post;
}

double averageDegree(const DegreeGrid& grid, const std::vector<double>& masses) {
  double sum = 0;
  for (std::size_t g = 0; g < masses.size(); ++g) sum += masses[g] * static_cast<double>(grid.d[g]);
  return sum;
}

double medianDegree(const DegreeGrid& grid, const std::vector<double>& masses) {
  double cumulative = 0;
  for (std::size_t g = 0; g < masses.size(); ++g) {
    cumulative += masses[g];
    if (cumulative >= 0.5) return static_cast<double>(grid.d[g]);
  }
  return static_cast<double>(grid.d.back());
}

// The grid value at which cumulative chances reach level.
double gridQuantile(const DegreeGrid& grid, const double* chances, double level) {
  double cumulative = 0;
  for (std::size_t g = 0; g < grid.d.size(); ++g) {
    cumulative += chances[g];
    if (cumulative >= level) return static_cast<double>(grid.d[g]);
  }
  return static_cast<double>(grid.d.back());
}

}  // namespace

ScaleUpPosterior sampleScaleUp(const ScaleUpModel& model, const ScaleUpSampling& sampling,
                               const std::atomic<bool>* cancel, const ScaleUpUnits* units) {
  return sampling.sampler == Sampler::smc ? sampleSmc(model, sampling, cancel, units)
                                          : samplePrior(model, sampling, cancel, units);
}

std::vector<std::size_t> scaleUpUnitSizes(const ScaleUpSampling& sampling, std::size_t dimension) {
  std::vector<std::size_t> sizes;
  if (sampling.sampler == Sampler::smc) {
    const SmcSettings settings = scaleUpSmcSettings(sampling.candidates);
    sizes.assign(static_cast<std::size_t>(settings.islands),
                 kIslandReportValues + static_cast<std::size_t>(settings.particles) * (1 + dimension));
  } else {
    const auto n = static_cast<std::size_t>(sampling.candidates);
    for (std::size_t start = 0; start < n; start += kScaleUpStretch) sizes.push_back(std::min(kScaleUpStretch, n - start));
  }
  return sizes;
}

bool plausibleScaleUpUnit(const ScaleUpSampling& sampling, std::size_t dimension, std::span<const double> values) {
  const auto whole = [](double v, double least, double most) { return v >= least && v <= most && v == std::floor(v); };
  if (sampling.sampler == Sampler::prior) {
    return std::all_of(values.begin(), values.end(), [](double v) { return v < kInfinity; });
  }
  const SmcSettings settings = scaleUpSmcSettings(sampling.candidates);
  const auto n = static_cast<std::size_t>(settings.particles);
  if (values.size() != kIslandReportValues + n * (1 + dimension)) return false;
  if (!(values[0] < kInfinity) || !whole(values[1], 0, std::numeric_limits<int>::max()) ||
      !(values[2] >= 0 && values[2] <= 1) || !whole(values[3], static_cast<double>(n), 0x1p53)) {
    return false;
  }
  const auto weights = values.subspan(kIslandReportValues, n);
  const auto points = values.subspan(kIslandReportValues + n);
  return std::all_of(weights.begin(), weights.end(), [](double w) { return w >= 0 && w < kInfinity; }) &&
         std::all_of(points.begin(), points.end(), [](double u) { return u >= 0 && u <= 1; });
}

QuantityFigures weightedFigures(std::vector<double> values, std::vector<double> weights) {
  QuantityFigures f;
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  double total = 0;
  double weighted = 0;
  for (std::size_t j = 0; j < values.size(); ++j) {
    total += weights[j];
    weighted += weights[j] * values[j];
  }
  f.mean = weighted / total;
  const auto quantile = [&](double level) {
    double cumulative = 0;
    for (std::size_t j : order) {
      cumulative += weights[j];
      if (cumulative >= level * total) return values[j];
    }
    return values[order.back()];
  };
  f.low = quantile(0.05);
  f.median = quantile(0.5);
  f.high = quantile(0.95);
  return f;
}

ScaleUpFigures scaleUpFigures(const ScaleUpModel& model, const Prior& prior, const ScaleUpPosterior& posterior,
                              std::int64_t prior_draws) {
  ScaleUpFigures f;
  const std::size_t G = model.grid.d.size();
  const std::size_t dim = posterior.dimension;
  const std::size_t n = posterior.weights.size();
  f.degree_masses.assign(G, 0);
  std::vector<double> averages;
  std::vector<double> medians;
  std::vector<std::vector<double>> hidden(model.hidden_count);
  for (std::size_t j = 0; j < n; ++j) {
    const ScaleUpCandidate c = candidateAt(model, prior, std::span(posterior.points).subspan(j * dim, dim));
    const std::vector<double> masses = normalisedMasses(c.log_mass);
    for (std::size_t g = 0; g < G; ++g) f.degree_masses[g] += posterior.weights[j] * masses[g];
    averages.push_back(averageDegree(model.grid, masses));
    medians.push_back(medianDegree(model.grid, masses));
    for (std::size_t h = 0; h < model.hidden_count; ++h) hidden[h].push_back(c.hidden_size[h]);
  }
  if (n > 0) {
    f.average_degree = weightedFigures(averages, posterior.weights);
    std::vector<double> weighted(posterior.batch_ends.size(), 0);
    std::vector<double> weight(posterior.batch_ends.size(), 0);
    for (std::size_t b = 0, j = 0; b < posterior.batch_ends.size(); ++b) {
      for (; j < posterior.batch_ends[b]; ++j) {
        weighted[b] += posterior.weights[j] * averages[j];
        weight[b] += posterior.weights[j];
      }
    }
    f.batches = weight.size();
    f.average_degree_error = islandsRatioError(weighted, weight, f.average_degree.mean);
    f.effective_batches = effectiveIslands(weight);
    f.median_degree = weightedFigures(medians, posterior.weights);
    for (auto& values : hidden) f.hidden.push_back(weightedFigures(values, posterior.weights));
  }
  std::vector<double> prior_averages;
  std::vector<double> prior_medians;
  const std::size_t mass_dim = dim - model.hidden_count;
  std::vector<double> u(dim, 0.5);
  RandomSource r = seededRandomSource(kScaleUpStreamTag, 0);
  for (std::int64_t j = 0; j < prior_draws; ++j) {
    for (std::size_t k = 0; k < mass_dim; ++k) u[k] = nextUniform(r);
    const std::vector<double> masses = normalisedMasses(candidateAt(model, prior, u).log_mass);
    prior_averages.push_back(averageDegree(model.grid, masses));
    prior_medians.push_back(medianDegree(model.grid, masses));
  }
  if (prior_draws > 0) {
    const std::vector<double> equal(prior_averages.size(), 1.0);
    f.prior_average_degree = weightedFigures(prior_averages, equal);
    f.prior_median_degree = weightedFigures(prior_medians, equal);
  }
  return f;
}

std::vector<RespondentDegree> respondentDegrees(const ScaleUpModel& model, const Prior& prior,
                                                const ScaleUpPosterior& posterior, std::size_t draws) {
  const std::size_t G = model.grid.d.size();
  const std::size_t dim = posterior.dimension;
  // Systematic resampling by weight at the fixed offset 1/2: the same draws
  // on every run.
  std::vector<double> mixture(model.rows * G, 0);
  double cumulative = 0;
  std::size_t j = 0;
  for (std::size_t k = 0; k < draws && !posterior.weights.empty(); ++k) {
    const double level = (static_cast<double>(k) + 0.5) / static_cast<double>(draws);
    while (j + 1 < posterior.weights.size() && cumulative + posterior.weights[j] < level) cumulative += posterior.weights[j++];
    const ScaleUpCandidate c = candidateAt(model, prior, std::span(posterior.points).subspan(j * dim, dim));
    const std::vector<double> rows = rowDegreePosterior(model, c);
    for (std::size_t x = 0; x < rows.size(); ++x) mixture[x] += rows[x] / static_cast<double>(draws);
  }
  std::vector<RespondentDegree> out;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < model.row_of.size(); ++i) {
    const std::size_t r = model.row_of[i];
    if (r == static_cast<std::size_t>(-1) || posterior.weights.empty()) {
      out.push_back(RespondentDegree{nan, nan, nan});
      continue;
    }
    const double* chances = &mixture[r * G];
    double mean = 0;
    for (std::size_t g = 0; g < G; ++g) mean += chances[g] * static_cast<double>(model.grid.d[g]);
    out.push_back(RespondentDegree{mean, gridQuantile(model.grid, chances, 0.05), gridQuantile(model.grid, chances, 0.95)});
  }
  return out;
}

}  // namespace netsize
