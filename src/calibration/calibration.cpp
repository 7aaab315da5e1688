/*
 * Tests a posterior sampler by simulation: a true distribution is drawn from a data prior, a
 * survey is simulated from it, candidates are weighed against that survey, and the truth's place
 * among them is recorded. runCalibration picks the route, either one sampler run per replicate in
 * turn or, for exact weights, one set of candidates that several threads weigh anew for each
 * replicate. Both routes end in assessReplicate, and summarizeCalibration turns the outcomes into
 * tests and one verdict. Each replicate has a random stream of its own, so threads do not change
 * the outcomes, and a cancelled calibration returns none.
 */
#include "calibration/calibration.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <numeric>
#include <thread>

#include "model/exact_weight.h"
#include "system/joining_threads.h"
#include "report/output_formats.h"
#include "posterior/posterior_summary.h"
#include "model/prior.h"
#include "engine/run_plan.h"
#include "sampling/smc_sampler.h"
#include "sampling/weight_scale.h"

namespace netsize {

// The stream depends on the seed and the replicate's number alone, so whichever thread takes a
// replicate draws the same numbers. Seed 5 and replicate 3 ask for seededRandomSource(2^63 + 10,
// 6).
RandomSource replicateRandomSource(std::uint64_t seed, std::int64_t replicate) {
  return seededRandomSource((std::uint64_t{1} << 63) + 2 * seed, 2 * static_cast<std::uint64_t>(replicate));
}

// The configured survey lends its settings, and only its observed counts are replaced by simulated
// ones. The truth must be drawn before the survey that depends on it, and r is left where the
// assessment's draws go on.
Replicate drawReplicate(const EstimationConfig& config, const Prior& data_prior, RandomSource& r) {
  Replicate replicate{drawPrior(data_prior, config.bins, r), config.survey};
  replicate.survey.observed = simulateSurveyCounts(replicate.truth, config.survey, r);
  return replicate;
}

// One quantity per bin and one for the average: with 8 bins, indexes 0 to 7 are masses and index 8
// is the average number of people known.
int quantityCount(const Bins& bins) { return bins.count + 1; }

namespace {

// The masses, then the average number of people known.
std::vector<double> quantitiesOf(const BinMasses& masses, const Bins& bins) {
  std::vector<double> q(masses.begin(), masses.begin() + bins.count);
  q.push_back(averagePeopleKnown(masses, bins));
  return q;
}

}  // namespace

// Turns the candidates into one column per quantity, values[k][j] for quantity k and candidate j,
// with the candidates' order by value beside it. The order does not depend on the weights, so
// calibrateExactWeights sorts once for all its replicates.
CandidateValues candidateValues(std::span<const BinMasses> masses, const Bins& bins) {
  const auto quantities = static_cast<std::size_t>(quantityCount(bins));
  CandidateValues c;
  c.values.assign(quantities, std::vector<double>(masses.size()));
  for (std::size_t j = 0; j < masses.size(); ++j) {
    const std::vector<double> q = quantitiesOf(masses[j], bins);
    for (std::size_t k = 0; k < quantities; ++k) c.values[k][j] = q[k];
  }
  c.ascending.resize(quantities);
  for (std::size_t k = 0; k < quantities; ++k) {
    std::vector<std::uint32_t>& order = c.ascending[k];
    order.resize(masses.size());
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    const std::vector<double>& v = c.values[k];
    // Equal values are ordered by index, because std::sort alone would leave their order open.
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return v[a] < v[b] || (v[a] == v[b] && a < b); });
  }
  return c;
}

