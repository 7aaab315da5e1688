/*
 * Pins the survey model to fixed answers and boundary inputs, from the match probabilities up to a
 * whole simulated survey. Random draws read from a scripted list of uniforms, and the count taken
 * is checked as well, so the number and order of draws are part of the contract. The match
 * thresholds are sums of the probabilities tested first, and the last test joins the bin draw, the
 * match draw and the acceptance rule. The draw that stops the process runs in a child, where its
 * exit status and output can be read.
 */
#include "model/survey_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "child_process.h"
#include "scripted_uniforms.h"

namespace netsize {
namespace {

using testing::runInChild;
using testing::ScriptedUniforms;

// Known answers: the chance of exactly k matches among n known people.
TEST(MatchProbability, MatchesTheKnownAnswers) {
  struct Row {
    std::int64_t n;
    double k0, k1, k2;
  };
  const Row rows[] = {
      {16, 0.95705370107072496, 0.042068294552559345, 0.00086679178336317316},
      {32, 0.91595178673317268, 0.080523233998520669, 0.0034288739752117324},
      {64, 0.83896767561969143, 0.14751080010895673, 0.012765357701736639},
      {128, 0.70386676073470766, 0.24751358619242467, 0.043178881107744413},
      {256, 0.49542841686717026, 0.34843317230218568, 0.12204733370474911},
      {512, 0.24544931623951063, 0.34524738987535564, 0.24233711020097073},
      {1024, 0.060245366842443297, 0.16948147155676355, 0.23815871621232024},
      {2048, 0.0036295042259805658, 0.020420946853868679, 0.05741988765091921},
  };
  for (const Row& row : rows) {
    // Compared exactly, not within a tolerance: a reordered formula that changes only the last bit
    // fails here.
    EXPECT_EQ(getProbabilityOfKBirthdayMatchesGivenNPeopleKnown(row.n, 0), row.k0) << row.n;
    EXPECT_EQ(getProbabilityOfKBirthdayMatchesGivenNPeopleKnown(row.n, 1), row.k1) << row.n;
    EXPECT_EQ(getProbabilityOfKBirthdayMatchesGivenNPeopleKnown(row.n, 2), row.k2) << row.n;
  }
}

TEST(MatchProbability, EdgeCases) {
  // k > n never reaches Choose (which would stop the process).
  EXPECT_EQ(getProbabilityOfKBirthdayMatchesGivenNPeopleKnown(1, 2), 0.0);
  EXPECT_EQ(chooseWrapper(1, 2), 0);
  for (std::int64_t n : {0, 1, 16, 2048}) {
    // Zero matches must be the plain power of the chance of not sharing, to the bit; for n = 0
    // that is 1.
    EXPECT_EQ(getProbabilityOfKBirthdayMatchesGivenNPeopleKnown(n, 0),
              std::pow(kChanceNotShared, static_cast<double>(n)));
  }
}

TEST(PriorDraw, TakesEightUniformsAndNormalisesThem) {
  // The first eight values add up to 2, so each mass is half its uniform. The ninth, 0.99, is
  // there to be left over: taking it would show in the count.
  ScriptedUniforms r{{0.1, 0.2, 0.3, 0.4, 0.0, 0.5, 0.25, 0.25, 0.99}};
  const Distribution d = generatePeopleKnownDistribution(r);
  EXPECT_EQ(r.taken, 8u);
  ASSERT_EQ(d.size(), 8u);
  double total = 0;
  for (int i = 0; i < kNumBins; ++i) {
    EXPECT_EQ(d[static_cast<std::size_t>(i)].N, binValue(i));
    EXPECT_GE(d[static_cast<std::size_t>(i)].p, 0.0);
    total += d[static_cast<std::size_t>(i)].p;
  }
  EXPECT_EQ(d[0].p, 0.1 / 2.0);
  // A uniform of 0 stays a mass of 0; nothing lifts it to a minimum.
  EXPECT_EQ(d[4].p, 0.0);
  EXPECT_NEAR(total, 1.0, 1e-15);
}

TEST(WeightedDraw, BoundaryCases) {
  // The running totals are 0, 0.25, 0.25 and 1, all exact in binary, so the cases can sit
  // precisely on a boundary or one double beyond it.
  const Distribution d = {{16, 0.0}, {32, 0.25}, {64, 0.0}, {128, 0.75}};
  struct Case {
    double pp;
    std::int64_t expected;
  };
  // 0 selects the first entry although its mass is 0; a pp equal to a
  // running total selects that entry; the zero mass at 64 is never chosen.
  for (const Case& c : {Case{0.0, 16}, Case{1e-300, 32}, Case{0.25, 32}, Case{std::nextafter(0.25, 1.0), 128},
                        Case{0.999, 128}, Case{1.0, 128}}) {
    ScriptedUniforms r{{c.pp}};
    EXPECT_EQ(drawFromDistributionWithReplacement(d, r), c.expected) << "pp = " << c.pp;
    EXPECT_EQ(r.taken, 1u);
  }
}

TEST(WeightedDraw, RoundingShortfallSelectsTheLastPositiveMass) {
  // Masses totalling 1 - 2^-52, a trailing zero mass, and a uniform number
  // above that total: a valid candidate, not a fault.
  const Distribution d = {{16, 0.5}, {32, 0.5 - 0x1p-52}, {64, 0.0}};
  // The largest double below 1, just above the masses' total of 1 - 2^-52, so no running total
  // reaches it. The draw must fall back to 32, not to the last entry, whose mass is 0.
  ScriptedUniforms r{{1.0 - 0x1p-53}};
  EXPECT_EQ(drawFromDistributionWithReplacement(d, r), 32);
  EXPECT_EQ(r.taken, 1u);
}

TEST(WeightedDraw, ShortfallBeyondRoundingStopsWithTheDiagnostic) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Distribution d;
    double pp;
    const char* diagnostic;
  };
  // Output written before the stop stays; masses that are not numbers
  // print as NaN, whatever their sign.
  const Case cases[] = {
      {{{16, 0.25}, {32, 0.25}, {64, 1e-05}}, 0.75, "0.500010, 0.750000\n[{16 0.25} {32 0.25} {64 1e-05}]\n"},
      {{{16, nan}, {32, -nan}}, 0.5, "NaN, 0.500000\n[{16 NaN} {32 NaN}]\n"},
  };
  for (const Case& c : cases) {
    // The draw ends the process, so it runs in a child. The earlier line, written without a flush,
    // must still come out ahead of the diagnostic.
    const auto result = runInChild([&] {
      std::fputs("earlier output\n", stdout);
      ScriptedUniforms r{{c.pp}};
      drawFromDistributionWithReplacement(c.d, r);
    });
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, std::string("earlier output\n") + c.diagnostic);
    // The totals and the distribution go to standard output; only the panic line goes to standard
    // error.
    EXPECT_EQ(result.err, "panic: Probabilities should sum up to 1\n");
  }
}

