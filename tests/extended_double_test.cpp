#include "model/extended_double.h"

#include <gtest/gtest.h>

#include <cmath>

namespace netsize {
namespace {

// Values far outside the doubles' range, built and taken apart through
// their logarithms, and operations whose operands sit near the edges of a
// mantissa's range, where a product or sum would leave the doubles.
TEST(ExtendedDouble, KeepsValuesAndTheirRatiosBeyondTheDoubles) {
  const double log10 = std::log(10.0);
  struct Case {
    const char* what;
    ExtendedDouble value;
    double expected_log;
  };
  const ExtendedDouble tiny = extendedFromLog(-900 * log10);   // 1e-900
  const ExtendedDouble huge_mantissa{0x1p255, 0};               // near the top of a mantissa's range
  const Case cases[] = {
      {"1e-900", tiny, -900 * log10},
      {"1e-900 * 1e300", scaled(tiny, 1e300), -600 * log10},
      {"2^255 * 1e300", scaled(huge_mantissa, 1e300), 255 * std::log(2.0) + 300 * log10},
      {"2^255 * 1e-300", scaled(huge_mantissa, 1e-300), 255 * std::log(2.0) - 300 * log10},
      {"1e-900 * 1e-900", times(tiny, tiny), -1800 * log10},
      {"1e-900 + 3e-900", plus(tiny, scaled(tiny, 3)), std::log(4.0) - 900 * log10},
      {"1e-900 + 1e-1000", plus(tiny, extendedFromLog(-1000 * log10)), -900 * log10},
      {"1e-900 / 4", divided(tiny, 4), -900 * log10 - std::log(4.0)},
      {"0 * 1e300", scaled(ExtendedDouble{}, 1e300), -INFINITY},
  };
  for (const Case& c : cases) {
    if (std::isinf(c.expected_log)) {
      EXPECT_EQ(logOf(c.value), c.expected_log) << c.what;
    } else {
      EXPECT_NEAR(logOf(c.value), c.expected_log, 1e-13 * std::max(1.0, std::fabs(c.expected_log))) << c.what;
    }
    EXPECT_TRUE(c.value.mantissa == 0 || (c.value.mantissa >= kExtendedLow && c.value.mantissa < kExtendedHigh))
        << c.what;
  }
  // Within the doubles' range, the doubles' own values and roundings.
  EXPECT_EQ(toDouble(scaled(extendedOf(0.1), 3)), 0.1 * 3);
  EXPECT_EQ(toDouble(divided(extendedOf(1e-300), 3)), 1e-300 / 3);
  EXPECT_EQ(toDouble(plus(extendedOf(1e-200), extendedOf(1e200))), 1e200);
  EXPECT_EQ(toDouble(tiny), 0.0);
  EXPECT_EQ(toDouble(extendedFromLog(-700)), std::exp(-700.0));
}

}  // namespace
}  // namespace netsize
