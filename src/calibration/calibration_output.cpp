/*
 * Turns a finished CalibrationReport into output text: a Markdown table, CSV rows, a JSON document
 * or an SVG page of histograms. renderCalibrationOutput picks one of the three text formats from
 * the program options, while renderCalibrationSvg is called separately and takes its provenance
 * text ready-made. The verdicts and test statistics are copied from the report as they stand; the
 * drawing alone works out further figures, namely the expected count and 99% range of a bar.
 * Settings come from the same helpers that describe an ordinary run, so both kinds of output name
 * them alike, and an absent calibration option falls back to a default CalibrationOptions.
 */
#include "calibration/calibration_output.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/help_layout.h"
#include "report/output_formats.h"
#include "model/prior.h"
#include "report/provenance.h"
#include "report/svg_plot.h"

namespace netsize {
namespace {

// The result has no separator at either end, ten counts giving nine separators, so callers put
// their own before it. With "," the ten counts become ten CSV cells, with " " a single Markdown
// cell.
std::string barsText(const std::array<std::int64_t, kRankBars>& bars, const char* separator) {
  std::string out;
  for (std::size_t b = 0; b < bars.size(); ++b) {
    if (b > 0) out += separator;
    out += std::to_string(bars[b]);
  }
  return out;
}

// JSON has no NaN, so a p-value or statistic that is NaN becomes an explicit null and its key
// stays in the object.
nlohmann::ordered_json jsonNumber(double value) {
  if (std::isnan(value)) return nullptr;
  return value;
}

// Shared by the Markdown and JSON outputs. The two levels are printed from kFailLevel and
// kWarnLevel, so the numbers follow a change of the constants, but the wording has to be kept in
// step with the verdict's rule by hand.
std::string ruleText() {
  return "every test of every quantity adjusted together by Holm's method; a test fails when its adjusted "
         "p-value is below " +
         formatShortestDouble(kFailLevel) + " and warns when it is below " + formatShortestDouble(kWarnLevel) +
         "; the whole fails when a quantity fails or a replicate had no weight, and warns when one warns";
}

// The ranks of bar b among 0..L.
std::int64_t ranksInBar(int bar, std::int64_t ranks) {
  // Counting through rankBar itself keeps this in agreement with how ranks are binned, also where
  // L + 1 is not a multiple of 10. With L = 99 a bar has 10 ranks; with L = 24 the bars alternate
  // between 3 and 2 (ranks 0 to 2, then 3 and 4, then 5 to 7). With fewer than 10 ranks some bars
  // have none and the result is 0.
  std::int64_t count = 0;
  for (std::int64_t k = 0; k <= ranks; ++k) count += rankBar(k, ranks) == bar ? 1 : 0;
  return count;
}

}  // namespace

// Joins the simulation's own facts with the run's provenance entries as "label: value", separated
// by semicolons, on the line that the Markdown output shows after "Settings:".
std::string calibrationProvenanceLine(const ProgramOptions& options) {
  const CalibrationOptions calibration = options.calibration.value_or(CalibrationOptions{});
  std::string line = "simulated surveys: " + std::to_string(personsPerSurvey(options.config.survey)) +
                     " persons each, answers " + categoryLabels(options.config.survey.categories) +
                     ", truths from the data prior " + priorName(calibration.data_prior);
  for (const Provenance& p : runProvenance(options)) {
    // The entries on the input data and its observed counts are left out because the replicates
    // are estimated from simulated counts instead.
    if (p.column != "data" && p.column != "observed_counts") line += "; " + p.label + ": " + p.value;
  }
  return line;
}

// The text begins with a newline, which sets it apart from whatever is printed before it. The
// candidates setting is worded as particles when the SMC sampler is chosen, since there it is an
// approximate particle number.
std::string formatCalibrationMarkdown(const ProgramOptions& options, const CalibrationReport& report) {
  const CalibrationOptions calibration = options.calibration.value_or(CalibrationOptions{});
  std::string out = "\nCalibration of " + std::to_string(report.replicates) + " replicates (data prior " +
                    priorName(calibration.data_prior) + ", run prior " + priorName(options.config.prior) + ", " +
                    std::string(weightKindName(options.config.weights)) + " weights, tolerance " +
                    std::to_string(options.config.survey.tolerance) + ", " +
                    std::to_string(options.config.candidates) +
                    (calibration.sampler == Sampler::smc ? " particles of the smc sampler" : " candidates") +
                    "), truth ranked among " +
                    std::to_string(report.ranks) + " posterior draws\n";
  out += "\nSettings: " + calibrationProvenanceLine(options) + "\n";
  out +=
      "\n| Quantity | rank histogram (10 bars) | chi-square p | KS p | 90% coverage | 95% band | verdict |\n"
      "| ---- | ---- | ----- | ----- | ----- | ----- | ---- |\n";
  // The p-values shown are the raw ones, while the verdict rests on Holm's adjusted ones, so a
  // small p beside a pass is no contradiction. With 17 quantities there are 51 tests, and a
  // smallest p of 0.0005 is adjusted to 51 * 0.0005 = 0.0255, which is above the warning level.
  for (const QuantityCalibration& q : report.quantities) {
    out += "| " + q.name + " | " + barsText(q.bars, " ") + " | " + formatWith("%.3g", q.chi_square_p) + " | " +
           formatWith("%.3g", q.ks_p) + " | " + formatWith("%.3f", q.coverage) + " | " +
           formatWith("%.3f", q.band.low) + " to " + formatWith("%.3f", q.band.high) + " | " +
           verdictName(q.verdict) + (q.reasons.empty() ? "" : ": " + q.reasons) + " |\n";
  }
  out += "\n";
  // These replicates add nothing to the rows above, yet a single one makes the overall verdict a
  // fail, so the reader needs the count to understand a table of passes that ends in a failure.
  if (report.without_weight > 0) {
    out += "Replicates without any weight (left out above): " + std::to_string(report.without_weight) + "\n";
  }
  out += "Overall: " + verdictName(report.overall) + " (" + ruleText() + ")\n";
  return out;
}

// Writes a header, one row per quantity and a last row for the whole. A null options gives the
// same table without the settings columns. The header, the quantity rows and the overall row are
// built separately, so a new column has to be added to all three at the same place.
std::string formatCalibrationCsv(const CalibrationReport& report, const ProgramOptions* options) {
  // The run's settings, and the data prior, on every row, as a run's CSV has them.
  std::vector<SettingsColumn> settings;
  if (options != nullptr) {
    settings.push_back({"data_prior", priorName(options->calibration.value_or(CalibrationOptions{}).data_prior)});
    for (SettingsColumn& s : csvSettings(*options)) {
      // The "data" setting is dropped, as in the provenance line, because the surveys are
      // simulated. Moving from s is fine here, as the list is not used again after the loop.
      if (s.name != "data") settings.push_back(std::move(s));
    }
  }
  std::string out = "quantity";
  for (int b = 0; b < kRankBars; ++b) out += ",bar_" + std::to_string(b + 1);
  out +=
      ",chi_square,chi_square_p,ks_statistic,ks_p,coverage,coverage_band_low,coverage_band_high,coverage_p,"
      "chi_square_p_adjusted,ks_p_adjusted,coverage_p_adjusted,replicates,"
      "replicates_without_weight,ranks,verdict";
  for (const SettingsColumn& s : settings) out += ',' + s.name;
  out += '\n';
  // The settings and the replicate figures are the same on every row, so their cells are joined
  // once. Both strings start with a comma and can be appended straight after a finished cell.
  std::string settings_cells;
  for (const SettingsColumn& s : settings) settings_cells += ',' + s.value;
  const std::string common = ',' + std::to_string(report.replicates) + ',' + std::to_string(report.without_weight) +
                             ',' + std::to_string(report.ranks);
  for (const QuantityCalibration& q : report.quantities) {
    out += q.name + ',' + barsText(q.bars, ",");
    // The order must match the header names from chi_square to coverage_p_adjusted, eleven values
    // in all.
    for (double v : {q.chi_square, q.chi_square_p, q.ks_statistic, q.ks_p, q.coverage, q.band.low, q.band.high,
                     q.coverage_p, q.chi_square_p_adjusted, q.ks_p_adjusted, q.coverage_p_adjusted}) {
      out += ',' + formatShortestDouble(v);
    }
    out += common + ',' + verdictName(q.verdict) + settings_cells + '\n';
  }
  out += "overall";
  // The overall row has no bars or statistics of its own: 10 bars and 11 statistics make 21 empty
  // cells. The comma that opens common then ends the last of them, so replicates and the verdict
  // fall under their headings.
  for (int i = 0; i < kRankBars + 11; ++i) out += ',';
  out += common + ',' + verdictName(report.overall) + settings_cells + '\n';
  return out;
}

// Nested brace lists become objects where every element is a pair starting with a string, and
// arrays otherwise. That is why coverage_band, a list of two numbers, comes out as [low, high].
// ordered_json keeps the keys in the order written here.
std::string formatCalibrationJson(const ProgramOptions& options, const CalibrationReport& report) {
  using Json = nlohmann::ordered_json;
  // The settings exactly as a run's JSON names them.
  Json settings = Json::parse(formatJson(options, {}, nullptr))["settings"];
  // The settings above come from formatting a run without results and parsing that text back,
  // which ties this function to formatJson giving valid JSON with a "settings" member.
  const CalibrationOptions calibration = options.calibration.value_or(CalibrationOptions{});
  Json quantities = Json::array();
  for (const QuantityCalibration& q : report.quantities) {
    quantities.push_back({{"quantity", q.name},
                          {"rank_bars", std::vector<std::int64_t>(q.bars.begin(), q.bars.end())},
                          {"chi_square", jsonNumber(q.chi_square)},
                          {"chi_square_p", jsonNumber(q.chi_square_p)},
                          {"ks_statistic", jsonNumber(q.ks_statistic)},
                          {"ks_p", jsonNumber(q.ks_p)},
                          {"coverage", jsonNumber(q.coverage)},
                          {"coverage_band", {q.band.low, q.band.high}},
                          {"coverage_p", jsonNumber(q.coverage_p)},
                          {"chi_square_p_adjusted", jsonNumber(q.chi_square_p_adjusted)},
                          {"ks_p_adjusted", jsonNumber(q.ks_p_adjusted)},
                          {"coverage_p_adjusted", jsonNumber(q.coverage_p_adjusted)},
                          {"verdict", verdictName(q.verdict)},
                          {"reasons", q.reasons}});
  }
  Json doc = {{"program", "netsize"},
              {"version", NETSIZE_VERSION},
              {"settings", std::move(settings)},
              {"calibration",
               {{"replicates", report.replicates},
                {"ranks", report.ranks},
                {"data_prior", priorName(calibration.data_prior)},
                {"replicate_seed_words", "replicate r has seed words (2^63 + 2*seed, 2*r)"},
                {"replicates_without_weight", report.without_weight},
                {"rule", ruleText()}}},
              {"quantities", std::move(quantities)},
              {"verdict", verdictName(report.overall)}};
  return doc.dump(2) + "\n";
}

// The CSV is given the options too, so its rows carry the settings columns. A format without a
// case here yields an empty string.
std::string renderCalibrationOutput(const ProgramOptions& options, const CalibrationReport& report) {
  switch (options.format) {
    case OutputFormat::markdown: return formatCalibrationMarkdown(options, report);
    case OutputFormat::csv: return formatCalibrationCsv(report, &options);
    case OutputFormat::json: return formatCalibrationJson(options, report);
  }
  return {};
}

// Draws one panel per quantity, three to a row, all on the same count axis so that bar heights
// compare across panels. SVG paints in document order, so what is appended later covers what came
// before: background, panel tint, grey ranges, bars, expectation lines, then axes and labels.
std::string renderCalibrationSvg(const CalibrationReport& report, const std::string& provenance) {
  constexpr int kColumns = 3;
  constexpr double kPanelWidth = 264;
  constexpr double kPanelHeight = 226;
  constexpr double kTop = 80;
  constexpr double kMargin = 16;
  const int panels = static_cast<int>(report.quantities.size());
  // Integer division rounded up, so a part-filled last row still gets its height: 17 panels give
  // (17 + 2) / 3 = 6 rows.
  const int rows = (panels + kColumns - 1) / kColumns;
  const double width = kMargin * 2 + kColumns * kPanelWidth;
  const std::string footer = wrapText(provenance, 150);
  // The number of lines is the number of line breaks plus one, and 0 for an empty provenance,
  // which then takes no room. The page height and the footer loop at the end both rely on it.
  const auto footer_lines = static_cast<double>(provenance.empty() ? 0 : std::count(footer.begin(), footer.end(), '\n') + 1);
  const double height = kTop + rows * kPanelHeight + kMargin + footer_lines * 14 + 10;
  const auto num = [](double v) { return formatWith("%.1f", v); };
  const std::string font = "font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\"";
  // Replicates without weight have no rank, so the expected counts and ranges are scaled by the
  // remaining ones.
  const auto weighed = static_cast<double>(report.replicates - report.without_weight);

  // Each bar's expected count and the central 99% of its binomial count.
  std::array<double, kRankBars> expected{};
  std::array<ShareRange, kRankBars> band{};
  // Starting from 1 keeps the axis scale above zero even when the bars are empty, since y_of
  // divides by it.
  double top = 1;
  for (int b = 0; b < kRankBars; ++b) {
    // A bar's probability is its part of the L + 1 possible ranks, not a flat tenth. With 200
    // weighed replicates and L = 99 it is 10 / 100, so 20 are expected.
    const double share = static_cast<double>(ranksInBar(b, report.ranks)) / static_cast<double>(report.ranks + 1);
    expected[static_cast<std::size_t>(b)] = weighed * share;
    band[static_cast<std::size_t>(b)] =
        binomialCentralRange(static_cast<std::int64_t>(weighed), share, 0.99);
    top = std::max(top, band[static_cast<std::size_t>(b)].high * weighed);
  }
  for (const QuantityCalibration& q : report.quantities) {
    for (const std::int64_t c : q.bars) top = std::max(top, static_cast<double>(c));
  }
  // A round count at the top of the count axis, with ticks at its halves.
  const double count_step = std::max(1.0, std::ceil(top * 1.05 / 2));
  top = 2 * count_step;
  // The first rank of each bar, for the rank axis's ticks.
  std::array<std::int64_t, kRankBars + 1> first_rank{};
  // A running sum, so the extra last entry is L + 1, one past the highest rank. With L = 99 the
  // entries are 0, 10, 20 and so on up to 100.
  for (int b = 0; b < kRankBars; ++b) first_rank[static_cast<std::size_t>(b + 1)] = first_rank[static_cast<std::size_t>(b)] + ranksInBar(b, report.ranks);

  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" +
                    num(height) + "\" viewBox=\"0 0 " + num(width) + " " + num(height) + "\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text x=\"" + num(width / 2) + "\" y=\"26\" " + font +
         " font-size=\"17\" font-weight=\"bold\" text-anchor=\"middle\">Calibration of " +
         std::to_string(report.replicates) + " replicates: overall " + verdictName(report.overall) + "</text>\n";
  svg += "<text x=\"" + num(width / 2) + "\" y=\"48\" " + font +
         " font-size=\"12\" text-anchor=\"middle\">Bars: how often the truth's rank among " +
         std::to_string(report.ranks) +
         " posterior draws fell in each tenth of the ranks. Line: the uniform expectation;</text>\n";
  svg += "<text x=\"" + num(width / 2) + "\" y=\"64\" " + font +
         " font-size=\"12\" text-anchor=\"middle\">grey: its central 99% range. A panel that warns is yellow, "
         "one that fails red.</text>\n";
  for (int p = 0; p < panels; ++p) {
    const QuantityCalibration& q = report.quantities[static_cast<std::size_t>(p)];
    // Panels fill row by row. The remainder gives the column and the integer quotient the row, so
    // panel 4 is in column 1 of row 1, at x = 16 + 264 = 280 and y = 80 + 226 = 306.
    const double panel_left = kMargin + (p % kColumns) * kPanelWidth;
    const double panel_y = kTop + (p / kColumns) * kPanelHeight;
    const double left = panel_left + 40;
    const double right = panel_left + kPanelWidth - 14;
    const double plot_top = panel_y + 30;
    const double bottom = panel_y + kPanelHeight - 70;
    // SVG's y grows downwards, so a count of 0 maps to bottom and a count of top to plot_top. The
    // lambda reads top by reference and needs the rounded value set above.
    const auto y_of = [&](double count) { return bottom - count / top * (bottom - plot_top); };
    const double bar_width = (right - left) / kRankBars;
    // A panel that warns or fails stands out before its numbers are read.
    if (q.verdict != Verdict::pass) {
      // The tint is inset from the panel's edges, leaving a gap between neighbours, and is drawn
      // before the panel's contents so that it stays behind them.
      const bool failed = q.verdict == Verdict::fail;
      svg += "<rect x=\"" + num(panel_left + 3) + "\" y=\"" + num(panel_y + 4) + "\" width=\"" +
             num(kPanelWidth - 6) + "\" height=\"" + num(kPanelHeight - 8) + "\" rx=\"6\" fill=\"" +
             (failed ? "#fbe3e2" : "#fff4d6") + "\" stroke=\"" + (failed ? "#c0504d" : "#d4a017") +
             "\" stroke-width=\"1.5\"/>\n";
    }
    svg += "<text x=\"" + num((left + right) / 2) + "\" y=\"" + num(panel_y + 20) + "\" " + font +
           " font-size=\"12.5\" text-anchor=\"middle\">" + q.name + ": <tspan font-weight=\"bold\">" +
           verdictName(q.verdict) + "</tspan></text>\n";
    // The grey ranges get a pass of their own ahead of the bars, so that none of them covers a bar
    // or an expectation line. The high end has the smaller y, which makes it the rectangle's top
    // edge and keeps the height from being negative.
    for (int b = 0; b < kRankBars; ++b) {
      const double x = left + b * bar_width;
      const ShareRange& r = band[static_cast<std::size_t>(b)];
      svg += "<rect x=\"" + num(x) + "\" y=\"" + num(y_of(r.high * weighed)) + "\" width=\"" + num(bar_width) +
             "\" height=\"" + num(y_of(r.low * weighed) - y_of(r.high * weighed)) + "\" fill=\"#dddddd\"/>\n";
    }
    for (int b = 0; b < kRankBars; ++b) {
      const double x = left + b * bar_width;
      const auto c = static_cast<double>(q.bars[static_cast<std::size_t>(b)]);
      // The bar is 2 units narrower on either side than its slot, so the grey range stays visible
      // beside it. Bars turn red on a failure; a warning keeps them blue and shows by the panel's
      // tint.
      svg += "<rect x=\"" + num(x + 2) + "\" y=\"" + num(y_of(c)) + "\" width=\"" + num(bar_width - 4) +
             "\" height=\"" + num(bottom - y_of(c)) + "\" fill=\"" +
             (q.verdict == Verdict::fail ? "#c0504d" : "#4f81bd") + "\"/>\n";
      const double e = expected[static_cast<std::size_t>(b)];
      svg += "<line x1=\"" + num(x) + "\" y1=\"" + num(y_of(e)) + "\" x2=\"" + num(x + bar_width) + "\" y2=\"" +
             num(y_of(e)) + "\" stroke=\"black\" stroke-width=\"1.5\"/>\n";
    }
    // The count axis: 0, half and the top, in replicates.
    svg += "<line x1=\"" + num(left) + "\" y1=\"" + num(plot_top) + "\" x2=\"" + num(left) + "\" y2=\"" + num(bottom) +
           "\" stroke=\"black\"/>\n";
    // Text is placed by its baseline, so the label sits 3.5 units lower to centre its digits on
    // the tick.
    for (int t = 0; t <= 2; ++t) {
      const double y = y_of(t * count_step);
      svg += "<line x1=\"" + num(left - 4) + "\" y1=\"" + num(y) + "\" x2=\"" + num(left) + "\" y2=\"" + num(y) +
             "\" stroke=\"black\"/>\n<text x=\"" + num(left - 6) + "\" y=\"" + num(y + 3.5) + "\" " + font +
             " font-size=\"10\" text-anchor=\"end\">" + formatWith("%.0f", t * count_step) + "</text>\n";
    }
    // The rank axis: a tick at each bar's first rank, labelled at every other.
    svg += "<line x1=\"" + num(left) + "\" y1=\"" + num(bottom) + "\" x2=\"" + num(right) + "\" y2=\"" +
           num(bottom) + "\" stroke=\"black\"/>\n";
    for (int b = 0; b <= kRankBars; ++b) {
      const double x = left + b * bar_width;
      svg += "<line x1=\"" + num(x) + "\" y1=\"" + num(bottom) + "\" x2=\"" + num(x) + "\" y2=\"" + num(bottom + 4) +
             "\" stroke=\"black\"/>\n";
      if (b % 2 == 0) {
        // The last tick is the end of the axis and begins no bar, so it is labelled with the
        // highest rank L instead of the L + 1 stored there. With L = 99 the labels read 0, 20, 40,
        // 60, 80 and 99.
        const std::int64_t rank = b == kRankBars ? report.ranks : first_rank[static_cast<std::size_t>(b)];
        svg += "<text x=\"" + num(x) + "\" y=\"" + num(bottom + 15) + "\" " + font +
               " font-size=\"10\" text-anchor=\"middle\">" + std::to_string(rank) + "</text>\n";
      }
    }
    svg += "<text x=\"" + num((left + right) / 2) + "\" y=\"" + num(bottom + 28) + "\" " + font +
           " font-size=\"10\" fill=\"#444\" text-anchor=\"middle\">rank of the truth</text>\n";
    // Two short lines, so that no panel's figures reach into the next one.
    svg += "<text x=\"" + num((left + right) / 2) + "\" y=\"" + num(bottom + 43) + "\" " + font +
           " font-size=\"10.5\" text-anchor=\"middle\">chi-square p " + formatWith("%.3g", q.chi_square_p) +
           ", KS p " + formatWith("%.3g", q.ks_p) + "</text>\n";
    svg += "<text x=\"" + num((left + right) / 2) + "\" y=\"" + num(bottom + 57) + "\" " + font +
           " font-size=\"10.5\" text-anchor=\"middle\">90% coverage " + formatWith("%.3f", q.coverage) + "</text>\n";
  }
  std::size_t line_start = 0;
  for (int k = 0; k < static_cast<int>(footer_lines); ++k) {
    // The last line has no line break after it, so find gives npos and the minimum turns that into
    // the end of the text. The loop must stop there: line_start is then one past the size, and
    // another substr from it would throw.
    const std::size_t end = std::min(footer.find('\n', line_start), footer.size());
    // Escaping follows the wrapping and splitting, so entities such as &amp; do not count towards
    // the wrap width and cannot be cut in two.
    const std::string line_text = xmlEscaped(footer.substr(line_start, end - line_start));
    svg += "<text x=\"" + num(kMargin) + "\" y=\"" + num(kTop + rows * kPanelHeight + 16 + k * 14) + "\" " + font +
           " font-size=\"10.5\" fill=\"#555\">" + line_text + "</text>\n";
    line_start = end + 1;
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace netsize
