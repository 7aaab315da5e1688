// The fast engine against the straightforward model: for every candidate,
// the same weight and the same random-source position afterwards, on every
// instruction-set path this processor can run.
#include "netsize/fast_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "child_process.h"
#include "netsize/survey_model.h"

namespace netsize {
namespace {

struct NamedSurvey {
  const char* name;
  Survey survey;
};

// The built-in survey, surveys whose last person falls on different steps
// of the engine's check interval (48 persons: on its last step), a zero
// tolerance, a lopsided one, and one wide enough to accept everything.
const NamedSurvey kSurveys[] = {
    {"built-in", kBuiltInSurvey},
    {"seven persons", {{3, 2, 1, 1}, 1}},
    {"150 persons", {{70, 46, 20, 14}, 3}},
    {"48 persons", {{22, 15, 6, 5}, 2}},
    {"zero tolerance", {{5, 3, 1, 1}, 0}},
    {"mostly matches", {{2, 5, 10, 40}, 4}},
    {"accepts everything", {{10, 10, 10, 10}, 40}},
    {"one person", {{0, 0, 0, 1}, 0}},
};

Distribution fromMasses(const std::vector<double>& masses) {
  Distribution d;
  for (std::size_t i = 0; i < masses.size(); ++i) d.push_back(IntProb{binValue(static_cast<int>(i)), masses[i]});
  return d;
}

// Candidates at the edges of what the kernels assume, besides prior draws.
std::vector<Distribution> edgeCandidates() {
  std::vector<Distribution> out;
  out.push_back(fromMasses({0, 0, 0, 0, 0, 0, 0, 1}));  // all mass in the last bin
  out.push_back(fromMasses({1, 0, 0, 0, 0, 0, 0, 0}));  // all mass in the first bin
  out.push_back(fromMasses({0, 0, 0, 1, 0, 0, 0, 0}));
  out.push_back(fromMasses({0.2, 0, 0.3, 0, 0.1, 0.2, 0.2, 0}));  // zero masses, last one too
  out.push_back(fromMasses({1e-300, 0.5, 1e-17, 0.25, 0.25 - 1e-17, 0, 0, 0}));
  out.push_back(fromMasses({0.5, 0.5 - 0x1p-52, 0, 0, 0, 0, 0, 0}));  // totals 1 - 2^-52
  out.push_back(fromMasses({0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125 + 0x1p-50}));  // above 1
  return out;
}

std::vector<SimdPath> runnablePaths() {
  std::vector<SimdPath> paths;
  for (SimdPath p : {SimdPath::scalar, SimdPath::avx2, SimdPath::avx512, SimdPath::avx512vbmi}) {
    if (simdPathAvailable(p)) paths.push_back(p);
  }
  return paths;
}

void expectSameAsReference(const Distribution& d, const Survey& survey, std::int64_t n_surveys, RandomSource start,
                           const std::string& what) {
  RandomSource reference_r = start;
  const std::int64_t expected = weighBySimulation(d, survey, n_surveys, reference_r);
  for (SimdPath path : runnablePaths()) {
    RandomSource fast_r = start;
    EXPECT_EQ(weighBySimulationFast(d, survey, n_surveys, fast_r, path), expected)
        << what << " on " << simdPathName(path);
    EXPECT_EQ(fast_r.state, reference_r.state) << what << " on " << simdPathName(path);
  }
}

TEST(FastEngine, PriorCandidatesMatchTheModelOnEveryPath) {
  RandomSource r = seededRandomSource(2024, 12);
  for (const NamedSurvey& s : kSurveys) {
    for (int i = 0; i < 40; ++i) {
      const Distribution d = generatePeopleKnownDistribution(r);
      // Vary the survey count so the lanes' last round is sometimes partial.
      const std::int64_t n_surveys = 1 + (i * 37) % 90;
      expectSameAsReference(d, s.survey, n_surveys, r, std::string(s.name) + " candidate " + std::to_string(i));
      jumpAhead(r, 1'000'003);
    }
  }
}

TEST(FastEngine, EdgeCandidatesMatchTheModelOnEveryPath) {
  RandomSource r = seededRandomSource(77, 78);
  const std::vector<Distribution> candidates = edgeCandidates();
  for (const NamedSurvey& s : kSurveys) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      expectSameAsReference(candidates[i], s.survey, 200, r, std::string(s.name) + " edge " + std::to_string(i));
      jumpAhead(r, 999'983);
    }
  }
}

TEST(FastEngine, CandidatesWithAcceptedSurveysMatchOverManySurveys) {
  // Worker 0's candidate 11 accepts about 1% of its surveys: the lanes'
  // refills and the acceptance count are exercised thousands of times.
  RandomSource r = seededRandomSource(0, 1);
  jumpAhead(r, 11 * u128{2'960'008});
  const Distribution d = generatePeopleKnownDistribution(r);
  expectSameAsReference(d, kBuiltInSurvey, 3000, r, "candidate 11");
}

TEST(FastEngine, NoSurveysTakeNoDraws) {
  RandomSource r = seededRandomSource(1, 2);
  const Distribution d = generatePeopleKnownDistribution(r);
  const RandomSource before = r;
  EXPECT_EQ(weighBySimulationFast(d, kBuiltInSurvey, 0, r), 0);
  EXPECT_EQ(r.state, before.state);
}

// The inverse of the LCG multiplier modulo 2^128 (Newton's iteration; the
// multiplier is odd).
u128 inverseMultiplier() {
  u128 x = kPcgMultiplier;
  for (int i = 0; i < 7; ++i) x *= 2 - kPcgMultiplier * x;
  return x;
}

RandomSource stepBack(RandomSource r) { return RandomSource{(r.state - kPcgIncrement) * inverseMultiplier()}; }

// A state whose next uniform number is exactly k * 2^-53, for an odd k:
// chosen after the step, then stepped back.
RandomSource stateBeforeUniformBits(std::uint64_t hi, std::uint64_t k) {
  std::uint64_t x = hi;
  std::uint64_t mixed = 0;
  for (;; ++x) {
    mixed = x ^ (x >> 32);
    mixed *= kDxsmMultiplier;
    mixed ^= mixed >> 48;
    if ((mixed & 1) != 0) break;  // odd, so invertible modulo 2^53
  }
  std::uint64_t inverse = mixed;
  for (int i = 0; i < 6; ++i) inverse *= 2 - mixed * inverse;
  const std::uint64_t lo = (k * inverse) & kUniformMask;
  const u128 after = makeU128(x, lo);
  RandomSource r = stepBack(RandomSource{after});
  RandomSource check = r;
  EXPECT_EQ(uniformBits(nextUint64(check)), k);
  return r;
}

RandomSource stateBeforeLargestUniform(std::uint64_t hi) { return stateBeforeUniformBits(hi, kUniformMask); }

// The largest odd k with k * 2^-53 below the match threshold t: a match
// draw that falls short of t by at most two units in the last place.
std::uint64_t oddBitsJustBelow(double t) {
  const auto below = static_cast<std::uint64_t>(std::ceil(t * 0x1p53)) - 1;
  return (below & 1) != 0 ? below : below - 1;
}

double matchThreshold(int bin, int c) {
  const MatchThresholds t = matchThresholds(binValue(bin));
  return c == 0 ? t.p0 : c == 1 ? t.p01 : t.p012;
}

TEST(FastEngine, MatchDrawsJustBelowAThresholdKeepTheirCategory) {
  // All mass in one bin, and one person whose match draw lies just below
  // one of that bin's thresholds: the survey that accepts only the
  // category below the threshold must accept it.
  for (int bin = 0; bin < kNumBins; ++bin) {
    std::vector<double> masses(kNumBins, 0.0);
    masses[static_cast<std::size_t>(bin)] = 1;
    const Distribution d = fromMasses(masses);
    for (int c = 0; c < 3; ++c) {
      Survey only_this_category{{0, 0, 0, 0}, 0};
      only_this_category.observed[static_cast<std::size_t>(c)] = 1;
      const std::uint64_t k = oddBitsJustBelow(matchThreshold(bin, c));
      for (std::uint64_t hi = 1; hi < 30; hi += 7) {
        const RandomSource start = stepBack(stateBeforeUniformBits(hi * 0x9E3779B97F4A7C15ULL, k));
        RandomSource r = start;
        EXPECT_EQ(weighBySimulation(d, only_this_category, 1, r), 1);
        expectSameAsReference(d, only_this_category, 1, start,
                              "bin " + std::to_string(bin) + " threshold " + std::to_string(c));
      }
    }
  }
}

TEST(FastEngine, MatchDrawJustBelowAThresholdEarlyInALongSurvey) {
  // The first of 25 persons draws just below the first threshold of a bin
  // where nearly everyone has no match; the survey accepts only persons
  // without a match, so counting that one as a match would lose it early.
  const Distribution d = fromMasses({1, 0, 0, 0, 0, 0, 0, 0});
  const Survey nobody_matches{{25, 0, 0, 0}, 0};
  const std::uint64_t k = oddBitsJustBelow(matchThreshold(0, 0));
  int accepted = 0;
  for (std::uint64_t hi = 1; hi < 60; hi += 3) {
    const RandomSource start = stepBack(stateBeforeUniformBits(hi * 0x9E3779B97F4A7C15ULL, k));
    RandomSource r = start;
    accepted += static_cast<int>(weighBySimulation(d, nobody_matches, 1, r));
    expectSameAsReference(d, nobody_matches, 1, start, "hi " + std::to_string(hi));
  }
  EXPECT_GT(accepted, 0);  // else the case shows nothing
}

TEST(FastEngine, BinDrawsNextToARunningTotalSelectTheSameBinAsTheModel) {
  // Running totals placed against the 1/128 steps of the unit interval,
  // where a fast lookup by a draw's top bits could go wrong: at the end of
  // a step, inside one, at the start of one, and two inside the same step.
  // A one-person survey draws its bin just below or just above a total,
  // then a match draw whose category differs between the bins on either
  // side, so the survey's weight shows which bin was taken.
  struct Case {
    const char* name;
    std::vector<double> masses;
  };
  const Case cases[] = {
      {"end, inside and start of steps",
       {0.25 - 0x1p-9 - 0x1p-53, 0x1p-9, 0x1p-53 + 0x1p-7, 0.125 - 0x1p-7, 0.125, 0.125, 0.125, 0.25}},
      {"two inside one step",
       {0.25 + 0x1p-10 + 0x1p-53, 0x1p-10, 0.25 - 0x1p-9 - 0x1p-53, 0.125, 0.125, 0.125, 0.0625, 0.0625}},
  };
  for (const Case& c : cases) {
    const Distribution d = fromMasses(c.masses);
    double total = 0;
    for (int j = 0; j + 1 < kNumBins; ++j) {
      total += d[static_cast<std::size_t>(j)].p;
      const auto at_most = static_cast<std::uint64_t>(std::floor(total * 0x1p53));
      for (const std::uint64_t k : {at_most - 1, at_most, at_most + 1, at_most + 2}) {
        if ((k & 1) == 0) continue;
        int shown = 0;
        for (std::uint64_t hi = 1; shown < 2 && hi < 500; ++hi) {
          const RandomSource start = stateBeforeUniformBits(hi * 0x9E3779B97F4A7C15ULL, k);
          // The model's match draw for the bins on either side.
          RandomSource below = start;
          nextUniform(below);
          RandomSource above = below;
          if (getMatchesDrawGivenNPeopleKnown(binValue(j), below) ==
              getMatchesDrawGivenNPeopleKnown(binValue(j + 1), above)) {
            continue;
          }
          ++shown;
          for (std::size_t category = 0; category < kNumCategories; ++category) {
            Survey one_person{{0, 0, 0, 0}, 0};
            one_person.observed[category] = 1;
            expectSameAsReference(d, one_person, 1, start,
                                  std::string(c.name) + ", total " + std::to_string(j) + ", k " + std::to_string(k));
          }
        }
        EXPECT_EQ(shown, 2) << c.name << ", total " << j;
      }
    }
  }
}

TEST(FastEngine, RoundingShortfallSelectsTheSameBinAsTheModel) {
  // Masses totalling 1 - 2^-52 with zero masses at the end, and a first bin
  // draw above that total: the person falls in the last bin with a positive
  // mass. One-person surveys make the weight show the person's category.
  const Distribution d = fromMasses({0.5, 0.5 - 0x1p-52, 0, 0, 0, 0, 0, 0});
  for (std::uint64_t hi = 1; hi < 40; hi += 3) {
    const RandomSource r = stateBeforeLargestUniform(hi * 0x9E3779B97F4A7C15ULL);
    for (std::int64_t category = 0; category < kNumCategories; ++category) {
      Survey one_person{{0, 0, 0, 0}, 0};
      one_person.observed[static_cast<std::size_t>(category)] = 1;
      expectSameAsReference(d, one_person, 1, r, "category " + std::to_string(category));
    }
  }
}

TEST(FastEngine, ShortfallBeyondRoundingStopsLikeTheModel) {
  const Distribution d = fromMasses({0.25, 0.25, 0, 0, 0, 0, 0, 0});
  auto weigh = [&](bool fast) {
    return testing::runInChild([&] {
      RandomSource r = seededRandomSource(3, 4);
      if (fast) {
        weighBySimulationFast(d, kBuiltInSurvey, 10, r);
      } else {
        weighBySimulation(d, kBuiltInSurvey, 10, r);
      }
    });
  };
  const testing::ChildResult model = weigh(false);
  const testing::ChildResult fast = weigh(true);
  EXPECT_EQ(model.exit_status, 2);
  EXPECT_EQ(fast.exit_status, 2);
  EXPECT_EQ(fast.out, model.out);
  EXPECT_EQ(fast.err, "panic: Probabilities should sum up to 1\n");
}

TEST(FastEngine, BestPathIsRunnable) {
  EXPECT_TRUE(simdPathAvailable(bestSimdPath()));
  EXPECT_NE(bestSimdPath(), SimdPath::automatic);
}

}  // namespace
}  // namespace netsize
