// A scale-up run's units of work as a checkpoint saves them: a run stopped
// after some units and resumed from the saved file gives the posterior of
// one that never stopped, and a file that is not this run's is refused.
#include "scaleup/scaleup_checkpoint.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>

#include "cli/scaleup_run_checkpoint.h"
#include "scaleup/scaleup_survey.h"

namespace netsize {
namespace {

constexpr const char* kGroups = "name,size\na,20000\nb,50000\nc,10000\n";
constexpr const char* kAnswers =
    "person,a,b,c,h\np01,4,12,2,1\np02,8,20,3,0\np03,2,6,1,0\np04,5,NA,2,2\np05,10,25,6,1\np06,3,9,1,0\n";

ScaleUpModel smallModel() {
  ScaleUpRequest request;
  request.population = 1'000'000;
  request.hidden = {"h"};
  const ScaleUpRead read = readScaleUpSurvey(request, kAnswers, kGroups);
  EXPECT_EQ(read.error, "");
  return buildScaleUpModel(read.survey, logSpacedGrid(1, 2000, 24));
}

ScaleUpSampling samplingOf(Sampler sampler, unsigned threads) {
  ScaleUpSampling s;
  s.sampler = sampler;
  s.candidates = sampler == Sampler::smc ? 200 : 3000;  // 20 islands, or 12 stretches (the last short)
  s.seed = 7;
  s.threads = threads;
  return s;
}

const CheckpointSettings kSettings = {{"seed", "7"}, {"sampler", "either"}};

// Bit for bit: the figures of two posteriors are then the same bytes.
void expectSamePosterior(const ScaleUpPosterior& a, const ScaleUpPosterior& b) {
  ASSERT_TRUE(a.complete && b.complete);
  EXPECT_EQ(a.points, b.points);
  EXPECT_EQ(a.weights, b.weights);
  EXPECT_EQ(a.batch_ends, b.batch_ends);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(a.log_evidence), std::bit_cast<std::uint64_t>(b.log_evidence));
  EXPECT_EQ(a.likelihood_evaluations, b.likelihood_evaluations);
  EXPECT_EQ(a.smc_steps, b.smc_steps);
}

std::size_t doneUnits(const ScaleUpUnits& units) {
  return static_cast<std::size_t>(
      std::count_if(units.done.begin(), units.done.end(), [](const std::vector<double>& v) { return !v.empty(); }));
}

struct StoppedRun {
  std::string file;       // the checkpoint saved when it stopped
  std::size_t saved = 0;  // units in it
};

// Runs until `stop_after` units are done (the units in flight on other
// threads then stop or finish), and saves what is done.
StoppedRun runAndStop(const ScaleUpModel& model, const ScaleUpRunLayout& run, std::size_t stop_after) {
  std::vector<ScaleUpUnits> units(1);
  units[0].done.resize(scaleUpUnitSizes(run.sampling, run.dimension).size());
  std::atomic<bool> cancel{false};
  std::mutex lock;
  units[0].on_done = [&](std::size_t unit, const std::vector<double>& values) {
    const std::lock_guard hold(lock);
    units[0].done[unit] = values;
    if (doneUnits(units[0]) >= stop_after) cancel = true;
  };
  EXPECT_FALSE(sampleScaleUp(model, run.sampling, &cancel, &units[0]).complete);
  StoppedRun stopped;
  stopped.saved = doneUnits(units[0]);
  stopped.file = encodeScaleUpCheckpoint(kSettings, {run}, units);
  return stopped;
}

TEST(ScaleUpCheckpoint, StoppedAndResumedRunIsTheUninterruptedRun) {
  const ScaleUpModel model = smallModel();
  for (const Sampler sampler : {Sampler::smc, Sampler::prior}) {
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::string(samplerName(sampler)) + " on " + std::to_string(threads) + " threads");
      const ScaleUpRunLayout run{samplingOf(sampler, threads), candidateDimension(Prior{PriorKind::lognormal, 1}, model)};
      const ScaleUpPosterior uninterrupted = sampleScaleUp(model, run.sampling, nullptr);
      // Twice stopped, the second time continuing the first one's file.
      const StoppedRun first = runAndStop(model, run, 2);
      std::vector<ScaleUpUnits> units;
      ASSERT_EQ(restoreScaleUpCheckpoint(first.file, kSettings, {run}, units), "");
      std::atomic<bool> cancel{false};
      std::size_t more = 0;
      std::mutex lock;
      units[0].on_done = [&](std::size_t unit, const std::vector<double>& values) {
        const std::lock_guard hold(lock);
        units[0].done[unit] = values;
        if (++more == 2) cancel = true;
      };
      EXPECT_FALSE(sampleScaleUp(model, run.sampling, &cancel, &units[0]).complete);
      const std::string second = encodeScaleUpCheckpoint(kSettings, {run}, units);
      std::vector<ScaleUpUnits> resumed;
      ASSERT_EQ(restoreScaleUpCheckpoint(second, kSettings, {run}, resumed), "");
      const std::size_t saved = doneUnits(resumed[0]);
      EXPECT_GE(saved, first.saved + 2);
      EXPECT_LT(saved, resumed[0].done.size());
      // The saved units are taken as they are, and only the others done.
      std::atomic<std::size_t> redone{0};
      resumed[0].on_done = [&](std::size_t, const std::vector<double>&) { ++redone; };
      expectSamePosterior(sampleScaleUp(model, run.sampling, nullptr, &resumed[0]), uninterrupted);
      EXPECT_EQ(redone.load(), resumed[0].done.size() - saved);
    }
  }
}

class ScaleUpCheckpointFile : public ::testing::Test {
 protected:
  ScaleUpCheckpointFile()
      : model(smallModel()),
        run{samplingOf(Sampler::smc, 2), candidateDimension(Prior{PriorKind::lognormal, 1}, model)},
        stopped(runAndStop(model, run, 3)) {}

