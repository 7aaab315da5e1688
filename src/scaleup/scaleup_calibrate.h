// Simulation-based calibration of a scale-up run: tables simulated with the
// file's respondents and questions under truths drawn from the prior, each
// estimated as a run would, and the truth's place in each posterior.
//
//   netsize::ScaleUpCalibration c = netsize::calibrateScaleUp(survey, grid, sampling, 50, nullptr);
//   c.quantities[0].ks_p;   c.overall;   // Verdict::pass, warn or fail
//
// Replicate r draws its truth (a point of the prior's cube) and its table
// from replicateRandomSource(seed, r): every respondent keeps their missing
// answers; a degree from the truth's masses, then binomial answers,
// top-coded as the data are. The quantities are the average degree and
// each hidden group's size; for each, the truth's posterior CDF value
// (ties counted half) is tested for uniformity (Kolmogorov-Smirnov) and the
// 90% interval's coverage against Binomial(R, 0.9) / R, with the verdict
// rule of `netsize calibrate`.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "scaleup/scaleup_estimate.h"

namespace netsize {

struct ScaleUpQuantityCalibration {
  std::string name;
  double ks_statistic = 0;
  double ks_p = 0;
  double coverage = 0;
  ShareRange band{};
  Verdict verdict = Verdict::pass;
};

struct ScaleUpCalibration {
  std::int64_t replicates = 0;
  std::int64_t without_weight = 0;
  std::vector<ScaleUpQuantityCalibration> quantities;
  Verdict overall = Verdict::pass;
  bool complete = true;  // false when cancelled
};

// A table like survey's simulated from the candidate at u.
ScaleUpSurvey simulateScaleUpTable(const ScaleUpSurvey& survey, const DegreeGrid& grid, const Prior& prior,
                                   std::span<const double> u, RandomSource& r);

ScaleUpCalibration calibrateScaleUp(const ScaleUpSurvey& survey, const DegreeGrid& grid,
                                    const ScaleUpSampling& sampling, std::int64_t replicates,
                                    const std::atomic<bool>* cancel);

std::string formatScaleUpCalibration(const ScaleUpCalibration& c, const ScaleUpSampling& sampling,
                                     const std::string& responses_path);

}  // namespace netsize
