/*
 * Checks that a run's progress survives encoding to bytes and restoring, and that bytes which do
 * not fit the run are refused with a stated reason. The fixture builds one part-done progress and
 * its bytes; restoreInto decodes a file into a newly started progress, and an empty returned
 * string means the file was accepted. Between encoding and restoring, the refusal tests change the
 * settings, the bytes or the weights, and some also check that the target progress was left
 * unmarked. The last test finishes a run from saved bytes and compares it with an uninterrupted
 * one.
 */
#include "sampling/checkpoint.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <limits>

#include "sampling/estimation.h"
#include "report/output_formats.h"

namespace netsize {
namespace {

class CheckpointTest : public ::testing::Test {
 protected:
  CheckpointTest() {
    // The order matters: the progress is started from these settings, and the bytes are encoded
    // last, so they are a snapshot that later changes to config or progress do not reach.
    config.candidates = 40;
    config.n_surveys = 100;
    progress = startRunProgress(config, 0, config.candidates);
    // A run part-way: some tasks done, one of them with a positive weight.
    for (std::size_t t : {0u, 3u, 7u}) progress.task_done[t] = 1;
    // 12 is whole and lies between 0 and the 100 surveys, so it passes as a count of accepted
    // surveys.
    progress.task_weight[3] = 12;
    bytes = encodeCheckpoint(checkpointSettings(config), progress);
  }

  std::string restoreInto(std::string_view file, const EstimationConfig& run_config) {
    // Starting again on each call keeps the marks of an earlier restore out of the next one. The
    // result stays in the fixture, so a test can inspect it after a refusal too.
    fresh = startRunProgress(run_config, 0, run_config.candidates);
    return restoreCheckpoint(file, checkpointSettings(run_config), run_config, fresh);
  }

  EstimationConfig config;
  RunProgress progress;
  RunProgress fresh;
  std::string bytes;
};

TEST_F(CheckpointTest, RestoresTheDoneTasksAndTheirWeights) {
  ASSERT_EQ(restoreInto(bytes, config), "");
  EXPECT_EQ(fresh.task_done, progress.task_done);
  EXPECT_EQ(fresh.task_weight, progress.task_weight);
}

TEST_F(CheckpointTest, RefusesOtherSettingsNamingTheFirstDifference) {
  EstimationConfig other = config;
  other.seed = 5;
  // The fixture sets neither seed nor tolerance, so the 0 here and the 3 below are the defaults of
  // EstimationConfig.
  EXPECT_EQ(restoreInto(bytes, other), "it was made with seed 0, this run has seed 5");
  other = config;
  other.survey.tolerance = 2;
  EXPECT_EQ(restoreInto(bytes, other), "it was made with tolerance 3, this run has tolerance 2");
  // Another prior draws other candidates from the same streams.
  other = config;
  other.prior = Prior{PriorKind::dirichlet, 0.5};
  // The checkpoint of the built-in prior has no entry for it, which the message shows as
  // "(missing)". The same holds for bins and match-probability in the next test.
  EXPECT_EQ(restoreInto(bytes, other), "it was made with prior (missing), this run has prior dirichlet:0.5");
  // A refused file must leave no task marked done, or a run could go on with tasks it did not
  // weigh. This looks at the last of the three refusals, since restoreInto starts fresh anew.
  EXPECT_EQ(fresh.task_done, std::vector<std::uint8_t>(fresh.task_done.size(), 0));
}

TEST_F(CheckpointTest, RecordsAnotherQuestionAndRefusesItsRunsWithOthers) {
  struct Case {
    const char* what;
    void (*change)(EstimationConfig&);
    std::string refusal;  // of the built-in question's checkpoint
  };
  const Case cases[] = {
      {"bins", [](EstimationConfig& c) { c.bins = Bins{{10, 100, 1000}, 3}; },
       "it was made with bins (missing), this run has bins 10,100,1000"},
      {"categories",
       [](EstimationConfig& c) {
         // The last two built-in counts are merged, 19 + 14 = 33, so both surveys still have 148
         // answers and differ in how these are split.
         c.survey.categories = 3;
         c.survey.observed = {69, 46, 33};
       },
       "it was made with observed 69,46,19,14, this run has observed 69,46,33"},
      {"match chance", [](EstimationConfig& c) { c.survey.match_chance = 1.0 / 250; },
       "it was made with match-probability (missing), this run has match-probability 0.004"},
  };
  for (const Case& c : cases) {
    EstimationConfig other = config;
    c.change(other);
    EXPECT_EQ(restoreInto(bytes, other), c.refusal) << c.what;
    // Its own checkpoint is its own, and not the built-in question's.
    RunProgress own = startRunProgress(other, 0, other.candidates);
    // No task of this progress was marked done here, so the case also shows that a checkpoint of a
    // run just started can be restored.
    const std::string own_bytes = encodeCheckpoint(checkpointSettings(other), own);
    EXPECT_EQ(restoreInto(own_bytes, other), "") << c.what;
    EXPECT_NE(restoreInto(own_bytes, config), "") << c.what;
  }
}

TEST_F(CheckpointTest, RefusesEveryDamagedByte) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string damaged = bytes;
    // XOR with a nonzero value changes the byte whatever it held, so no pass of the loop tests the
    // intact file by accident.
    damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    EXPECT_NE(restoreInto(damaged, config), "") << "byte " << i;
  }
}

