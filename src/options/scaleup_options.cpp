#include "options/scaleup_options.h"

#include <CLI/CLI.hpp>

namespace netsize {

void addScaleUpOptions(CLI::App& app, ScaleUpOptionValues& v) {
  app.add_option("--known-populations", v.known_populations,
                 "A scale-up survey: GROUPS is a CSV file name,size naming columns of --responses, each a group of "
                 "known size (needs --population)")
      ->option_text("GROUPS")
      ->group(kScaleUpGroup);
  app.add_option("--population", v.population, "The size N of the whole population a scale-up survey is of")
      ->option_text("N")
      ->group(kScaleUpGroup);
  app.add_option("--hidden", v.hidden, "Columns of --responses counting connections to groups of unknown size, estimated")
      ->option_text("COL,...")
      ->group(kScaleUpGroup);
  app.add_option("--top-code", v.top_code, "Answers about the known groups above T count as T, read as \"T or more\"")
      ->option_text("T")
      ->group(kScaleUpGroup);
  app.add_option("--answer-ranges", v.answer_ranges,
                 "RULE for every question, or COL=RULE for column COL: answers in ranges, as 0,1,2-5,6-10,11+, each "
                 "cell a range's label or its 0-based position")
      ->option_text("RULE")
      ->allow_extra_args(false)
      ->group(kScaleUpGroup);
  app.add_option("--id-column", v.id_column,
                 "The column naming respondents in --respondents (default: the first when it is not a question)")
      ->option_text("COL")
      ->group(kScaleUpGroup);
  app.add_option("--respondents", v.respondents,
                 "Write each respondent's posterior mean degree, its 90% interval and the classic estimate to FILE")
      ->option_text("FILE")
      ->group(kScaleUpGroup);
  app.add_flag("--holdout", v.holdout,
               "Estimate each known group from the others, by the classic and the Bayesian estimators")
      ->disable_flag_override()
      ->group(kScaleUpGroup);
}

}  // namespace netsize
