// calibrate(): `netsize calibrate` for the settings, its report as plain
// data.
#include "api/api_internal.h"
#include "calibration/calibration.h"
#include "calibration/calibration_output.h"

namespace netsize::api {

// Runs a calibration from plain settings and hands back its figures as plain data. checkedRun
// turns the settings into options, the replicates then run beside the callbacks, and the outcomes
// are summarized, copied field by field into the API's types and rendered as text from the same
// summary. The summary is reached only after a complete run, because runBesideCallbacks throws in
// the other cases.
CalibrationReport calibrate(const Settings& settings, const CalibrationSettings& calibration,
                            const Callbacks& callbacks) {
  using namespace api_detail;
  return withSystemErrors([&] {
    const CheckedRun run = checkedRun(settings, &calibration);
    const ProgramOptions& options = run.options;
    // The dereference relies on checkedRun filling options.calibration when it is given a
    // calibration pointer, as it is here.
    const netsize::CalibrationOptions& checked = *options.calibration;
    std::optional<std::vector<ReplicateOutcome>> outcomes;
    WorkProgress progress;
    progress.total = checked.replicates;
    runBesideCallbacks(
        [&](const std::atomic<bool>& cancel) {
          netsize::CalibrationControl control;
          control.cancel = &cancel;
          control.on_progress = [&](std::int64_t done) { progress.done = done; };
          outcomes = runCalibration(options.config, checked, control);
          // An empty optional means no outcomes; returning false makes runBesideCallbacks throw
          // Cancelled, so the dereference of outcomes below never meets an empty one.
          return outcomes.has_value();
        },
        progress, callbacks);
    const netsize::CalibrationReport report = summarizeCalibration(*outcomes, checked, options.config.bins);
    CalibrationReport out;
    out.replicates = report.replicates;
    out.ranks = report.ranks;
    out.without_weight = report.without_weight;
    for (const netsize::QuantityCalibration& q : report.quantities) {
      out.quantities.push_back(QuantityCalibration{q.name, std::vector<std::int64_t>(q.bars.begin(), q.bars.end()),
                                                   q.chi_square, q.chi_square_p, q.ks_statistic, q.ks_p, q.coverage,
                                                   q.band.low, q.band.high, q.fail_band.low, q.fail_band.high,
                                                   verdictName(q.verdict), q.reasons});
    }
    out.verdict = verdictName(report.overall);
    out.report = renderCalibrationOutput(options, report);
    return out;
  });
}

}  // namespace netsize::api
