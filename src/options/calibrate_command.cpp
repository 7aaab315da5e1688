/*
 * Declares the calibrate subcommand, refuses run options that clash with it, and turns its option
 * texts into checked settings. Declaration has to come before the parse, since it sets the command
 * pointer and binds the strings that the parse fills in. The refusals and the checks read the
 * parsed app afterwards, and the checks also need the run's prior, bins and candidates already
 * settled.
 */
#include "options/calibrate_command.h"

#include <CLI/CLI.hpp>

#include <limits>
#include <string_view>

#include "calibration/calibration.h"
#include "options/option_values.h"
#include "options/survey_options.h"

namespace netsize {

void addCalibrateCommand(CLI::App& app, CalibrateCommand& c) {
  c.command = app.add_subcommand(
      "calibrate", "Check the posteriors' calibration on surveys simulated from the model (calibrate --help)");
  c.command->footer(
      "Draws R truths from the data prior, simulates a survey from each (the run's survey's size, categories,\n"
      "tolerance and match probability), estimates it with the run's settings, and tests that the truth's rank\n"
      "among L posterior draws is uniform (chi-square, Kolmogorov-Smirnov) and that the 90% intervals cover\n"
      "it 90% of the time. The run options (netsize --help) may follow the word, e.g.\n"
      "  netsize calibrate --weights exact --tolerance 0 --candidates 20000 --replicates 1000");
  // The run's options stay the app's own, so they may come after the word.
  c.command->fallthrough();
  // The option is bound to the caller's string by reference, so c has to outlive the parse. The
  // text stays unchecked until checkedCalibration, which keeps the struct's default when the
  // option is absent.
  c.command->add_option("--replicates", c.replicates, "Simulated surveys to estimate")->option_text("R=200");
  c.command->add_option("--ranks", c.ranks, "Posterior draws each truth is ranked among")->option_text("L=99");
  c.command->add_option("--data-prior", c.data_prior, "The prior the truths are drawn from (any --prior)")
      ->option_text("PRIOR=the run's prior");
}

void refuseForCalibrate(const CLI::App& app, const std::vector<std::pair<const char*, const std::string*>>& given) {
  // Each name has to be declared on app, because CLI11's count throws for an option it does not
  // know. Options that were not given are passed over, whatever their text holds.
  for (const auto& [option, value] : given) {
    // A flag has no value to quote, so --summary goes through rejectFlag with its own explanation.
    if (app.count(option) > 0 && std::string_view(option) == "--summary") {
      rejectFlag(option, "calibrate has no summary; its output is the calibration report (add --plot FILE to see it)");
    }
    if (app.count(option) > 0) {
      reject(option, *value,
             std::string("no ") + option +
                 " with calibrate, whose surveys are simulated (their size, categories, tolerance and match "
                 "probability are the run's) and whose output is the calibration report");
    }
  }
}

CalibrationOptions checkedCalibration(const CalibrateCommand& c, const ProgramOptions& options,
                                      const std::string& bins_text, const std::string& candidates_text) {
  // A bar of the histogram needs at least one rank of its own.
  constexpr std::int64_t kMaxReplicates = 10'000'000;
  constexpr std::int64_t kMaxRanks = 1'000'000;
  CalibrationOptions calibration;
  calibration.replicates = parseWholeNumber("--replicates", c.replicates, 1, kMaxReplicates);
  // A truth ranked among L draws can take L + 1 places, from 0 to L, so the minimum of kRankBars -
  // 1 gives one rank per bar. The default of 99 gives 100 possible ranks.
  calibration.ranks = parseWholeNumber("--ranks", c.ranks, kRankBars - 1, kMaxRanks);
  // Counting the option, rather than testing for an empty text, sends an explicitly empty
  // --data-prior to parsePrior instead of silently using the run's prior.
  calibration.data_prior =
      c.command->count("--data-prior") > 0 ? parsePrior(c.data_prior, "--data-prior") : options.config.prior;
  if (options.config.bins.count < 2) {
    reject("--bins", bins_text, "at least 2 bins with calibrate: the mass of a single bin is always 1");
  }
  // The candidates are ordered by 32-bit indices.
  if (options.config.candidates > std::numeric_limits<std::int32_t>::max()) {
    reject("--candidates", candidates_text,
           "at most " + std::to_string(std::numeric_limits<std::int32_t>::max()) + " with calibrate");
  }
  return calibration;
}

}  // namespace netsize