TEST_F(CheckpointTest, RefusesEveryTruncation) {
  // The full size is left out, because the whole file is the one prefix that is accepted.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_NE(restoreInto(bytes.substr(0, size), config), "") << "size " << size;
  }
}

// The file with its checksum made valid again after a change.
std::string withValidChecksum(std::string file) {
  // The last four bytes hold the checksum of all that precedes them. The file must have at least
  // four bytes, or the subtraction wraps around.
  const std::string_view body(file.data(), file.size() - 4);
  const auto crc = static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  // Stores the lowest byte first: a checksum of 0x11223344 becomes the bytes 44 33 22 11.
  for (int i = 0; i < 4; ++i) file[file.size() - 4 + static_cast<std::size_t>(i)] = static_cast<char>(crc >> (8 * i));
  return file;
}

TEST_F(CheckpointTest, NamesTheProblem) {
  EXPECT_EQ(restoreInto("hello", config), "it is not a netsize checkpoint");
  EXPECT_EQ(restoreInto(bytes.substr(0, bytes.size() - 7), config), "it is truncated");
  std::string damaged = bytes;
  // Ten bytes from the end is before the four checksum bytes, so the changed bit is in the part
  // the checksum covers.
  damaged[bytes.size() - 10] ^= 1;
  EXPECT_EQ(restoreInto(damaged, config), "it is damaged (checksum mismatch)");
  // The checksum is believed before anything it covers: a changed version
  // byte, or a byte too many, is damage.
  std::string other_version = bytes;
  other_version[19] = 2;
  EXPECT_EQ(restoreInto(other_version, config), "it is damaged (checksum mismatch)");
  EXPECT_EQ(restoreInto(bytes + "x", config), "it is damaged (checksum mismatch)");
  // A file of another format version, intact, says so.
  EXPECT_EQ(restoreInto(withValidChecksum(other_version), config),
            "it has format version 2, this netsize reads version 1");
}