// Places the truth within the weighted candidates for each quantity, by its cumulative
// probability, by its rank among random draws and by whether the 90% interval holds it. weights
// must follow the candidates' order and truth the order of quantitiesOf. The weights need not sum
// to 1, as every use is relative to their total.
ReplicateOutcome assessReplicate(const CandidateValues& candidates, std::span<const double> weights,
                                 std::span<const double> truth, std::int64_t ranks, RandomSource& r) {
  ReplicateOutcome outcome;
  std::vector<double> cumulative(weights.size());
  double total = 0;
  for (std::size_t j = 0; j < weights.size(); ++j) cumulative[j] = total += weights[j];
  // With no positive total there is nothing to draw from: has_weight is not set and no quantities
  // are added. Written this way round, the test also catches a NaN total.
  if (!(total > 0)) return outcome;
  outcome.has_weight = true;

  // The first index whose cumulative weight passes u times the total: a
  // candidate of weight 0 adds nothing and is never the first. u * total can
  // round up to the total, which no index passes: that is the last
  // candidate with a weight.
  std::vector<std::size_t> draws(static_cast<std::size_t>(ranks));
  // One past the last candidate with a weight: for weights 0, 2, 0 it stops at 2, so the fallback
  // draw is index 1. The positive total guarantees that there is one.
  std::size_t last_weighed = weights.size();
  while (last_weighed > 0 && !(weights[last_weighed - 1] > 0)) --last_weighed;
  // One set of draws serves all quantities. With weights 0, 2, 0, 3 the cumulative sums are 0, 2,
  // 2, 5: a target of 1.9 picks index 1 and a target of 2 picks index 3.
  for (std::size_t& draw : draws) {
    const double target = nextUniform(r) * total;
    const auto it = std::upper_bound(cumulative.begin(), cumulative.end(), target);
    draw = it == cumulative.end() ? last_weighed - 1 : static_cast<std::size_t>(it - cumulative.begin());
  }

  std::vector<WeightedValue> sorted(weights.size());
  for (std::size_t k = 0; k < candidates.values.size(); ++k) {
    const std::vector<double>& values = candidates.values[k];
    const double t = truth[k];
    double below = 0;
    double equal = 0;
    // Walks the candidates in ascending value, which gives weightedQuantile its sorted input, and
    // sums the weight below and at the truth on the way.
    for (std::size_t place = 0; place < sorted.size(); ++place) {
      const std::uint32_t j = candidates.ascending[k][place];
      sorted[place] = WeightedValue{values[j], weights[j]};
      if (values[j] < t) below += weights[j];
      if (values[j] == t) equal += weights[j];
    }
    std::int64_t draws_below = 0;
    std::int64_t draws_equal = 0;
    for (const std::size_t j : draws) {
      draws_below += values[j] < t ? 1 : 0;
      draws_equal += values[j] == t ? 1 : 0;
    }
    QuantityOutcome q;
    q.cdf = below / total;
    q.rank = draws_below;
    // A further random number is used only on a tie, so ties change how far the stream moves on.
    if (equal > 0 || draws_equal > 0) {
      // Uniform among the tied places, as a continuous truth would fall.
      const double u = nextUniform(r);
      // With weight 2 below, 1 equal, a total of 5 and u = 0.5, this gives 0.5.
      q.cdf = (below + u * equal) / total;
      // 3 tied draws leave 4 possible places: u = 0.5 adds 2. The minimum guards against the
      // product rounding up to 4, which would be one place too many.
      q.rank += std::min(draws_equal, static_cast<std::int64_t>(u * static_cast<double>(draws_equal + 1)));
    }
    // Both ends count as inside the interval.
    q.covered = weightedQuantile(sorted, 0.05) <= t && t <= weightedQuantile(sorted, 0.95);
    outcome.quantities.push_back(q);
  }
  return outcome;
}

namespace {

// The masses and weights of a weighed table, assessed as any other.
ReplicateOutcome assessTable(const ResultTable& table, const Replicate& replicate, const Bins& bins,
                             std::int64_t ranks, RandomSource& r) {
  // Each table brings its own candidates, so their values are gathered and sorted anew for each
  // replicate.
  std::vector<BinMasses> masses(table.size());
  std::vector<double> weights(table.size());
  for (std::size_t j = 0; j < table.size(); ++j) {
    masses[j] = table[j].IntProbs;
    weights[j] = table[j].w;
  }
  const CandidateValues candidates = candidateValues(masses, bins);
  return assessReplicate(candidates, weights, quantitiesOf(binMassesOf(replicate.truth), bins), ranks, r);
}

// Without a cancel flag the answer is always no. Relaxed order is enough because the flag
// announces no other data.
bool cancelled(const CalibrationControl& control) {
  return control.cancel != nullptr && control.cancel->load(std::memory_order_relaxed);
}

}  // namespace

