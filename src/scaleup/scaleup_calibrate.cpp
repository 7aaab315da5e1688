/*
 * Checks the scale-up estimate against itself: tables are simulated from truths that are known,
 * each table is estimated again, and the truths' places in the resulting posteriors are judged.
 * calibrateScaleUp runs one replicate at a time, from a random point u to a simulated table, a
 * model, a posterior and one CDF value per quantity. The verdicts come after the loop, because
 * they need the CDF values and coverage counts of all replicates together.
 * formatScaleUpCalibration then turns the result into a Markdown report.
 */
#include "scaleup/scaleup_calibrate.h"

#include <cmath>

#include "report/output_formats.h"
#include "scaleup/scaleup_predictive.h"

namespace netsize {
namespace {

// The truth's posterior CDF value, ties counted half, and whether the 90%
// interval covers it.
void standing(const std::vector<double>& values, const std::vector<double>& weights, double truth, double& cdf,
              bool& covered) {
  // With values 1, 2, 3, weights 0.2, 0.5, 0.3 and truth 2, below is 0.2, equal is 0.5 and cdf is
  // 0.45. Nothing is divided by the total weight, so cdf is a probability only when the weights
  // sum to 1.
  double below = 0;
  double equal = 0;
  for (std::size_t j = 0; j < values.size(); ++j) {
    if (values[j] < truth) below += weights[j];
    if (values[j] == truth) equal += weights[j];
  }
  cdf = below + equal / 2;
  const QuantityFigures f = weightedFigures(values, weights);
  covered = f.low <= truth && truth <= f.high;
}

}  // namespace

ScaleUpSurvey simulateScaleUpTable(const ScaleUpSurvey& survey, const DegreeGrid& grid, const Prior& prior,
                                   std::span<const double> u, RandomSource& r) {
  // The truth is mapped from u before there are any simulated answers, so this model is given just
  // the grid, the population and the number of hidden groups.
  ScaleUpModel shape;
  shape.grid = grid;
  shape.population = survey.population;
  shape.hidden_count = survey.hidden.size();
  const ScaleUpCandidate truth = candidateAt(shape, prior, u);
  const std::vector<double> masses = normalisedMasses(truth.log_mass);
  // Starting from a copy keeps the names, sizes and missing answers; the loop below overwrites the
  // other answers.
  ScaleUpSurvey table = survey;
  const std::size_t known = survey.known.size();
  for (std::size_t i = 0; i < survey.respondents(); ++i) {
    // One degree is drawn per respondent, before the questions, so that all answers in a row share
    // it. Moving this draw would change the tables a given seed yields.
    const std::size_t g = drawDegreeIndex(masses, r);
    for (std::size_t q = 0; q < survey.questions(); ++q) {
      std::int64_t& y = table.answers[i * survey.questions() + q];
      if (y == kMissingAnswer) continue;
      // Known groups' questions come first in a row, then the hidden groups'. A known group of
      // 50,000 in a population of 1,000,000 gives p = 0.05, so a respondent of degree 200 reports
      // 10 on average. The cap at 1 keeps p a probability if a hidden size drawn from the prior
      // exceeds the population.
      const double p = q < known ? static_cast<double>(survey.known[q].size) / static_cast<double>(survey.population)
                                 : std::min(truth.hidden_size[q - known] / static_cast<double>(survey.population), 1.0);
      y = table.recorded(q, drawBinomial(grid.d[g], p, r));
    }
  }
  return table;
}

ScaleUpCalibration calibrateScaleUp(const ScaleUpSurvey& survey, const DegreeGrid& grid,
                                    const ScaleUpSampling& sampling, std::int64_t replicates,
                                    const std::atomic<bool>* cancel) {
  ScaleUpCalibration c;
  c.replicates = replicates;
  const std::size_t H = survey.hidden.size();
  // Quantity 0 is the average degree and quantity h + 1 is hidden group h. The vectors names,
  // cdfs, covered and values all use this numbering.
  std::vector<std::string> names = {"average degree"};
  for (const std::string& h : survey.hidden) names.push_back("size of " + h);
  std::vector<std::vector<double>> cdfs(names.size());
  std::vector<std::int64_t> covered(names.size(), 0);
  ScaleUpModel shape;
  shape.grid = grid;
  shape.population = survey.population;
  shape.hidden_count = H;
  const std::size_t dim = candidateDimension(sampling.prior, shape);
  for (std::int64_t rep = 0; rep < replicates; ++rep) {
    // A cancelled result has no quantities and its overall verdict still has its initial value, so
    // complete has to be read before overall.
    if (cancel != nullptr && cancel->load()) {
      c.complete = false;
      return c;
    }
    // The source depends on the seed and the replicate's number, not on earlier replicates. The
    // point u is drawn from it first and the table next, and that order is part of what makes a
    // run repeatable.
    RandomSource r = replicateRandomSource(sampling.seed, rep);
    std::vector<double> u(dim);
    for (double& x : u) x = nextUniform(r);
    const ScaleUpSurvey table = simulateScaleUpTable(survey, grid, sampling.prior, u, r);
    const ScaleUpModel model = buildScaleUpModel(table, grid);
    ScaleUpSampling s = sampling;
    // Gives the sampler another seed in each replicate: with seed 7, replicates 0, 1 and 2 sample
    // with 8, 9 and 10.
    s.seed = sampling.seed + static_cast<std::uint64_t>(rep) + 1;
    const ScaleUpPosterior post = sampleScaleUp(model, s, cancel);
    if (!post.complete) {
      c.complete = false;
      return c;
    }
    // Without weights there is no posterior to place the truth in. The replicate is counted, left
    // out of the tests, and makes the overall verdict a fail at the end.
    if (post.weights.empty()) {
      ++c.without_weight;
      continue;
    }
    // The same u as in simulateScaleUpTable, so this is the truth the table was drawn from.
    const ScaleUpCandidate truth = candidateAt(model, sampling.prior, u);
    const std::vector<double> truth_masses = normalisedMasses(truth.log_mass);
    double true_average = 0;
    for (std::size_t g = 0; g < grid.d.size(); ++g) true_average += truth_masses[g] * static_cast<double>(grid.d[g]);
    std::vector<std::vector<double>> values(names.size());
    for (std::size_t j = 0; j < post.weights.size(); ++j) {
      // The points lie end to end, dim numbers per candidate: with dim 5, candidate 2 starts at
      // number 10.
      const ScaleUpCandidate cj = candidateAt(model, sampling.prior, std::span(post.points).subspan(j * dim, dim));
      const std::vector<double> m = normalisedMasses(cj.log_mass);
      double average = 0;
      for (std::size_t g = 0; g < grid.d.size(); ++g) average += m[g] * static_cast<double>(grid.d[g]);
      values[0].push_back(average);
      for (std::size_t h = 0; h < H; ++h) values[h + 1].push_back(cj.hidden_size[h]);
    }
    for (std::size_t q = 0; q < names.size(); ++q) {
      const double t = q == 0 ? true_average : truth.hidden_size[q - 1];
      double cdf = 0;
      bool in = false;
      standing(values[q], post.weights, t, cdf, in);
      cdfs[q].push_back(cdf);
      covered[q] += in ? 1 : 0;
    }
  }
  // Equals the number of CDF values held per quantity. With 50 replicates of which 2 had no
  // weight, n is 48, and 45 covered truths give a coverage of 0.9375.
  const std::int64_t n = replicates - c.without_weight;
  for (std::size_t q = 0; q < names.size(); ++q) {
    ScaleUpQuantityCalibration qc;
    qc.name = names[q];
    if (n > 0) {
      qc.ks_statistic = kolmogorovSmirnovStatistic(cdfs[q]);
      qc.ks_p = kolmogorovPValue(qc.ks_statistic, n);
      qc.coverage = static_cast<double>(covered[q]) / static_cast<double>(n);
      qc.band = binomialCentralRange(n, kIntervalMass, kCoverageBandMass);
      const ShareRange fail_band = binomialCentralRange(n, kIntervalMass, kCoverageFailMass);
      const bool outside_fail = qc.coverage < fail_band.low || qc.coverage > fail_band.high;
      const bool outside_band = qc.coverage < qc.band.low || qc.coverage > qc.band.high;
      // Fail is tested before warn, so a figure past both limits is a fail.
      qc.verdict = qc.ks_p < kFailLevel || outside_fail     ? Verdict::fail
                   : qc.ks_p < kWarnLevel || outside_band ? Verdict::warn
                                                           : Verdict::pass;
    } else {
      // No replicate had weight, so there is nothing to test and the division by n is avoided; the
      // figures stay 0.
      qc.verdict = Verdict::fail;
    }
    // Keeps the worst verdict, which relies on the enum's order pass, warn, fail.
    if (qc.verdict > c.overall) c.overall = qc.verdict;
    c.quantities.push_back(qc);
  }
  if (c.without_weight > 0) c.overall = Verdict::fail;
  return c;
}

std::string formatScaleUpCalibration(const ScaleUpCalibration& c, const ScaleUpSampling& sampling,
                                     const std::string& responses_path) {
  std::string out = "# Calibration of a scale-up survey\n\n";
  out += "- " + std::to_string(c.replicates) + " tables simulated with the respondents and questions of " +
         responses_path + ", truths from the prior " + priorName(sampling.prior) + "; each estimated by " +
         std::string(samplerName(sampling.sampler)) + " with " + std::to_string(sampling.candidates) +
         " candidates, seed " + std::to_string(sampling.seed) + "; " + std::to_string(c.without_weight) +
         " without weight\n\n";
  // The 90% and 95% are fixed text, while the figures are computed with kIntervalMass and
  // kCoverageBandMass; they have to change together.
  out += "| Quantity | KS statistic | KS p-value | 90% coverage | central 95% of coverage | verdict |\n";
  out += "| ---- | ---- | ---- | ---- | ---- | ---- |\n";
  for (const ScaleUpQuantityCalibration& q : c.quantities) {
    out += "| " + q.name + " | " + formatWith("%.3f", q.ks_statistic) + " | " + formatWith("%.3f", q.ks_p) + " | " +
           formatWith("%.3f", q.coverage) + " | " + formatWith("%.3f", q.band.low) + " to " +
           formatWith("%.3f", q.band.high) + " | " + verdictName(q.verdict) + " |\n";
  }
  out += "\nOverall: " + verdictName(c.overall) + "\n";
  return out;
}

}  // namespace netsize
