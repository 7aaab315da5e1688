// The run's options checked against each other: the tolerance, the size of
// the run, its seed and threads, the format, weights and engine; and what
// the samplers, a target error and a tolerance range need of the rest.
//
// Refusals are thrown as in option_values.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "options/cli_options.h"
#include "options/survey_options.h"

namespace netsize {

// The options whose values stand alone, with the survey's counts.
ProgramOptions checkedOptions(const SurveySource& source, int categories, const std::optional<std::string>& tolerance,
                              const std::string& candidates, const std::string& surveys,
                              const std::string& seed, const std::optional<std::string>& threads,
                              const std::string& format,
                              const std::string& weights, const std::string& engine);

// A --tolerance range A..B: the whole numbers from A to B. Empty when text
// is a single tolerance.
std::vector<std::int64_t> parseToleranceRange(const std::string& text, std::int64_t largest_count);

// A --target-error: a plain decimal above 0, in percentage points.
double parseTargetError(const std::string& text);

// What the samplers, a target error and a tolerance range need of the rest
// of the options, checked once every option is known.
void checkSamplingOptions(const ProgramOptions& options, const std::string& tolerance_text,
                          const std::string& sampler_text);

}  // namespace netsize
