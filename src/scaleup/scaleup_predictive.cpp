/*
 * Checks the fitted model question by question: it compares how spread out the recorded answers
 * are with how spread out answers simulated from the posterior are. Observed dispersions come
 * first; then each draw picks a weighted posterior point, turns it into a candidate and simulates
 * as many answers per question as were recorded. The model must have been built from the same
 * survey, and the prior must be the one the points were drawn under, since candidateAt maps them
 * back.
 */
#include "scaleup/scaleup_predictive.h"

#include <cmath>

#include "model/random.h"

namespace netsize {
namespace {

// Replicate j's stream under seed K: words (kPredictiveStreamTag ^ K, 2j),
// even where the scale-up candidates' are odd.
constexpr std::uint64_t kPredictiveStreamTag = 0x5CA1'E000'0000'0000;

// Sample variance (divisor n - 1) over the mean; 0 for fewer than two values or a mean of 0.
// Values 0 and 4 give 8 / 2 = 4.
double dispersion(const std::vector<double>& values) {
  if (values.size() < 2) return 0;
  double sum = 0;
  for (double v : values) sum += v;
  const double mean = sum / static_cast<double>(values.size());
  double squares = 0;
  for (double v : values) squares += (v - mean) * (v - mean);
  const double variance = squares / static_cast<double>(values.size() - 1);
  return mean > 0 ? variance / mean : 0;
}

}  // namespace

// Inverts the distribution function with one uniform number, getting each term from the last by
// their ratio. With n = 2, p = 0.5 and u = 0.6 the running total goes 0.25, 0.75, so y = 1.
std::int64_t drawBinomial(std::int64_t n, double p, RandomSource& r) {
  const double u = nextUniform(r);
  double term = std::pow(1 - p, static_cast<double>(n));
  double cumulative = term;
  std::int64_t y = 0;
  while (u >= cumulative && y < n) {
    term *= static_cast<double>(n - y) / static_cast<double>(y + 1) * p / (1 - p);
    ++y;
    cumulative += term;
    if (term == 0 && static_cast<double>(y) > static_cast<double>(n) * p) break;  // rounding left u above the total
  }
  return y;
}

// The last index takes whatever is left, so masses that round to just under 1 cannot run past the
// end.
std::size_t drawDegreeIndex(const std::vector<double>& masses, RandomSource& r) {
  double u = nextUniform(r);
  std::size_t g = 0;
  while (g + 1 < masses.size() && u >= masses[g]) u -= masses[g++];
  return g;
}

std::vector<QuestionCheck> scaleUpPredictiveCheck(const ScaleUpSurvey& survey, const ScaleUpModel& model,
                                                  const Prior& prior, const ScaleUpPosterior& posterior,
                                                  std::size_t draws, std::uint64_t seed) {
  const std::size_t Q = survey.questions();
  const std::size_t known = survey.known.size();
  std::vector<QuestionCheck> checks(Q);
  std::vector<std::vector<std::size_t>> answered(Q);
  for (std::size_t q = 0; q < Q; ++q) {
    std::vector<double> values;
    for (std::size_t i = 0; i < survey.respondents(); ++i) {
      if (survey.usedAnswer(i, q) == kMissingAnswer) continue;
      answered[q].push_back(i);
      values.push_back(survey.classicAnswer(i, q));
    }
    checks[q].observed_dispersion = dispersion(values);
  }
  if (posterior.weights.empty() || draws == 0) return checks;
  std::vector<double> at_least(Q, 0);
  double cumulative = 0;
  std::size_t j = 0;
  const std::size_t dim = posterior.dimension;
  for (std::size_t k = 0; k < draws; ++k) {
    // Evenly spaced levels, for 4 draws 0.125, 0.375, 0.625 and 0.875. They ascend, so j and
    // cumulative carry over between draws, and a heavy point serves several.
    const double level = (static_cast<double>(k) + 0.5) / static_cast<double>(draws);
    while (j + 1 < posterior.weights.size() && cumulative + posterior.weights[j] < level) cumulative += posterior.weights[j++];
    const ScaleUpCandidate c = candidateAt(model, prior, std::span(posterior.points).subspan(j * dim, dim));
    const std::vector<double> masses = normalisedMasses(c.log_mass);
    RandomSource r = seededRandomSource(kPredictiveStreamTag ^ seed, 2 * k);
    for (std::size_t q = 0; q < Q; ++q) {
      const double p = q < known ? static_cast<double>(survey.known[q].size) / static_cast<double>(survey.population)
                                 : std::min(c.hidden_size[q - known] / static_cast<double>(survey.population), 1.0);
      std::vector<double> values;
      for (std::size_t n = 0; n < answered[q].size(); ++n) {
        // Each answer gets its own degree: the dispersion looks at one question at a time, so
        // links between a respondent's answers do not enter.
        std::int64_t y = drawBinomial(model.grid.d[drawDegreeIndex(masses, r)], p, r);
        if (survey.ranged(q)) {
          values.push_back(rangeMidpoint(survey.ranges[q][rangeHolding(survey.ranges[q], y)]));
          continue;
        }
        if (q < known && survey.top_code) y = std::min(y, *survey.top_code);
        values.push_back(static_cast<double>(y));
      }
      const double t = dispersion(values);
      checks[q].replicated_dispersion += t / static_cast<double>(draws);
      // A tie counts half: 2 draws above and 1 equal out of 4 give 2.5 / 4 = 0.625.
      at_least[q] += t > checks[q].observed_dispersion ? 1 : t == checks[q].observed_dispersion ? 0.5 : 0;
    }
  }
  for (std::size_t q = 0; q < Q; ++q) checks[q].p_value = at_least[q] / static_cast<double>(draws);
  return checks;
}

}  // namespace netsize
