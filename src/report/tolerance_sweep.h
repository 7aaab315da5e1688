// A tolerance range's report: the same candidates weighed at every
// tolerance from A to B, the posterior shares side by side, so a user sees
// how far the tolerance moves the result.
//
//   std::vector<netsize::ToleranceColumn> columns = ...;  // one per tolerance
//   std::string out = netsize::formatToleranceSweep(options, columns);
//
// Markdown: a table of the shares in percent, a column per tolerance, then
// a table of each tolerance's run figures. CSV: the run's CSV with the
// summary for every tolerance, a tolerance column first. JSON: the run's
// settings once, then each tolerance's bins and summary.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>
#include "posterior/tolerance_column.h"
#include "engine/run_settings.h"

namespace netsize {

std::string formatToleranceSweep(const ProgramOptions& options, std::span<const ToleranceColumn> columns);

}  // namespace netsize
