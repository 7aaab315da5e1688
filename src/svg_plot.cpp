/*
 * Draws a posterior summary as one SVG document, appended piece by piece to a string. The share
 * axis is fixed first from the largest finite value, because the grid, bars and whiskers all
 * convert percent to height through it. SVG paints in document order, so the grid goes in before
 * the bars, and the whiskers and axes after them. Bins without a mean keep their label but get no
 * bar.
 */
#include "netsize/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace netsize {
namespace {

constexpr double kWidth = 760;
constexpr double kHeight = 460;
constexpr double kPlotLeft = 90;
constexpr double kPlotRight = 735;
constexpr double kPlotTop = 80;
constexpr double kPlotBottom = 370;

// The tick step for an axis from 0 to top: about five ticks.
double tickStep(double top) {
  // Needs a positive top, since the logarithm of zero is not finite. For 12, raw is 2.4 and power
  // 1, so the step is 5; for 37, raw is 7.4, beyond 5, so the step is 10.
  const double raw = top / 5;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10 * power;
}

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Content and attributes are inserted unescaped, so the caller must pass text that is already
// valid XML.
std::string text(double x, double y, const std::string& content, const std::string& attributes) {
  return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" " + attributes + ">" + content + "</text>\n";
}

std::string line(double x1, double y1, double x2, double y2, const std::string& attributes) {
  return "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" + num(y2) + "\" " +
         attributes + "/>\n";
}

std::string percentLabel(double percent, double step) {
  char buf[32];
  std::snprintf(buf, sizeof buf, step < 1 ? "%.1f%%" : "%.0f%%", percent);
  return buf;
}

}  // namespace

double shareAxisTop(double largest_percent) {
  // Written as a negated comparison so that NaN also takes this branch; 10 gives an empty plot a
  // usable axis and keeps y_of from dividing by zero.
  if (!(largest_percent > 0)) return 10;
  // The step is at least a fifth of the value, so there are at most five ticks.
  const double step = tickStep(largest_percent);
  // Rounds up to a whole number of steps, so the top grid line is at or above the largest value:
  // 37 with step 10 gives 40.
  const double top = std::ceil(largest_percent / step) * step;
  return top;
}

