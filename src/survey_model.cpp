/*
 * Turns match probabilities into running sums that a random draw can be compared with, and settles
 * a draw that lands past the end of a distribution. Both threshold builders take binomial terms
 * from one function, which relies on chooseWrapper for the coefficient.
 */
#include "netsize/survey_model.h"

#include <cmath>
#include <string>

#include "choose/choose.h"
#include "netsize/panic.h"

namespace netsize {

std::int64_t drawBeyondTotal(const Distribution& d, double sum, double pp) {
  if (sum >= kRoundingShortfallFloor) {
    // Searching from the back skips trailing entries of zero probability, so rounding never yields
    // an impossible N. If no entry is positive, control falls through to the panic.
    for (auto it = d.rbegin(); it != d.rend(); ++it) {
      if (it->p > 0) return it->N;
    }
  }
  const std::string diagnostic =
      formatFixed6(sum) + ", " + formatFixed6(pp) + "\n" + renderDistribution(d) + "\n";
  panic("Probabilities should sum up to 1", diagnostic);
}

std::int64_t chooseWrapper(std::int64_t n, std::int64_t k) {
  if (k > n) return 0;
  return choose::Choose(n, k);
}

double getProbabilityOfKBirthdayMatchesGivenNPeopleKnown(std::int64_t n, std::int64_t k, double p) {
  const double c = static_cast<double>(chooseWrapper(n, k));
  return (c * std::pow(p, static_cast<double>(k))) * std::pow(1 - p, static_cast<double>(n - k));
}

CategoryThresholds categoryThresholds(std::int64_t n, double p, int categories) {
  // The last category gets no threshold, being whatever lies above the others: with n = 2, p = 0.5
  // and three categories, the thresholds are 0.25 and 0.75.
  CategoryThresholds t{{}, categories - 1};
  std::array<double, kMaxCategories - 1> chance{};
  for (int k = 0; k < t.count; ++k) {
    chance[static_cast<std::size_t>(k)] = getProbabilityOfKBirthdayMatchesGivenNPeopleKnown(n, k, p);
  }
  double sum = 0;
  for (int k = 0; k < t.count; ++k) {
    sum = k == 0 ? chance[0] : sum + chance[static_cast<std::size_t>(k)];
    t.cumulative[static_cast<std::size_t>(k)] = sum;
  }
  return t;
}

MatchThresholds matchThresholds(std::int64_t n, double p) {
  const double p0 = getProbabilityOfKBirthdayMatchesGivenNPeopleKnown(n, 0, p);
  const double p1 = getProbabilityOfKBirthdayMatchesGivenNPeopleKnown(n, 1, p);
  const double p2 = getProbabilityOfKBirthdayMatchesGivenNPeopleKnown(n, 2, p);
  return MatchThresholds{p0, p0 + p1, (p0 + p1) + p2};
}

}  // namespace netsize
