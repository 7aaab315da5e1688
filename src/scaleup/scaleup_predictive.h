// The posterior predictive check of a scale-up survey, question by
// question: is the answers' spread what the binomial model gives?
//
//   std::vector<QuestionCheck> c = netsize::scaleUpPredictiveCheck(survey, model, prior, posterior, 200, seed);
//   c[k].p_value;   // small: more spread than the model (barrier effects)
//
// The statistic of question k is the dispersion of its answers (variance
// over mean, top-coded answers as the top code, missing ones left out). For
// each of `draws` posterior points resampled by weight, every respondent who
// answered k is replaced by one drawn from the model: a degree from the
// point's masses, then Binomial(d, size / N) (N_h / N for a hidden group),
// top-coded as the data are. The p-value is the share of replicated
// dispersions at least the observed one, ties counted half.
#pragma once

#include <cstdint>
#include <vector>

#include "model/random.h"
#include "scaleup/scaleup_estimate.h"

namespace netsize {

// The replicated tables of a report's check.
inline constexpr std::size_t kPredictiveDraws = 200;

struct QuestionCheck {
  double observed_dispersion = 0;
  double replicated_dispersion = 0;  // the replicates' mean
  double p_value = 0;
};

// Binomial(n, p) by inversion from 0 (about n p + 1 steps); a tail that
// rounding leaves above the total ends at the mean.
std::int64_t drawBinomial(std::int64_t n, double p, RandomSource& r);

// A degree value's index drawn with masses as weights, one uniform number.
std::size_t drawDegreeIndex(const std::vector<double>& masses, RandomSource& r);

std::vector<QuestionCheck> scaleUpPredictiveCheck(const ScaleUpSurvey& survey, const ScaleUpModel& model,
                                                  const Prior& prior, const ScaleUpPosterior& posterior,
                                                  std::size_t draws, std::uint64_t seed);

}  // namespace netsize
