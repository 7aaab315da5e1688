// The executable on the files a user brings and keeps: respondents,
// exact weights at the tolerance's extremes, checkpoints.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "csv_rows.h"
#include "known_runs.h"
#include "sampling/checkpoint.h"
#include "options/cli_options.h"
#include "sampling/estimation.h"
#include "engine/fast_engine.h"
#include "report/output_formats.h"
#include "report/plot_file.h"
#include "cli/program.h"
#include "program_runner.h"
#include "end_to_end_fixture.h"

namespace netsize {
namespace {

namespace fs = std::filesystem;
using namespace end_to_end;
using testing::ProgramResult;
using testing::runNetsize;

// The built-in survey as a file of respondents: 69, 46, 19 and 14 with 0,
// 1, 2 and 3 or more matches (the last written as 3 to 16), and two rows
// without an answer.
std::string builtInSurveyFile() {
  std::string text = "id,matches,comment\n";
  const int counts[] = {69, 46, 19, 14};
  int id = 0;
  for (int category = 0; category < 4; ++category) {
    for (int i = 0; i < counts[category]; ++i) {
      const int answer = category < 3 ? category : 3 + i;
      text += std::to_string(++id) + "," + std::to_string(answer) + ",\"a, b\"\n";
    }
  }
  return text + "149,NA,\n150,,\n";
}

TEST_F(EndToEnd, AFileOfRespondentsGivesTheTableOfItsCounts) {
  writeFile(dir / "survey.csv", builtInSurveyFile());
  const std::vector<std::string> from_file = {"--responses", "survey.csv", "--responses-column", "matches"};
  const ProgramResult r = runNetsize(plus(kReducedRunArgs, from_file), dir);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, testing::kReducedRunReport);
  EXPECT_EQ(r.err, "netsize: --responses \"survey.csv\": 2 respondents skipped (their answer is empty or NA)\n");
  // From standard input, and in JSON with what was read.
  const ProgramResult json = runNetsize(plus(kReducedRunArgs, {"--responses", "-", "--responses-column", "matches",
                                                          "--format", "json"}),
                                        dir, nullptr, underShell("exec <survey.csv"));
  ASSERT_EQ(json.exit_status, 0) << json.err;
  const nlohmann::json settings = nlohmann::json::parse(json.out).at("settings");
  EXPECT_EQ(settings.at("observed"), (std::vector<int>{69, 46, 19, 14}));
  EXPECT_EQ(settings.at("responses").at("respondents_answered"), 148);
  EXPECT_EQ(settings.at("responses").at("respondents_skipped"), 2);
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST_F(EndToEnd, AFileOfRespondentsThatCannotBeUsedIsRefusedBeforeTheRun) {
  struct Case {
    std::string text;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"m\n1\n-1\n", {}, 65,
       "netsize: --responses \"r.csv\": line 3: a negative answer \"-1\"; expected a whole number of people known, 0 "
       "or more (2 and 2.0 are the same), an empty answer or NA\n"},
      {"m\nNA\n", {}, 65,
       "netsize: --responses \"r.csv\": no respondent has an answer (1 empty or NA); a survey needs at least one\n"},
      {"m\n1\n", {"--observed", "1,0,0,0"}, 64,
       "netsize: --responses \"r.csv\" is not accepted: expected a file of respondents or --observed counts, not "
       "both\n"},
      {"m\n1\n", {"--responses-column", "x"}, 65,
       "netsize: --responses \"r.csv\": line 1: the header has no column \"x\"; its columns are m\n"},
      // More respondents than exact weights take: the file's fault, not the options'.
      {"m\n" + repeated("0\n", 100'001), {"--weights", "exact"}, 65,
       "netsize: --responses \"r.csv\": 100001 respondents, more than the 100000 with --weights exact, whose "
       "work and memory per candidate grow with the survey at wide tolerances (simulated weights take any size)\n"},
  };
  for (const Case& c : cases) {
    const fs::path cwd = makeDirectory();
    writeFile(cwd / "r.csv", c.text);
    const ProgramResult r = runNetsize(plus({"--responses", "r.csv", "--samples", "s.csv"}, c.args), cwd);
    EXPECT_EQ(r.exit_status, c.status) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entries(cwd), std::vector<std::string>{"r.csv"}) << c.err;
  }
  const ProgramResult missing = runNetsize({"--responses", "no-such.csv"}, dir);
  EXPECT_EQ(missing.exit_status, 66);
  EXPECT_EQ(missing.err,
            "netsize: --responses \"no-such.csv\" is not accepted: expected a file that can be read (No such file or "
            "directory)\n");
}

// The shares of a Markdown report, in percent, in bin order.
std::vector<double> reportedPercents(const std::string& report) {
  std::vector<double> percents;
  for (std::size_t at = report.find("| ----- |"); (at = report.find("\n|", at)) != std::string::npos;) {
    at = report.find('|', at + 2) + 1;
    percents.push_back(std::stod(report.substr(at)));
  }
  return percents;
}

TEST_F(EndToEnd, ExactWeightsEstimateTheSamePosteriorMean) {
  // Both weights estimate the same posterior mean; the simulated weights'
  // noise over 100,000 candidates moves a share by well under 0.2 points.
  const ProgramResult exact = runNetsize({"--weights", "exact"});
  ASSERT_EQ(exact.exit_status, 0) << exact.err;
  const std::vector<double> simulated = reportedPercents(testing::kDefaultRunReport);
  const std::vector<double> noise_free = reportedPercents(exact.out);
  ASSERT_EQ(noise_free.size(), 8u);
  for (std::size_t bin = 0; bin < simulated.size(); ++bin) EXPECT_NEAR(noise_free[bin], simulated[bin], 0.2) << bin;
}

TEST_F(EndToEnd, ExactWeightsAtTheExtremesOfTheTolerance) {
  // A tolerance that accepts every survey weighs every candidate alike:
  // the table is the prior mean, 12.5% per bin.
  const ProgramResult everything = runNetsize({"--weights", "exact", "--tolerance", "148", "--candidates", "20000"});
  ASSERT_EQ(everything.exit_status, 0) << everything.err;
  for (double percent : reportedPercents(everything.out)) EXPECT_NEAR(percent, 12.5, 0.15);
  // Tolerance 0: the weight is the likelihood of exactly the observed
  // counts, tiny but positive, and the posterior mean stays close to the
  // default table's.
  const ProgramResult exact_counts = runNetsize({"--weights", "exact", "--tolerance", "0", "--format", "json", "--summary"});
  ASSERT_EQ(exact_counts.exit_status, 0) << exact_counts.err;
  const nlohmann::json doc = nlohmann::json::parse(exact_counts.out);
  EXPECT_EQ(doc.at("settings").at("weights"), "exact");
  EXPECT_EQ(doc.at("summary").at("positive_candidates"), 100000);
  const std::vector<double> simulated = reportedPercents(testing::kDefaultRunReport);
  for (std::size_t bin = 0; bin < simulated.size(); ++bin) {
    EXPECT_NEAR(doc.at("bins").at(bin).at("mean_share").get<double>() * 100, simulated[bin], 1.5) << bin;
  }
}

// A run of a few seconds on two threads, checkpointed ten times a second.
const std::vector<std::string> kCheckpointedRun = {"--candidates", "3200", "--surveys", "10000", "--threads", "2",
                                                   "--checkpoint", "run.ckpt", "--checkpoint-interval", "0.1"};

// The tasks a checkpoint file says are done (-1 when it is refused).
std::int64_t tasksDone(const std::string& bytes) {
  EstimationConfig config;
  config.candidates = 3200;
  RunProgress progress = startRunProgress(config, 0, config.candidates);
  if (!restoreCheckpoint(bytes, checkpointSettings(config), config, progress).empty()) return -1;
  return std::count(progress.task_done.begin(), progress.task_done.end(), 1);
}

TEST_F(EndToEnd, CheckpointedRunSurvivesKillNineTwice) {
  const ProgramResult uninterrupted = runNetsize({"--candidates", "3200", "--surveys", "10000"});
  ASSERT_EQ(uninterrupted.exit_status, 0);
  const fs::path cwd = makeDirectory();
  std::int64_t done_before = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    testing::RunningProgram program = testing::startNetsize(kCheckpointedRun, cwd);
    // Kill it once it has saved work beyond the last attempt's.
    std::int64_t done = 0;
    for (int i = 0; i < 3000 && done <= done_before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      done = std::max<std::int64_t>(0, tasksDone(contents(cwd / "run.ckpt")));
    }
    ASSERT_EQ(kill(program.pid, SIGKILL), 0);
    testing::waitForNetsize(program);
    const std::int64_t saved = tasksDone(contents(cwd / "run.ckpt"));
    EXPECT_GT(saved, done_before) << "attempt " << attempt;
    EXPECT_LT(saved, 3200) << "attempt " << attempt;
    done_before = saved;
  }
  const ProgramResult resumed = runNetsize(kCheckpointedRun, cwd);
  EXPECT_EQ(resumed.exit_status, 0) << resumed.err;
  EXPECT_EQ(resumed.out, uninterrupted.out);
  // Only the checkpoint itself remains: no temporary file beside it.
  EXPECT_EQ(entries(cwd), std::vector<std::string>{"run.ckpt"});
  EXPECT_EQ(tasksDone(contents(cwd / "run.ckpt")), 3200);
}

