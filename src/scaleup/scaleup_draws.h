// A scale-up run's posterior draws for downstream analysis (--samples) and
// the degree distribution drawn with its intervals (--plot).
//
//   std::string csv = netsize::formatScaleUpSamples(model, prior, survey, posterior);
//   // index,weight,average_degree,share_1,share_2,...,share_10000,size_pwid
//   std::string svg = netsize::renderScaleUpPlot(model, prior, posterior, figures, "how the run was made");
//
// A samples row is a point of the posterior with a positive weight (the
// weights total 1), its average degree sum_g m_g d_g, the share m_g of each
// degree value of the grid, and each hidden group's size N_h, all at
// round-trip precision, so that a reader recomputes the report's figures.
#pragma once

#include <string>
#include <vector>

#include "scaleup/scaleup_estimate.h"
#include "scaleup/scaleup_survey.h"

namespace netsize {

std::string formatScaleUpSamples(const ScaleUpModel& model, const Prior& prior, const ScaleUpSurvey& survey,
                                 const ScaleUpPosterior& posterior);

// The degree values in rows of neighbours (about a sixteenth of the grid
// each, as the Markdown report groups them): each row's posterior mean
// share and the 5% and 95% weighted quantiles of its share.
struct DegreeBand {
  std::int64_t first = 0;  // degree values first to last
  std::int64_t last = 0;
  QuantityFigures share;
};
std::vector<DegreeBand> scaleUpDegreeBands(const ScaleUpModel& model, const Prior& prior,
                                           const ScaleUpPosterior& posterior);

// An SVG bar chart of the bands: a bar at each mean share, a whisker over
// its 90% interval, the average degree with its interval under the title,
// and `provenance` in the footer.
std::string renderScaleUpPlot(const std::vector<DegreeBand>& bands, const ScaleUpFigures& figures,
                              const std::string& provenance);

}  // namespace netsize
