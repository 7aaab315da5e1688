/*
 * Draws a posterior summary as one SVG string, appended element by element; later elements paint
 * over earlier ones, so the grid comes first, then each bin's prior band, bar and whisker, and the
 * axes last. The share axis is scaled before anything is drawn, because every height depends on
 * its top. The footer is split into lines before the opening tag is written, since their number
 * sets the picture's height. A NaN figure counts as absent and its shape is left out.
 */
#include "report/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "report/help_layout.h"

namespace netsize {
namespace {

constexpr double kWidth = 760;
constexpr double kPlotLeft = 90;
constexpr double kPlotRight = 735;
constexpr double kPlotTop = 100;
constexpr double kPlotBottom = 390;
// Below the plot: the bins' labels, their mean shares, the axis title,
// then the footer's lines.
constexpr double kFooterTop = kPlotBottom + 86;
constexpr double kFooterLine = 14;
// A text element as written here does not wrap by itself, so the provenance is cut to this many
// characters a line beforehand.
constexpr std::size_t kFooterColumns = 125;

// The tick step for an axis from 0 to top: about five ticks.
double tickStep(double top) {
  // Takes the power of ten at or below a fifth of top, then the first of 1, 2 and 5 times it that
  // reaches that fifth. For 23 the fifth is 4.6 and the power 1, so the step is 5. top must be
  // above 0 for the logarithm; shareAxisTop sees to that.
  const double raw = top / 5;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) return m * power;
  }
  // Reached when the fifth is more than 5 times the power: for 43 it is 8.6, so the step is 10.
  return 10 * power;
}

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// content goes in as it stands, so a caller with text that may hold markup characters has to pass
// it through xmlEscaped first.
std::string text(double x, double y, const std::string& content, const std::string& attributes) {
  return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" " + attributes + ">" + content + "</text>\n";
}

std::string line(double x1, double y1, double x2, double y2, const std::string& attributes) {
  return "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" + num(y2) + "\" " +
         attributes + "/>\n";
}

// step only chooses the decimals: with steps of 0.5, whole numbers would print both 1.5 and 2 as
// 2%. The row of mean shares passes 0.1 to get one decimal whatever the axis has.
std::string percentLabel(double percent, double step) {
  char buf[32];
  std::snprintf(buf, sizeof buf, step < 1 ? "%.1f%%" : "%.0f%%", percent);
  return buf;
}

}  // namespace

// One pass over the input, so the & of an inserted entity is not escaped again. Quotes stay as
// they are: the result fits between tags, not inside an attribute.
std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

double shareAxisTop(double largest_percent) {
  // Written as a negation so that NaN also ends here and never reaches the logarithm in tickStep.
  if (!(largest_percent > 0)) return 10;
  // The step is at least a fifth of the value, so there are at most five ticks.
  const double step = tickStep(largest_percent);
  // For 43 the step is 10 and the top 50; for 12 the step is 5 and the top 15.
  const double top = std::ceil(largest_percent / step) * step;
  return top;
}

