// The exact weight's former double-precision form, for the benchmark only.
#pragma once

#include <array>

#include "model/survey.h"

namespace netsize::linear_form {

// What netsize::acceptanceProbability returned before its sums moved to
// extended doubles: the same law, rounding to 0 below about 1e-290.
double acceptanceProbability(const std::array<double, kMaxCategories>& q, const Survey& survey);

}  // namespace netsize::linear_form
