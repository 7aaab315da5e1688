/*
 * Checks the estimation from one candidate's random stream up to the printed report. A candidate
 * takes its prior draw and then its surveys from the same stream, so the tests pin down where each
 * entry's stream starts and ends, then the split of entries among workers, then whole runs. Known
 * answers apply to both engines and to the kernel paths the processor can run, and results must
 * not depend on the thread count. Exact weights are compared with direct calls on the same
 * candidates, and the report tests use hand-made tables and shares.
 */
#include "sampling/estimation.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "kernel_path_param.h"
#include "known_runs.h"
#include "model/exact_weight.h"
#include "report/output_formats.h"
#include "model/survey_model.h"

namespace netsize {
namespace {

// Draws candidate j from r (its prior draw) and weighs it, leaving r at the
// start of entry j + 1, as the scheduler does for a whole candidate.
IntProbsWeights weighEntry(const EstimationConfig& config, RandomSource& r) {
  // The prior draw must come first: it moves r to where this candidate's surveys begin. Swapping
  // the two steps would change both the masses and the weight.
  const Distribution d = generatePeopleKnownDistribution(r);
  const double weight = weighSurveys(config, d, config.n_surveys, r, allSurveysStride(config));
  // A candidate that no survey accepted becomes an all-zero entry, its masses dropped, which is
  // also what ReducedRun expects of the table.
  return weight > 0 ? IntProbsWeights{binMassesOf(d), weight} : IntProbsWeights{};
}

// Worker 0's candidates (seed words 0, 1) with 10,000 surveys each: their
// weights and masses, from an independent implementation.
struct KnownCandidate {
  std::int64_t index;
  std::int64_t weight;
  std::array<double, kNumBins> masses;
};

// The gaps between indices make entryRandomSource find a start past entries that are not listed.
// Weights count accepted surveys, so candidate 11 had 110 of its 10,000 accepted, while candidates
// 0 and 1 had none.
const KnownCandidate kWorkerZeroCandidates[] = {
    {0, 0, {0.087106198833007548, 0.1330754121823137, 0.14943100124536607, 0.13104317082886188,
            0.028469978999364751, 0.16971892820780823, 0.18044849991194195, 0.12070680979133584}},
    {1, 0, {0.060669989721885385, 0.1580438907545505, 0.15540846866590322, 0.040191941623194762,
            0.24057751814190784, 0.084291834756810458, 0.014568268767536361, 0.24624808756821137}},
    {10, 1, {0.038055688650018599, 0.22618099343221776, 0.20500448303688296, 0.14956911088590036,
             0.1248830989804955, 0.049023783809396523, 0.15888207523790118, 0.048400765967187127}},
    {11, 110, {0.0083703875464359156, 0.044915384961938323, 0.18321452911025829, 0.17181366640768628,
               0.27333459133254084, 0.130667394988358, 0.16042619576979952, 0.027257849882982809}},
    {23, 27, {0.09462193842107014, 0.036117081732110506, 0.20248302370477864, 0.076535662514302938,
              0.16888941008983868, 0.24354782762220945, 0.1315306800365314, 0.04627437587915844}},
};

// Test names may hold only letters, digits and underscores, so the engine is spelled out as a
// plain word.
std::string engineName(const ::testing::TestParamInfo<Engine>& param_info) {
  return param_info.param == Engine::fast ? "fast" : "reference";
}

class WholeCandidates : public ::testing::TestWithParam<Engine> {};

TEST_P(WholeCandidates, WorkerZeroMatchesTheKnownAnswers) {
  EstimationConfig config;
  config.engine = GetParam();
  for (const KnownCandidate& known : kWorkerZeroCandidates) {
    RandomSource r = entryRandomSource(config, known.index);
    const Distribution d = generatePeopleKnownDistribution(r);
    for (int bin = 0; bin < kNumBins; ++bin) {
      // Compared for equality, not closeness: the literals carry 17 significant digits, enough to
      // identify one double.
      EXPECT_EQ(d[static_cast<std::size_t>(bin)].p, known.masses[static_cast<std::size_t>(bin)])
          << "candidate " << known.index << " bin " << bin;
    }
    // r has already moved past the prior draw, and weighEntry makes that draw itself, so it needs
    // a fresh source at the start of the entry.
    RandomSource again = entryRandomSource(config, known.index);
    EXPECT_EQ(weighEntry(config, again).w, static_cast<double>(known.weight)) << "candidate " << known.index;
  }
}

TEST_P(WholeCandidates, StreamContinuesWhereTheKnownAnswersSay) {
  EstimationConfig config;
  config.engine = GetParam();
  RandomSource r = workerRandomSource(0, 0);
  weighEntry(config, r);
  // Reading a value advances the stream, so the check reads from a copy and r stays at the start
  // of candidate 1.
  RandomSource after_first = r;
  EXPECT_EQ(nextUint64(after_first), 0x5907052da4ed053fULL);
  weighEntry(config, r);
  EXPECT_EQ(nextUint64(r), 0xa9465d19e1840e11ULL);
}

INSTANTIATE_TEST_SUITE_P(Engines, WholeCandidates, ::testing::Values(Engine::reference, Engine::fast),
                         engineName);

TEST(Workers, SplitCoversEveryTableSizeExactly) {
  EXPECT_EQ(workerFirstEntry(1, 100'000), 3125);
  EXPECT_EQ(workerFirstEntry(31, 100'000), 96'875);
  // With fewer entries than workers some ranges are empty: for n = 1 the 32 ranges hold one entry
  // between them. Neighbouring boundaries may therefore be equal, but must not decrease.
  for (std::int64_t n : {1, 5, 31, 32, 33, 100, 320, 100'001}) {
    EXPECT_EQ(workerFirstEntry(0, n), 0);
    EXPECT_EQ(workerFirstEntry(kNumWorkers, n), n);
    for (int w = 0; w < kNumWorkers; ++w) EXPECT_LE(workerFirstEntry(w, n), workerFirstEntry(w + 1, n));
  }
}

// The three cases fit first word = 32 * seed + worker, second word = first + 1. Seed 0 ends with
// words 31, 32 and seed 1 starts with 32, 33, so no pair repeats across that step.
TEST(Workers, SeedWordsFollowTheWorkerIndex) {
  EXPECT_EQ(workerRandomSource(0, 0).state, seededRandomSource(0, 1).state);
  EXPECT_EQ(workerRandomSource(31, 0).state, seededRandomSource(31, 32).state);
  EXPECT_EQ(workerRandomSource(0, 1).state, seededRandomSource(32, 33).state);
}

TEST(Workers, EntriesStartWhereThePreviousEntryEnds) {
  EstimationConfig config;
  config.candidates = 70;  // workers of 2 and 3 entries
  config.n_surveys = 3;
  RandomSource r = entryRandomSource(config, 2);
  weighEntry(config, r);
  EXPECT_EQ(r.state, entryRandomSource(config, 3).state);
  // A worker's first entry starts on the worker's own seeded stream, not where the previous worker
  // stopped.
  EXPECT_EQ(entryRandomSource(config, workerFirstEntry(5, 70)).state, workerRandomSource(5, 0).state);
}

class ReducedRun : public ::testing::TestWithParam<Engine> {};

TEST_P(ReducedRun, PrintsTheKnownTable) {
  EstimationConfig config;
  config.candidates = 320;
  config.n_surveys = 1000;
  config.engine = GetParam();
  const ResultTable table = runEstimation(config);
  EXPECT_EQ(formatReport(posteriorShares(table)), testing::kReducedRunReport);
  std::int64_t positive = 0;
  for (const IntProbsWeights& e : table) {
    // Masses are all zero exactly when the weight is zero, so a rejected candidate leaves no trace
    // of its draw.
    EXPECT_EQ(e.IntProbs == BinMasses{}, e.w == 0);
    positive += e.w > 0 ? 1 : 0;
  }
  EXPECT_EQ(positive, testing::kReducedRunPositiveCandidates);
  // Simulated weights are whole counts, which doubles add without rounding, so the total can be
  // compared exactly.
  EXPECT_EQ(sumWeights(table), static_cast<double>(testing::kReducedRunTotalWeight));
}

TEST_P(ReducedRun, ThreadCountNeverChangesTheTable) {
  EstimationConfig config;
  // 97 = 3 * 32 + 1, so the entries do not divide evenly among the workers, nor among 7 threads.
  config.candidates = 97;
  config.n_surveys = 200;
  config.engine = GetParam();
  config.threads = 1;
  const ResultTable one = runEstimation(config);
  config.threads = 7;
  const ResultTable seven = runEstimation(config);
  for (std::size_t j = 0; j < one.size(); ++j) EXPECT_EQ(one[j].w, seven[j].w) << j;
}

INSTANTIATE_TEST_SUITE_P(Engines, ReducedRun, ::testing::Values(Engine::reference, Engine::fast),
                         engineName);

// The whole program's table, not only single candidates, on every kernel
// path the fast engine can be told to take.
class ReducedRunOnPath : public ::testing::TestWithParam<KernelPath> {};

TEST_P(ReducedRunOnPath, PrintsTheKnownTable) {
  // The skip leaves the test before the path is set in config, so an unsupported path is never
  // run.
  if (!GetParam().available()) GTEST_SKIP() << "this processor cannot run " << GetParam().name;
  EstimationConfig config;
  config.candidates = 320;
  config.n_surveys = 1000;
  config.simd = GetParam().path;
  EXPECT_EQ(formatReport(posteriorShares(runEstimation(config))), testing::kReducedRunReport);
}

INSTANTIATE_TEST_SUITE_P(Paths, ReducedRunOnPath, testing::everyKernelPath(), testing::kernelPathName);

TEST(ExactWeights, SameCandidatesAsTheSimulatedRunWeighedByTheirAcceptanceProbability) {
  EstimationConfig config;
  config.candidates = 200;  // workers of 6 and 7 entries: streams cross worker boundaries
  config.n_surveys = 1000;
  config.weights = WeightKind::exact;
  config.threads = 3;
  const ResultTable table = runEstimation(config);
  for (std::int64_t j = 0; j < config.candidates; ++j) {
    RandomSource r = entryRandomSource(config, j);
    const Distribution d = generatePeopleKnownDistribution(r);
    const IntProbsWeights& e = table[static_cast<std::size_t>(j)];
    EXPECT_EQ(e.w, exactWeight(d, config.survey, config.n_surveys)) << j;
    // Masses are compared for each candidate, without the zero-weight exception that simulated
    // entries have.
    for (std::size_t b = 0; b < d.size(); ++b) EXPECT_EQ(e.IntProbs[b], d[b].p) << j;
  }
  config.threads = 1;
  EXPECT_EQ(formatReport(posteriorShares(runEstimation(config))), formatReport(posteriorShares(table)));
}

TEST(Report, ElevenLinesWithPaddedShares) {
  const std::vector<double> shares = {0.0, 0.0004, 0.072, 0.15749, 1.0, 0.0, 0.0, 0.0};
  EXPECT_EQ(formatReport(shares),
            "\n| Num people known | % |\n| ---- | ----- |\n"
            "|   16 |  0.0% | \n|   32 |  0.0% | \n|   64 |  7.2% | \n|  128 | 15.7% | \n"
            "|  256 | 100.0% | \n|  512 |  0.0% | \n| 1024 |  0.0% | \n| 2048 |  0.0% | \n");
}

TEST(Report, AllWeightsZeroPrintsNaNShares) {
  // Five default entries weigh 0, so the shares have a total of 0 to divide by and come out as NaN
  // instead of stopping the program.
  const ResultTable table(5);
  const std::vector<double> shares = posteriorShares(table);
  ASSERT_EQ(shares.size(), 8u);
  for (double s : shares) EXPECT_TRUE(std::isnan(s));
  const std::string report = formatReport(shares);
  EXPECT_NE(report.find("|   16 |  NaN% | \n"), std::string::npos);
  EXPECT_NE(report.find("| 2048 |  NaN% | \n"), std::string::npos);
}

TEST(Report, SharesAreWeightedMeansInIndexOrder) {
  ResultTable table(3);
  table[0] = {{0.25, 0.75}, 1};
  table[2] = {{1.0, 0.0}, 3};
  const std::vector<double> shares = posteriorShares(table);
  EXPECT_EQ(shares[0], (0.25 * 1 + 1.0 * 3) / 4);
  EXPECT_EQ(shares[1], 0.75 / 4);
  EXPECT_EQ(shares[2], 0.0);
}

}  // namespace
}  // namespace netsize