// The returned function holds its own copies of config and control, but the cancel flag is reached
// through a pointer and must outlive it. Each call swaps in the replicate's survey and returns
// false when the run was cut short.
PosteriorSampler runSampler(const EstimationConfig& config, const CalibrationControl& control) {
  return [config, control](const Survey& survey, ResultTable& table) {
    EstimationConfig replicate_config = config;
    replicate_config.survey = survey;
    // The caller reuses the table, so it is blanked first and nothing of the previous replicate
    // remains.
    table.assign(static_cast<std::size_t>(config.candidates), IntProbsWeights{});
    RunProgress progress = startRunProgress(replicate_config, 0, config.candidates);
    RunControl run_control;
    run_control.cancel = control.cancel;
    run_control.on_cancel_overdue = control.on_cancel_overdue;
    return weighEntries(replicate_config, progress, table, run_control);
  };
}

// The same contract as runSampler, with config.candidates as the number of particles. The result's
// table replaces the caller's, and complete tells whether it may be assessed.
PosteriorSampler smcSampler(const EstimationConfig& config, const CalibrationControl& control) {
  return [config, control](const Survey& survey, ResultTable& table) {
    EstimationConfig replicate_config = config;
    replicate_config.survey = survey;
    SmcResult result = runSmcSampler(replicate_config, smcSettingsForParticles(config.candidates), 0,
                                     threadsOf(config), control.cancel);
    table = std::move(result.table);
    return result.complete;
  };
}

// Runs the replicates one after another on the calling thread, leaving any threading to the
// sampler. A cancel drops the outcomes already gathered.
std::optional<std::vector<ReplicateOutcome>> calibrateWithSampler(const EstimationConfig& config,
                                                                  const CalibrationOptions& calibration,
                                                                  const PosteriorSampler& sampler,
                                                                  const CalibrationControl& control) {
  std::vector<ReplicateOutcome> outcomes;
  outcomes.reserve(static_cast<std::size_t>(calibration.replicates));
  ResultTable table;
  for (std::int64_t rep = 0; rep < calibration.replicates; ++rep) {
    if (cancelled(control)) return std::nullopt;
    RandomSource r = replicateRandomSource(config.seed, rep);
    const Replicate replicate = drawReplicate(config, calibration.data_prior, r);
    // The flag is read again after the sampler, so a replicate that finished while a cancel came
    // in is not assessed.
    if (!sampler(replicate.survey, table) || cancelled(control)) return std::nullopt;
    // The same stream r goes on from the truth and the survey into the assessment's draws.
    outcomes.push_back(assessTable(table, replicate, config.bins, calibration.ranks, r));
    if (control.on_progress) control.on_progress(rep + 1);
  }
  return outcomes;
}