std::string renderSvgPlot(const PosteriorSummary& summary, WeightKind weights) {
  double largest = 0;
  bool any_value = false;
  for (const BinSummary& b : summary.bins) {
    // Shares are fractions and the axis is in percent. The 5% quantile is left out because it
    // cannot exceed the 95% one.
    for (double share : {b.mean_share, b.q95}) {
      if (!std::isnan(share)) {
        largest = std::max(largest, share * 100);
        any_value = true;
      }
    }
  }
  const double top = shareAxisTop(largest);
  const double step = tickStep(top);
  // SVG's y grows downwards, so 0 percent maps to 370 and the axis top to 80. With a top of 40, 10
  // percent lands at 297.5.
  auto y_of = [&](double percent) { return kPlotBottom - percent / top * (kPlotBottom - kPlotTop); };

  const std::string font = "font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\"";
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) + "\" height=\"" +
                    num(kHeight) + "\" viewBox=\"0 0 " + num(kWidth) + " " + num(kHeight) + "\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += text(kWidth / 2, 30, "Posterior share of each bin of the number of people known",
              font + " font-size=\"18\" font-weight=\"bold\" text-anchor=\"middle\"");
  svg += text(kWidth / 2, 54,
              "Bars: posterior mean share. Whiskers: 90% interval (5% and 95% weighted quantiles).",
              font + " font-size=\"13\" fill=\"#444\" text-anchor=\"middle\"");

  // Grid lines and tick labels of the share axis.
  const auto ticks = static_cast<int>(std::lround(top / step));
  for (int t = 0; t <= ticks; ++t) {
    const double percent = t * step;
    const double y = y_of(percent);
    svg += line(kPlotLeft, y, kPlotRight, y, "stroke=\"#ddd\" stroke-width=\"1\"");
    svg += text(kPlotLeft - 8, y + 4, percentLabel(percent, step), font + " font-size=\"12\" text-anchor=\"end\"");
  }

  // Each bin gets an equal band: five bins make bands of 129, the first centred at 154.5. With no
  // bins the quotient is never used, as the loop does not run.
  const double band = (kPlotRight - kPlotLeft) / static_cast<double>(summary.bins.size());
  for (std::size_t i = 0; i < summary.bins.size(); ++i) {
    const BinSummary& b = summary.bins[i];
    const double center = kPlotLeft + band * (static_cast<double>(i) + 0.5);
    svg += text(center, kPlotBottom + 18, std::to_string(b.N), font + " font-size=\"13\" text-anchor=\"middle\"");
    if (std::isnan(b.mean_share)) continue;
    const double bar_top = y_of(b.mean_share * 100);
    const double bar_width = band * 0.6;
    svg += "<rect x=\"" + num(center - bar_width / 2) + "\" y=\"" + num(bar_top) + "\" width=\"" + num(bar_width) +
           "\" height=\"" + num(kPlotBottom - bar_top) + "\" fill=\"#5b8db8\"/>\n";
    // The label sits above the bar or the upper whisker end, whichever is higher, meaning the
    // smaller y. A skewed posterior can have its mean above the 95% quantile, so both are
    // compared.
    double label_y = bar_top;
    if (!std::isnan(b.q05) && !std::isnan(b.q95)) {
      const double low = y_of(b.q05 * 100);
      const double high = y_of(b.q95 * 100);
      const std::string stroke = "stroke=\"#222\" stroke-width=\"1.5\"";
      svg += line(center, low, center, high, stroke);
      svg += line(center - 8, low, center + 8, low, stroke);
      svg += line(center - 8, high, center + 8, high, stroke);
      label_y = std::min(label_y, high);
    }
    // A step of 0.1 is passed only to get one decimal, whatever the axis step is.
    svg += text(center, label_y - 6, percentLabel(b.mean_share * 100, 0.1),
                font + " font-size=\"12\" font-weight=\"bold\" text-anchor=\"middle\"");
  }
  if (!any_value) {
    svg += text((kPlotLeft + kPlotRight) / 2, (kPlotTop + kPlotBottom) / 2,
                "No candidate has a positive weight: there is no posterior to show.",
                font + " font-size=\"15\" text-anchor=\"middle\"");
  }

  // Axes over the grid.
  const std::string axis = "stroke=\"#222\" stroke-width=\"1.5\"";
  svg += line(kPlotLeft, kPlotBottom, kPlotRight, kPlotBottom, axis);
  svg += line(kPlotLeft, kPlotBottom, kPlotLeft, kPlotTop, axis);
  svg += text((kPlotLeft + kPlotRight) / 2, kPlotBottom + 44, "Number of people known (bin)",
              font + " font-size=\"14\" text-anchor=\"middle\"");
  // The text is placed at the origin because the rotation turns about that point; the translation
  // then moves it to x 28, halfway up the plot.
  svg += text(0, 0, "Posterior share of the bin",
              font + " font-size=\"14\" text-anchor=\"middle\" transform=\"translate(28 " +
                  num((kPlotTop + kPlotBottom) / 2) + ") rotate(-90)\"");

  const RunSummary& r = summary.run;
  char footnote[256];
  // snprintf cuts the text to fit the buffer. The temporary string behind c_str() lives until the
  // call ends.
  std::snprintf(footnote, sizeof footnote,
                "%lld candidates, %lld with a positive weight, effective sample size %.1f, %s weights",
                static_cast<long long>(r.candidates), static_cast<long long>(r.positive_candidates),
                r.effective_sample_size, std::string(weightKindName(weights)).c_str());
  svg += text(kPlotRight, kHeight - 14, footnote, font + " font-size=\"11\" fill=\"#666\" text-anchor=\"end\"");
  svg += "</svg>\n";
  return svg;
}

}  // namespace netsize
