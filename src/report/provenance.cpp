/*
 * Describes the settings of a run as text, in two forms built from the same options. runProvenance
 * gives labelled, readable values, which provenanceLine joins into one line and the Markdown
 * report shows as rows; csvSettings gives plainer values, one per CSV column.
 */
#include "report/provenance.h"

#include "report/output_formats.h"
#include "model/prior.h"
#include "system/refusal.h"

namespace netsize {

// The last category is open-ended: 3 categories give "0, 1, 2 or more", and 1 gives "0 or more".
std::string categoryLabels(int categories) {
  std::string labels;
  for (int k = 0; k + 1 < categories; ++k) labels += std::to_string(k) + ", ";
  return labels + std::to_string(categories - 1) + " or more";
}

std::vector<Provenance> runProvenance(const ProgramOptions& options) {
  const EstimationConfig& c = options.config;
  std::string data = "the counts given (--observed)";
  if (options.responses) {
    const ResponsesInfo& from = *options.responses;
    // A path of "-" stands for standard input. A file reads like "file a.csv, column x (90
    // answered, 10 skipped)", the column being left out when its name is empty.
    data = (from.path == "-" ? std::string("standard input") : "file " + printableText(from.path)) +
           (from.column.empty() ? std::string() : ", column " + printableText(from.column)) + " (" +
           std::to_string(from.answered) + " answered, " + std::to_string(from.skipped) + " skipped)";
  }
  std::string counts;
  for (int k = 0; k < c.survey.categories; ++k) {
    if (k > 0) counts += ", ";
    counts += std::to_string(c.survey.observed[static_cast<std::size_t>(k)]);
  }
  std::string weights(weightKindName(c.weights));
  if (c.weights == WeightKind::simulated) weights += " (" + std::to_string(c.n_surveys) + " surveys per candidate)";
  std::string sampler(samplerName(options.sampler));
  sampler += " (" + std::to_string(c.candidates) + (options.sampler == Sampler::smc ? " particles)" : " candidates)");
  // The comparison is exact, so a value merely close to the constant is printed as a number.
  const std::string match = c.survey.match_chance == kBirthdayMatchChance
                                ? std::string("1/365 (a shared birthday)")
                                : formatShortestDouble(c.survey.match_chance);
  return {
      {"data", "data", data},
      {"observed counts (" + categoryLabels(c.survey.categories) + ")", "observed_counts", counts},
      {"prior", "prior", priorName(c.prior)},
      {"tolerance", "tolerance", std::to_string(c.survey.tolerance)},
      {"weights", "weights", weights},
      {"sampler", "sampler", sampler},
      {"seed", "seed", std::to_string(c.seed)},
      {"match probability", "match_probability", match},
  };
}

std::vector<SettingsColumn> csvSettings(const ProgramOptions& options) {
  const EstimationConfig& c = options.config;
  std::string counts;
  // Spaces separate the counts, as in "3 5 2", so the CSV cell needs no quoting.
  for (int k = 0; k < c.survey.categories; ++k) {
    if (k > 0) counts += ' ';
    counts += std::to_string(c.survey.observed[static_cast<std::size_t>(k)]);
  }
  // formatCsv takes both its header names and its cells from this list, so the order here is the
  // column order.
  return {
      {"data", options.responses ? printableText(options.responses->path) : std::string("observed")},
      {"observed_counts", counts},
      {"prior", priorName(c.prior)},
      {"tolerance", std::to_string(c.survey.tolerance)},
      {"weights", std::string(weightKindName(c.weights))},
      {"surveys_per_candidate", std::to_string(c.n_surveys)},
      {"sampler", std::string(samplerName(options.sampler))},
      {"candidates", std::to_string(c.candidates)},
      {"seed", std::to_string(c.seed)},
      {"match_probability", formatShortestDouble(c.survey.match_chance)},
  };
}

std::string provenanceLine(const ProgramOptions& options) {
  std::string line;
  for (const Provenance& p : runProvenance(options)) {
    // The separator goes before each entry but the first, so the line does not end in one.
    if (!line.empty()) line += "; ";
    line += p.label + ": " + p.value;
  }
  return line;
}

}  // namespace netsize