  std::string restore(std::string_view bytes, const CheckpointSettings& settings = kSettings) {
    std::vector<ScaleUpUnits> units;
    return restoreScaleUpCheckpoint(bytes, settings, {run}, units);
  }

  // A file of this run whose first saved unit's values are changed, with
  // its checksum made right again.
  std::string withUnitValue(std::size_t value, double v) {
    std::vector<ScaleUpUnits> units;
    EXPECT_EQ(restoreScaleUpCheckpoint(stopped.file, kSettings, {run}, units), "");
    for (auto& values : units[0].done) {
      if (!values.empty()) {
        values[value] = v;
        break;
      }
    }
    return encodeScaleUpCheckpoint(kSettings, {run}, units);
  }

  ScaleUpModel model;
  ScaleUpRunLayout run;
  StoppedRun stopped;
};

TEST_F(ScaleUpCheckpointFile, RefusesEveryTruncationAndEveryDamagedByte) {
  for (std::size_t n = 0; n < stopped.file.size(); n += 97) {
    EXPECT_EQ(restore(stopped.file.substr(0, n)), n < kScaleUpCheckpointMagic.size() ? "it is not a netsize checkpoint" : "it is truncated") << n;
  }
  const std::size_t header = kScaleUpCheckpointMagic.size();
  for (std::size_t at = header; at < stopped.file.size(); at += 89) {
    std::string damaged = stopped.file;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
    EXPECT_NE(restore(damaged), "") << at;
  }
  std::string flipped = stopped.file;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
  EXPECT_EQ(restore(flipped), "it is damaged (checksum mismatch)");
}

TEST_F(ScaleUpCheckpointFile, NamesWhatDiffers) {
  EXPECT_EQ(restore(stopped.file, {{"seed", "8"}, {"sampler", "either"}}),
            "it was made with seed 7, this run has seed 8");
  // Another run's layout: more particles make larger islands.
  ScaleUpRunLayout larger = run;
  larger.sampling.candidates = 400;
  std::vector<ScaleUpUnits> units;
  EXPECT_EQ(restoreScaleUpCheckpoint(stopped.file, kSettings, {larger}, units),
            "it holds a unit of work this run does not have");
  EXPECT_EQ(restoreScaleUpCheckpoint(stopped.file, kSettings, {run, run}, units), "it holds other runs than this one");
  EXPECT_TRUE(units.empty());  // untouched by a refusal
  // The other kind of checkpoint, each way round.
  EXPECT_EQ(restore(std::string(kCheckpointMagic) + std::string(40, '\0')),
            "it is the checkpoint of a one-question survey's run, not of this scale-up run");
  RunProgress progress;
  EXPECT_EQ(restoreCheckpoint(stopped.file, {}, EstimationConfig{}, progress),
            "it is a scale-up survey's checkpoint, not one of this run");
  // The head of a file too large to be one of this run's still names the
  // setting.
  EXPECT_EQ(scaleUpCheckpointHeadMismatch(stopped.file.substr(0, 100), {{"seed", "9"}, {"sampler", "either"}}),
            "it was made with seed 7, this run has seed 9");
  EXPECT_EQ(scaleUpCheckpointHeadMismatch(stopped.file.substr(0, 100), kSettings), "");
}

TEST_F(ScaleUpCheckpointFile, RefusesValuesNoIslandCanHaveEvenWithAValidChecksum) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::size_t particles = 10;  // 200 in 20 islands
  struct Case {
    const char* what;
    std::size_t value;
    double v;
  };
  const Case cases[] = {{"evidence not a number", 0, nan},
                        {"a fraction of a step", 1, 2.5},
                        {"more steps than a count holds", 1, 0x1p40},
                        {"an acceptance above 1", 2, 1.5},
                        {"fewer evaluations than particles", 3, 3},
                        {"a negative weight", 4, -1},
                        {"a point outside the cube", 4 + particles, 1.25}};
  for (const Case& c : cases) {
    EXPECT_EQ(restore(withUnitValue(c.value, c.v)), "it holds values no unit of work of this run can have") << c.what;
  }
  EXPECT_EQ(restore(withUnitValue(4 + particles, 0.5)), "");
}

// The command line's side: a finished unit is written to the file once the
// interval has passed since the last save, and not before.
TEST(ScaleUpRunCheckpoint, SavesFinishedUnitsOnceTheIntervalHasPassed) {
  std::string pattern = (std::filesystem::temp_directory_path() / "netsize-ckpt-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  ScaleUpRunCheckpoint c;
  c.path = (dir / "run.ckpt").string();
  c.settings = kSettings;
  ScaleUpSampling sampling = samplingOf(Sampler::prior, 1);
  sampling.candidates = 300;  // two stretches: 256 and 44 candidates
  c.runs = {{sampling, 3}};
  c.interval = std::chrono::hours(1);
  ASSERT_EQ(openScaleUpRunCheckpoint(c, nullptr), "");
  c.units[0].on_done(1, std::vector<double>(44, -2.5));
  EXPECT_FALSE(std::filesystem::exists(c.path));
  c.interval = std::chrono::seconds(0);
  c.units[0].on_done(0, std::vector<double>(256, -1.5));
  std::ifstream in(c.path, std::ios::binary);
  const std::string file(std::istreambuf_iterator<char>(in), {});
  std::vector<ScaleUpUnits> saved;
  ASSERT_EQ(restoreScaleUpCheckpoint(file, kSettings, c.runs, saved), "");
  EXPECT_EQ(saved[0].done[0], std::vector<double>(256, -1.5));
  EXPECT_EQ(saved[0].done[1], std::vector<double>(44, -2.5));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace netsize
