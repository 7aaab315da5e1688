// The posterior shares as an SVG bar chart: one bar per bin at its mean
// share, a whisker from its 5% to its 95% weighted quantile, labelled axes.
//
//   std::string svg = netsize::renderSvgPlot(summary, options.weights);
//
// The picture depends on the summary alone, so the same run draws the same
// bytes; it needs no fonts beyond a generic sans-serif.
#pragma once

#include <string>

#include "netsize/posterior_summary.h"
#include "netsize/run_settings.h"

namespace netsize {

// The top of the share axis in percent: the first multiple of the tick step
// (1, 2 or 5 times a power of ten, at least a fifth of largest_percent) at or
// above largest_percent; 10 when there is nothing to show.
double shareAxisTop(double largest_percent);

std::string renderSvgPlot(const PosteriorSummary& summary, WeightKind weights);

}  // namespace netsize