// The candidates do not depend on the observed counts, so they are drawn once and only their
// weights are computed per replicate. With 1000 candidates and 200 replicates that is 1000 prior
// draws for the candidates instead of 200,000.
std::optional<std::vector<ReplicateOutcome>> calibrateExactWeights(const EstimationConfig& config,
                                                                   const CalibrationOptions& calibration,
                                                                   const CalibrationControl& control) {
  const auto n = static_cast<std::size_t>(config.candidates);
  const Survey& survey = config.survey;
  // The run's candidates: entry j's prior draw from its worker's stream,
  // the stream passing over the surveys an exact weight does not draw.
  std::vector<BinMasses> masses(n);
  // Each candidate's category probabilities, kept because they too are the same for every
  // replicate.
  std::vector<std::array<double, kMaxCategories>> q(n);
  const LcgStride all_surveys = allSurveysStride(config);
  RandomSource r{};
  for (std::size_t j = 0; j < n; ++j) {
    const auto entry = static_cast<std::int64_t>(j);
    // At a worker's first entry the stream starts afresh; within the worker's range it runs on
    // from the entry before. The loop must therefore visit the entries in order.
    if (entry == workerFirstEntry(workerOfEntry(entry, config.candidates), config.candidates)) {
      r = entryRandomSource(config, entry);
    }
    const Distribution d = drawPrior(config.prior, config.bins, r);
    r.state = applyStride(all_surveys, r.state);
    masses[j] = binMassesOf(d);
    q[j] = categoryProbabilities(d, survey.match_chance, survey.categories);
  }
  const CandidateValues candidates = candidateValues(masses, config.bins);

  // Sized in advance so that each worker writes to its replicate's own slot without a lock, and
  // the outcomes stay in replicate order.
  std::vector<ReplicateOutcome> outcomes(static_cast<std::size_t>(calibration.replicates));
  std::atomic<std::int64_t> next{0};
  std::atomic<std::int64_t> done{0};
  std::atomic<bool> stop{false};
  std::exception_ptr failure;
  std::mutex m;
  std::condition_variable finished;
  unsigned running = 0;
  // What each thread runs: it takes the next free replicate until none is left or stop is set.
  // Candidates and probabilities are only read here; the weight buffers belong to the thread.
  const auto work = [&] {
    try {
      std::vector<double> weights(n);
      std::vector<double> log_weights;
      const auto n_surveys = static_cast<double>(config.n_surveys);
      // The atomic increment gives each number to one worker only. stop is read between
      // replicates, so one already begun is finished.
      for (std::int64_t rep = next++; rep < calibration.replicates && !stop.load(std::memory_order_relaxed);
           rep = next++) {
        if (cancelled(control)) {
          stop = true;
          break;
        }
        RandomSource stream = replicateRandomSource(config.seed, rep);
        const Replicate replicate = drawReplicate(config, calibration.data_prior, stream);
        for (std::size_t j = 0; j < n; ++j) weights[j] = n_surveys * acceptanceProbability(q[j], replicate.survey);
        // A replicate whose every weight underflows is weighed again in log
        // space, relative to its largest weight: only ratios are assessed.
        if (weightsUnderflow(weights)) {
          log_weights.resize(n);
          for (std::size_t j = 0; j < n; ++j) log_weights[j] = logAcceptanceProbability(q[j], replicate.survey);
          weightsFromLogs(log_weights, config.n_surveys, weights);
        }
        outcomes[static_cast<std::size_t>(rep)] =
            assessReplicate(candidates, weights, quantitiesOf(binMassesOf(replicate.truth), config.bins),
                            calibration.ranks, stream);
        done.fetch_add(1, std::memory_order_relaxed);
      }
    } catch (...) {
      // Only the first exception is kept, and stop brings the other workers to an end. An
      // exception leaving the thread would terminate the program.
      const std::lock_guard lock(m);
      if (!failure) failure = std::current_exception();
      stop = true;
    }
    // Also reached after an exception, so running falls to 0 in every case and the waiting thread
    // wakes.
    const std::lock_guard lock(m);
    if (--running == 0) finished.notify_all();
  };
  // No more threads than replicates, and at least one: 3 replicates with 8 threads allowed start
  // 3.
  const unsigned threads =
      static_cast<unsigned>(std::clamp<std::int64_t>(calibration.replicates, 1, threadsOf(config)));
  {
    JoiningThreads workers;
    workers.threads.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
      try {
        // Held until the new thread is counted: a worker that finished at once would otherwise
        // lower running before it was raised.
        const std::lock_guard lock(m);
        workers.threads.emplace_back(work);
        ++running;
      } catch (...) {
        stop = true;
        throw;  // the started workers stop after their replicate and are joined
      }
    }
    std::unique_lock lock(m);
    bool cancel_seen = false;
    // wait_for returns false when a period passes with workers still running, so the body is a
    // tick on the calling thread. The lock is released during the callbacks so that workers can
    // sign off meanwhile.
    while (!finished.wait_for(lock, kRunTickPeriod, [&] { return running == 0; })) {
      lock.unlock();
      if (control.on_progress) control.on_progress(done.load(std::memory_order_relaxed));
      if (cancelled(control)) {
        // The first tick that sees the cancel only notes it, giving the workers a period to stop;
        // each later one reports it as overdue.
        if (cancel_seen && control.on_cancel_overdue) control.on_cancel_overdue();
        cancel_seen = true;
      }
      lock.lock();
    }
  }
  // The workers are joined by now. The exception is looked at before stop, because a failure sets
  // stop too and would otherwise pass for a cancel.
  if (failure) std::rethrow_exception(failure);
  if (stop.load() || cancelled(control)) return std::nullopt;
  if (control.on_progress) control.on_progress(calibration.replicates);
  return outcomes;
}

