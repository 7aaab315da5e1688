// The survey's options checked: its counts (--observed, or a --responses
// file tabulated), the bins of people known and the prior.
//
//   const SurveySource source = surveySource(observed, ..., read_input);
//   source.counts;  // {69, 46, 19, 14, 0, ...}
//
// Refusals are thrown as in option_values.h: RejectedValue for a value,
// RejectedData for a file that cannot be used.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/run_settings.h"
#include "input/responses_file.h"
#include "options/cli_options.h"

namespace netsize {

// "0, 1, 2 and 3 or more" for four categories.
std::string categoryNames(int categories);

// birthdays: the match probability is a shared birthday's, so the answers
// can be called that.
CategoryCounts parseObserved(std::string_view text, int categories, bool birthdays);

// 1 to 8 ascending whole numbers of people known, each small enough that
// the chances of up to categories - 2 matches among them are computed
// exactly as the model does.
Bins parseBins(const std::string& text, int categories);

// uniform, dirichlet:A with A a plain decimal above 0, or lognormal.
Prior parsePrior(const std::string& text, std::string_view kOption = "--prior");

// Where the survey's counts came from, to name it when they are refused.
struct SurveySource {
  std::string option;  // --observed or --responses
  std::string value;
  CategoryCounts counts;
  std::optional<ResponsesInfo> responses;  // when they came from a file
};

// The survey's counts from a responses file, or from --observed.
SurveySource surveySource(const std::string& observed, bool observed_given, const std::string& responses,
                          bool responses_given, const std::string& column, int categories,
                          const ResponsesLayout& layout, bool birthdays, const InputReader& read_input);

}  // namespace netsize