TEST(BinIndex, InvertsBinValueAndRejectsEverythingElse) {
  for (int bin = 0; bin < kNumBins; ++bin) EXPECT_EQ(binIndexOf(binValue(bin)), bin);
  // 8 and 4096 lie one doubling outside the bins, and 48 lies between 32 and 64: a value must
  // match a bin exactly, not merely fall in the range.
  for (std::int64_t n : {std::int64_t{0}, std::int64_t{-16}, std::int64_t{8}, std::int64_t{48}, std::int64_t{4096}}) {
    EXPECT_EQ(binIndexOf(n), -1) << n;
  }
}

TEST(RenderDistribution, ShortestRoundTripDecimals) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : {Case{0.087106198833007548, "0.08710619883300755"}, Case{0.5, "0.5"}, Case{0.0, "0"},
                        Case{1.0, "1"}, Case{0.0001, "0.0001"}, Case{0.00012, "0.00012"}, Case{1e-05, "1e-05"},
                        Case{1.5e-07, "1.5e-07"}, Case{2.5e-120, "2.5e-120"}}) {
    // The text is the shortest that reads back as the same double, so 0.087106198833007548 loses
    // its last digits. 0.0001 is still written plainly, while 1e-05 takes an exponent of at least
    // two digits.
    EXPECT_EQ(formatShortestDouble(c.value), c.text);
    EXPECT_EQ(std::stod(c.text), c.value);
  }
}

