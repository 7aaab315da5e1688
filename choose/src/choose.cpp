#include "choose/choose.h"

#include <cstdio>
#include <cstdlib>

namespace choose {
namespace {

// The library stands alone, so it carries its own fatal stop: whatever the
// program already printed stays, the message goes to standard error, and
// the process ends at once without running other threads' work.
[[noreturn]] void stop(const char* message) {
  std::fflush(stdout);
  std::fprintf(stderr, "panic: %s\n", message);
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace

std::int64_t Choose(std::int64_t n, std::int64_t k) {
  // The order of the two checks decides which message a call with both
  // faults reports.
  if (k > n) stop("Choose: k > n");
  if (k < 0) stop("Choose: k < 0");
  if (n <= 1 || k == 0 || k == n) return 1;
  if (n - k < k) k = n - k;  // work on the smaller side
  if (k == 1) return n;
  // After the step for j, ret is C(n - k + j, j): every division is exact.
  std::int64_t ret = n - k + 1;
  for (std::int64_t j = 2, i = n - k + 2; j <= k; ++j, ++i) {
    ret = (ret * i) / j;
  }
  return ret;
}

}  // namespace choose
