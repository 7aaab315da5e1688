// choose: the binomial coefficient in 64-bit signed integers.
//
//   #include <choose/choose.h>
//   std::int64_t ways = choose::Choose(16, 2);  // 120
//
// A call with k > n or k < 0 is a programming error: it writes
// "panic: Choose: k > n" (or "k < 0") to standard error and ends the
// process with status 2. The result is exact while the intermediate
// product (n - k + j) * C(n - k + j - 1, j - 1) fits in 64 bits.
#pragma once

#include <cstdint>

namespace choose {

// The number of ways to choose k items out of n.
std::int64_t Choose(std::int64_t n, std::int64_t k);

}  // namespace choose
