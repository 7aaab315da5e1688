/*
 * Fills in the figures derived from a finished run and writes them out as Markdown, CSV or JSON,
 * with a one-line account of the run and a table of respondents beside them. addScaleUpFigures has
 * to run before renderScaleUpReport, because the three writers index the masses, the hidden
 * groups' figures and the classic estimates without testing their lengths. Questions are numbered
 * with the known groups first and the hidden ones after them, so hidden group h is question
 * known.size() + h throughout. Markdown rounds for reading, while CSV and JSON keep the precision
 * of the doubles. The report points to its survey and model without owning them, so both must
 * outlive these calls.
 */
#include "scaleup/scaleup_report.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "report/output_formats.h"
#include "system/refusal.h"

namespace netsize {

// Text with none of the four special characters comes back unchanged. Otherwise a name such as a
// "b", c is written as "a ""b"", c", which a CSV reader turns back into the same text.
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

namespace {

using Json = nlohmann::ordered_json;

// JSON has no way to write NaN or infinity, so such a value becomes null, for example the NaN that
// holdoutRow gives for a run without weights.
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// Seventeen significant digits are enough to read the same double back, at the price of forms such
// as 0.10000000000000001 for 0.1.
std::string exact(double value) { return formatWith("%.17g", value); }
std::string whole(double value) { return formatWith("%.0f", value); }

// The expected number of known-group memberships per acquaintance: sizes 200 and 300 in a
// population of 100000 give 0.005. Someone who belongs to two groups counts twice, so this is not
// the share of distinct people. The sizes are turned into doubles before they are added, which
// keeps the sum clear of integer overflow.
double totalChance(const ScaleUpSurvey& s) {
  double total = 0;
  for (const KnownGroup& g : s.known) total += static_cast<double>(g.size);
  return total / static_cast<double>(s.population);
}

// Joins the labels with commas, the form parseRangeRule reads, so a rule is shown as it was typed.
// An empty rule gives an empty text.
std::string ruleText(const RangeRule& rule) {
  std::string text;
  for (const AnswerRange& range : rule) text += (text.empty() ? "" : ",") + range.label;
  return text;
}

// With 12 known groups, q = 11 is the last known one and q = 12 is hidden[0]. The caller keeps q
// below questions().
std::string questionName(const ScaleUpSurvey& s, std::size_t q) {
  return q < s.known.size() ? s.known[q].name : s.hidden[q - s.known.size()];
}

// Which questions were answered in ranges, and how each estimate reads them.
std::string rangesLine(const ScaleUpSurvey& s) {
  std::string listed;
  for (std::size_t q = 0; q < s.questions(); ++q) {
    if (s.ranged(q)) listed += (listed.empty() ? "" : "; ") + questionName(s, q) + " in " + ruleText(s.ranges[q]);
  }
  // An empty text, not an empty line: the caller adds the line break that ends the list in either
  // case.
  if (listed.empty()) return "";
  return "- Answers in ranges: " + listed +
         "; the Bayesian model sums each range's binomial terms, the classic estimators use its midpoint (an open "
         "range such as 11+ its low end)\n";
}

// The Markdown list and scaleUpProvenance share this wording, so the two cannot disagree on how a
// run was made. The candidates setting is worded as particles split over islands for smc and as
// draws from the prior for the other case.
std::string samplerLine(const ScaleUpReport& r) {
  std::string line = std::string(samplerName(r.sampling.sampler)) + ", " + std::to_string(r.sampling.candidates) +
                     (r.sampling.sampler == Sampler::smc
                          ? " particles in " + std::to_string(r.posterior.smc_islands) + " islands"
                          : " candidates from the prior");
  if (r.sampling.sampler == Sampler::smc) line += " (at most " + std::to_string(r.posterior.smc_steps) + " temperature steps)";
  return line + ", seed " + std::to_string(r.sampling.seed) + ", " + std::to_string(r.posterior.likelihood_evaluations) +
         " likelihood evaluations";
}

// Reads the first and last value, so the grid must hold at least one; the range shown is right
// because the values are in rising order.
std::string gridLine(const DegreeGrid& grid) {
  return std::to_string(grid.d.size()) + " degree values from " + std::to_string(grid.d.front()) + " to " +
         std::to_string(grid.d.back());
}

// Neighbouring degree values in rows of about a sixteenth of the grid.
std::string degreeRows(const ScaleUpReport& r) {
  const std::vector<std::int64_t>& d = r.model->grid.d;
  // Rounding up keeps the table to 16 rows at most: 40 values give (40 + 15) / 16 = 3 per row, so
  // 13 full rows and a last one with a single value.
  const std::size_t per_row = std::max<std::size_t>(1, (d.size() + 15) / 16);
  std::string out = "| Degree | Posterior mean % |\n| ---- | ----- |\n";
  for (std::size_t first = 0; first < d.size(); first += per_row) {
    // The row's last index is inclusive and cut at the end of the grid. With 40 values and 3 per
    // row, the row starting at index 39 ends at min(40, 42) - 1 = 39 and is shown as one degree,
    // not as a range.
    const std::size_t last = std::min(d.size(), first + per_row) - 1;
    double share = 0;
    // degree_masses runs parallel to the grid, so index g means the same degree in both. The row
    // shows the summed mass of its degrees, not their average.
    for (std::size_t g = first; g <= last; ++g) share += r.figures.degree_masses[g];
    const std::string range = first == last ? std::to_string(d[first])
                                            : std::to_string(d[first]) + " to " + std::to_string(d[last]);
    out += "| " + range + " | " + formatWith("%.1f", 100 * share) + "% |\n";
  }
  return out;
}

// The cells follow the order of the heading in markdown(): posterior mean, median and interval,
// then the prior's median and interval. The prior's mean is not shown, so a column added here
// needs one in that heading too.
std::string figureRow(const char* name, const QuantityFigures& post, const QuantityFigures& prior) {
  return std::string("| ") + name + " | " + formatWith("%.1f", post.mean) + " | " + formatWith("%.1f", post.median) +
         " | " + formatWith("%.1f", post.low) + " to " + formatWith("%.1f", post.high) + " | " +
         formatWith("%.1f", prior.median) + " | " + formatWith("%.1f", prior.low) + " to " +
         formatWith("%.1f", prior.high) + " |\n";
}

// The average degree's Monte Carlo error, and what it comes from.
std::string errorLine(const ScaleUpReport& r) {
  const ScaleUpFigures& f = r.figures;
  const std::string batches = r.sampling.sampler == Sampler::smc ? " islands" : " batches of candidates";
  // Handled first because the lines below would otherwise print a non-finite error and a ratio
  // made from it. The text still names what was too few, islands or batches, according to the
  // sampler.
  if (!std::isfinite(f.average_degree_error)) {
    return "Monte Carlo error of the average degree: not known (fewer than two" + batches + " with weight)";
  }
  // The percentage sets the error against the posterior mean: an error of 0.5 on an average degree
  // of 250 is 100 * 0.5 / 250 = 0.2%.
  std::string line = "Monte Carlo error of the average degree: " + formatWith("%.3g", f.average_degree_error) + " (" +
                     formatWith("%.2g", 100 * f.average_degree_error / f.average_degree.mean) +
                     "% of its posterior mean), from the spread between " + std::to_string(f.batches) + batches +
                     " (their effective number " + formatWith("%.1f", f.effective_batches) + ")";
  // Added just when a target was asked for. target_reached starts out true, so without this test a
  // run with no target would claim to have met one.
  if (r.target_error) {
    line += "; --target-error " + formatWith("%g", *r.target_error) + " (% of the average degree) " +
            (r.target_reached ? "reached" : "not reached") + " with " + std::to_string(r.sampling.candidates) +
            (r.sampling.sampler == Sampler::smc ? " particles" : " candidates") +
            (r.target_reached ? "" : ", the --max-candidates limit: these figures are the best so far");
  }
  return line;
}

// Builds the document from top to bottom in one string. The hidden groups, the predictive columns
// and the hold-out table appear when the report has data for them; the rest is written for each
// run.
std::string markdown(const ScaleUpReport& r) {
  const ScaleUpSurvey& s = *r.survey;
  std::string out = "# Network scale-up estimate\n\n";
  out += "- Data: " + printableText(r.responses_path) + ", " + std::to_string(s.respondents()) + " respondents (" +
         std::to_string(r.model->rows) + " distinct answer rows), " + std::to_string(s.known.size()) +
         " known groups from " + printableText(r.groups_path) + ", " + std::to_string(s.hidden.size()) +
         " hidden; population " + std::to_string(s.population) +
         (s.top_code ? "; known groups' answers top-coded at " + std::to_string(*s.top_code) : "") + "\n";
  out += "- Model: " + gridLine(r.model->grid) + ", prior " + priorName(r.sampling.prior) +
         " on the degrees and log-uniform from 1 to N on each hidden size; answers Binomial(d, size / N); exact "
         "likelihood\n";
  out += "- Sampler: " + samplerLine(r) + "; effective sample size " + formatWith("%.1f", r.posterior.effective_sample_size) +
         "; log evidence " + formatWith("%.4f", r.posterior.log_evidence) + "\n";
  out += "- Missing answers: left out for that respondent by the Bayesian model, counted as 0 by the classic "
         "estimators\n";
  // rangesLine brings its own line break or is empty, so the one added here leaves a blank line
  // before the heading either way.
  out += rangesLine(s) + "\n";
  out += "## Degree (the number of people a respondent knows)\n\n";
  out += "| Quantity | Posterior mean | Posterior median | 90% interval | Prior median | Prior 90% interval |\n";
  out += "| ---- | ---- | ---- | ---- | ---- | ---- |\n";
  out += figureRow("Average degree", r.figures.average_degree, r.figures.prior_average_degree);
  out += figureRow("Median degree", r.figures.median_degree, r.figures.prior_median_degree);
  out += "\n" + errorLine(r) + "\n";
  out += "\nClassic known-population degrees: mean " + formatWith("%.1f", r.known_population_degrees.mean) +
         ", median " + formatWith("%.1f", r.known_population_degrees.median) + ", max " +
         formatWith("%.1f", r.known_population_degrees.max) + "\n\n";
  out += degreeRows(r);
  if (!s.hidden.empty()) {
    out += "\n## Hidden populations\n\n| Group | Scale-up estimate | Posterior mean | Posterior median | 90% interval |\n";
    out += "| ---- | ---- | ---- | ---- | ---- |\n";
    // The classic estimates and the Bayesian figures are both in the survey's order of hidden
    // groups, so one index pairs them in a row.
    for (std::size_t h = 0; h < s.hidden.size(); ++h) {
      const QuantityFigures& f = r.figures.hidden[h];
      out += "| " + s.hidden[h] + " | " + whole(r.scale_up_estimates[h]) + " | " + whole(f.mean) + " | " +
             whole(f.median) + " | " + whole(f.low) + " to " + whole(f.high) + " |\n";
    }
  }
  // One flag decides both the heading and the cells of the rows below, which keeps their column
  // counts equal; a Markdown table falls apart when they differ.
  const bool checked = !r.checks.empty();
  out += "\n## Questions\n\n| Question | Size | Missing answers |";
  out += checked ? " Dispersion | Replicated dispersion | Predictive p-value |\n| ---- | ---- | ---- | ---- | ---- | ---- |\n"
                 : "\n| ---- | ---- | ---- |\n";
  for (std::size_t q = 0; q < s.questions(); ++q) {
    const bool known = q < s.known.size();
    // A hidden group has no size to print, so its cell holds the word "hidden" in place of a
    // number.
    out += "| " + (known ? s.known[q].name : s.hidden[q - s.known.size()]) + " | " +
           (known ? std::to_string(s.known[q].size) : std::string("hidden")) + " | " + std::to_string(s.missing[q]) +
           " |";
    if (checked) {
      // The row so far ends in a bar with no blank after it, so the blank is added before the
      // three further cells.
      out += ' ';
      out += formatWith("%.2f", r.checks[q].observed_dispersion) + " | " +
             formatWith("%.2f", r.checks[q].replicated_dispersion) + " | " + formatWith("%.3f", r.checks[q].p_value) + " |";
    }
    out += "\n";
  }
  if (checked) {
    out += "\nDispersion is the answers' variance over their mean; the replicated one is the mean over " +
           std::to_string(kPredictiveDraws) +
           " tables drawn from the posterior. A small p-value means more spread than the binomial model gives: "
           "some respondents are much more or less likely to know the group (barrier effects).\n";
  }
  // The survey reader demands a known group of size 1 or more, so the chance is above 0 and 1 /
  // chance can be formed. With a chance of 0.005 the text says 0.5% of the population, 0.005 d
  // members known, and d above 200.
  const double chance = totalChance(s);
  out += "\nThe known groups together hold " + formatWith("%.4g", 100 * chance) +
         "% of the population: a respondent of degree d knows about " + formatWith("%.4g", chance) +
         " d of their members, so a degree is told apart from a neighbour once " + formatWith("%.4g", chance) +
         " d is well above 1 (d above " + formatWith("%.0f", 1 / chance) + ").\n";
  if (!r.holdout.empty()) {
    out += "\n## Hold-out: each known group estimated from the others\n\n";
    out += "| Group | Known size | Scale-up estimate | Posterior mean |\n| ---- | ---- | ---- | ---- |\n";
    // Filled in step with the table rows, so an estimate and the true size it is measured against
    // share an index when the two error figures are worked out.
    std::vector<double> classic, bayes, truth;
    for (const ScaleUpHoldoutRow& h : r.holdout) {
      out += "| " + h.name + " | " + std::to_string(h.known_size) + " | " + whole(h.scale_up_estimate) + " | " +
             whole(h.posterior_mean) + " |\n";
      classic.push_back(h.scale_up_estimate);
      bayes.push_back(h.posterior_mean);
      truth.push_back(static_cast<double>(h.known_size));
    }
    // The cell under the known size stays empty, because the error belongs to the two estimates
    // and the sizes are what they are compared with.
    out += "| mean absolute relative error | | " + formatWith("%.3f", meanAbsoluteRelativeError(classic, truth)) +
           " | " + formatWith("%.3f", meanAbsoluteRelativeError(bayes, truth)) + " |\n";
  }
  return out;
}

// Quoting is applied to name alone. Section and statistic go out as given, so a caller that builds
// one of them from other text has to see to its quoting first.
void csvRow(std::string& out, const std::string& section, const std::string& name, const std::string& statistic,
            double value) {
  out += section + "," + csvField(name) + "," + statistic + "," + exact(value) + "\n";
}

// Spreads one quantity over four rows that share section and name, so a reader can pick a figure
// by its statistic.
void csvFigures(std::string& out, const std::string& section, const std::string& name, const QuantityFigures& f) {
  csvRow(out, section, name, "mean", f.mean);
  csvRow(out, section, name, "median", f.median);
  csvRow(out, section, name, "interval_90_low", f.low);
  csvRow(out, section, name, "interval_90_high", f.high);
}

// Puts figures of different kinds into one table with four columns, so new figures add rows and
// leave the columns alone. Rows that belong to the run as a whole have an empty name, and sections
// without data add no rows.
std::string csv(const ScaleUpReport& r) {
  const ScaleUpSurvey& s = *r.survey;
  std::string out = "section,name,statistic,value\n";
  csvFigures(out, "posterior", "average_degree", r.figures.average_degree);
  csvRow(out, "posterior", "average_degree", "mean_monte_carlo_error", r.figures.average_degree_error);
  csvFigures(out, "posterior", "median_degree", r.figures.median_degree);
  csvFigures(out, "prior", "average_degree", r.figures.prior_average_degree);
  csvFigures(out, "prior", "median_degree", r.figures.prior_median_degree);
  csvRow(out, "known_population_degrees", "", "mean", r.known_population_degrees.mean);
  csvRow(out, "known_population_degrees", "", "median", r.known_population_degrees.median);
  csvRow(out, "known_population_degrees", "", "max", r.known_population_degrees.max);
  for (std::size_t h = 0; h < s.hidden.size(); ++h) {
    csvRow(out, "hidden_population", s.hidden[h], "scale_up_estimate", r.scale_up_estimates[h]);
    csvFigures(out, "hidden_population", s.hidden[h], r.figures.hidden[h]);
  }
  for (const ScaleUpHoldoutRow& h : r.holdout) {
    // The value column holds doubles, so counts are converted; whole numbers up to 2^53 come
    // through exactly.
    csvRow(out, "holdout", h.name, "known_size", static_cast<double>(h.known_size));
    csvRow(out, "holdout", h.name, "scale_up_estimate", h.scale_up_estimate);
    csvRow(out, "holdout", h.name, "posterior_mean", h.posterior_mean);
  }
  for (std::size_t q = 0; q < s.questions(); ++q) {
    csvRow(out, "missing_answers", q < s.known.size() ? s.known[q].name : s.hidden[q - s.known.size()], "count",
           static_cast<double>(s.missing[q]));
  }
  for (std::size_t q = 0; q < s.questions(); ++q) {
    if (!s.ranged(q)) continue;
    for (const AnswerRange& range : s.ranges[q]) {
      // The label is part of the statistic, which csvRow does not quote, hence csvField here.
      // Labels made by parseRangeRule consist of digits, dashes and plus signs, so they pass
      // through unchanged.
      csvRow(out, "answer_ranges", questionName(s, q), "midpoint_" + csvField(range.label), rangeMidpoint(range));
    }
  }
  // Bounded by the number of checks, not of questions: a run without the check has none and writes
  // no rows, and otherwise q is the question's number.
  for (std::size_t q = 0; q < r.checks.size(); ++q) {
    const std::string name = q < s.known.size() ? s.known[q].name : s.hidden[q - s.known.size()];
    csvRow(out, "predictive_check", name, "observed_dispersion", r.checks[q].observed_dispersion);
    csvRow(out, "predictive_check", name, "replicated_dispersion", r.checks[q].replicated_dispersion);
    csvRow(out, "predictive_check", name, "p_value", r.checks[q].p_value);
  }
  // One row per grid value with the degree as its name, where the Markdown table adds neighbouring
  // degrees together.
  for (std::size_t g = 0; g < r.model->grid.d.size(); ++g) {
    csvRow(out, "degree_distribution", std::to_string(r.model->grid.d[g]), "posterior_mean_share", r.figures.degree_masses[g]);
  }
  csvRow(out, "run", "", "log_evidence", r.posterior.log_evidence);
  csvRow(out, "run", "", "effective_sample_size", r.posterior.effective_sample_size);
  return out;
}

Json figuresJson(const QuantityFigures& f) {
  return Json{{"mean", number(f.mean)}, {"median", number(f.median)},
              {"interval_90", Json::array({number(f.low), number(f.high)})}};
}

// The ordered JSON type keeps keys in the order they are inserted, so the order of the assignments
// here is the order in the output. Moving one changes the text of the document though not its
// meaning.
std::string json(const ScaleUpReport& r) {
  const ScaleUpSurvey& s = *r.survey;
  Json doc;
  Json known = Json::array();
  for (const KnownGroup& g : s.known) known.push_back(Json{{"name", g.name}, {"size", g.size}});
  Json questions = Json::array();
  for (std::size_t q = 0; q < s.questions(); ++q) {
    // A braced list whose items are all pairs starting with a string is read by the library as an
    // object. An item of another shape would turn the whole list into an array.
    Json question{{"name", q < s.known.size() ? s.known[q].name : s.hidden[q - s.known.size()]},
                  {"kind", q < s.known.size() ? "known" : "hidden"},
                  {"missing_answers", s.missing[q]}};
    if (s.ranged(q)) {
      // Starts as an object, with the range labels as keys: the range 2-5 gives "2-5": 3.5.
      Json midpoints = Json::object();
      for (const AnswerRange& range : s.ranges[q]) midpoints[range.label] = rangeMidpoint(range);
      question["answer_ranges"] = ruleText(s.ranges[q]);
      question["classic_midpoints"] = midpoints;
    }
    // Without the check the key is left out altogether, unlike the optional settings below, which
    // are present as null.
    if (!r.checks.empty()) {
      question["predictive_check"] = Json{{"observed_dispersion", number(r.checks[q].observed_dispersion)},
                                          {"replicated_dispersion", number(r.checks[q].replicated_dispersion)},
                                          {"p_value", number(r.checks[q].p_value)}};
    }
    questions.push_back(question);
  }
  // An unset top code or target is written as null, so a reader finds the same keys for each run.
  // target_reached is null as well when no target was set, because its default of true would
  // otherwise read as a target met.
  doc["settings"] = Json{{"responses", r.responses_path},
                         {"known_populations", r.groups_path},
                         {"population", s.population},
                         {"known_groups", known},
                         {"hidden", s.hidden},
                         {"top_code", s.top_code ? Json(*s.top_code) : Json(nullptr)},
                         {"degree_values", r.model->grid.d},
                         {"prior", priorName(r.sampling.prior)},
                         {"hidden_size_prior", "log-uniform from 1 to the population"},
                         {"weights", "exact"},
                         {"sampler", samplerName(r.sampling.sampler)},
                         {"candidates", r.sampling.candidates},
                         {"seed", r.sampling.seed},
                         {"target_error_percent", r.target_error ? Json(*r.target_error) : Json(nullptr)},
                         {"target_reached", r.target_error ? Json(r.target_reached) : Json(nullptr)},
                         {"missing_answers", "left out by the Bayesian model; 0 in the classic estimators"}};
  doc["respondents"] = s.respondents();
  doc["distinct_rows"] = r.model->rows;
  doc["questions"] = questions;
  Json shares = Json::array();
  for (std::size_t g = 0; g < r.model->grid.d.size(); ++g) {
    shares.push_back(Json{{"degree", r.model->grid.d[g]}, {"share", number(r.figures.degree_masses[g])}});
  }
  doc["degree_distribution"] = shares;
  const ScaleUpFigures& f = r.figures;
  // people_known_mean repeats the mean inside average_degree, placed next to its Monte Carlo error
  // and the batches that error comes from.
  doc["summary"] = Json{{"people_known_mean", number(f.average_degree.mean)},
                        {"people_known_mean_mcse", number(f.average_degree_error)},
                        {"monte_carlo_batches", f.batches},
                        {"effective_batches", number(f.effective_batches)},
                        {"average_degree", figuresJson(f.average_degree)},
                        {"median_degree", figuresJson(f.median_degree)},
                        {"prior_average_degree", figuresJson(f.prior_average_degree)},
                        {"prior_median_degree", figuresJson(f.prior_median_degree)},
                        {"log_evidence", number(r.posterior.log_evidence)},
                        {"effective_sample_size", number(r.posterior.effective_sample_size)},
                        {"total_known_chance", totalChance(s)}};
  doc["known_population_degrees"] = Json{{"mean", number(r.known_population_degrees.mean)},
                                         {"median", number(r.known_population_degrees.median)},
                                         {"max", number(r.known_population_degrees.max)}};
  Json hidden = Json::array();
  for (std::size_t h = 0; h < s.hidden.size(); ++h) {
    // Here q is a hidden group's set of figures, not a question number as in the loop over
    // questions above.
    const QuantityFigures& q = f.hidden[h];
    hidden.push_back(Json{{"name", s.hidden[h]},
                          {"scale_up_estimate", number(r.scale_up_estimates[h])},
                          {"posterior_mean", number(q.mean)},
                          {"posterior_median", number(q.median)},
                          {"interval_90", Json::array({number(q.low), number(q.high)})}});
  }
  doc["hidden_populations"] = hidden;
  // The key is absent when no hold-out was run, so a reader can tell that from a table with no
  // rows.
  if (!r.holdout.empty()) {
    Json rows = Json::array();
    for (const ScaleUpHoldoutRow& h : r.holdout) {
      rows.push_back(Json{{"name", h.name},
                          {"known_size", h.known_size},
                          {"scale_up_estimate", number(h.scale_up_estimate)},
                          {"posterior_mean", number(h.posterior_mean)}});
    }
    doc["holdout"] = rows;
  }
  return doc.dump(2) + "\n";
}

}  // namespace

// Needs the survey, the model and the posterior's counters but none of the computed figures, so it
// does not depend on addScaleUpFigures having run.
std::string scaleUpProvenance(const ScaleUpReport& r) {
  const ScaleUpSurvey& s = *r.survey;
  return "Data " + printableText(r.responses_path) + " (" + std::to_string(s.respondents()) + " respondents), groups " +
         printableText(r.groups_path) + ", population " + std::to_string(s.population) + "; prior " +
         priorName(r.sampling.prior) + " on " + gridLine(r.model->grid) + "; exact weights; " + samplerLine(r);
}

void addScaleUpFigures(ScaleUpReport& r, bool check) {
  const ScaleUpSurvey& survey = *r.survey;
  r.figures = scaleUpFigures(*r.model, r.sampling.prior, r.posterior);
  // Worked out before the two steps that follow, since both the spread and the hidden groups'
  // estimates are taken from these degrees.
  r.respondent_degrees = knownPopulationDegrees(survey);
  r.known_population_degrees = spreadOf(r.respondent_degrees);
  // Emptied first because the loop appends: a second call on the same report would otherwise leave
  // old estimates ahead of the new ones, and the writers would pair the wrong values with the
  // groups.
  r.scale_up_estimates.clear();
  for (std::size_t h = 0; h < survey.hidden.size(); ++h) {
    r.scale_up_estimates.push_back(basicScaleUpEstimate(survey, r.respondent_degrees, survey.known.size() + h));
  }
  // Without check the list is left as it was, which is empty for a new report, and the writers
  // take that as no check. The check runs from the sampler's seed, so a run repeated with the same
  // settings gives it the same seed again.
  if (check) {
    r.checks = scaleUpPredictiveCheck(survey, *r.model, r.sampling.prior, r.posterior, kPredictiveDraws,
                                      r.sampling.seed);
  }
}

ScaleUpHoldoutRow holdoutRow(const HoldoutRow& classic, const ScaleUpModel& held_model, const Prior& prior,
                             const ScaleUpPosterior& held) {
  // A run whose weights are empty has no posterior mean, so the row carries NaN, while the classic
  // estimate beside it stays usable. In the other case the group held out must be the first hidden
  // group of held_model, as hidden[0] is what is read.
  const double mean = held.weights.empty() ? std::numeric_limits<double>::quiet_NaN()
                                           : scaleUpFigures(held_model, prior, held, 0).hidden[0].mean;
  return {classic.name, classic.known_size, classic.scale_up_estimate, mean};
}

std::string renderScaleUpReport(const ScaleUpReport& report, OutputFormat format) {
  // Leaving out a default lets the compiler warn when a format is added without a case. Markdown
  // leaves the switch and is returned after it, so the function has a result on every path.
  switch (format) {
    case OutputFormat::csv: return csv(report);
    case OutputFormat::json: return json(report);
    case OutputFormat::markdown: break;
  }
  return markdown(report);
}

// Both lists must be in the survey's order and hold an entry for each respondent, as they are
// indexed without a test. The first column is headed "row" when the survey has no id column name.
std::string formatRespondentsCsv(const ScaleUpSurvey& survey, const std::vector<RespondentDegree>& posterior,
                                 const std::vector<double>& classic) {
  std::string out = (survey.id_column.empty() ? std::string("row") : csvField(survey.id_column)) +
                    ",posterior_mean_degree,interval_90_low,interval_90_high,known_population_degree\n";
  for (std::size_t i = 0; i < survey.respondents(); ++i) {
    // Ids are free text from the answers file and may hold commas or quotes, so they are quoted
    // like names; the numbers need no quoting.
    out += csvField(survey.ids[i]) + "," + exact(posterior[i].mean) + "," + exact(posterior[i].low) + "," +
           exact(posterior[i].high) + "," + exact(classic[i]) + "\n";
  }
  return out;
}

}  // namespace netsize
