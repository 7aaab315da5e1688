// The simulated survey model: the straightforward, readable form of every
// step, which is also the reference the fast engine is tested against.
//
//   netsize::RandomSource r = netsize::seededRandomSource(0, 1);
//   netsize::Distribution d = netsize::generatePeopleKnownDistribution(r);
//   std::int64_t w = netsize::getUnnormalizedBayesianUpdateForDistribution(d, r);
//
// Functions that draw take the random source last and take uniform numbers
// from it in a fixed order: 8 for a prior draw; then per simulated person
// one for the bin and one for the number of birthday matches. Any type with
// a nextUniform(r) found by argument-dependent lookup serves as a source, so
// tests can script the uniform numbers.
#pragma once

#include <bit>
#include <cstdint>

#include "model/int_prob.h"
#include "model/random.h"
#include "model/survey.h"

namespace netsize {

template <class R>
concept UniformSource = requires(R& r) {
  { nextUniform(r) } -> std::same_as<double>;
};

// The chance that one known person shares the birthday, 1/365, and that one
// does not, 364/365 (the same double as 1 - 1/365).
inline constexpr double kChanceShared = kBirthdayMatchChance;
inline constexpr double kChanceNotShared = std::bit_cast<double>(std::uint64_t{0x3FEFE98E60C9FE99});
static_assert(kChanceShared == 1.0 / 365.0 && kChanceNotShared == 1.0 - 1.0 / 365.0);

// The prior: one independent uniform number per bin, in bin order, divided
// by their total.
template <UniformSource R>
Distribution generatePeopleKnownDistribution(const Bins& bins, R& r) {
  Distribution probabilities;
  probabilities.reserve(static_cast<std::size_t>(bins.count));
  double sum = 0;
  for (int bin = 0; bin < bins.count; ++bin) {
    const double p = nextUniform(r);
    probabilities.push_back(IntProb{bins.N[static_cast<std::size_t>(bin)], p});
    sum = sum + p;
  }
  for (IntProb& e : probabilities) e.p = e.p / sum;
  return probabilities;
}

// The built-in prior: eight independent uniform numbers divided by their
// total, for the bins 16, 32, ..., 2048.
template <UniformSource R>
Distribution generatePeopleKnownDistribution(R& r) {
  return generatePeopleKnownDistribution(kBuiltInBins, r);
}

// A prior draw's normalised masses can total a few units in the last place
// below 1; no eight normalised masses fall lower than this through rounding.
inline constexpr double kRoundingShortfallFloor = 1.0 - 0x1p-49;

// The walk of the weighted draw ended with the masses' total below the
// uniform number pp: through rounding, the last entry with a positive mass;
// otherwise the diagnostic and the fatal stop.
std::int64_t drawBeyondTotal(const Distribution& d, double sum, double pp);

// One bin value, drawn with the masses of d as weights.
template <UniformSource R>
std::int64_t drawFromDistributionWithReplacement(const Distribution& d, R& r) {
  const double pp = nextUniform(r);
  double sum = 0;
  for (const IntProb& e : d) {
    sum += e.p;
    if (pp <= sum) return e.N;
  }
  return drawBeyondTotal(d, sum, pp);
}

// 0 when k > n, else the binomial coefficient.
std::int64_t chooseWrapper(std::int64_t n, std::int64_t k);

// The chance of exactly k birthday matches among n known people, each
// known person matching with chance p (and not with 1 - p, which for 1/365
// is the same double as kChanceNotShared).
double getProbabilityOfKBirthdayMatchesGivenNPeopleKnown(std::int64_t n, std::int64_t k, double p = kChanceShared);

// The three boundaries a match draw compares against: p0, p0 + p1 and
// (p0 + p1) + p2.
struct MatchThresholds {
  double p0;
  double p01;
  double p012;
};
MatchThresholds matchThresholds(std::int64_t n, double p = kChanceShared);

// The boundaries a match draw with `categories` categories compares
// against: the chances of 0, 1, ..., categories - 2 matches (computed in
// that order), summed from the left; for four categories the same three as
// matchThresholds.
struct CategoryThresholds {
  std::array<double, kMaxCategories - 1> cumulative;
  int count;  // categories - 1
};
CategoryThresholds categoryThresholds(std::int64_t n, double p, int categories);

// The match category of a person who knows n people in a survey of
// `categories` categories: the first boundary the draw falls below, or the
// last category, "categories - 1 or more".
template <UniformSource R>
std::int64_t getMatchCategoryDraw(std::int64_t n, double match_chance, int categories, R& r) {
  const CategoryThresholds t = categoryThresholds(n, match_chance, categories);
  const double p = nextUniform(r);
  for (int k = 0; k < t.count; ++k) {
    if (p < t.cumulative[static_cast<std::size_t>(k)]) return k;
  }
  return t.count;
}

// The number of birthday matches of a person who knows n people: 0, 1, 2, or
// 3 for three or more.
template <UniformSource R>
std::int64_t getMatchesDrawGivenNPeopleKnown(std::int64_t n, R& r) {
  return getMatchCategoryDraw(n, kChanceShared, kNumCategories, r);
}

// b within h of a, both ends included.
inline constexpr bool aboutEq(std::int64_t a, std::int64_t b, std::int64_t h) {
  return a - h <= b && b <= a + h;
}
inline constexpr bool aboutEq(std::int64_t a, std::int64_t b) {
  return aboutEq(a, b, kBuiltInSurvey.tolerance);
}

inline constexpr bool surveyAccepted(const CategoryCounts& count, const Survey& survey) {
  for (std::size_t k = 0; k < static_cast<std::size_t>(survey.categories); ++k) {
    if (!aboutEq(count[k], survey.observed[k], survey.tolerance)) return false;
  }
  return true;
}

// One simulated survey of personsPerSurvey(survey) persons: 1 if accepted.
template <UniformSource R>
std::int64_t drawSurveyFromDistributionAndCheck(const Distribution& d, const Survey& survey, R& r) {
  CategoryCounts count{};
  const std::int64_t persons = personsPerSurvey(survey);
  for (std::int64_t i = 0; i < persons; ++i) {
    const std::int64_t person_i_ppl_known = drawFromDistributionWithReplacement(d, r);
    const std::int64_t person_i_num_birthday_matches =
        getMatchCategoryDraw(person_i_ppl_known, survey.match_chance, survey.categories, r);
    ++count[static_cast<std::size_t>(person_i_num_birthday_matches)];
  }
  return surveyAccepted(count, survey) ? 1 : 0;
}

template <UniformSource R>
std::int64_t draw148PplFromDistributionAndCheck(const Distribution& d, R& r) {
  return drawSurveyFromDistributionAndCheck(d, kBuiltInSurvey, r);
}

// The number of accepted surveys out of n_surveys simulated on d.
template <UniformSource R>
std::int64_t weighBySimulation(const Distribution& d, const Survey& survey, std::int64_t n_surveys, R& r) {
  std::int64_t accepted = 0;
  for (std::int64_t s = 0; s < n_surveys; ++s) {
    const std::int64_t draw_result = drawSurveyFromDistributionAndCheck(d, survey, r);
    accepted += draw_result;
  }
  return accepted;
}

template <UniformSource R>
std::int64_t getUnnormalizedBayesianUpdateForDistribution(const Distribution& d, R& r) {
  return weighBySimulation(d, kBuiltInSurvey, kSurveysPerCandidate, r);
}

}  // namespace netsize