TEST(MatchDraw, ThresholdsAreStrict) {
  // For 256 the thresholds are about 0.495, 0.844 and 0.966, running sums of the chances of 0, 1
  // and 2 matches. Each case sits on a threshold or one double below it, and a draw equal to a
  // threshold belongs to the next category.
  const MatchThresholds t = matchThresholds(256);
  struct Case {
    double p;
    std::int64_t category;
  };
  for (const Case& c : {Case{0.0, 0}, Case{std::nextafter(t.p0, 0.0), 0}, Case{t.p0, 1},
                        Case{std::nextafter(t.p01, 0.0), 1}, Case{t.p01, 2}, Case{std::nextafter(t.p012, 0.0), 2},
                        Case{t.p012, 3}, Case{0.999999, 3}}) {
    ScriptedUniforms r{{c.p}};
    EXPECT_EQ(getMatchesDrawGivenNPeopleKnown(256, r), c.category) << "p = " << c.p;
    EXPECT_EQ(r.taken, 1u);
  }
  // Exact equality fixes the threshold as this very sum, with no separate rounding.
  EXPECT_EQ(t.p01, getProbabilityOfKBirthdayMatchesGivenNPeopleKnown(256, 0) +
                       getProbabilityOfKBirthdayMatchesGivenNPeopleKnown(256, 1));
}

TEST(Acceptance, ToleranceIncludesBothEnds) {
  // The tolerance is 3 either way: 66 and 72 pass against 69, 65 and 73 do not.
  EXPECT_TRUE(aboutEq(66, 69));
  EXPECT_TRUE(aboutEq(72, 69));
  EXPECT_FALSE(aboutEq(65, 69));
  EXPECT_FALSE(aboutEq(73, 69));
  // Every count is exactly 3 away from the observed 69, 46, 19 and 14.
  EXPECT_TRUE(surveyAccepted({72, 43, 22, 11}, kBuiltInSurvey));
  EXPECT_FALSE(surveyAccepted({73, 43, 22, 10}, kBuiltInSurvey));
  // Only the last count is out, 10 against 14, so three matching categories do not make up for a
  // fourth.
  EXPECT_FALSE(surveyAccepted({66, 43, 16, 10}, kBuiltInSurvey));
}

TEST(SimulatedSurvey, TakesTwoUniformsPerPersonBinFirst) {
  // A one-bin candidate: every bin draw returns 16, and the match draws
  // decide the counts. 69 persons below p0, then 46, 19 and 14 in the other
  // categories: exactly the observed counts.
  const Distribution d = {{16, 1.0}};
  const MatchThresholds t = matchThresholds(16);
  ScriptedUniforms r;
  auto add = [&](int persons, double match_u) {
    for (int i = 0; i < persons; ++i) {
      // The bin's uniform comes before the match's. With a single bin its value does not matter,
      // but it must be there, or the match draws would shift by one place.
      r.values.push_back(0.5);
      r.values.push_back(match_u);
    }
  };
  add(69, 0.0);
  // A uniform equal to p0 already counts as category 1, because the comparison is strict; the next
  // two groups use their thresholds the same way.
  add(46, t.p0);
  add(19, t.p01);
  add(14, t.p012);
  EXPECT_EQ(draw148PplFromDistributionAndCheck(d, r), 1);
  // 69 + 46 + 19 + 14 = 148 persons at two uniforms each.
  EXPECT_EQ(r.taken, 296u);

  // One more person in category 0 instead of 3 still passes (70, 13)...
  r.taken = 0;
  // Index 295, the match uniform of the last person, who was in category 3.
  r.values[2 * 147 + 1] = 0.0;
  EXPECT_EQ(draw148PplFromDistributionAndCheck(d, r), 1);
  // ...four more do not (73 persons without a match).
  r.taken = 0;
  // Person 147 was already moved above, so this makes four moved in all: 73 and 10 against 69 and
  // 14, each one beyond the tolerance.
  for (int i = 144; i < 148; ++i) r.values[static_cast<std::size_t>(2 * i + 1)] = 0.0;
  EXPECT_EQ(draw148PplFromDistributionAndCheck(d, r), 0);
}

}  // namespace
}  // namespace netsize
