/*
 * Turns a person's number of acquaintances into the boundaries a match draw is compared against,
 * and settles weighted draws that ran past the masses' total. Binomial chances are built per match
 * count, then summed from the left into cumulative boundaries. Nothing here draws random numbers
 * or keeps state.
 */
#include "model/survey_model.h"

#include <cmath>
#include <string>

#include "choose/choose.h"
#include "system/panic.h"

namespace netsize {

std::int64_t drawBeyondTotal(const Distribution& d, double sum, double pp) {
  if (sum >= kRoundingShortfallFloor) {
    // Going backwards passes over trailing bins of mass 0: masses 0.4, 0.6, 0 yield the second
    // bin's N. A NaN sum fails the comparison above and ends in the panic.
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
  // The last category gets no boundary, being whatever remains: 4 categories give 3.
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
  const CategoryThresholds t = categoryThresholds(n, p, kNumCategories);
  return MatchThresholds{t.cumulative[0], t.cumulative[1], t.cumulative[2]};
}

}  // namespace netsize
