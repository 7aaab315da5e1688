// A network scale-up run's options (--responses FILE --known-populations
// GROUPS --population N, with --hidden, --top-code, --id-column, --bins,
// --prior, --sampler, --holdout and --respondents) parsed and checked, and
// the refusals a run of them can meet once the survey is read: what the
// command line and the library both say. The options only such a run has
// are declared once (addScaleUpOptions), for this parser and for the
// program's, whose --help, man page and completions list them.
//
//   netsize::ScaleUpOptions o = netsize::parseScaleUpOptions(args);  // throws ScaleUpRefusal
//   std::string why = netsize::scaleUpRunRefusal(o, survey, model); // empty, or one line
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/run_settings.h"
#include "scaleup/scaleup_estimate.h"
#include "scaleup/scaleup_survey.h"

namespace CLI {
class App;
}

namespace netsize {

inline constexpr const char* kScaleUpGroup = "Scale-up survey";

struct ScaleUpOptionValues {
  std::string known_populations;
  std::string population;
  std::string hidden;
  std::string top_code;
  std::vector<std::string> answer_ranges;
  std::string id_column;
  std::string respondents;
  bool holdout = false;
};

// The options above, in --help's order.
inline constexpr const char* kScaleUpOptionNames[] = {"--known-populations", "--population", "--hidden",
                                                      "--top-code", "--answer-ranges", "--id-column",
                                                      "--respondents", "--holdout"};

// Declares them on app, in the group kScaleUpGroup, bound to values.
void addScaleUpOptions(CLI::App& app, ScaleUpOptionValues& values);

struct ScaleUpOptions {
  ScaleUpRequest request;
  DegreeGrid grid = logSpacedGrid(kDefaultGridLow, kDefaultGridHigh, kDefaultGridCount);
  ScaleUpSampling sampling;
  OutputFormat format = OutputFormat::markdown;
  bool holdout = false;
  bool summary = false;
  std::string respondents_path;
  std::string samples_path;
  std::string plot_path;
  std::string checkpoint_path;
  double checkpoint_interval_seconds = 5;
  std::optional<double> target_error;  // percent of the average degree
  std::int64_t max_candidates = kDefaultMaxCandidates;
};

// An option or its value not accepted: the one line (with its newline) and
// the exit status.
struct ScaleUpRefusal {
  int status;
  std::string message;
};

// Throws ScaleUpRefusal. The files are not read.
ScaleUpOptions parseScaleUpOptions(const std::vector<std::string>& args);

// `calibrate --replicates R`'s R, taken out of args (the rest are a run's
// options): 50 when not given. Throws ScaleUpRefusal.
std::int64_t takeScaleUpReplicates(std::vector<std::string>& args);

// The options a calibration has no use for (its output is the calibration
// report): one line with its newline (status 64), or empty.
std::string scaleUpCalibrationRefusal(const ScaleUpOptions& o);

// Why a survey that was read cannot be estimated as asked (--holdout with
// fewer than two known groups, a respondent no degree of the grid can
// explain): one line with its newline, or empty. Status 65.
std::string scaleUpRunRefusal(const ScaleUpOptions& o, const ScaleUpSurvey& survey, const ScaleUpModel& model);

// A run whose posterior has no weight: status 65.
inline constexpr const char* kScaleUpNoResult =
    "netsize: no candidate gives the answers a positive likelihood, so there is no posterior; more --candidates, "
    "--sampler smc, or a --prior and --bins that reach the respondents' degrees would help\n";

// The warning line of a posterior on too few effective samples, or empty.
std::string scaleUpSampleSizeWarning(const ScaleUpPosterior& posterior);

}  // namespace netsize
