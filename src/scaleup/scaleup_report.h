// What a scale-up run prints: the Bayesian figures with the classic
// estimators beside them, as Markdown, CSV (one long table: section, name,
// statistic, value) or JSON.
//
//   netsize::ScaleUpReport report = ...;    // filled by the run
//   std::string out = netsize::renderScaleUpReport(report, netsize::OutputFormat::json);
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/run_settings.h"
#include "scaleup/scaleup_classic.h"
#include "scaleup/scaleup_estimate.h"
#include "scaleup/scaleup_predictive.h"

namespace netsize {

struct ScaleUpHoldoutRow {
  std::string name;
  std::int64_t known_size = 0;
  double scale_up_estimate = 0;
  double posterior_mean = 0;
};

struct ScaleUpReport {
  std::string responses_path;
  std::string groups_path;
  const ScaleUpSurvey* survey = nullptr;
  const ScaleUpModel* model = nullptr;
  ScaleUpSampling sampling;  // the last round's, with --target-error
  std::optional<double> target_error;  // asked for, in percent of the average degree
  // False when the rounds stopped short of target_error: the figures are
  // the last round's, the best so far.
  bool target_reached = true;
  ScaleUpPosterior posterior;  // its points are not printed
  ScaleUpFigures figures;
  std::vector<double> respondent_degrees;  // each respondent's known-population degree
  Spread known_population_degrees;
  std::vector<double> scale_up_estimates;  // per hidden group
  std::vector<ScaleUpHoldoutRow> holdout;  // empty unless asked for
  std::vector<QuestionCheck> checks;       // per question with --summary, else empty
};

// Fills report's figures from its survey, model and posterior (which has
// weight): the Bayesian figures, the classic estimators beside them and,
// with check, the predictive check per question.
void addScaleUpFigures(ScaleUpReport& report, bool check);

// The hold-out row of a known group: its classic estimate (classicHoldout)
// and the posterior mean of its size from the held-out survey's run.
ScaleUpHoldoutRow holdoutRow(const HoldoutRow& classic, const ScaleUpModel& held_model, const Prior& prior,
                             const ScaleUpPosterior& held);

std::string renderScaleUpReport(const ScaleUpReport& report, OutputFormat format);

// A CSV field as written: quoted (quotes doubled) when it holds a comma, a
// quote or a line break.
std::string csvField(const std::string& text);

// How the run was made, on one line: data, prior, grid, weights, sampler
// and seed (the plot's footer).
std::string scaleUpProvenance(const ScaleUpReport& report);

// The --respondents file: id, posterior mean degree, its 90% interval, and
// the known-population estimate.
std::string formatRespondentsCsv(const ScaleUpSurvey& survey, const std::vector<RespondentDegree>& posterior,
                                 const std::vector<double>& classic);

}  // namespace netsize
