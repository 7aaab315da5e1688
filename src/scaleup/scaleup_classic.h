// The field's classic network scale-up estimators, printed beside the
// Bayesian ones so that a published analysis can be reproduced.
//
//   std::vector<double> d = netsize::knownPopulationDegrees(survey);   // d_i
//   double n_h = netsize::basicScaleUpEstimate(survey, d, 0);          // hidden group 0
//
// As in the published figures, a missing answer counts as 0 and a known
// group's answer above the top code as the top code.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "scaleup/scaleup_survey.h"

namespace netsize {

// d_i = N * sum_k y_ik / sum_k N_k over the known groups, leaving out the
// group `left_out` (none when it is past the last).
std::vector<double> knownPopulationDegrees(const ScaleUpSurvey& survey, std::size_t left_out = static_cast<std::size_t>(-1));

// N_h = N * sum_i y_ih / sum_i d_i for question q (a hidden group's, or a
// known group's for the hold-out check, its answers as given).
double basicScaleUpEstimate(const ScaleUpSurvey& survey, const std::vector<double>& degrees, std::size_t q);

struct Spread {
  double mean = 0;
  double median = 0;
  double max = 0;
};
Spread spreadOf(std::vector<double> values);

// One known group estimated from the others.
struct HoldoutRow {
  std::string name;
  std::int64_t known_size = 0;
  double scale_up_estimate = 0;
};
std::vector<HoldoutRow> classicHoldout(const ScaleUpSurvey& survey);

// The mean of |estimate - truth| / truth.
double meanAbsoluteRelativeError(const std::vector<double>& estimates, const std::vector<double>& truths);

// The survey with known group k asked as if its size were unknown, and
// without the hidden groups: the hold-out check's survey.
ScaleUpSurvey holdOut(const ScaleUpSurvey& s, std::size_t k);

}  // namespace netsize
