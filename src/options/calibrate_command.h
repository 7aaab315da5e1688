// netsize calibrate on the command line: its own options, the run options
// it cannot use, and its settings checked.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "options/cli_options.h"

namespace CLI {
class App;
}

namespace netsize {

// netsize calibrate: its own options, as given.
struct CalibrateCommand {
  CLI::App* command = nullptr;
  std::string replicates = "200";
  std::string ranks = "99";
  std::string data_prior;
};

// Adds the calibrate command and its options to app.
void addCalibrateCommand(CLI::App& app, CalibrateCommand& c);

// The run options that mean nothing when the surveys are simulated, each
// with the value given (a flag's is empty).
void refuseForCalibrate(const CLI::App& app, const std::vector<std::pair<const char*, const std::string*>>& given);

CalibrationOptions checkedCalibration(const CalibrateCommand& c, const ProgramOptions& options,
                                      const std::string& bins_text, const std::string& candidates_text);

}  // namespace netsize
