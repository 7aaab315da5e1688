// How a run was made, named the same way in every output that reports it:
// the summary's run table, the CSV's settings columns and the plot's
// footer.
//
//   for (const Provenance& p : netsize::runProvenance(options)) out += p.label + ": " + p.value;
//   netsize::categoryLabels(6);   // "0, 1, 2, 3, 4, 5 or more"
#pragma once

#include <string>
#include <vector>

#include "engine/run_settings.h"

namespace netsize {

struct Provenance {
  std::string label;   // for people: "match probability"
  std::string column;  // its name in code: "match_probability"
  std::string value;   // "1/365 (a shared birthday)"
};

// A CSV's settings column: a name as the JSON settings have it and a value
// a program reads back ("0.0027397260273972603", "69 46 19 14").
struct SettingsColumn {
  std::string name;
  std::string value;
};

// The survey's answer categories as the run has them: "0, 1, 2, 3 or more"
// for four.
std::string categoryLabels(int categories);

// Data (the counts, or the file and column they were read from), observed
// counts, prior, tolerance, weights, sampler, seed and match probability,
// in that order.
std::vector<Provenance> runProvenance(const ProgramOptions& options);

// The settings as CSV columns: data (observed, or the file's name),
// observed_counts, prior, tolerance, weights, surveys_per_candidate,
// sampler, candidates, seed and match_probability.
std::vector<SettingsColumn> csvSettings(const ProgramOptions& options);

// The whole as one line: "data: counts given; observed counts (0, 1, 2, 3
// or more): 69, 46, 19, 14; prior: uniform; ...".
std::string provenanceLine(const ProgramOptions& options);

}  // namespace netsize