std::string renderSvgPlot(const PosteriorSummary& summary, WeightKind weights, const std::string& provenance) {
  double largest = 0;
  bool any_value = false;
  for (const BinSummary& b : summary.bins) {
    // The upper ends count as well as the mean, so that whiskers and prior bands fit under the
    // axis top along with the bars.
    for (double share : {b.mean_share, b.q95, b.prior_q95}) {
      if (!std::isnan(share)) {
        largest = std::max(largest, share * 100);
        // NaN equals nothing, so a match proves that this bin has a posterior mean. A prior alone
        // does not set any_value, and the notice in the middle of the plot is then shown.
        any_value = any_value || share == b.mean_share;
      }
    }
  }
  const double top = shareAxisTop(largest);
  // Gives the step shareAxisTop used: top is at least the largest share and at most five of those
  // steps, so the same choice comes out again.
  const double step = tickStep(top);
  // SVG's y grows downward, hence the subtraction: with a top of 50, 0% lies at 390, 25% at 245
  // and 50% at 100.
  auto y_of = [&](double percent) { return kPlotBottom - percent / top * (kPlotBottom - kPlotTop); };

  std::vector<std::string> footer_lines;
  const RunSummary& r = summary.run;
  char figures[256];
  std::snprintf(figures, sizeof figures,
                "%lld candidates, %lld with a positive weight, effective sample size %.1f, %s weights",
                static_cast<long long>(r.candidates), static_cast<long long>(r.positive_candidates),
                r.effective_sample_size, std::string(weightKindName(weights)).c_str());
  footer_lines.emplace_back(figures);
  const std::string wrapped = wrapText(provenance, kFooterColumns);
  for (std::size_t start = 0; start < wrapped.size();) {
    // After the last newline find returns npos, which min turns into the end of the text; start
    // then passes the size and the loop ends.
    const std::size_t end = std::min(wrapped.find('\n', start), wrapped.size());
    footer_lines.push_back(wrapped.substr(start, end - start));
    start = end + 1;
  }
  // Three footer lines give 476 + 3 * 14 + 8 = 526.
  const double height = kFooterTop + kFooterLine * static_cast<double>(footer_lines.size()) + 8;

  const std::string font = "font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\"";
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) + "\" height=\"" +
                    num(height) + "\" viewBox=\"0 0 " + num(kWidth) + " " + num(height) + "\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += text(kWidth / 2, 28, "Posterior share of each bin of the number of people known",
              font + " font-size=\"18\" font-weight=\"bold\" text-anchor=\"middle\"");
  svg += text(kWidth / 2, 50,
              "Blue bar: posterior mean share, with its 90% interval (black). Grey: the prior's 90% interval and "
              "mean.",
              font + " font-size=\"12\" fill=\"#444\" text-anchor=\"middle\"");
  // The one figure the survey pins down, beside what the prior says of it.
  if (!std::isnan(r.people_known_mean)) {
    char average[256];
    std::snprintf(average, sizeof average, "Average number of people known: %.1f (90%% interval %.1f to %.1f)",
                  r.people_known_mean, r.people_known_q05, r.people_known_q95);
    std::string line_text = average;
    if (!std::isnan(r.prior_people_known_mean)) {
      // The buffer can be used again because line_text already holds a copy of the first half.
      std::snprintf(average, sizeof average, "; prior %.1f (%.1f to %.1f)", r.prior_people_known_mean,
                    r.prior_people_known_q05, r.prior_people_known_q95);
      line_text += average;
    }
    svg += text(kWidth / 2, 74, line_text, font + " font-size=\"12.5\" font-weight=\"bold\" text-anchor=\"middle\"");
  }

  // Grid lines and tick labels of the share axis.
  const auto ticks = static_cast<int>(std::lround(top / step));
  for (int t = 0; t <= ticks; ++t) {
    const double percent = t * step;
    const double y = y_of(percent);
    svg += line(kPlotLeft, y, kPlotRight, y, "stroke=\"#ddd\" stroke-width=\"1\"");
    svg += text(kPlotLeft - 8, y + 4, percentLabel(percent, step), font + " font-size=\"12\" text-anchor=\"end\"");
  }
  // The row of mean shares under the bins' labels is named at its left.
  svg += text(kPlotLeft - 8, kPlotBottom + 38, "mean", font + " font-size=\"12\" fill=\"#444\" text-anchor=\"end\"");

  const double band = (kPlotRight - kPlotLeft) / static_cast<double>(summary.bins.size());
  for (std::size_t i = 0; i < summary.bins.size(); ++i) {
    const BinSummary& b = summary.bins[i];
    const double center = kPlotLeft + band * (static_cast<double>(i) + 0.5);
    // The bar left of the centre, the prior's band right of it.
    const double bar_center = center - band * 0.08;
    // In parts of the band around its centre, the bar runs from -0.33 to 0.17 and the prior's
    // strip from 0.23 to 0.37, so neighbouring bins do not touch.
    const double bar_width = band * 0.5;
    svg += text(center, kPlotBottom + 18, std::to_string(b.N), font + " font-size=\"13\" text-anchor=\"middle\"");
    if (!std::isnan(b.prior_q05) && !std::isnan(b.prior_q95)) {
      const double prior_left = bar_center + bar_width / 2 + band * 0.06;
      const double prior_width = band * 0.14;
      // A rect is placed by its upper edge, which is the higher quantile; the height is the lower
      // quantile's y less the higher one's, as y falls when the share rises.
      svg += "<rect x=\"" + num(prior_left) + "\" y=\"" + num(y_of(b.prior_q95 * 100)) + "\" width=\"" +
             num(prior_width) + "\" height=\"" + num(y_of(b.prior_q05 * 100) - y_of(b.prior_q95 * 100)) +
             "\" fill=\"#d9d9d9\"/>\n";
      if (!std::isnan(b.prior_mean)) {
        const double y = y_of(b.prior_mean * 100);
        svg += line(prior_left, y, prior_left + prior_width, y, "stroke=\"#666\" stroke-width=\"2\"");
      }
    }
    // The bin's label and its prior band are already drawn, so a bin without a posterior still
    // shows both.
    if (std::isnan(b.mean_share)) continue;
    const double bar_top = y_of(b.mean_share * 100);
    svg += "<rect x=\"" + num(bar_center - bar_width / 2) + "\" y=\"" + num(bar_top) + "\" width=\"" +
           num(bar_width) + "\" height=\"" + num(kPlotBottom - bar_top) + "\" fill=\"#5b8db8\"/>\n";
    if (!std::isnan(b.q05) && !std::isnan(b.q95)) {
      const double low = y_of(b.q05 * 100);
      const double high = y_of(b.q95 * 100);
      const std::string stroke = "stroke=\"#222\" stroke-width=\"1.5\"";
      svg += line(bar_center, low, bar_center, high, stroke);
      svg += line(bar_center - 7, low, bar_center + 7, low, stroke);
      svg += line(bar_center - 7, high, bar_center + 7, high, stroke);
    }
    // Under the axis, in a row of its own, where it cannot be taken for the
    // label of an interval's end.
    svg += text(center, kPlotBottom + 38, percentLabel(b.mean_share * 100, 0.1),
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
  svg += text((kPlotLeft + kPlotRight) / 2, kPlotBottom + 62, "Number of people known (bin)",
              font + " font-size=\"14\" text-anchor=\"middle\"");
  // Drawn at the origin and moved by the transform, so the rotation turns the title about its own
  // anchor and not about the picture's corner.
  svg += text(0, 0, "Share of the bin",
              font + " font-size=\"14\" text-anchor=\"middle\" transform=\"translate(28 " +
                  num((kPlotTop + kPlotBottom) / 2) + ") rotate(-90)\"");

  for (std::size_t k = 0; k < footer_lines.size(); ++k) {
    // The footer can carry a file name, so it is escaped; the other texts are fixed words and
    // numbers.
    svg += text(16, kFooterTop + kFooterLine * static_cast<double>(k), xmlEscaped(footer_lines[k]),
                font + " font-size=\"10.5\" fill=\"#555\"");
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace netsize
