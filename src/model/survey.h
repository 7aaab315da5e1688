// The birthday survey that candidates are weighed against.
//
//   netsize::Survey s = netsize::kBuiltInSurvey;      // 69, 46, 19, 14 within 3
//   netsize::personsPerSurvey(s);                     // 148
//   netsize::surveyBounds(s).upper[0];                // 72
//
// A simulated survey is accepted when each of its four counts (persons with
// 0, 1, 2 and 3 or more shared birthdays) lies within the tolerance of the
// observed count, both ends included.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace netsize {

// The built-in answers' categories: 0, 1, 2, and 3 or more matches. A
// survey may record from 2 to kMaxCategories, the last always "that many
// or more".
inline constexpr int kNumCategories = 4;
inline constexpr int kMaxCategories = 8;

// A count per category; a survey with fewer categories leaves the rest 0.
using CategoryCounts = std::array<std::int64_t, kMaxCategories>;

// The chance that one known person shares a respondent's birthday, 1/365:
// the survey question's own chance when nothing else is said.
inline constexpr double kBirthdayMatchChance = std::bit_cast<double>(std::uint64_t{0x3F66719F3601671A});

struct Survey {
  CategoryCounts observed;
  std::int64_t tolerance;
  // The chance that one known person has the property asked about.
  double match_chance = kBirthdayMatchChance;
  int categories = kNumCategories;
};

inline constexpr Survey kBuiltInSurvey{{69, 46, 19, 14}, 3};
inline constexpr std::int64_t kSurveysPerCandidate = 10'000;

inline constexpr std::int64_t personsPerSurvey(const Survey& s) {
  std::int64_t persons = 0;
  for (int k = 0; k < s.categories; ++k) persons += s.observed[static_cast<std::size_t>(k)];
  return persons;
}

// The accepted counts per category, inclusive; the lower bound is clamped at
// 0, since no count can go below it. Categories past the survey's own are
// [0, 0]: their count is always 0.
struct SurveyBounds {
  CategoryCounts lower;
  CategoryCounts upper;
};

inline constexpr SurveyBounds surveyBounds(const Survey& s) {
  SurveyBounds b{};
  for (int k = 0; k < s.categories; ++k) {
    const std::int64_t lo = s.observed[static_cast<std::size_t>(k)] - s.tolerance;
    b.lower[static_cast<std::size_t>(k)] = lo < 0 ? 0 : lo;
    b.upper[static_cast<std::size_t>(k)] = s.observed[static_cast<std::size_t>(k)] + s.tolerance;
  }
  return b;
}

}  // namespace netsize