TEST_F(EndToEnd, CheckpointOfAnotherRunOrDamagedIsRefused) {
  const fs::path cwd = makeDirectory();
  const std::vector<std::string> small = {"--candidates", "64", "--surveys", "200", "--checkpoint", "c.ckpt"};
  ASSERT_EQ(runNetsize(small, cwd).exit_status, 0);
  const std::string good = contents(cwd / "c.ckpt");

  const ProgramResult other = runNetsize(plus(small, {"--seed", "9"}), cwd);
  EXPECT_EQ(other.exit_status, 64);
  EXPECT_EQ(other.out, "");
  EXPECT_EQ(other.err,
            "netsize: --checkpoint \"c.ckpt\" is not accepted: it was made with seed 0, this run has seed 9\n");

  std::string damaged = good;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x01);
  std::ofstream(cwd / "c.ckpt", std::ios::binary) << damaged;
  const ProgramResult refused = runNetsize(small, cwd);
  EXPECT_EQ(refused.exit_status, 64);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("is not accepted: it is damaged"), std::string::npos) << refused.err;
  EXPECT_EQ(contents(cwd / "c.ckpt"), damaged);  // left as it was
}

TEST_F(EndToEnd, ACompleteRunPrintsItsTableWhenItsLastCheckpointCannotBeSaved) {
  const fs::path cwd = makeDirectory();
  fs::create_directory(cwd / "sub");
  std::vector<std::string> args = kCheckpointedRun;
  args[7] = "sub/run.ckpt";
  testing::RunningProgram program = testing::startNetsize(args, cwd);
  // Once the first checkpoint is saved, its directory goes away.
  for (int i = 0; i < 3000 && !fs::exists(cwd / "sub" / "run.ckpt"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  fs::remove_all(cwd / "sub");
  const ProgramResult r = testing::waitForNetsize(program);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, runNetsize({"--candidates", "3200", "--surveys", "10000"}).out);
  EXPECT_NE(r.err.find("netsize: cannot write the --checkpoint file \"sub/run.ckpt\": No such file or directory\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(r.err.ends_with("netsize: the run is complete and its results are written all the same\n")) << r.err;
}

}  // namespace
}  // namespace netsize
