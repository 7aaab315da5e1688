/*
 * Computes the classic estimates as ratios of sums: the answers about known groups give each
 * respondent's degree, and a group's answers over the total degree give its size. classicHoldout
 * repeats both steps for each known group in turn, and holdOut builds a survey that puts the same
 * question to another estimator.
 */
#include "scaleup/scaleup_classic.h"

#include <algorithm>
#include <cmath>

namespace netsize {
namespace {

// A missing answer counts as 0, as in the published figures.
double classicAnswer(const ScaleUpSurvey& survey, std::size_t i, std::size_t q) {
  const std::int64_t y = survey.usedAnswer(i, q);
  return y == kMissingAnswer ? 0 : static_cast<double>(y);
}

}  // namespace

std::vector<double> knownPopulationDegrees(const ScaleUpSurvey& survey, std::size_t left_out) {
  // The left-out group must drop out of both sums. With N = 1,000,000, known sizes totalling
  // 20,000 and answers totalling 4, the degree is 1,000,000 * 4 / 20,000 = 200.
  double total_size = 0;
  for (std::size_t k = 0; k < survey.known.size(); ++k) {
    if (k != left_out) total_size += static_cast<double>(survey.known[k].size);
  }
  const double N = static_cast<double>(survey.population);
  std::vector<double> d;
  for (std::size_t i = 0; i < survey.respondents(); ++i) {
    double sum = 0;
    for (std::size_t k = 0; k < survey.known.size(); ++k) {
      if (k != left_out) sum += classicAnswer(survey, i, k);
    }
    d.push_back(N * sum / total_size);
  }
  return d;
}

double basicScaleUpEstimate(const ScaleUpSurvey& survey, const std::vector<double>& degrees, std::size_t q) {
  double answers = 0;
  double degree_total = 0;
  for (std::size_t i = 0; i < survey.respondents(); ++i) {
    const std::int64_t y = survey.answer(i, q);  // as given: a hidden group's answers are not top-coded
    // A missing answer adds nothing here while its respondent's degree still counts below. With N
    // = 1,000,000, answers 3 and missing, and degrees 200 and 300, the estimate is 3,000,000 / 500
    // = 6000.
    if (y != kMissingAnswer) answers += static_cast<double>(y);
    degree_total += degrees[i];
  }
  return static_cast<double>(survey.population) * answers / degree_total;
}

Spread spreadOf(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  double sum = 0;
  for (double v : values) sum += v;
  s.mean = sum / static_cast<double>(values.size());
  // Sorts the function's own copy, so the caller's order is kept. For 1, 2, 4, 10 the median is (2
  // + 4) / 2 = 3.
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  s.max = values.back();
  return s;
}

std::vector<HoldoutRow> classicHoldout(const ScaleUpSurvey& survey) {
  std::vector<HoldoutRow> rows;
  for (std::size_t k = 0; k < survey.known.size(); ++k) {
    // Group k's answers are kept out of the degrees, or they would help to predict themselves.
    const std::vector<double> d = knownPopulationDegrees(survey, k);
    rows.push_back(HoldoutRow{survey.known[k].name, survey.known[k].size, basicScaleUpEstimate(survey, d, k)});
  }
  return rows;
}

double meanAbsoluteRelativeError(const std::vector<double>& estimates, const std::vector<double>& truths) {
  double sum = 0;
  // Both vectors must have the same order and length, and the truths must not be 0. An estimate of
  // 80 for a truth of 100 adds 0.2.
  for (std::size_t j = 0; j < estimates.size(); ++j) sum += std::fabs(estimates[j] - truths[j]) / truths[j];
  return estimates.empty() ? 0 : sum / static_cast<double>(estimates.size());
}

ScaleUpSurvey holdOut(const ScaleUpSurvey& s, std::size_t k) {
  ScaleUpSurvey out;
  out.population = s.population;
  out.top_code = s.top_code;
  out.ids = s.ids;
  out.id_column = s.id_column;
  for (std::size_t j = 0; j < s.known.size(); ++j) {
    if (j != k) out.known.push_back(s.known[j]);
  }
  // The held-out group becomes the single hidden one, so its answers move to the end of each row:
  // with three known groups and k = 0, a row's order becomes 1, 2, 0. The missing entries below
  // must follow the same order.
  out.hidden = {s.known[k].name};
  for (std::size_t i = 0; i < s.respondents(); ++i) {
    for (std::size_t j = 0; j < s.known.size(); ++j) {
      if (j != k) out.answers.push_back(s.answer(i, j));
    }
    out.answers.push_back(s.answer(i, k));
  }
  for (std::size_t j = 0; j < s.known.size(); ++j) {
    if (j != k) out.missing.push_back(s.missing[j]);
  }
  out.missing.push_back(s.missing[k]);
  return out;
}

}  // namespace netsize
