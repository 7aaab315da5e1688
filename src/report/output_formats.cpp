/*
 * Turns a run's bin shares, and its posterior summary if there is one, into a single string of
 * Markdown, CSV or JSON. renderOutput is the way in: it drops the summary when the options do not
 * ask for it, then hands the shares to the formatter of the chosen format. Shares, bin numbers and
 * the summary's bins are matched by index, so they must be in the same order, and the latter two
 * at least as long as the shares. The formatters keep no state between calls and write nothing
 * themselves; they return text for the caller to print.
 */
#include "report/output_formats.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

#include "report/provenance.h"
#include "system/refusal.h"
#include "engine/run_plan.h"

namespace netsize {
namespace {

// A table cell's text: a bar would end the cell.
std::string escapedForTable(const std::string& text) {
  // printableText runs before the bars are escaped, so the backslashes added here are not
  // rewritten by it. The text "a|b" comes out as "a\|b", which Markdown shows as a bar inside the
  // cell.
  std::string out;
  for (const char c : printableText(text)) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}


// Shares are fractions, so 0.0512 becomes " 5.12"; the width of 5 lines up values below 10 with
// two-digit ones. A NaN survives the multiplication and comes back from formatWith as the bare
// word, without padding.
std::string percent2(double share) { return formatWith("%5.2f", share * 100); }

// JSON has no NaN; null says "no value" to every reader.
nlohmann::ordered_json jsonNumber(double value) {
  // Tests for NaN alone, so an infinity passes through as a double. A figure that can be infinite
  // needs its own check, as log_evidence gets in formatJson.
  if (std::isnan(value)) return nullptr;
  return value;
}

}  // namespace

// The format must consume exactly one double: it is not a literal here, so a mismatch is undefined
// behaviour that the compiler may not notice.
std::string formatWith(const char* format, double value) {
  if (std::isnan(value)) return "NaN";
  // snprintf keeps at most 63 characters and the terminator. An ordinary figure fits easily, while
  // something like 1e300 under "%.1f" would be cut short, not written past the buffer.
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// With no shares the result is still the header and the separator, without rows. The space before
// each row's line break is part of the output, so removing it changes the table's bytes.
std::string formatReport(std::span<const double> shares, const Bins& bins) {
  std::string out = "\n| Num people known | % |\n| ---- | ----- |\n";
  char row[128];
  for (std::size_t bin = 0; bin < shares.size(); ++bin) {
    // The cast makes the argument match %lld whatever integer type the bins store.
    const auto N = static_cast<long long>(bins.N[bin]);
    const double percent = shares[bin] * 100;
    // "%4s" pads the word to the width "%4.1f" gives a number, which keeps the column aligned: a
    // share of 0.1234 prints as "12.3%" and a NaN as " NaN%".
    if (std::isnan(percent)) {
      std::snprintf(row, sizeof row, "| %4lld | %4s%% | \n", N, "NaN");
    } else {
      std::snprintf(row, sizeof row, "| %4lld | %4.1f%% | \n", N, percent);
    }
    out += row;
  }
  return out;
}

// Builds the text from top to bottom: the warning, the table of people known as a whole, the table
// of bins with its legend, and the table of the run. The kind of weights comes as its own argument
// because options may be null, and it decides whether the log evidence is shown.
std::string formatSummaryMarkdown(const PosteriorSummary& summary, WeightKind weights,
                                  const ProgramOptions* options) {
  std::string out;
  // An empty note means there is nothing to warn about. formatCsv and formatJson call the same
  // function with the same two figures, so the three formats agree on when a warning appears and
  // on its words.
  const std::string note = lowEffectiveSampleSizeNote(summary.run.effective_sample_size, summary.run.smc_may_help);
  if (!note.empty()) out += "\nWarning: " + note + ".\n";
  // What the survey pins down first: the number of people known as a whole.
  const RunSummary& run = summary.run;
  // Each end goes through formatWith on its own, so an interval without values reads "NaN to NaN".
  const auto interval = [](const char* format, double lo, double hi) {
    return formatWith(format, lo) + " to " + formatWith(format, hi);
  };
  out +=
      "\n| People known by one person | posterior mean | median | 90% interval | prior mean | prior 90% interval |\n"
      "| ---- | ---- | ---- | ---- | ---- | ---- |\n";
  // "%.2g" keeps two significant digits of an error whatever its size: 0.01234 prints as 0.012 and
  // 1.26 as 1.3. The prior's error is appended when it is above 0; NaN fails that test too, so a
  // zero or unknown error leaves the mean standing alone.
  out += "| average (sum of N p) | " + formatWith("%.1f", run.people_known_mean) + " ± " +
         formatWith("%.2g", run.people_known_mcse) + " | " + formatWith("%.1f", run.people_known_q50) + " | " +
         interval("%.1f", run.people_known_q05, run.people_known_q95) + " | " +
         formatWith("%.1f", run.prior_people_known_mean) +
         (run.prior_people_known_mean_mcse > 0 ? " ± " + formatWith("%.2g", run.prior_people_known_mean_mcse) : "") +
         " | " +
         interval("%.1f", run.prior_people_known_q05, run.prior_people_known_q95) + " |\n";
  // Quantiles are rounded to whole people, but the mean keeps a decimal because averaging can land
  // between bins: bins 10 and 21 with equal weight give 15.5.
  out += "| median bin (first bin to 50%) | " + formatWith("%.1f", run.median_people_known_mean) + " | " +
         formatWith("%.0f", run.median_people_known_q50) + " | " +
         interval("%.0f", run.median_people_known_q05, run.median_people_known_q95) + " | " +
         formatWith("%.1f", run.prior_median_people_known_mean) + " | " +
         interval("%.0f", run.prior_median_people_known_q05, run.prior_median_people_known_q95) + " |\n";
  out +=
      "\nThe average is what the survey pins down (± its Monte Carlo error only); the shares of single bins\n"
      "below are mostly the prior's: see their contraction. The median bin is the first bin at which a\n"
      "candidate's shares add up to 50%; its posterior mean is that bin's number of people known averaged\n"
      "over the posterior, so it may fall between bins.\n";
  // Without a value the sentence would say nothing, so it is left out. The bin table below has a
  // cell to fill and prints "NaN" there instead.
  if (!std::isnan(run.people_known_contraction)) {
    out += "The average's own contraction, 1 - posterior variance / prior variance, is " +
           formatWith("%.2f", run.people_known_contraction) + ".\n";
  }
  out +=
      "\n| Num people known | mean % | median % | 90% interval % | prior mean % | prior 90% % | contraction "
      "| MC std. error % |\n"
      "| ---- | ----- | ----- | ----- | ----- | ----- | ----- | ----- |\n";
  // One buffer serves the rows in turn. A row longer than 511 bytes would lose its end, line break
  // included, and run into the next one, so wider or additional cells may need a larger buffer.
  char row[512];
  for (const BinSummary& b : summary.bins) {
    // The strings behind these c_str() pointers are temporaries that live until the end of the
    // whole statement, which is just long enough for snprintf. Storing the pointers in variables
    // beforehand would leave them dangling. The four errors in the last cell follow the order the
    // legend below names: mean, 5% quantile, median, 95% quantile.
    std::snprintf(row, sizeof row, "| %4d | %s | %s | %s to %s | %s | %s to %s | %s | %s, %s, %s, %s |\n",
                  static_cast<int>(b.N), percent2(b.mean_share).c_str(), percent2(b.q50).c_str(),
                  percent2(b.q05).c_str(), percent2(b.q95).c_str(),
                  (percent2(b.prior_mean) + (b.prior_mean_mcse > 0 ? " ± " + percent2(b.prior_mean_mcse) : "")).c_str(),
                  percent2(b.prior_q05).c_str(), percent2(b.prior_q95).c_str(),
                  formatWith("%5.2f", b.contraction).c_str(), percent2(b.mcse).c_str(), percent2(b.mcse_q05).c_str(),
                  percent2(b.mcse_q50).c_str(), percent2(b.mcse_q95).c_str());
    out += row;
  }
  out +=
      "\n90% interval: the per-bin 90% credible interval, the 5% to 95% posterior quantiles of the bin's share.\n"
      "Contraction: 1 - posterior variance / prior variance of the share; near 0, the data say little about it;\n"
      "below 0, the share's posterior is wider than its prior, as is expected when the survey moves a share away\n"
      "from where the prior crowds it (most prior draws give a bin a small share) or when few candidates carry\n"
      "the weight.\n"
      "MC std. error: Monte Carlo error only, of the mean, the 5% quantile, the median and the 95% quantile";
  const RunSummary& r = summary.run;
  // A positive number of islands is what marks an SMC run; formatJson uses the same test for its
  // "smc" object.
  const bool smc = r.smc.islands > 0;
  // The legend above stops without a full stop, so both branches have to finish its sentence and
  // end the line.
  out += smc ? "; from the spread between " + std::to_string(r.smc.islands) +
                   " independent islands, scaled by Student's t for their number.\n"
             : ".\n";
  out += "\n| Run | |\n| ---- | ---- |\n";
  // The rows of runProvenance already include the weights, so that row is written separately just
  // when there are no options to take the settings from.
  if (options != nullptr) {
    for (const Provenance& p : runProvenance(*options)) {
      out += "| " + escapedForTable(p.label) + " | " + escapedForTable(p.value) + " |\n";
    }
  } else {
    out += "| weights | " + std::string(weightKindName(weights)) + " |\n";
  }
  if (smc) {
    // An SMC run's particles all weigh what their island's evidence says:
    // its own figures are the islands, the temperatures and the moves.
    out += "| particles | " + std::to_string(r.candidates) + " (" + std::to_string(r.smc.islands) + " islands of " +
           std::to_string(r.smc.particles_per_island) + ") |\n";
    out += "| temperatures per island, mean | " + formatWith("%.1f", r.smc.mean_temperatures) + " |\n";
    // The rate is a fraction scaled to percent here, 0.234 printing as 23.4%; formatJson writes
    // the same field unscaled.
    out += "| Metropolis acceptance rate, mean | " + formatWith("%.1f", r.smc.mean_acceptance * 100) + "% |\n";
    out += "| likelihood evaluations | " + std::to_string(r.smc.likelihood_evaluations) + " |\n";
    out += "| islands' effective number by their evidence | " + formatWith("%.1f", r.smc.effective_islands) +
           " of " + std::to_string(r.smc.islands) + " |\n";
  } else {
    out += "| candidates | " + std::to_string(r.candidates) + " |\n";
    out += "| candidates with a positive weight | " + std::to_string(r.positive_candidates) + " |\n";
    out += "| total weight | " + formatShortestDouble(r.total_weight) + " |\n";
    // Four significant digits keep a tiny rate readable: 0.0000123456 prints as 0.001235%, where a
    // fixed single decimal would show 0.0%.
    out += "| acceptance rate | " + formatWith("%.4g", r.acceptance_rate * 100) + "% |\n";
  }
  // The three branches print the same field; what differs is the label, which says how the size
  // was estimated. SMC is tested first, so for such a run the batches flag has no say in the
  // wording.
  if (smc) {
    out += "| effective sample size (posterior variance / MC error^2, summed over the bins, from " +
           std::to_string(r.batches) + " islands) | " + formatWith("%.1f", r.effective_sample_size) + " |\n";
  } else if (r.effective_sample_size_from_batches) {
    out += "| effective sample size (smallest over the bins of posterior variance / MC error^2, from " +
           std::to_string(r.batches) + " batches) | " + formatWith("%.1f", r.effective_sample_size) + " |\n";
  } else {
    out += "| effective sample size | " + formatWith("%.1f", r.effective_sample_size) + " |\n";
  }
  out += "| average number of people known, posterior mean | " + formatWith("%.1f", r.people_known_mean) + " |\n";
  out += "| average number of people known, 90% interval | " + formatWith("%.1f", r.people_known_q05) + " to " +
         formatWith("%.1f", r.people_known_q95) + " |\n";
  // Only an exact weight is the candidate's own acceptance probability.
  if (weights == WeightKind::exact) {
    // formatWith replaces NaN but not infinities, so a log evidence of minus infinity prints as
    // "-inf" here, whereas formatJson writes null.
    out += std::string("| log evidence (log mean acceptance probability") +
           (smc ? ", from " + std::to_string(r.smc.islands) + " islands" : std::string()) + ") | " +
           formatWith("%.3f", r.log_evidence) + " ± " + formatWith("%.2g", r.log_evidence_se) + " |\n";
  }
  // With no predictive candidates these figures would rest on nothing, so the rows are dropped.
  // CSV and JSON keep their predictive fields in that case, with a count of 0 beside them.
  if (r.predictive_candidates > 0) {
    out += "| posterior predictive chance that a new survey is accepted | " +
           formatWith("%.4g", r.predictive_acceptance) + " |\n";
    // Repeated picks are made visible: 200 picks that are all different read "(from 200
    // candidates)", while 200 picks that hit 57 different ones read "(from 200 picks of 57
    // distinct candidates)".
    out += "| posterior predictive p-value of the observed counts | " + formatWith("%.3f", r.predictive_p_value) +
           (r.predictive_p_value_se > 0 ? " ± " + formatWith("%.2g", r.predictive_p_value_se) : std::string()) +
           (r.predictive_distinct_candidates == r.predictive_candidates
                ? " (from " + std::to_string(r.predictive_candidates) + " candidates) |\n"
                : " (from " + std::to_string(r.predictive_candidates) + " picks of " +
                      std::to_string(r.predictive_distinct_candidates) + " distinct candidates) |\n");
  }
  return out;
}

// The header and the rows are built by separate code under the same conditions on summary,
// responses and weights. A new run column therefore has to be added in three places at the same
// position: the header, the first row's values and the count of blank cells for the other rows.
std::string formatCsv(std::span<const double> shares, const PosteriorSummary* summary, WeightKind weights,
                      const ProgramOptions* options) {
  // Null stands both for no options and for options without a responses file, so later code has
  // one thing to test. The pointer looks into the caller's options and is used during this call
  // alone.
  const ResponsesInfo* responses = options != nullptr && options->responses ? &*options->responses : nullptr;
  const Bins& bins = options != nullptr ? options->config.bins : kBuiltInBins;
  const std::vector<SettingsColumn> settings =
      options != nullptr ? csvSettings(*options) : std::vector<SettingsColumn>{};
  // A field with a comma or a quote is quoted, its quotes doubled.
  const auto field = [](const std::string& text) {
    // Text without special characters is returned unchanged, so an empty value gives an empty
    // cell. Otherwise a,"b" becomes "a,""b""", and a line break inside a value is kept within the
    // quotes.
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
  };
  std::string out = "people_known,mean_share";
  if (summary != nullptr) {
    out +=
        ",share_q05,share_q50,share_q95,share_mcse,share_sd,share_q05_mcse,share_q50_mcse,share_q95_mcse,"
        "prior_mean_share,prior_share_q05,prior_share_q95,contraction";
  }
  // Names are written without going through field, so a setting's name must contain no comma,
  // quote or line break. The values do go through it.
  for (const SettingsColumn& setting : settings) out += ',' + setting.name;
  if (summary != nullptr) {
    out +=
        ",positive_candidates,total_weight,acceptance_rate,effective_sample_size,"
        "effective_sample_size_from_batches,batches,people_known_mean,people_known_q05,people_known_q50,"
        "people_known_q95,people_known_mcse,people_known_contraction,median_people_known_mean,median_people_known_q05,"
        "median_people_known_q50,median_people_known_q95,prior_draws,prior_people_known_mean,prior_people_known_q05,"
        "prior_people_known_q50,prior_people_known_q95,prior_median_people_known_mean,prior_median_people_known_q05,"
        "prior_median_people_known_q50,prior_median_people_known_q95,warning,predictive_acceptance,"
        "predictive_p_value,predictive_p_value_se,predictive_candidates";
    // These two optional pairs come last and in this order, which is the order the first row
    // appends them in.
    if (responses != nullptr) out += ",respondents_answered,respondents_skipped";
    if (weights == WeightKind::exact) out += ",log_evidence,log_evidence_se";
  }
  out += '\n';
  for (std::size_t bin = 0; bin < shares.size(); ++bin) {
    out += std::to_string(bins.N[bin]) + ',' + formatShortestDouble(shares[bin]);
    if (summary != nullptr) {
      const BinSummary& b = summary->bins[bin];
      // The twelve values follow the header's names from share_q05 to contraction; swapping two
      // here would mislabel the columns without any error.
      for (double v : {b.q05, b.q50, b.q95, b.mcse, b.sd, b.mcse_q05, b.mcse_q50, b.mcse_q95, b.prior_mean,
                       b.prior_q05, b.prior_q95, b.contraction}) {
        out += ',' + formatShortestDouble(v);
      }
    }
    for (const SettingsColumn& setting : settings) out += ',' + field(setting.value);
    if (summary == nullptr) {
      out += '\n';
      continue;
    }
    // The run's figures are the run's, not a bin's: on the first row only,
    // empty on the others.
    const RunSummary& r = summary->run;
    if (bin > 0) {
      // 30 is the number of header names from positive_candidates to predictive_candidates;
      // responses and exact weights add two each, for at most 34. The row so far has no trailing
      // comma, so 30 commas add exactly 30 empty cells.
      const std::size_t run_columns =
          std::size_t{30} + (responses != nullptr ? 2u : 0u) + (weights == WeightKind::exact ? 2u : 0u);
      out += std::string(run_columns, ',') + '\n';
      continue;
    }
    out += ',' + std::to_string(r.positive_candidates);
    for (double v : {r.total_weight, r.acceptance_rate, r.effective_sample_size}) out += ',' + formatShortestDouble(v);
    // The literals carry the commas on both sides of the flag, so the batch count follows without
    // one of its own.
    out += std::string(r.effective_sample_size_from_batches ? ",true," : ",false,") + std::to_string(r.batches);
    for (double v : {r.people_known_mean, r.people_known_q05, r.people_known_q50, r.people_known_q95,
                     r.people_known_mcse, r.people_known_contraction, r.median_people_known_mean, r.median_people_known_q05,
                     r.median_people_known_q50, r.median_people_known_q95}) {
      out += ',' + formatShortestDouble(v);
    }
    out += ',' + std::to_string(r.prior_draws);
    for (double v : {r.prior_people_known_mean, r.prior_people_known_q05, r.prior_people_known_q50,
                     r.prior_people_known_q95, r.prior_median_people_known_mean, r.prior_median_people_known_q05,
                     r.prior_median_people_known_q50, r.prior_median_people_known_q95}) {
      out += ',' + formatShortestDouble(v);
    }
    // The note is free text and may hold a comma, hence field; with nothing to warn about the cell
    // is empty.
    out += ',' + field(lowEffectiveSampleSizeNote(r.effective_sample_size, r.smc_may_help));
    for (double v : {r.predictive_acceptance, r.predictive_p_value, r.predictive_p_value_se}) {
      out += ',' + formatShortestDouble(v);
    }
    out += ',' + std::to_string(r.predictive_candidates);
    if (responses != nullptr) {
      out += ',' + std::to_string(responses->answered) + ',' + std::to_string(responses->skipped);
    }
    if (weights == WeightKind::exact) {
      out += ',' + formatShortestDouble(r.log_evidence) + ',' + formatShortestDouble(r.log_evidence_se);
    }
    out += '\n';
  }
  return out;
}

// ordered_json keeps keys in the order they are inserted, so the order of the statements below is
// the order in the output.
std::string formatJson(const ProgramOptions& options, std::span<const double> shares,
                       const PosteriorSummary* summary) {
  using Json = nlohmann::ordered_json;
  const EstimationConfig& c = options.config;
  // The braces become an object because each element is a pair that starts with a string; one
  // element of another shape would turn the whole value into an array. Of the observed counts,
  // only the first survey.categories entries are copied. The two worker texts spell out 32, so
  // they have to agree with kNumWorkers: by their formula, worker 1 of a run with 100 candidates
  // weighs entries 3 to 6.
  Json settings = {
      {"observed", std::vector<std::int64_t>(c.survey.observed.begin(), c.survey.observed.begin() + c.survey.categories)},
      {"tolerance", c.survey.tolerance},
      {"persons_per_survey", personsPerSurvey(c.survey)},
      {"candidates", c.candidates},
      {"surveys_per_candidate", c.n_surveys},
      {"seed", c.seed},
      {"workers", kNumWorkers},
      {"worker_entries", "worker i weighs entries floor(i*candidates/32) to floor((i+1)*candidates/32)"},
      {"worker_seed_words", "worker i has seed words (32*seed + i, 32*seed + i + 1)"},
      {"random_source", "PCG, 128-bit state, DXSM output"},
      {"weights", weightKindName(options.config.weights)},
  };
  // Named even at their defaults, so that every output says how it was made.
  settings["match_probability"] = c.survey.match_chance;
  settings["prior"] = priorName(c.prior);
  settings["sampler"] = samplerName(options.sampler);
  // The key is absent when the counts did not come from responses, so a reader has to test for it.
  // Within it, a null column means that no column name was recorded.
  if (options.responses) {
    const ResponsesInfo& from = *options.responses;
    settings["responses"] = {{"file", from.path},
                             {"column", from.column.empty() ? Json(nullptr) : Json(from.column)},
                             {"respondents_answered", from.answered},
                             {"respondents_skipped", from.skipped}};
  }
  Json bins = Json::array();
  for (std::size_t bin = 0; bin < shares.size(); ++bin) {
    Json b = {{"people_known", c.bins.N[bin]}, {"mean_share", jsonNumber(shares[bin])}};
    if (summary != nullptr) {
      const BinSummary& s = summary->bins[bin];
      b["share_q05"] = jsonNumber(s.q05);
      b["share_q50"] = jsonNumber(s.q50);
      b["share_q95"] = jsonNumber(s.q95);
      b["share_mcse"] = jsonNumber(s.mcse);
      b["share_sd"] = jsonNumber(s.sd);
      b["share_q05_mcse"] = jsonNumber(s.mcse_q05);
      b["share_q50_mcse"] = jsonNumber(s.mcse_q50);
      b["share_q95_mcse"] = jsonNumber(s.mcse_q95);
      b["prior_mean_share"] = jsonNumber(s.prior_mean);
      b["prior_mean_share_mcse"] = jsonNumber(s.prior_mean_mcse);
      b["prior_share_q05"] = jsonNumber(s.prior_q05);
      b["prior_share_q95"] = jsonNumber(s.prior_q95);
      b["contraction"] = jsonNumber(s.contraction);
    }
    bins.push_back(std::move(b));
  }
  // settings and bins are moved into the document and must not be used after this.
  Json doc = {{"program", "netsize"}, {"version", NETSIZE_VERSION}, {"settings", std::move(settings)},
              {"bins", std::move(bins)}};
  if (summary != nullptr) {
    const RunSummary& r = summary->run;
    doc["summary"] = {
        {"weights", weightKindName(options.config.weights)},
        {"candidates", r.candidates},
        {"positive_candidates", r.positive_candidates},
        {"total_weight", jsonNumber(r.total_weight)},
        {"acceptance_rate", jsonNumber(r.acceptance_rate)},
        {"effective_sample_size", jsonNumber(r.effective_sample_size)},
        {"people_known_mean", jsonNumber(r.people_known_mean)},
        {"people_known_q05", jsonNumber(r.people_known_q05)},
        {"people_known_q95", jsonNumber(r.people_known_q95)},
    };
    // sj points into doc, whose members ordered_json keeps in a vector. Adding another top-level
    // key to doc while sj is in use could move them and leave the reference dangling; adding keys
    // to sj itself is fine.
    Json& sj = doc["summary"];
    sj["effective_sample_size_from_batches"] = r.effective_sample_size_from_batches;
    sj["batches"] = r.batches;
    sj["people_known_q50"] = jsonNumber(r.people_known_q50);
    sj["people_known_mcse"] = jsonNumber(r.people_known_mcse);
    sj["people_known_contraction"] = jsonNumber(r.people_known_contraction);
    sj["median_people_known_mean"] = jsonNumber(r.median_people_known_mean);
    sj["median_people_known_q05"] = jsonNumber(r.median_people_known_q05);
    sj["median_people_known_q50"] = jsonNumber(r.median_people_known_q50);
    sj["median_people_known_q95"] = jsonNumber(r.median_people_known_q95);
    sj["prior_draws"] = r.prior_draws;
    sj["prior_people_known_mean"] = jsonNumber(r.prior_people_known_mean);
    sj["prior_people_known_mean_mcse"] = jsonNumber(r.prior_people_known_mean_mcse);
    sj["prior_people_known_q05"] = jsonNumber(r.prior_people_known_q05);
    sj["prior_people_known_q50"] = jsonNumber(r.prior_people_known_q50);
    sj["prior_people_known_q95"] = jsonNumber(r.prior_people_known_q95);
    sj["prior_median_people_known_mean"] = jsonNumber(r.prior_median_people_known_mean);
    sj["prior_median_people_known_q05"] = jsonNumber(r.prior_median_people_known_q05);
    sj["prior_median_people_known_q50"] = jsonNumber(r.prior_median_people_known_q50);
    sj["prior_median_people_known_q95"] = jsonNumber(r.prior_median_people_known_q95);
    const std::string note = lowEffectiveSampleSizeNote(r.effective_sample_size, r.smc_may_help);
    // Null, not an empty string, says that there is no warning. Both arms are wrapped in Json
    // because the conditional needs a single type.
    sj["warning"] = note.empty() ? Json(nullptr) : Json(note);
    sj["predictive_acceptance"] = jsonNumber(r.predictive_acceptance);
    sj["predictive_p_value"] = jsonNumber(r.predictive_p_value);
    sj["predictive_p_value_se"] = jsonNumber(r.predictive_p_value_se);
    sj["predictive_candidates"] = r.predictive_candidates;
    sj["predictive_distinct_candidates"] = r.predictive_distinct_candidates;
    if (r.smc.islands > 0) {
      sj["smc"] = {{"islands", r.smc.islands},
                   {"particles_per_island", r.smc.particles_per_island},
                   {"mean_temperatures", jsonNumber(r.smc.mean_temperatures)},
                   {"mean_acceptance", jsonNumber(r.smc.mean_acceptance)},
                   {"likelihood_evaluations", r.smc.likelihood_evaluations},
                   {"effective_islands", jsonNumber(r.smc.effective_islands)}};
    }
    // A missing key means the evidence does not apply to this kind of weights; a null one means it
    // applies but has no finite value.
    if (options.config.weights == WeightKind::exact) {
      // -infinity (no weight at all) has no JSON number either.
      doc["summary"]["log_evidence"] = std::isfinite(r.log_evidence) ? Json(r.log_evidence) : Json(nullptr);
      doc["summary"]["log_evidence_se"] = jsonNumber(r.log_evidence_se);
    }
  }
  return doc.dump(2) + "\n";
}

std::string renderOutput(const ProgramOptions& options, std::span<const double> shares,
                         const PosteriorSummary* summary) {
  // Nulling the local pointer is enough to leave the summary out of the three formats, so a caller
  // may pass a summary it has computed regardless of the option.
  if (!options.summary) summary = nullptr;
  switch (options.format) {
    case OutputFormat::markdown: {
      std::string out = formatReport(shares, options.config.bins);
      if (summary != nullptr) out += formatSummaryMarkdown(*summary, options.config.weights, &options);
      return out;
    }
    case OutputFormat::csv: return formatCsv(shares, summary, options.config.weights, &options);
    case OutputFormat::json: return formatJson(options, shares, summary);
  }
  // Reached just for a value outside the three formats above, which yields empty output.
  return {};
}

}  // namespace netsize
