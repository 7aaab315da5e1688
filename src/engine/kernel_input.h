// What one run of a survey kernel needs: plain numbers only, so the kernels
// built for wider instruction sets share no inline code with the rest of
// the program.
#pragma once

#include <cstdint>

#include "model/pcg_constants.h"

namespace netsize::engine {

struct KernelInput {
  // Bin selection: the draw's 53-bit integer k selects bin j when
  // bin_at_most[j - 1] < k <= bin_at_most[j] (u <= S_j exactly when
  // k <= floor(S_j * 2^53)).
  std::uint64_t bin_at_most[8];
  // Per selected bin index, the match draw's category is the number of the
  // three thresholds with k >= threshold (u < t exactly when
  // k < ceil(t * 2^53)).
  std::uint64_t match_below[3][8];
  // Per category c, the count is kept as c + count_bias[c] in a 16-bit
  // field of one word; bit 15 of a field rises when the count passes its
  // upper bound.
  std::uint64_t count_bias_word;
  // The biased lower bounds, field by field.
  std::uint64_t lower_biased_word;
  // A survey can still be accepted only while the sum over the fields of
  // max(field, lower_biased) stays at or below this.
  std::uint64_t reachable_limit;
  std::int64_t persons;
  std::int64_t n_surveys;
  u128 first_survey_state;  // the state before the first survey's draws
  u128 survey_stride_mul;   // one survey's draws as one affine map
  u128 survey_stride_add;
};

// The number of accepted surveys; each kernel gives the same answer.
std::int64_t countAcceptedSurveysPortable(const KernelInput& in);
#if defined(__x86_64__)
std::int64_t countAcceptedSurveysAvx2(const KernelInput& in);
std::int64_t countAcceptedSurveysAvx512(const KernelInput& in);
std::int64_t countAcceptedSurveysAvx512Vbmi(const KernelInput& in);
#endif

// Kernels on 16-bit count fields serve surveys of at most this many persons.
inline constexpr std::int64_t kMaxKernelPersons = 16'000;

}  // namespace netsize::engine
