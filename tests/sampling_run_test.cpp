#include "sampling/sampling_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "options/cli_options.h"

namespace netsize {
namespace {

ProgramOptions optionsOf(std::vector<std::string> args) {
  const CommandLine cl = parseCommandLine(args);
  EXPECT_TRUE(cl.run) << cl.message;
  return cl.options;
}

// The decisions of the reporting process, in the order it hands them out,
// and 0 once they run out.
std::function<std::int64_t(std::int64_t)> scriptedDecisions(std::vector<std::int64_t> values) {
  auto next = std::make_shared<std::size_t>(0);
  return [values = std::move(values), next](std::int64_t mine) {
    EXPECT_EQ(mine, 0) << "a process that does not report decides nothing";
    return *next < values.size() ? values[(*next)++] : 0;
  };
}

// A process that helps weigh but does not report holds no table of its
// own: it must weigh exactly the rounds the reporting process decides, and
// decide, summarise and tell nothing itself.
TEST(SamplingRun, HelperProcessFollowsTheReportingProcessesRounds) {
  const ProgramOptions options =
      optionsOf({"--observed", "12,5,2,1", "--weights", "exact", "--candidates", "200", "--target-error", "0.5"});
  std::vector<std::int64_t> weighed;
  TableWeigher weigher;
  weigher.weigh = [&](const EstimationConfig& config, ResultTable& table, RunProgress&, const RunControl&) {
    weighed.push_back(config.candidates);
    EXPECT_EQ(table.size(), static_cast<std::size_t>(config.candidates));
    return true;
  };
  weigher.from_rank_zero = scriptedDecisions({500, 1300});
  SamplingHooks hooks;
  hooks.reports = false;
  std::vector<std::string> told;
  hooks.on_message = [&](const std::string& line) { told.push_back(line); };
  const SamplingOutcome out = runSampling(options, weigher, hooks);
  EXPECT_TRUE(out.complete);
  EXPECT_EQ(weighed, (std::vector<std::int64_t>{200, 500, 1300}));
  EXPECT_TRUE(told.empty());
  EXPECT_FALSE(out.has_result);
}

// SMC islands in rounds: each round runs only the islands added to the
// planned total, continuing the island numbers, and the progress total
// grows with them.
TEST(SamplingRun, SmcRoundsContinueTheIslandsWhereTheLastRoundStopped) {
  const ProgramOptions options = optionsOf({"--observed", "12,5,2,1", "--weights", "exact", "--sampler", "smc",
                                            "--candidates", "800", "--target-error", "0.5"});
  const SmcSettings settings = smcSettingsForParticles(options.config.candidates);
  std::vector<std::pair<int, int>> runs;  // first, count
  TableWeigher weigher;
  weigher.run_smc_islands = [&](const EstimationConfig&, const SmcSettings&, int first, int count,
                                std::vector<SmcIsland>&, ResultTable&, const std::function<void(std::int64_t)>&) {
    runs.emplace_back(first, count);
    return true;
  };
  const int islands = settings.islands;
  weigher.from_rank_zero = scriptedDecisions({2 * islands, 5 * islands});
  SamplingHooks hooks;
  hooks.reports = false;
  std::vector<std::int64_t> totals;
  hooks.on_start = [&](const WorkStretch& stretch) { totals.push_back(stretch.total); };
  hooks.on_total = [&](std::int64_t total) { totals.push_back(total); };
  const SamplingOutcome out = runSampling(options, weigher, hooks);
  EXPECT_TRUE(out.complete);
  EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{0, islands}, {islands, islands}, {2 * islands, 3 * islands}}));
  const std::int64_t p = settings.particles;
  EXPECT_EQ(totals, (std::vector<std::int64_t>{islands * p, 2 * islands * p, 5 * islands * p}));
}

