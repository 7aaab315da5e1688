// The posterior at one tolerance of a tolerance range: what the range's
// report sets side by side, one column per tolerance.
#pragma once

#include <cstdint>
#include <vector>

#include "posterior/posterior_summary.h"

namespace netsize {

struct ToleranceColumn {
  std::int64_t tolerance;
  std::vector<double> shares;
  PosteriorSummary summary;
};

}  // namespace netsize
