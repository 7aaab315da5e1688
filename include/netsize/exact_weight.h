// The exact weight of a candidate: instead of simulating its surveys and
// counting the accepted ones, the probability that one survey is accepted,
// computed from the multinomial law of the four category counts.
//
//   netsize::Distribution d = {{16, 0.5}, {256, 0.5}};
//   std::array<double, 4> q = netsize::categoryProbabilities(d);
//   double p = netsize::acceptanceProbability(q, netsize::kBuiltInSurvey);
//   double w = netsize::exactWeight(d, netsize::kBuiltInSurvey, 10'000);  // 10'000 * p
//
// A simulated person draws a bin with the masses of d and then a number of
// birthday matches, so one person lands in category k with probability q_k,
// independently of the others; a survey of n persons is multinomial(n; q).
// The simulated weight over S surveys is Binomial(S, P(accept)), whose mean
// is the exact weight.
#pragma once

#include <array>
#include <cstdint>

#include "netsize/int_prob.h"
#include "netsize/survey.h"

namespace netsize {

// q_k = sum over the bins of d, in list order, of p_bin * P(k | N_bin): the
// match probabilities for 0, 1 and 2 matches, and for 3 or more the part of
// [0, 1) above the last threshold a match draw compares against,
// 1 - ((p0 + p1) + p2).
// Each known person matches with chance match_chance.
std::array<double, kNumCategories> categoryProbabilities(const Distribution& d,
                                                         double match_chance = kBirthdayMatchChance);

// The probability that a multinomial(personsPerSurvey(survey); q) vector of
// counts has every count within survey.tolerance of the observed one (the
// bounds of surveyBounds, both ends included). q holds the category
// probabilities; they need to sum to 1 only up to rounding, since the law
// uses q / (q0 + q1 + q2 + q3). Stops the process (panic) when a q_k is
// negative or not finite, when all are 0, or when the survey has a negative
// count or tolerance. The result lies in [0, 1]; it is exactly 1 when the
// bounds admit every count vector (and when what they reject is below the
// rounding of 1), and it keeps its relative precision down to about 1e-290,
// below which it fades into 0 with the doubles.
double acceptanceProbability(const std::array<double, kNumCategories>& q, const Survey& survey);

// n_surveys * acceptanceProbability(categoryProbabilities(d), survey): the
// expected number of accepted surveys out of n_surveys.
double exactWeight(const Distribution& d, const Survey& survey, std::int64_t n_surveys);

}  // namespace netsize
