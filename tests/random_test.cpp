#include "model/random.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace netsize {
namespace {

TEST(RandomSource, FirstDrawsMatchTheKnownAnswers) {
  struct Seeded {
    std::uint64_t hi, lo;
    std::array<std::uint64_t, 5> draws;
  };
  const Seeded cases[] = {
      {0, 1, {0x1d4f13a4c76e2658, 0x1a370885ca9b8600, 0x0319dd3b9680d28a, 0x4e16ae79898c1d24, 0x9344ed7e8b160801}},
      {31, 32, {0x930d439781c8c0df, 0x39234a5502b88f57, 0x7758da38ea957161, 0xa5cf20d85aaf66e5, 0xa6947a12b22ef010}},
  };
  for (const Seeded& c : cases) {
    RandomSource r = seededRandomSource(c.hi, c.lo);
    for (std::uint64_t expected : c.draws) EXPECT_EQ(nextUint64(r), expected) << "seed " << c.hi;
  }
}

TEST(RandomSource, UniformNumbersAreTheLow53BitsOfADraw) {
  RandomSource r = seededRandomSource(0, 1);
  const double expected[] = {0.47114790869927514, 0.7197903592279431, 0.80825595278891282, 0.70879818787299032,
                             0.15399100461240789};
  for (double u : expected) EXPECT_EQ(nextUniform(r), u);
}

TEST(RandomSource, JumpingKDrawsEqualsTakingKDraws) {
  RandomSource stepped = seededRandomSource(5, 6);
  std::uint64_t taken = 0;
  for (std::uint64_t k : {0u, 1u, 2u, 3u, 7u, 64u, 295u, 296u, 297u, 1000u, 4097u}) {
    for (; taken < k; ++taken) nextUint64(stepped);
    RandomSource jumped = seededRandomSource(5, 6);
    jumpAhead(jumped, k);
    EXPECT_EQ(jumped.state, stepped.state) << "k = " << k;
  }
}

TEST(RandomSource, JumpsCompose) {
  // A full-period LCG: jumps of a and then b equal one jump of a + b, also
  // for counts far beyond what could be stepped.
  const u128 a = makeU128(0x1234, 0x9876543210FEDCBA);
  const u128 b = makeU128(0, 0xFFFFFFFFFFFFFFFF);
  RandomSource twice = seededRandomSource(7, 8);
  jumpAhead(twice, a);
  jumpAhead(twice, b);
  RandomSource once = seededRandomSource(7, 8);
  jumpAhead(once, a + b);
  EXPECT_EQ(twice.state, once.state);
  // The period is 2^128: a jump of 2^128 - 1 then one step is the identity.
  RandomSource around = seededRandomSource(7, 8);
  jumpAhead(around, ~u128{0});
  nextUint64(around);
  EXPECT_EQ(around.state, seededRandomSource(7, 8).state);
}

}  // namespace
}  // namespace netsize
