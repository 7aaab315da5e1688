// Runs that have no result, and runs whose likelihood lies far below the
// doubles' range, as a user meets them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "program_runner.h"

namespace netsize {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::runNetsize;

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// No candidate has a positive weight: a non-zero status, no table on
// standard output, no samples file, and a message that says why and what
// could help. Everyone knows one person (--bins 1), so two matches each are
// impossible under exact weights, whatever the sampler or target.
TEST(NoResult, EndsWithTheDataStatusAndSaysWhatCouldHelp) {
  const std::vector<std::string> impossible = {"--weights", "exact", "--observed", "0,0,148,0", "--tolerance",
                                               "0",         "--bins",  "1",          "--candidates", "200"};
  const std::string exact_advice = "a larger --tolerance, other --bins or another --match-probability";
  struct Case {
    std::vector<std::string> args;
    std::string advice;
    // A range takes neither a samples file nor a summary.
    std::vector<std::string> outputs = {"--samples", "s.csv", "--summary"};
  };
  const Case cases[] = {
      {impossible, exact_advice},
      {plus(impossible, {"--target-error", "1"}), exact_advice},
      {plus(impossible, {"--sampler", "smc"}), exact_advice},
      {plus(impossible, {"--sampler", "smc", "--target-error", "1"}), exact_advice},
      // A tolerance range in which no tolerance has a result.
      {{"--weights", "exact", "--observed", "0,0,148,0", "--tolerance", "0..2", "--bins", "1", "--candidates", "50"},
       exact_advice,
       {}},
      // Simulated weights: 50 candidates' few surveys never reach all 148 at 3 or more matches.
      {{"--observed", "0,0,0,148", "--tolerance", "0", "--candidates", "50", "--surveys", "20"},
       "--weights exact gives each candidate its chance"},
      {{"--observed", "0,0,0,148", "--tolerance", "0", "--candidates", "50", "--surveys", "20", "--target-error",
        "1"},
       "--weights exact gives each candidate its chance"},
  };
  const fs::path dir = fs::temp_directory_path() / ("netsize-no-result-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    const ProgramResult r = runNetsize(plus(c.args, c.outputs), dir.string());
    EXPECT_EQ(r.exit_status, 65) << shown << r.err;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_NE(r.err.find("no candidate has a positive weight"), std::string::npos) << shown << r.err;
    EXPECT_NE(r.err.find(c.advice), std::string::npos) << shown << r.err;
    EXPECT_EQ(r.err.find("reached"), std::string::npos) << shown << r.err;
    EXPECT_FALSE(fs::exists(dir / "s.csv")) << shown;
  }
  fs::remove_all(dir);
}

// What standard error advises beside a result: the SMC sampler where the
// prior sampler leaves few effective candidates, and plain words where the
// model hardly produces the counts (everyone with 3 or more matches).
TEST(Advice, FewEffectiveCandidatesAndAPoorFitSayWhatCouldHelp) {
  const std::vector<std::string> all_three_or_more = {"--observed", "0,0,0,148", "--tolerance", "0",
                                                      "--weights",  "exact",     "--summary"};
  const std::string smc = "--weights exact --sampler smc (which moves its candidates towards the posterior)";
  const std::string misfit = "the model hardly produces the observed counts";
  struct Case {
    std::vector<std::string> args;
    bool suggests_smc;
    bool says_misfit;
  };
  const Case cases[] = {
      {plus(all_three_or_more, {"--candidates", "2000"}), true, false},
      {plus(all_three_or_more, {"--sampler", "smc", "--candidates", "1000"}), false, true},
      {{"--weights", "exact", "--summary", "--candidates", "20000"}, false, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    const ProgramResult r = runNetsize(c.args);
    ASSERT_EQ(r.exit_status, 0) << shown << r.err;
    EXPECT_EQ(r.err.find(smc) != std::string::npos, c.suggests_smc) << shown << r.err;
    EXPECT_EQ(r.err.find(misfit) != std::string::npos, c.says_misfit) << shown << r.err;
  }
}

// Surveys whose candidates' probabilities lie far below 1e-308: a finite
// table and evidence, from either sampler, with status 0. When all 20,000
// say none, no candidate does better than everyone knowing 16 people, a
// chance of (364/365)^(16 * 20,000) or so, e^-877: neither can the evidence.
TEST(FarBelowTheDoubles, BothSamplersGiveFiniteResults) {
  for (const char* observed : {"20000,0,0,0", "19000,900,80,20"}) {
    for (const char* sampler : {"prior", "smc"}) {
      const ProgramResult r = runNetsize({"--observed", observed, "--weights", "exact", "--sampler", sampler,
                                          "--candidates", "400", "--summary", "--format", "json"});
      ASSERT_EQ(r.exit_status, 0) << observed << " " << sampler << ": " << r.err;
      const nlohmann::json doc = nlohmann::json::parse(r.out);
      double total = 0;
      for (const auto& bin : doc["bins"]) {
        ASSERT_TRUE(bin["mean_share"].is_number()) << observed << " " << sampler << ": " << bin;
        total += bin["mean_share"].get<double>();
      }
      EXPECT_NEAR(total, 1, 1e-9) << observed << " " << sampler;
      const double log_evidence = doc["summary"]["log_evidence"].get<double>();
      EXPECT_TRUE(std::isfinite(log_evidence)) << observed << " " << sampler;
      EXPECT_LT(log_evidence, std::string(observed) == "20000,0,0,0" ? -877 : 0) << observed << " " << sampler;
    }
  }
}

}  // namespace
}  // namespace netsize