// The sampler is looked at before the kind of weights, so with smc the setting config.weights does
// not choose the route.
std::optional<std::vector<ReplicateOutcome>> runCalibration(const EstimationConfig& config,
                                                            const CalibrationOptions& calibration,
                                                            const CalibrationControl& control) {
  if (calibration.sampler == Sampler::smc) {
    return calibrateWithSampler(config, calibration, smcSampler(config, control), control);
  }
  if (config.weights == WeightKind::exact) return calibrateExactWeights(config, calibration, control);
  return calibrateWithSampler(config, calibration, runSampler(config, control), control);
}

// The statistics.

double chiSquarePValue(double statistic, int degrees) {
  // The chance of a chi-square value at least this large. A statistic of 4 with 2 degrees of
  // freedom gives exp(-2), about 0.135.
  return std::clamp(regularisedGammaQ(degrees / 2.0, statistic / 2), 0.0, 1.0);
}

// The largest gap between the values' step function and the uniform line, measured on both sides
// of each step. For 0.2 and 0.6 the gaps are 0.3 and 0.2, then 0.4 and 0.1, so the result is 0.4;
// no values give 0. The vector is taken by value because it is sorted.
double kolmogorovSmirnovStatistic(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = static_cast<double>(values.size());
  double d = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double u = values[i];
    d = std::max({d, static_cast<double>(i + 1) / n - u, u - static_cast<double>(i) / n});
  }
  return d;
}

double kolmogorovPValue(double statistic, std::int64_t n) {
  // No values are no evidence against uniformity, and the division by root below needs n above 0.
  if (n <= 0) return 1;
  const double root = std::sqrt(static_cast<double>(n));
  // Adjusts the statistic for a finite n before the limiting series is used. n = 100 and a
  // statistic of 0.1 give lambda 1.013 and a p-value of about 0.26.
  const double lambda = (root + 0.12 + 0.11 / root) * statistic;
  // Q(lambda) = 2 sum (-1)^(k-1) exp(-2 k^2 lambda^2); the series is
  // useless below lambda ~ 0.3, where Q is 1 to double precision anyway.
  if (lambda < 0.3) return 1;
  double sum = 0;
  double sign = 1;
  for (int k = 1; k <= 100; ++k) {
    const double term = sign * std::exp(-2.0 * k * k * lambda * lambda);
    sum += term;
    // The terms shrink quickly, so the sum ends once one no longer matters at double precision.
    if (std::fabs(term) <= 1e-17 * std::fabs(sum)) break;
    sign = -sign;
  }
  return std::clamp(2 * sum, 0.0, 1.0);
}

ShareRange binomialCentralRange(std::int64_t n, double p, double mass) {
  // The probabilities in logarithms, each from the one before, so that
  // q^n (0.1^1000, say) does not underflow before the mode is reached.
  const double low_cut = (1 - mass) / 2;
  const double high_cut = (1 + mass) / 2;
  const double log_ratio = std::log(p) - std::log1p(-p);
  double log_pmf = static_cast<double>(n) * std::log1p(-p);
  double cumulative = 0;
  // -1 marks low as not found yet. high starts at n in case rounding keeps the sum just under the
  // upper cut.
  std::int64_t low = -1;
  std::int64_t high = n;
  for (std::int64_t k = 0; k <= n; ++k) {
    if (k > 0) log_pmf += std::log(static_cast<double>(n - k + 1) / static_cast<double>(k)) + log_ratio;
    cumulative += std::exp(log_pmf);
    if (low < 0 && cumulative >= low_cut) low = k;
    if (cumulative >= high_cut) {
      high = k;
      break;
    }
  }
  if (low < 0) low = n;
  // With n = 0 the counts are 0, and the divisor of 1 gives a range of 0 to 0.
  const auto total = static_cast<double>(std::max<std::int64_t>(n, 1));
  return ShareRange{static_cast<double>(low) / total, static_cast<double>(high) / total};
}

// Spreads the ranks + 1 possible ranks, 0 to ranks, over the bars in order. If there were 20 bars,
// rank 99 of 99 would go to 99 * 20 / 100 = 19, the last. The product is taken in 128 bits so that
// it cannot overflow.
int rankBar(std::int64_t rank, std::int64_t ranks) {
  return static_cast<int>(static_cast<i128>(rank) * kRankBars / (ranks + 1));
}

