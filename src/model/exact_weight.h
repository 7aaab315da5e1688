// The exact weight of a candidate: instead of simulating its surveys and
// counting the accepted ones, the probability that one survey is accepted,
// computed from the multinomial law of the survey's category counts.
//
//   netsize::Distribution d = {{16, 0.5}, {256, 0.5}};
//   std::array<double, 8> q = netsize::categoryProbabilities(d);  // q[4..7] == 0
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

#include "model/int_prob.h"
#include "model/survey.h"

namespace netsize {

// q_k = sum over the bins of d, in list order, of p_bin * P(k | N_bin) for
// the first `categories` (2 to kMaxCategories) entries, the rest 0: the match
// probabilities p_k for 0 to categories - 2 matches, and for categories - 1
// or more the part of [0, 1) above the last threshold a match draw compares
// against, 1 - (((p0 + p1) + p2) + ...) (for four categories
// 1 - ((p0 + p1) + p2)). Each known person matches with chance match_chance.
// Stops the process (panic) when categories is out of range.
std::array<double, kMaxCategories> categoryProbabilities(const Distribution& d,
                                                         double match_chance = kBirthdayMatchChance,
                                                         int categories = kNumCategories);

// The probability that a multinomial(personsPerSurvey(survey); q) vector of
// counts of survey.categories categories has every count within
// survey.tolerance of the observed one (the bounds of surveyBounds, both ends
// included). The first survey.categories entries of q hold the category
// probabilities, the rest are not read; they need to sum to 1 only up to
// rounding, since the law uses q / (q0 + q1 + ...). Stops the process (panic)
// when survey.categories is not from 2 to kMaxCategories, when one of the q_k
// used is negative or not finite, when all are 0, or when the survey has a
// negative count or tolerance. The result lies in [0, 1]; it is exactly 1 when the
// bounds admit every count vector (and when what they reject is below the
// rounding of 1), and it keeps its relative precision down to the smallest
// normal double, about 2e-308, below which it fades into 0 with the doubles.
double acceptanceProbability(const std::array<double, kMaxCategories>& q, const Survey& survey);

// log acceptanceProbability(q, survey), computed in a range far wider than
// the doubles' (a mantissa and a power of 2^512 through every sum), so that
// it is finite and keeps its precision however small the probability: about
// 1e-15 relative to its magnitude, and -infinity only when no accepted count
// vector can occur. At most 0.
double logAcceptanceProbability(const std::array<double, kMaxCategories>& q, const Survey& survey);

// n_surveys * acceptanceProbability(categoryProbabilities(d,
// survey.match_chance, survey.categories), survey): the expected number of
// accepted surveys out of n_surveys.
double exactWeight(const Distribution& d, const Survey& survey, std::int64_t n_surveys);

// log exactWeight(d, survey, n_surveys), finite where the weight itself
// rounds to 0.
double logExactWeight(const Distribution& d, const Survey& survey, std::int64_t n_surveys);

}  // namespace netsize