// What the command line's progress line and standard error are built
// from: one stretch per round, only the run's first marked so (its notice
// of the time left is said once), each ending with all of its table done,
// and the closing line told after the last stretch has ended, never inside
// a progress line.
TEST(SamplingRun, EveryRoundIsAStretchAndTheClosingLineFollowsThem) {
  const ProgramOptions options = optionsOf({"--observed", "12,5,2,1", "--weights", "exact", "--candidates", "100",
                                            "--target-error", "0.2", "--max-candidates", "1000"});
  std::atomic<bool> cancel{false};
  std::vector<std::string> events;
  std::int64_t total = 0;
  std::int64_t done = -1;
  SamplingHooks hooks;
  hooks.cancel = &cancel;
  hooks.on_start = [&](const WorkStretch& s) {
    total = s.total;
    events.push_back(s.first ? "first" : "start");
  };
  hooks.on_progress = [&](std::int64_t d) { done = d; };
  hooks.on_finish = [&] {
    EXPECT_EQ(done, total);
    events.push_back("finish");
  };
  hooks.on_message = [&](const std::string& line) {
    EXPECT_EQ(line.rfind("netsize: --target-error", 0), 0u) << line;
    events.push_back("told");
  };
  const SamplingOutcome out = runSampling(options, weigherOnThisProcess(&cancel), hooks);
  ASSERT_TRUE(out.complete);
  EXPECT_TRUE(out.has_result);
  std::vector<std::string> expected = {"first", "finish"};
  while (expected.size() + 1 < events.size()) expected.insert(expected.end(), {"start", "finish"});
  expected.push_back("told");
  EXPECT_EQ(events, expected);
  EXPECT_GE(events.size(), 5u) << "a target this small takes more than one round";
  EXPECT_EQ(out.ran.config.candidates, total);
  EXPECT_EQ(out.table.size(), static_cast<std::size_t>(total));
}

// A tolerance range is one stretch over all its tables, its progress
// counting on from one table to the next, with a column per tolerance.
TEST(SamplingRun, ToleranceRangeCountsItsTablesAsOneStretch) {
  const ProgramOptions options =
      optionsOf({"--observed", "12,5,2,1", "--weights", "exact", "--candidates", "150", "--tolerance", "0..2"});
  std::atomic<bool> cancel{false};
  int stretches = 0;
  std::int64_t total = 0;
  std::int64_t most_done = 0;
  SamplingHooks hooks;
  hooks.cancel = &cancel;
  hooks.on_start = [&](const WorkStretch& s) {
    ++stretches;
    total = s.total;
  };
  hooks.on_progress = [&](std::int64_t done) { most_done = std::max(most_done, done); };
  const SamplingOutcome out = runSampling(options, weigherOnThisProcess(&cancel), hooks);
  ASSERT_TRUE(out.complete);
  EXPECT_EQ(stretches, 1);
  EXPECT_EQ(total, 450);
  EXPECT_EQ(most_done, 450);
  ASSERT_EQ(out.columns.size(), 3u);
  EXPECT_TRUE(out.has_result);
}

// A run stopped before it starts has no result of any kind.
TEST(SamplingRun, CancelledRunIsNotComplete) {
  const std::vector<std::vector<std::string>> kinds = {
      {"--weights", "exact", "--candidates", "100"},
      {"--weights", "exact", "--candidates", "100", "--target-error", "1"},
      {"--weights", "exact", "--candidates", "100", "--tolerance", "0..2"},
      {"--weights", "exact", "--candidates", "100", "--sampler", "smc"},
  };
  for (const std::vector<std::string>& kind : kinds) {
    std::vector<std::string> args = {"--observed", "12,5,2,1"};
    args.insert(args.end(), kind.begin(), kind.end());
    std::atomic<bool> cancel{true};
    SamplingHooks hooks;
    hooks.cancel = &cancel;
    const SamplingOutcome out = runSampling(optionsOf(args), weigherOnThisProcess(&cancel), hooks);
    EXPECT_FALSE(out.complete) << args.back();
    EXPECT_FALSE(out.has_result) << args.back();
  }
}

}  // namespace
}  // namespace netsize