double rankChiSquare(const std::array<std::int64_t, kRankBars>& bars, std::int64_t ranks) {
  // The bars need not cover equally many ranks when ranks + 1 is not a multiple of their number,
  // so each bar's expected count follows the ranks that rankBar really puts in it.
  std::array<std::int64_t, kRankBars> ranks_in_bar{};
  for (std::int64_t k = 0; k <= ranks; ++k) ++ranks_in_bar[static_cast<std::size_t>(rankBar(k, ranks))];
  std::int64_t total = 0;
  for (const std::int64_t b : bars) total += b;
  double statistic = 0;
  for (std::size_t b = 0; b < bars.size(); ++b) {
    const double expected =
        static_cast<double>(total) * static_cast<double>(ranks_in_bar[b]) / static_cast<double>(ranks + 1);
    const double deviation = static_cast<double>(bars[b]) - expected;
    statistic += deviation * deviation / expected;
  }
  return statistic;
}

// Twice the smaller tail, where both tails include k itself. For k = 7, n = 10 and p = 0.9 the
// tails are 0.070 and 0.987, giving 0.14. Near the centre the doubled tail can pass 1, hence the
// cap.
double binomialTwoSidedPValue(std::int64_t k, std::int64_t n, double p) {
  // Both tails summed from the log probabilities, each from the one before,
  // as binomialCentralRange does, so that no term underflows on the way.
  const double log_ratio = std::log(p) - std::log1p(-p);
  double log_pmf = static_cast<double>(n) * std::log1p(-p);
  double at_most = 0;
  double at_least = 0;
  for (std::int64_t j = 0; j <= n; ++j) {
    if (j > 0) log_pmf += std::log(static_cast<double>(n - j + 1) / static_cast<double>(j)) + log_ratio;
    const double pmf = std::exp(log_pmf);
    if (j <= k) at_most += pmf;
    if (j >= k) at_least += pmf;
  }
  return std::min(1.0, 2 * std::min(at_most, at_least));
}

// Holm's step-down adjustment, returned in the order of the input. 0.01, 0.04 and 0.03 become
// 0.03, 0.06 and 0.06: the smallest is multiplied by 3, the next by 2, and the largest by 1, then
// raised to the value before it.
std::vector<double> holmAdjusted(std::span<const double> p_values) {
  std::vector<std::size_t> order(p_values.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // A p-value that is not a number (no replicate weighed) is never
  // rejected: it goes last and stays NaN.
  const auto key = [&](std::size_t i) { return std::isnan(p_values[i]) ? 2.0 : p_values[i]; };
  // The keys are compared instead of the p-values because NaN, false in every comparison, would
  // break the ordering the sort relies on.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  std::vector<double> adjusted(p_values.size(), std::nan(""));
  // Counts only real p-values, so tests that could not be made do not make the others stricter.
  double m = 0;
  for (const double p : p_values) m += std::isnan(p) ? 0 : 1;
  double running = 0;
  for (std::size_t place = 0; place < order.size(); ++place) {
    const double p = p_values[order[place]];
    if (std::isnan(p)) break;
    // The running maximum keeps an adjusted value from falling below that of a smaller p-value.
    running = std::max(running, std::min(1.0, (m - static_cast<double>(place)) * p));
    adjusted[order[place]] = running;
  }
  return adjusted;
}

namespace {

// Every test of every quantity judged together, so that the verdict holds
// its level over the whole family rather than test by test.
void judgeWithHolm(std::vector<QuantityCalibration>& quantities) {
  std::vector<double> p_values;
  for (const QuantityCalibration& q : quantities) {
    for (const double p : {q.chi_square_p, q.ks_p, q.coverage_p}) p_values.push_back(p);
  }
  const std::vector<double> adjusted = holmAdjusted(p_values);
  for (std::size_t k = 0; k < quantities.size(); ++k) {
    QuantityCalibration& q = quantities[k];
    // Read back in the order they were pushed: chi-square, Kolmogorov-Smirnov and coverage for
    // each quantity in turn.
    q.chi_square_p_adjusted = adjusted[3 * k];
    q.ks_p_adjusted = adjusted[3 * k + 1];
    q.coverage_p_adjusted = adjusted[3 * k + 2];
    q.verdict = Verdict::pass;
    q.reasons.clear();
    const auto judge = [&](double p, const std::string& what) {
      // Negated so that NaN returns here as well: a test that was not made gives no reason and
      // leaves the verdict alone.
      if (!(p < kWarnLevel)) return;
      if (!q.reasons.empty()) q.reasons += "; ";
      q.reasons += what + " (adjusted p " + formatWith("%.2g", p) + ")";
      // Keeps the worst verdict of the three tests, which relies on pass, warn and fail being in
      // ascending order.
      q.verdict = std::max(q.verdict, p < kFailLevel ? Verdict::fail : Verdict::warn);
    };
    judge(q.chi_square_p_adjusted, "ranks not uniform (chi-square)");
    judge(q.ks_p_adjusted, "CDF values not uniform (Kolmogorov-Smirnov)");
    judge(q.coverage_p_adjusted,
          q.coverage < kIntervalMass ? "90% intervals cover too rarely" : "90% intervals cover too often");
  }
}

}  // namespace

std::string verdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::pass: return "pass";
    case Verdict::warn: return "warn";
    case Verdict::fail: return "fail";
  }
  return {};
}

