// The fast engine against the straightforward model: for every candidate,
// the same weight and the same random-source position afterwards, on every
// kernel path of the build. Each path is a test parameter, so the log shows
// which paths ran and which this processor had to skip.
#include "engine/fast_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "child_process.h"
#include "kernel_path_param.h"
#include "model/survey_model.h"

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
    // Other questions: fewer categories than the kernels' four fields, more
    // than they hold, and another chance of a match.
    {"two categories", {{30, 12}, 2, kBirthdayMatchChance, 2}},
    {"three categories, a chance of 1/50", {{10, 14, 16}, 3, 1.0 / 50, 3}},
    {"five categories", {{40, 30, 15, 8, 5}, 4, kBirthdayMatchChance, 5}},
    {"eight categories, a chance of 1/100", {{10, 12, 10, 8, 6, 4, 3, 7}, 4, 1.0 / 100, 8}},
    {"a chance of 1/20", {{3, 8, 12, 27}, 3, 1.0 / 20}},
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

class FastEnginePath : public ::testing::TestWithParam<KernelPath> {
 protected:
  void SetUp() override {
    if (!GetParam().available()) GTEST_SKIP() << "this processor cannot run " << GetParam().name;
  }

  static void expectSameAsReference(const Distribution& d, const Survey& survey, std::int64_t n_surveys,
                                    RandomSource start, const std::string& what) {
    RandomSource reference_r = start;
    const std::int64_t expected = weighBySimulation(d, survey, n_surveys, reference_r);
    RandomSource fast_r = start;
    EXPECT_EQ(weighBySimulationFast(d, survey, n_surveys, fast_r, GetParam().path), expected) << what;
    EXPECT_EQ(fast_r.state, reference_r.state) << what;
  }
};

TEST_P(FastEnginePath, PriorCandidatesMatchTheModel) {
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

TEST_P(FastEnginePath, EdgeCandidatesMatchTheModel) {
  RandomSource r = seededRandomSource(77, 78);
  const std::vector<Distribution> candidates = edgeCandidates();
  for (const NamedSurvey& s : kSurveys) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      expectSameAsReference(candidates[i], s.survey, 200, r, std::string(s.name) + " edge " + std::to_string(i));
      jumpAhead(r, 999'983);
    }
  }
}

