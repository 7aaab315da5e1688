// The options only a network scale-up survey has, declared once: the
// program's parser lists them in --help, the man page and the completions
// (a run that names one of them is a scale-up run, read by the scale-up
// parser, which declares them through the same function).
//
//   netsize::ScaleUpOptionValues values;
//   netsize::addScaleUpOptions(app, values);
//   if (netsize::isScaleUpRun(args)) ...   // args name one of kScaleUpOptionNames
#pragma once

#include <string>
#include <vector>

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

}  // namespace netsize
