// The command line of a network scale-up run: --responses FILE
// --known-populations GROUPS --population N, with --hidden, --top-code,
// --id-column, --bins, --prior, --sampler, --holdout and --respondents.
//
//   if (netsize::isScaleUpRun(args)) return netsize::runScaleUpProgram(args);
//
// Statuses as the rest of the program: 64 options not accepted, 65 data
// not accepted (or no candidate explains it), 66 a file that cannot be
// read, 74 an output that cannot be written, 128 + the signal when stopped.
#pragma once

#include <string>
#include <vector>

#include "scaleup/scaleup_estimate.h"
#include "scaleup/scaleup_survey.h"

namespace netsize {

// A scale-up run's options, as parsed from the command line.
struct ScaleUpOptions {
  ScaleUpRequest request;
  DegreeGrid grid = logSpacedGrid(kDefaultGridLow, kDefaultGridHigh, kDefaultGridCount);
  ScaleUpSampling sampling;
  OutputFormat format = OutputFormat::markdown;
  bool holdout = false;
  bool summary = false;
  std::string respondents_path;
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

// The survey with known group k asked as if its size were unknown, and
// without the hidden groups: the hold-out check's survey.
ScaleUpSurvey holdOut(const ScaleUpSurvey& s, std::size_t k);

// Whether the arguments ask for a scale-up survey: they name one of the
// options only such a survey has.
bool isScaleUpRun(const std::vector<std::string>& args);

int runScaleUpProgram(const std::vector<std::string>& args);

}  // namespace netsize