TEST_P(FastEnginePath, CandidatesWithAcceptedSurveysMatchOverManySurveys) {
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

TEST_P(FastEnginePath, MatchDrawsJustBelowAThresholdKeepTheirCategory) {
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

TEST_P(FastEnginePath, MatchDrawExactlyOnAThresholdTakesTheNextCategory) {
  // A draw equal to a threshold is not below it: the model puts the person
  // in the category above. Thresholds of at least 1/2 are whole multiples
  // of 2^-53, and the generator's draws are the odd multiples, so a draw
  // lands exactly on those with an odd multiple.
  int cases = 0;
  for (int bin = 0; bin < kNumBins; ++bin) {
    std::vector<double> masses(kNumBins, 0.0);
    masses[static_cast<std::size_t>(bin)] = 1;
    const Distribution d = fromMasses(masses);
    for (int c = 0; c < 3; ++c) {
      const double t = matchThreshold(bin, c);
      if (t < 0.5 || t >= 1) continue;
      Survey next_category{{0, 0, 0, 0}, 0};
      next_category.observed[static_cast<std::size_t>(c + 1)] = 1;
      const auto k = static_cast<std::uint64_t>(t * 0x1p53);
      ASSERT_EQ(static_cast<double>(k) * 0x1p-53, t);
      if ((k & 1) == 0) continue;
      for (std::uint64_t hi = 1; hi < 30; hi += 7) {
        const RandomSource start = stepBack(stateBeforeUniformBits(hi * 0x9E3779B97F4A7C15ULL, k));
        RandomSource r = start;
        EXPECT_EQ(weighBySimulation(d, next_category, 1, r), 1) << "bin " << bin << " threshold " << c;
        expectSameAsReference(d, next_category, 1, start,
                              "bin " + std::to_string(bin) + " exactly on threshold " + std::to_string(c));
        ++cases;
      }
    }
  }
  EXPECT_GT(cases, 0);
}

TEST_P(FastEnginePath, MatchDrawJustBelowAThresholdAnywhereInALongSurvey) {
  // One person of 30 draws just below the first threshold of a bin where
  // nearly everyone has no match; the survey accepts only persons without
  // a match, so counting that one as a match loses the survey. Kernels
  // that compare a prefix of the draw see a tie there and must recount the
  // block exactly, wherever the person falls in it: first, on the step
  // whose counts decide losses, last, in a later block, and as the
  // survey's last person.
  const Distribution d = fromMasses({1, 0, 0, 0, 0, 0, 0, 0});
  const Survey nobody_matches{{30, 0, 0, 0}, 0};
  const std::uint64_t k = oddBitsJustBelow(matchThreshold(0, 0));
  for (const int person : {0, 5, 10, 11, 12, 23, 29}) {
    int accepted = 0;
    for (std::uint64_t hi = 1; hi < 90; hi += 3) {
      // The state before the person's match draw, back to the survey's start.
      RandomSource start = stateBeforeUniformBits(hi * 0x9E3779B97F4A7C15ULL, k);
      for (int step = 0; step < 2 * person + 1; ++step) start = stepBack(start);
      RandomSource r = start;
      accepted += static_cast<int>(weighBySimulation(d, nobody_matches, 1, r));
      expectSameAsReference(d, nobody_matches, 1, start,
                            "person " + std::to_string(person) + ", hi " + std::to_string(hi));
    }
    EXPECT_GT(accepted, 0) << "person " << person << ": the case shows nothing";
  }
}

TEST_P(FastEnginePath, BinDrawsNextToARunningTotalSelectTheSameBinAsTheModel) {
  // Running totals placed against the 1/128, 1/256 and 1/1024 steps of the
  // unit interval, where a fast lookup by a draw's top bits could go wrong:
  // at the end of a step, inside one, at the start of one, and two or three
  // inside the same step.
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
      {"two inside one fine step", {0.25 + 0x1p-12, 0x1p-12, 0.25 - 0x1p-11, 0.125, 0.125, 0.125, 0.0625, 0.0625}},
      {"three inside one step", {0.25 + 0x1p-11, 0x1p-11, 0x1p-11, 0.25 - 0x1p-11 * 3, 0.125, 0.125, 0.125, 0.125}},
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

TEST_P(FastEnginePath, RoundingShortfallSelectsTheSameBinAsTheModel) {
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

TEST(FastEngine, BestPathIsTheFirstRunnableOneAndPortableIsLast) {
  const std::span<const KernelPath> paths = kernelPaths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.back().path, SimdPath::portable);
  const auto first_runnable = std::find_if(paths.begin(), paths.end(), [](const KernelPath& p) { return p.available(); });
  ASSERT_NE(first_runnable, paths.end());
  EXPECT_EQ(bestSimdPath(), first_runnable->path);
}

TEST(FastEngine, EnvironmentNamesAPathOrSaysWhichItAccepts) {
  std::string runnable, all;
  for (const KernelPath& p : kernelPaths()) {
    all += std::string(all.empty() ? "" : ", ") + std::string(p.name);
    if (p.available()) runnable += std::string(runnable.empty() ? "" : ", ") + std::string(p.name);
  }
  struct Case {
    const char* value;
    SimdPath path;
    std::string error;
  };
  std::vector<Case> cases = {
      {nullptr, SimdPath::automatic, ""},
      {"", SimdPath::automatic, ""},
      {"automatic", SimdPath::automatic, ""},
      {"portable", SimdPath::portable, ""},
      {"sse9", SimdPath::automatic, "netsize: NETSIZE_SIMD \"sse9\" is not accepted: no such path; expected one of: " + all},
      {"AVX2", SimdPath::automatic, "netsize: NETSIZE_SIMD \"AVX2\" is not accepted: no such path; expected one of: " + all},
  };
  for (const KernelPath& p : kernelPaths()) {
    if (p.available()) {
      cases.push_back({p.name.data(), p.path, ""});
    } else {
      cases.push_back({p.name.data(), SimdPath::automatic,
                       "netsize: NETSIZE_SIMD \"" + std::string(p.name) +
                           "\" is not accepted: this processor cannot run it (it needs " + std::string(p.needs) +
                           "); expected one of: " + runnable});
    }
  }
  for (const Case& c : cases) {
    const SimdChoice choice = simdPathFromEnvironment(c.value);
    EXPECT_EQ(choice.path, c.path) << (c.value ? c.value : "(null)");
    EXPECT_EQ(choice.error, c.error) << (c.value ? c.value : "(null)");
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, FastEnginePath, testing::everyKernelPath(), testing::kernelPathName);

}  // namespace
}  // namespace netsize
