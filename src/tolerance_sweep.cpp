/*
 * Turns the results of several tolerances into one report in Markdown, CSV or JSON. Markdown sets
 * the tolerances side by side as table columns, while CSV and JSON format each tolerance as a
 * single run and join the results. For that, columnOptions gives each run its own copy of the
 * options, so the caller's options stay unchanged.
 */
#include "netsize/tolerance_sweep.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

#include "netsize/output_formats.h"

namespace netsize {
namespace {

// The options of one column's run: the range's options at one tolerance.
ProgramOptions columnOptions(const ProgramOptions& options, std::int64_t tolerance) {
  ProgramOptions column = options;
  column.config.survey.tolerance = tolerance;
  // The copy describes a single run, so it must not carry the list of tolerances as well.
  column.tolerance_sweep.clear();
  return column;
}

std::string sweepMarkdown(const ProgramOptions& options, std::span<const ToleranceColumn> columns) {
  std::string header = "\n| Num people known |";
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
      // Shares are fractions: 0.125 prints as "12.5%". Each column needs at least bins.count of
      // them, since the index is not checked.
      out.append(" ").append(formatWith("%4.1f", c.shares[static_cast<std::size_t>(bin)] * 100)).append("% |");
    }
    out += "\n";
  }
  // Adds one line to the run table, with cell turning each column's run summary into text; cell is
  // auto because each lambda passed in has its own type.
  const auto row = [&](const char* label, auto cell) {
    out.append("| ").append(label).append(" |");
    for (const ToleranceColumn& c : columns) out.append(" ").append(cell(c.summary.run)).append(" |");
    out.append("\n");
  };
  out += "\n| Run |";
  for (const ToleranceColumn& c : columns) out.append(" tolerance ").append(std::to_string(c.tolerance)).append(" |");
  // The same rule serves both tables, as each has one label column and one column per tolerance.
  out += "\n" + rule + "\n";
  row("average number of people known, posterior mean",
      [](const RunSummary& r) { return formatWith("%.1f", r.people_known_mean); });
  row("average number of people known, 90% interval", [](const RunSummary& r) {
    return formatWith("%.1f", r.people_known_q05) + " to " + formatWith("%.1f", r.people_known_q95);
  });
  row("effective sample size", [](const RunSummary& r) { return formatWith("%.1f", r.effective_sample_size); });
  row("log evidence (log mean acceptance probability)", [](const RunSummary& r) {
    return formatWith("%.3f", r.log_evidence) + " ± " + formatWith("%.2g", r.log_evidence_se);
  });
  // Written without row because the number comes from the shared options: the line has a single
  // cell, however many tolerances there are.
  out += "| candidates | " + std::to_string(options.config.candidates) + ", the same at every tolerance |\n";
  return out;
}

// Each tolerance's rows as its own run's CSV has them (its tolerance is a
// settings column), under one header.
std::string sweepCsv(const ProgramOptions& options, std::span<const ToleranceColumn> columns) {
  std::string out;
  for (const ToleranceColumn& c : columns) {
    const ProgramOptions column = columnOptions(options, c.tolerance);
    const std::string csv = formatCsv(c.shares, &c.summary, column.config.weights, &column);
    // The first run's CSV is kept whole; from each later one the text up to and including its
    // first newline, the header, is cut.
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
    // Parsing the single run's own JSON keeps the field names and values here the same as in its
    // report.
    Json run = Json::parse(formatJson(column, c.shares, &c.summary));
    // The first column supplies the program, version and settings for the whole document; its
    // single tolerance is then replaced by the list, so tolerances 0, 1 and 2 give [0, 1, 2].
    if (doc.empty()) {
      doc = {{"program", run["program"]}, {"version", run["version"]}, {"settings", run["settings"]}};
      Json range = Json::array();
      for (const ToleranceColumn& each : columns) range.push_back(each.tolerance);
      doc["settings"]["tolerance"] = range;
    }
    tolerances.push_back({{"tolerance", c.tolerance}, {"bins", run["bins"]}, {"summary", run["summary"]}});
  }
  // With no columns doc is still null here, and this assignment makes it an object holding just an
  // empty list.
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
  // Reached only when format holds none of the values listed above.
  return {};
}

}  // namespace netsize
