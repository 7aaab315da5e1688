// The posterior shares as an SVG bar chart: one bar per bin at its mean
// share, a whisker from its 5% to its 95% weighted quantile, the prior's
// 90% band and mean beside it, the mean shares in a row under the bins, the
// average number of people known with its interval, and how the run was
// made in the footer.
//
//   std::string svg = netsize::renderSvgPlot(summary, options.weights);
//
// The picture depends on the summary alone, so the same run draws the same
// bytes; it needs no fonts beyond a generic sans-serif.
#pragma once

#include <string>

#include "posterior/posterior_summary.h"
#include "engine/run_settings.h"

namespace netsize {

// The top of the share axis in percent: the first multiple of the tick step
// (1, 2 or 5 times a power of ten, at least a fifth of largest_percent) at or
// above largest_percent; 10 when there is nothing to show.
double shareAxisTop(double largest_percent);

// text as SVG character data, its &, < and > escaped: a file name in a
// footer may hold any of them.
std::string xmlEscaped(const std::string& text);

// provenance, how the run was made (provenanceLine), is the footer's last
// lines; the prior's band and the average's prior figures are drawn when the
// summary has them (addPriorComparison).
std::string renderSvgPlot(const PosteriorSummary& summary, WeightKind weights, const std::string& provenance = {});

}  // namespace netsize
