/*
 * Renders results already worked out at several tolerances as one report in the format the options
 * ask for. The Markdown form builds its own tables from the columns' shares and summaries. The CSV
 * and JSON forms call the single-run formatters once per tolerance, with options that
 * columnOptions narrows to that tolerance, and merge the outputs, so their fields stay those of a
 * single run.
 */
#include "report/tolerance_sweep.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/output_formats.h"
#include "report/provenance.h"
#include "system/refusal.h"

namespace netsize {
namespace {

// The options of one column's run: the range's options at one tolerance.
ProgramOptions columnOptions(const ProgramOptions& options, std::int64_t tolerance) {
  ProgramOptions column = options;
  column.config.survey.tolerance = tolerance;
  // Without its range the copy describes one run at one tolerance, which is what the single-run
  // formatters are given.
  column.tolerance_sweep.clear();
  return column;
}

std::string sweepMarkdown(const ProgramOptions& options, std::span<const ToleranceColumn> columns) {
  std::string header = "\n| Num people known |";
  // Used again under the Run table, which also has a label column and then one column per
  // tolerance.
  std::string rule = "| ---- |";
  for (const ToleranceColumn& c : columns) {
    header.append(" tolerance ").append(std::to_string(c.tolerance)).append(" |");
    rule.append(" ----- |");
  }
  std::string out = header + "\n" + rule + "\n";
  const Bins& bins = options.config.bins;
  for (int bin = 0; bin < bins.count; ++bin) {
    out.append("| ").append(formatWith("%4.0f", static_cast<double>(bins.N[static_cast<std::size_t>(bin)]))).append(" |");
    for (const ToleranceColumn& c : columns) {
      // Shares are fractions: 0.123 prints as 12.3%.
      out.append(" ").append(formatWith("%4.1f", c.shares[static_cast<std::size_t>(bin)] * 100)).append("% |");
    }
    out += "\n";
  }
  // Adds one line to the Run table: cell turns a column's summary into the text of its field, so
  // each figure below needs only a label and a small function.
  const auto row = [&](const char* label, auto cell) {
    out.append("| ").append(label).append(" |");
    for (const ToleranceColumn& c : columns) out.append(" ").append(cell(c.summary)).append(" |");
    out.append("\n");
  };
  // How the run was made, the same for every column but its tolerance.
  out += "\n| Settings | |\n| ---- | ---- |\n";
  for (const Provenance& p : runProvenance(options)) {
    // options holds a single tolerance, so that row is replaced by the range, \"3 to 6\" for
    // columns at 3, 4, 5 and 6. This needs at least one column, and the columns in rising order
    // for the range to read right.
    const std::string value = p.column == "tolerance" ? std::to_string(columns.front().tolerance) + " to " +
                                                            std::to_string(columns.back().tolerance)
                                                      : p.value;
    std::string cell;
    // A bare | in a file name would end the table cell early, so a|b is written as a\|b.
    for (const char c : printableText(value)) cell += c == '|' ? std::string("\\|") : std::string(1, c);
    out += "| " + p.label + " | " + cell + " |\n";
  }
  out += "\n| Run |";
  for (const ToleranceColumn& c : columns) out.append(" tolerance ").append(std::to_string(c.tolerance)).append(" |");
  out += "\n" + rule + "\n";
  row("average number of people known, posterior mean ± MC error", [](const PosteriorSummary& s) {
    return formatWith("%.1f", s.run.people_known_mean) + " ± " + formatWith("%.2g", s.run.people_known_mcse);
  });
  row("average number of people known, 90% interval", [](const PosteriorSummary& s) {
    return formatWith("%.1f", s.run.people_known_q05) + " to " + formatWith("%.1f", s.run.people_known_q95);
  });
  // Each column's own Monte Carlo error.
  row("largest MC std. error of a bin's mean share", [](const PosteriorSummary& s) {
    double largest = 0;
    // A NaN error leaves the maximum so far unchanged.
    for (const BinSummary& b : s.bins) largest = std::isnan(b.mcse) ? largest : std::max(largest, b.mcse);
    // From a fraction to percentage points: 0.0123 prints as 1.23 points.
    return formatWith("%.2f", largest * 100) + " points";
  });
  row("effective sample size", [](const PosteriorSummary& s) { return formatWith("%.1f", s.run.effective_sample_size); });
  row("log evidence (log mean acceptance probability)", [](const PosteriorSummary& s) {
    return formatWith("%.3f", s.run.log_evidence) + " ± " + formatWith("%.2g", s.run.log_evidence_se);
  });
  // The same candidates at every tolerance.
  row("candidates", [](const PosteriorSummary& s) { return std::to_string(s.run.candidates); });
  out +=
      "\nThe columns share their candidates, so a difference between two columns is known more closely than\n"
      "either column's Monte Carlo error.\n";
  return out;
}

// Each tolerance's rows as its own run's CSV has them (its tolerance is a
// settings column), under one header.
std::string sweepCsv(const ProgramOptions& options, std::span<const ToleranceColumn> columns) {
  std::string out;
  for (const ToleranceColumn& c : columns) {
    const ProgramOptions column = columnOptions(options, c.tolerance);
    const std::string csv = formatCsv(c.shares, &c.summary, column.config.weights, &column);
    // The first CSV is kept whole; the later ones lose everything up to their first newline, which
    // is the repeated header.
    out += out.empty() ? csv : csv.substr(csv.find('\n') + 1);
  }
  return out;
}

std::string sweepJson(const ProgramOptions& options, std::span<const ToleranceColumn> columns) {
  using Json = nlohmann::ordered_json;
  Json doc;
  Json tolerances = Json::array();
  for (const ToleranceColumn& c : columns) {
    const ProgramOptions column = columnOptions(options, c.tolerance);
    // The single run's JSON text is parsed back and its parts are picked out, so a field added to
    // bins or summary there turns up here unaided.
    Json run = Json::parse(formatJson(column, c.shares, &c.summary));
    // True on the first pass only: the program, version and settings are taken once, and the
    // settings' single tolerance becomes the array of all of them.
    if (doc.empty()) {
      doc = {{"program", run["program"]}, {"version", run["version"]}, {"settings", run["settings"]}};
      Json range = Json::array();
      for (const ToleranceColumn& each : columns) range.push_back(each.tolerance);
      doc["settings"]["tolerance"] = range;
    }
    tolerances.push_back({{"tolerance", c.tolerance}, {"bins", run["bins"]}, {"summary", run["summary"]}});
  }
  // With no columns doc is still null here, and this assignment makes it an object holding just an
  // empty array.
  doc["tolerances"] = std::move(tolerances);
  return doc.dump(2) + "\n";
}

}  // namespace

std::string formatToleranceSweep(const ProgramOptions& options, std::span<const ToleranceColumn> columns) {
  switch (options.format) {
    case OutputFormat::markdown: return sweepMarkdown(options, columns);
    case OutputFormat::csv: return sweepCsv(options, columns);
    case OutputFormat::json: return sweepJson(options, columns);
  }
  return {};
}

}  // namespace netsize
