/*
 * Writes out what a scale-up posterior holds, as a CSV table of its weighted candidates and as an
 * SVG chart of the degree distribution. Both start from the posterior's stored points, which
 * candidateAt maps back to masses and group sizes, so the model and prior passed in must be those
 * the posterior was sampled with. For the chart, scaleUpDegreeBands first sums the grid's degrees
 * into a limited number of bands, and renderScaleUpPlot draws these with no further need of the
 * posterior.
 */
#include "scaleup/scaleup_draws.h"

#include <algorithm>
#include <cmath>

#include "model/int_prob.h"
#include "report/output_formats.h"
#include "report/svg_plot.h"
#include "scaleup/scaleup_report.h"

namespace netsize {

std::string formatScaleUpSamples(const ScaleUpModel& model, const Prior& prior, const ScaleUpSurvey& survey,
                                 const ScaleUpPosterior& posterior) {
  // The row loop below must write its fields in the order of this header: index, weight, average,
  // shares along the grid, hidden sizes.
  std::string out = "index,weight,average_degree";
  // Appended piece by piece: GCC 12 warns (falsely) of overlapping copies
  // in "," + std::string.
  for (std::int64_t d : model.grid.d) {
    out += ",share_";
    out += std::to_string(d);
  }
  for (const std::string& h : survey.hidden) {
    out += ',';
    // Group names are free text from the survey, so they go through csvField.
    out += csvField("size_" + h);
  }
  out += "\n";
  const std::size_t dim = posterior.dimension;
  for (std::size_t j = 0; j < posterior.weights.size(); ++j) {
    // Written as a negation so that a NaN weight is skipped too. The index printed is the
    // candidate's place in the posterior, so skipped candidates leave gaps in it.
    if (!(posterior.weights[j] > 0)) continue;
    const ScaleUpCandidate c = candidateAt(model, prior, std::span(posterior.points).subspan(j * dim, dim));
    const std::vector<double> masses = normalisedMasses(c.log_mass);
    double average = 0;
    // The mean degree under the masses: 0.25 at degree 100 and 0.75 at degree 200 give 175.
    for (std::size_t g = 0; g < masses.size(); ++g) average += masses[g] * static_cast<double>(model.grid.d[g]);
    out += std::to_string(j);
    for (double v : {posterior.weights[j], average}) {
      out += ',';
      out += formatShortestDouble(v);
    }
    for (double m : masses) {
      out += ',';
      out += formatShortestDouble(m);
    }
    for (double n : c.hidden_size) {
      out += ',';
      out += formatShortestDouble(n);
    }
    out += "\n";
  }
  return out;
}

std::vector<DegreeBand> scaleUpDegreeBands(const ScaleUpModel& model, const Prior& prior,
                                           const ScaleUpPosterior& posterior) {
  const std::vector<std::int64_t>& d = model.grid.d;
  // Rounds up so that there are at most 16 bands. A grid of 40 degrees gets 3 per band and 14
  // bands, the last holding a single degree. The minimum of 1 keeps the next line from dividing by
  // zero on an empty grid.
  const std::size_t per_row = std::max<std::size_t>(1, (d.size() + 15) / 16);
  const std::size_t rows = (d.size() + per_row - 1) / per_row;
  std::vector<std::vector<double>> shares(rows);
  const std::size_t dim = posterior.dimension;
  for (std::size_t j = 0; j < posterior.weights.size(); ++j) {
    // Shares are summed within a candidate first and weighted across candidates afterwards,
    // because the interval of a band's share cannot be had from the intervals of its single
    // degrees.
    const std::vector<double> masses =
        normalisedMasses(candidateAt(model, prior, std::span(posterior.points).subspan(j * dim, dim)).log_mass);
    for (std::size_t row = 0; row < rows; ++row) {
      double share = 0;
      for (std::size_t g = row * per_row; g < std::min(d.size(), (row + 1) * per_row); ++g) share += masses[g];
      shares[row].push_back(share);
    }
  }
  std::vector<DegreeBand> bands;
  for (std::size_t row = 0; row < rows; ++row) {
    DegreeBand band;
    band.first = d[row * per_row];
    band.last = d[std::min(d.size(), (row + 1) * per_row) - 1];
    // Without weights the bands keep their degree limits and a default share.
    if (!posterior.weights.empty()) band.share = weightedFigures(shares[row], posterior.weights);
    bands.push_back(band);
  }
  return bands;
}

std::string renderScaleUpPlot(const std::vector<DegreeBand>& bands, const ScaleUpFigures& figures,
                              const std::string& provenance) {
  constexpr double kLeft = 70, kTop = 70, kPlotHeight = 300, kBarWidth = 40, kGap = 8;
  // Each band takes a slot of 48 pixels: 16 bands give 70 + 768 + 30 = 868. The footer then has
  // room for 133 characters a line, at 6.5 pixels a character.
  const double width = kLeft + static_cast<double>(bands.size()) * (kBarWidth + kGap) + 30;
  // The footer in lines of whole clauses, each about as wide as the chart.
  const auto footer_chars = static_cast<std::size_t>(width / 6.5);
  // Starts with one empty line so that back() is valid from the first clause on.
  std::vector<std::string> footer{""};
  for (std::size_t start = 0; start < provenance.size();) {
    std::size_t end = provenance.find("; ", start);
    // The separator stays with the clause before it, and start moves forward on every pass, so the
    // loop ends.
    end = end == std::string::npos ? provenance.size() : end + 2;
    const std::string clause = provenance.substr(start, end - start);
    // The test for an empty line keeps a clause longer than the limit from leaving a blank line
    // above it; such a clause is not split.
    if (!footer.back().empty() && footer.back().size() + clause.size() > footer_chars) footer.emplace_back();
    footer.back() += clause;
    start = end;
  }
  // Grows by the same 14 pixels per line that the footer is drawn with. Two lines give a height of
  // 488, with the last baseline at 480.
  const double height = kTop + kPlotHeight + 90 + 14 * static_cast<double>(footer.size());
  double largest = 0;
  // The axis is chosen from the intervals' upper ends, not the means, so that the interval lines
  // count towards its height.
  for (const DegreeBand& b : bands) largest = std::max(largest, 100 * b.share.high);
  const double top = shareAxisTop(largest);
  // Takes a share as a fraction, while top is in percent. SVG's y grows downwards, so share 0 lies
  // at 370; with top 20, a share of 0.05 lies at 70 + 300 * 0.75 = 295.
  const auto y = [&](double share) { return kTop + kPlotHeight * (1 - 100 * share / top); };
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + formatWith("%.0f", width) + "\" height=\"" +
                    formatWith("%.0f", height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text x=\"" + formatWith("%.0f", kLeft) + "\" y=\"24\" font-size=\"16\">Degree distribution: posterior mean "
         "share with its 90% interval</text>\n";
  const QuantityFigures& a = figures.average_degree;
  svg += "<text x=\"" + formatWith("%.0f", kLeft) + "\" y=\"46\">Average degree " + formatWith("%.1f", a.mean) +
         " (90% interval " + formatWith("%.1f", a.low) + " to " + formatWith("%.1f", a.high) + ")</text>\n";
  // Six lines from 0 to top: with top 20 they stand at 0, 4, 8, 12, 16 and 20%.
  for (int tick = 0; tick <= 5; ++tick) {
    const double share = top / 100 * tick / 5;
    const std::string at = formatWith("%.1f", y(share));
    svg += "<line x1=\"" + formatWith("%.0f", kLeft) + "\" x2=\"" + formatWith("%.0f", width - 30) + "\" y1=\"" + at +
           "\" y2=\"" + at + "\" stroke=\"#ddd\"/>\n";
    svg += "<text x=\"" + formatWith("%.0f", kLeft - 6) + "\" y=\"" + at + "\" text-anchor=\"end\">" +
           formatWith("%g", top * tick / 5) + "%</text>\n";
  }
  for (std::size_t k = 0; k < bands.size(); ++k) {
    const DegreeBand& b = bands[k];
    // Half a gap on either side centres the bar in its slot: the first runs from 74 to 114, with
    // its interval line at 94.
    const double x = kLeft + static_cast<double>(k) * (kBarWidth + kGap) + kGap / 2;
    const double mid = x + kBarWidth / 2;
    // An SVG rectangle is placed by its upper edge, so it starts at the mean and its height
    // reaches down to share 0.
    svg += "<rect x=\"" + formatWith("%.1f", x) + "\" y=\"" + formatWith("%.1f", y(b.share.mean)) + "\" width=\"" +
           formatWith("%.0f", kBarWidth) + "\" height=\"" + formatWith("%.1f", y(0) - y(b.share.mean)) +
           "\" fill=\"#4a7ab5\"/>\n";
    svg += "<line x1=\"" + formatWith("%.1f", mid) + "\" x2=\"" + formatWith("%.1f", mid) + "\" y1=\"" +
           formatWith("%.1f", y(b.share.low)) + "\" y2=\"" + formatWith("%.1f", y(b.share.high)) +
           "\" stroke=\"black\" stroke-width=\"1.5\"/>\n";
    const std::string label = b.first == b.last ? std::to_string(b.first) : std::to_string(b.first) + "-" + std::to_string(b.last);
    // The text ends at the point it is turned about, so a long label runs down to the left from
    // under its bar.
    svg += "<text x=\"" + formatWith("%.1f", mid) + "\" y=\"" + formatWith("%.0f", kTop + kPlotHeight + 14) +
           "\" text-anchor=\"end\" transform=\"rotate(-45 " + formatWith("%.1f", mid) + " " +
           formatWith("%.0f", kTop + kPlotHeight + 14) + ")\" font-size=\"10\">" + label + "</text>\n";
  }
  svg += "<text x=\"" + formatWith("%.0f", width / 2) + "\" y=\"" + formatWith("%.0f", kTop + kPlotHeight + 70) +
         "\" text-anchor=\"middle\">Degree (the number of people a respondent knows)</text>\n";
  for (std::size_t k = 0; k < footer.size(); ++k) {
    // The provenance is free text, so it is escaped before it goes into the markup.
    svg += "<text x=\"10\" y=\"" + formatWith("%.0f", kTop + kPlotHeight + 96 + 14 * static_cast<double>(k)) +
           "\" font-size=\"10\">" + xmlEscaped(footer[k]) + "</text>\n";
  }
  return svg + "</svg>\n";
}

}  // namespace netsize
