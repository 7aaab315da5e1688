// What `netsize calibrate` prints and draws: the rank histograms, the
// uniformity tests, the coverage and the verdicts, as Markdown, CSV or
// JSON, and as an SVG of one histogram per quantity.
//
//   netsize::CalibrationReport report = netsize::summarizeCalibration(outcomes, calibration, bins);
//   std::string out = netsize::renderCalibrationOutput(options, report);
//   std::string svg = netsize::renderCalibrationSvg(report);
//
// Every output depends on the report and the settings alone, so the same
// calibration prints the same bytes.
#pragma once

#include <string>

#include "calibration/calibration.h"
#include "engine/run_settings.h"

namespace netsize {

// A table with a row per quantity (its ten bars, the tests, the coverage
// and its band, the verdict and why), then the overall verdict and the rule.
std::string formatCalibrationMarkdown(const ProgramOptions& options, const CalibrationReport& report);

// A header and a row per quantity, every figure with round-trip precision;
// the overall verdict is a last row named "overall" with only its verdict.
// With options, every row ends with the run's settings (csvSettings) and
// the data prior.
std::string formatCalibrationCsv(const CalibrationReport& report, const ProgramOptions* options = nullptr);

// The run's settings as formatJson writes them, the calibration's own, a
// record per quantity and the overall verdict.
std::string formatCalibrationJson(const ProgramOptions& options, const CalibrationReport& report);

// By options.format.
std::string renderCalibrationOutput(const ProgramOptions& options, const CalibrationReport& report);

// One panel per quantity: its ten bars, the count each bar expects under
// uniform ranks, and the central 99% range of that count
// (Binomial(R, the bar's share of the ranks)) shaded.
// How a calibration was made: its simulated surveys and the run settings
// that estimate them (prior, tolerance, weights, sampler, seed, match
// probability), as one line.
std::string calibrationProvenanceLine(const ProgramOptions& options);

// provenance, how the calibration was made, is its footer.
std::string renderCalibrationSvg(const CalibrationReport& report, const std::string& provenance = {});

}  // namespace netsize