TEST_F(CheckpointTest, RefusesWeightsNoTaskCanHaveEvenWithAValidChecksum) {
  struct Case {
    WeightKind weights;
    double weight;
    std::string shown;
  };
  // 100 surveys per candidate, in one piece: a simulated weight counts
  // accepted surveys, an exact one is 100 times a probability.
  const Case cases[] = {
      {WeightKind::simulated, std::numeric_limits<double>::infinity(), "+Inf"},
      {WeightKind::simulated, 1e300, "1e+300"},
      {WeightKind::simulated, 0.5, "0.5"},
      {WeightKind::simulated, 101, "101"},
      {WeightKind::simulated, -1, "-1"},
      {WeightKind::exact, 100.5, "100.5"},
      {WeightKind::exact, std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const Case& c : cases) {
    EstimationConfig run = config;
    // Set before the progress is started and the settings are taken, so that file and run agree on
    // them and the weight is what gets refused.
    run.weights = c.weights;
    RunProgress crafted = startRunProgress(run, 0, run.candidates);
    crafted.task_done[5] = 1;
    crafted.task_weight[5] = c.weight;
    const std::string file = encodeCheckpoint(checkpointSettings(run), crafted);
    fresh = startRunProgress(run, 0, run.candidates);
    EXPECT_EQ(restoreCheckpoint(file, checkpointSettings(run), run, fresh),
              "it holds a weight no task of this run can have (" + c.shown + ")");
    // Task 5 was marked done in the file; its mark must not reach the run along with the refusal.
    EXPECT_EQ(fresh.task_done, std::vector<std::uint8_t>(fresh.task_done.size(), 0));
  }
  // The largest weights a task can have are accepted.
  EstimationConfig exact = config;
  exact.weights = WeightKind::exact;
  RunProgress most = startRunProgress(exact, 0, exact.candidates);
  most.task_done[5] = 1;
  // An acceptance probability of 1 times 100 surveys gives 100, the upper end of the range; 100.5
  // above is just past it.
  most.task_weight[5] = 100;
  fresh = startRunProgress(exact, 0, exact.candidates);
  EXPECT_EQ(restoreCheckpoint(encodeCheckpoint(checkpointSettings(exact), most),
                              checkpointSettings(exact), exact, fresh),
            "");
}

TEST_F(CheckpointTest, NoCheckpointOfTheRunIsLargerThanItsLargestSize) {
  const CheckpointSettings settings = checkpointSettings(config);
  RunProgress all_done = progress;
  std::fill(all_done.task_done.begin(), all_done.task_done.end(), 1);
  // The bound is asked for with the part-done progress, yet it must cover the same run with all
  // tasks done.
  EXPECT_LE(encodeCheckpoint(settings, all_done).size(), largestCheckpointBytes(settings, progress));
  EXPECT_LT(bytes.size(), largestCheckpointBytes(settings, progress));
}

TEST_F(CheckpointTest, ResumedRunEqualsAnUninterruptedOne) {
  const ResultTable whole = runEstimation(config);
  // Weigh part of the run, keep only what the checkpoint saves, resume.
  RunProgress first = startRunProgress(config, 0, config.candidates);
  // Marks the even tasks done and leaves the odd ones for the resumed run, so both kinds are mixed
  // throughout the table.
  for (std::size_t t = 0; t < first.task_done.size(); t += 2) {
    first.task_done[t] = 1;
    // Dividing by the pieces turns a task's index into its candidate's. With one piece per
    // candidate, task 4 takes the weight of entry 4.
    first.task_weight[t] = whole[t / static_cast<std::size_t>(first.pieces)].w;
  }
  const std::string saved = encodeCheckpoint(checkpointSettings(config), first);
  RunProgress resumed = startRunProgress(config, 0, config.candidates);
  ASSERT_EQ(restoreCheckpoint(saved, checkpointSettings(config), config, resumed), "");
  ResultTable table(static_cast<std::size_t>(config.candidates));
  ASSERT_TRUE(weighEntries(config, resumed, table));
  EXPECT_EQ(formatReport(posteriorShares(table)), formatReport(posteriorShares(whole)));
  // The report prints rounded figures, so the weights themselves are compared too, where a small
  // difference would still show.
  for (std::size_t j = 0; j < table.size(); ++j) EXPECT_EQ(table[j].w, whole[j].w);
}

}  // namespace
}  // namespace netsize