// Tests each quantity over the replicates that had weight, then has judgeWithHolm adjust all the
// p-values together, so verdicts exist only after the last quantity is in. outcomes must come from
// a calibration with the same ranks and bins.
CalibrationReport summarizeCalibration(std::span<const ReplicateOutcome> outcomes,
                                       const CalibrationOptions& calibration, const Bins& bins) {
  CalibrationReport report;
  report.replicates = static_cast<std::int64_t>(outcomes.size());
  report.ranks = calibration.ranks;
  std::int64_t weighed = 0;
  // Adds to one of two counters. Only weighed replicates enter the tests, so weighed is their
  // sample size.
  for (const ReplicateOutcome& o : outcomes) (o.has_weight ? weighed : report.without_weight) += 1;
  const ShareRange band = binomialCentralRange(weighed, kIntervalMass, kCoverageBandMass);
  const ShareRange fail_band = binomialCentralRange(weighed, kIntervalMass, kCoverageFailMass);
  for (int k = 0; k < quantityCount(bins); ++k) {
    QuantityCalibration q;
    q.name = k < bins.count ? "mass of bin " + std::to_string(bins.N[static_cast<std::size_t>(k)])
                            : std::string("average people known");
    std::vector<double> cdfs;
    std::int64_t covered = 0;
    for (const ReplicateOutcome& o : outcomes) {
      if (!o.has_weight) continue;
      const QuantityOutcome& v = o.quantities[static_cast<std::size_t>(k)];
      ++q.bars[static_cast<std::size_t>(rankBar(v.rank, calibration.ranks))];
      cdfs.push_back(v.cdf);
      covered += v.covered ? 1 : 0;
    }
    q.chi_square = rankChiSquare(q.bars, calibration.ranks);
    // The bars sum to a fixed total, which takes one degree of freedom. With nothing weighed, all
    // p-values and the coverage are NaN.
    q.chi_square_p = weighed > 0 ? chiSquarePValue(q.chi_square, kRankBars - 1) : std::nan("");
    q.ks_statistic = kolmogorovSmirnovStatistic(cdfs);
    q.ks_p = weighed > 0 ? kolmogorovPValue(q.ks_statistic, weighed) : std::nan("");
    q.coverage = weighed > 0 ? static_cast<double>(covered) / static_cast<double>(weighed) : std::nan("");
    q.coverage_p = weighed > 0 ? binomialTwoSidedPValue(covered, weighed, kIntervalMass) : std::nan("");
    q.band = band;
    q.fail_band = fail_band;
    report.quantities.push_back(std::move(q));
  }
  judgeWithHolm(report.quantities);
  for (const QuantityCalibration& q : report.quantities) report.overall = std::max(report.overall, q.verdict);
  // A replicate that no candidate could explain fails the calibration whatever the tests say, as
  // they left it out.
  if (report.without_weight > 0) report.overall = Verdict::fail;
  return report;
}

}  // namespace netsize
