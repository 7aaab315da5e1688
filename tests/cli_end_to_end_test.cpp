// The executable as a user runs it: arguments in, bytes and files out.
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

namespace netsize {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::runNetsize;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kBuiltWithSanitizer = true;
#else
constexpr bool kBuiltWithSanitizer = false;
#endif

// A cross build runs netsize under an emulator, which starts threads,
// maps memory and meets closed pipes itself, before netsize can: limits,
// pipes and timings are tested natively only.
const bool kUnderEmulator = !std::vector<std::string>{NETSIZE_TEST_EMULATOR}.empty();

const std::vector<std::string> kReducedRunArgs = {"--candidates", "320", "--surveys", "1000"};

// A run small enough for the slow reference engine that still accepts a
// few candidates (7 of 128, total weight 58).
const std::vector<std::string> kSmallRun = {"--candidates", "128", "--surveys", "500"};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class EndToEnd : public ::testing::Test {
 public:
  void SetUp() override { dir = makeDirectory(); }
  void TearDown() override {
    for (const fs::path& d : directories) fs::remove_all(d);
  }

  fs::path makeDirectory() {
    std::string pattern = (fs::temp_directory_path() / "netsize-e2e-XXXXXX").string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    directories.push_back(pattern);
    return pattern;
  }
  static std::vector<std::string> entries(const fs::path& d) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir;
  std::vector<fs::path> directories;
};

TEST_F(EndToEnd, ReducedRunPrintsTheKnownTableAndNothingElse) {
  const ProgramResult r = runNetsize({"--candidates", "320", "--surveys", "1000"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, testing::kReducedRunReport);
  EXPECT_EQ(r.err, "");  // no progress: standard error is not a terminal here
}

TEST_F(EndToEnd, ReducedRunSummaryCountsTheKnownCandidates) {
  const ProgramResult r = runNetsize({"--candidates", "320", "--surveys", "1000", "--format", "json", "--summary"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc.at("summary").at("positive_candidates"), testing::kReducedRunPositiveCandidates);
  EXPECT_EQ(doc.at("summary").at("total_weight").get<double>(),
            static_cast<double>(testing::kReducedRunTotalWeight));
  std::vector<double> shares;
  for (const auto& b : doc.at("bins")) shares.push_back(b.at("mean_share").get<double>());
  EXPECT_EQ(formatReport(shares), testing::kReducedRunReport);
}

// Rebuilds the summary from a parsed JSON document, to print it again.
PosteriorSummary summaryFromJson(const nlohmann::json& doc) {
  // null is NaN; only exact weights carry the evidence.
  const auto number = [](const nlohmann::json& at, const char* key) {
    return at.contains(key) && !at[key].is_null() ? at[key].get<double>() : std::numeric_limits<double>::quiet_NaN();
  };
  PosteriorSummary s{};
  for (const auto& b : doc.at("bins")) {
    BinSummary bin{};
    bin.N = b.at("people_known");
    bin.mean_share = number(b, "mean_share");
    bin.q05 = number(b, "share_q05");
    bin.q50 = number(b, "share_q50");
    bin.q95 = number(b, "share_q95");
    bin.mcse = number(b, "share_mcse");
    bin.sd = number(b, "share_sd");
    bin.mcse_q05 = number(b, "share_q05_mcse");
    bin.mcse_q50 = number(b, "share_q50_mcse");
    bin.mcse_q95 = number(b, "share_q95_mcse");
    bin.prior_mean = number(b, "prior_mean_share");
    bin.prior_mean_mcse = number(b, "prior_mean_share_mcse");
    bin.prior_q05 = number(b, "prior_share_q05");
    bin.prior_q95 = number(b, "prior_share_q95");
    bin.contraction = number(b, "contraction");
    s.bins.push_back(bin);
  }
  const nlohmann::json& r = doc.at("summary");
  RunSummary& run = s.run;
  run.candidates = r.at("candidates");
  run.positive_candidates = r.at("positive_candidates");
  run.batches = r.at("batches");
  run.prior_draws = r.at("prior_draws");
  run.predictive_candidates = r.at("predictive_candidates");
  run.predictive_distinct_candidates = r.at("predictive_distinct_candidates");
  run.effective_sample_size_from_batches = r.at("effective_sample_size_from_batches");
  const std::pair<const char*, double*> numbers[] = {
      {"total_weight", &run.total_weight},
      {"acceptance_rate", &run.acceptance_rate},
      {"effective_sample_size", &run.effective_sample_size},
      {"people_known_mean", &run.people_known_mean},
      {"people_known_q05", &run.people_known_q05},
      {"people_known_q50", &run.people_known_q50},
      {"people_known_q95", &run.people_known_q95},
      {"people_known_mcse", &run.people_known_mcse},
      {"people_known_contraction", &run.people_known_contraction},
      {"median_people_known_mean", &run.median_people_known_mean},
      {"median_people_known_q05", &run.median_people_known_q05},
      {"median_people_known_q50", &run.median_people_known_q50},
      {"median_people_known_q95", &run.median_people_known_q95},
      {"predictive_acceptance", &run.predictive_acceptance},
      {"predictive_p_value", &run.predictive_p_value},
      {"predictive_p_value_se", &run.predictive_p_value_se},
      {"prior_people_known_mean", &run.prior_people_known_mean},
      {"prior_people_known_mean_mcse", &run.prior_people_known_mean_mcse},
      {"prior_people_known_q05", &run.prior_people_known_q05},
      {"prior_people_known_q50", &run.prior_people_known_q50},
      {"prior_people_known_q95", &run.prior_people_known_q95},
      {"prior_median_people_known_mean", &run.prior_median_people_known_mean},
      {"prior_median_people_known_q05", &run.prior_median_people_known_q05},
      {"prior_median_people_known_q50", &run.prior_median_people_known_q50},
      {"prior_median_people_known_q95", &run.prior_median_people_known_q95},
      {"log_evidence", &run.log_evidence},
      {"log_evidence_se", &run.log_evidence_se},
  };
  for (const auto& [key, field] : numbers) *field = number(r, key);
  return s;
}

TEST_F(EndToEnd, CsvAndJsonAgreeWithTheMarkdownFigures) {
  const ProgramResult markdown = runNetsize(plus(kSmallRun, {"--summary"}));
  const ProgramResult csv = runNetsize(plus(kSmallRun, {"--summary", "--format", "csv"}));
  const ProgramResult json = runNetsize(plus(kSmallRun, {"--summary", "--format", "json"}));
  ASSERT_EQ(markdown.exit_status, 0) << markdown.err;
  ASSERT_EQ(csv.exit_status, 0) << csv.err;
  ASSERT_EQ(json.exit_status, 0) << json.err;

  const nlohmann::json doc = nlohmann::json::parse(json.out);
  PosteriorSummary summary = summaryFromJson(doc);
  // A run of the prior sampler: its low-ESS note suggests the SMC sampler.
  summary.run.smc_may_help = true;
  std::vector<double> shares;
  for (const BinSummary& b : summary.bins) shares.push_back(b.mean_share);
  EXPECT_GT(summary.run.positive_candidates, 0);
  // Printed again from the JSON figures, the Markdown is the same bytes.
  const ProgramOptions options = parseCommandLine(plus(kSmallRun, {"--summary"})).options;
  EXPECT_EQ(markdown.out, formatReport(shares) + formatSummaryMarkdown(summary, WeightKind::simulated, &options));

  const auto rows = testing::csvRows(csv.out);
  ASSERT_EQ(rows.size(), 9u);
  const auto column = [&](const char* name) { return testing::csvColumn(rows[0], name); };
  for (std::size_t bin = 0; bin < 8; ++bin) {
    const BinSummary& b = summary.bins[bin];
    const std::vector<std::string>& row = rows[bin + 1];
    ASSERT_EQ(row.size(), 54u);
    EXPECT_EQ(std::stoll(row[column("people_known")]), b.N);
    EXPECT_EQ(std::stod(row[column("mean_share")]), b.mean_share);
    EXPECT_EQ(std::stod(row[column("share_q05")]), b.q05);
    EXPECT_EQ(std::stod(row[column("share_q95")]), b.q95);
    EXPECT_EQ(std::stod(row[column("share_mcse")]), b.mcse);
    EXPECT_EQ(std::stod(row[column("contraction")]), b.contraction);
    EXPECT_EQ(row[column("seed")], "0");
  }
  EXPECT_EQ(std::stoll(rows[1][column("positive_candidates")]), summary.run.positive_candidates);
  EXPECT_EQ(std::stod(rows[1][column("effective_sample_size")]), summary.run.effective_sample_size);
  EXPECT_EQ(std::stod(rows[1][column("people_known_q05")]), summary.run.people_known_q05);
  EXPECT_EQ(std::stod(rows[1][column("prior_people_known_q05")]), summary.run.prior_people_known_q05);
  // The prior's figures are there, from the run's prior.
  EXPECT_EQ(summary.run.prior_draws, kPriorSummaryDraws);
  EXPECT_EQ(summary.bins[0].prior_mean, summarizePrior(Prior{}, kBuiltInBins).bins[0].mean);
}

// Few candidates make a small sample: standard error says so in every
// format, once, and a run without --summary says nothing.
TEST_F(EndToEnd, LowEffectiveSampleSizeIsWarnedOnStandardError) {
  for (const char* format : {"markdown", "csv", "json"}) {
    const ProgramResult r = runNetsize(plus(kSmallRun, {"--summary", "--format", format}));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("netsize: warning: the effective sample size is ")) << format << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << format;
  }
  EXPECT_EQ(runNetsize(plus(kSmallRun, {"--format", "json"})).err, "");
  EXPECT_EQ(runNetsize({"--weights", "exact", "--candidates", "20000", "--surveys", "10", "--summary"}).err, "");
}

TEST_F(EndToEnd, SamplesFileReproducesTheShares) {
  const ProgramResult r = runNetsize(plus(kSmallRun, {"--format", "json", "--samples", "samples.csv"}), dir);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  const auto rows = testing::csvRows(contents(dir / "samples.csv"));
  ASSERT_GT(rows.size(), 1u);
  EXPECT_EQ(rows[0].size(), 10u);
  ResultTable table(128);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 10u);
    IntProbsWeights& e = table.at(std::stoul(rows[i][0]));
    e.w = std::stod(rows[i][1]);
    EXPECT_GT(e.w, 0);
    for (std::size_t bin = 0; bin < kNumBins; ++bin) e.IntProbs[bin] = std::stod(rows[i][bin + 2]);
  }
  // Round-trip digits: the report's sums come out the same to the last bit.
  const std::vector<double> shares = posteriorShares(table);
  for (std::size_t bin = 0; bin < 8; ++bin) EXPECT_EQ(doc["bins"][bin]["mean_share"].get<double>(), shares[bin]);
}

TEST_F(EndToEnd, ThreadsAndEngineNeverChangeAByte) {
  const std::vector<std::string> outputs = {"--format", "json", "--summary", "--samples", "s.csv", "--plot", "p.svg"};
  struct Variant {
    std::vector<std::string> args;
    fs::path dir;
    ProgramResult result;
  };
  std::vector<Variant> variants = {{{"--threads", "1"}, {}, {}},
                                   {{"--threads", "7"}, {}, {}},
                                   {{"--threads", "3", "--engine", "reference"}, {}, {}}};
  for (Variant& v : variants) {
    v.dir = makeDirectory();
    v.result = runNetsize(plus(plus(kSmallRun, outputs), v.args), v.dir);
    ASSERT_EQ(v.result.exit_status, 0) << v.result.err;
  }
  for (std::size_t i = 1; i < variants.size(); ++i) {
    EXPECT_EQ(variants[i].result.out, variants[0].result.out) << i;
    EXPECT_EQ(contents(variants[i].dir / "s.csv"), contents(variants[0].dir / "s.csv")) << i;
    EXPECT_EQ(contents(variants[i].dir / "p.svg"), contents(variants[0].dir / "p.svg")) << i;
  }
}

// Fewer and more answer categories than the built-in four, other bins and
// another chance of a match. Each question is its own case, so that the
// slow instrumented and emulated builds run them side by side.
const std::vector<std::string> kOtherQuestions[] = {
    {"--categories", "2", "--observed", "74,74", "--tolerance", "6"},
    {"--categories", "3", "--observed", "18,13,59", "--tolerance", "5", "--match-probability", "1/50"},
    {"--categories", "6", "--observed", "102,27,12,5,3,1", "--tolerance", "4", "--bins", "8,20,50,120,300,700"},
    {"--bins", "100", "--observed", "112,31,4,1"},
    {"--match-probability", "0.01", "--observed", "46,24,13,65", "--tolerance", "6"},
};

class OtherQuestion : public EndToEnd, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(OtherQuestion, GivesTheSameBytesOnBothEnginesAndAnyThreads) {
  // Every output of the fast engine is the straightforward model's, and the
  // threads change nothing.
  const std::vector<std::string>& question = GetParam();
  const std::vector<std::string> outputs = {"--candidates", "96", "--surveys", "300", "--format", "json",
                                            "--summary",    "--samples", "s.csv"};
  const fs::path fast_dir = makeDirectory();
  const fs::path reference_dir = makeDirectory();
  const ProgramResult fast = runNetsize(plus(plus(outputs, question), {"--threads", "5"}), fast_dir);
  const ProgramResult reference =
      runNetsize(plus(plus(outputs, question), {"--engine", "reference", "--threads", "2"}), reference_dir);
  ASSERT_EQ(fast.exit_status, 0) << fast.err;
  ASSERT_EQ(reference.exit_status, 0) << reference.err;
  EXPECT_EQ(fast.out, reference.out);
  EXPECT_EQ(contents(fast_dir / "s.csv"), contents(reference_dir / "s.csv"));
  const nlohmann::json doc = nlohmann::json::parse(fast.out);
  EXPECT_GT(doc.at("summary").at("positive_candidates").get<int>(), 0);
  // Exact weights of the same question: the same bytes on any threads.
  const std::vector<std::string> exact = plus(plus(kReducedRunArgs, question), {"--weights", "exact", "--summary"});
  const ProgramResult one = runNetsize(plus(exact, {"--threads", "1"}));
  const ProgramResult seven = runNetsize(plus(exact, {"--threads", "7"}));
  ASSERT_EQ(one.exit_status, 0) << one.err;
  EXPECT_EQ(one.out, seven.out);
  EXPECT_EQ(one.out.find("NaN"), std::string::npos) << one.out;
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, OtherQuestion, ::testing::ValuesIn(kOtherQuestions));

TEST_F(EndToEnd, TheBuiltInQuestionSpelledOutIsTheBuiltInRun) {
  const ProgramResult spelled = runNetsize(plus(kReducedRunArgs, {"--categories", "4", "--match-probability", "1/365",
                                                                   "--bins", "16,32,64,128,256,512,1024,2048"}));
  EXPECT_EQ(spelled.out, testing::kReducedRunReport) << spelled.err;
}

TEST_F(EndToEnd, EachPriorGivesTheSameBytesOnAnyThreadsAndIsNamedInTheOutputs) {
  for (const std::string prior : {"uniform", "dirichlet:0.5", "lognormal"}) {
    const std::vector<std::string> run = plus(kSmallRun, {"--prior", prior, "--summary", "--samples", "s.csv"});
    const fs::path one_dir = makeDirectory();
    const fs::path seven_dir = makeDirectory();
    const ProgramResult one = runNetsize(plus(run, {"--threads", "1"}), one_dir);
    const ProgramResult seven = runNetsize(plus(run, {"--threads", "7"}), seven_dir);
    ASSERT_EQ(one.exit_status, 0) << one.err;
    EXPECT_EQ(one.out, seven.out) << prior;
    EXPECT_EQ(contents(one_dir / "s.csv"), contents(seven_dir / "s.csv")) << prior;
    const ProgramResult json = runNetsize(plus(run, {"--format", "json"}), makeDirectory());
    const nlohmann::json settings = nlohmann::json::parse(json.out).at("settings");
    // Named in every output, the built-in prior too.
    EXPECT_EQ(settings.at("prior"), prior);
    EXPECT_NE(one.out.find("| prior | " + prior + " |\n"), std::string::npos) << one.out;
    const auto csv = testing::csvRows(runNetsize(plus(run, {"--format", "csv"}), makeDirectory()).out);
    EXPECT_EQ(csv.at(8).at(testing::csvColumn(csv[0], "prior")), prior);
  }
  // Other priors draw other candidates.
  EXPECT_NE(runNetsize(plus(kSmallRun, {"--prior", "lognormal"})).out, runNetsize(kSmallRun).out);
}

TEST_F(EndToEnd, ExactWeightsReportTheEvidenceInEveryFormat) {
  const std::vector<std::string> exact = plus(kSmallRun, {"--summary", "--weights", "exact"});
  const nlohmann::json doc = nlohmann::json::parse(runNetsize(plus(exact, {"--format", "json"})).out);
  const double log_evidence = doc.at("summary").at("log_evidence").get<double>();
  const double se = doc.at("summary").at("log_evidence_se").get<double>();
  EXPECT_LT(log_evidence, 0);
  EXPECT_GT(se, 0);
  char row[128];
  std::snprintf(row, sizeof row, "| log evidence (log mean acceptance probability) | %.3f ± %.2g |\n", log_evidence, se);
  EXPECT_NE(runNetsize(exact).out.find(row), std::string::npos);
  const auto rows = testing::csvRows(runNetsize(plus(exact, {"--format", "csv"})).out);
  ASSERT_EQ(rows[0].size(), 56u);
  EXPECT_EQ(rows[0][54], "log_evidence");
  EXPECT_EQ(std::stod(rows[1][54]), log_evidence);
  EXPECT_EQ(std::stod(rows[1][55]), se);
  // Simulated weights are counts, not a candidate's acceptance probability.
  const std::vector<std::string> simulated = plus(kSmallRun, {"--summary"});
  EXPECT_FALSE(nlohmann::json::parse(runNetsize(plus(simulated, {"--format", "json"})).out).at("summary").contains(
      "log_evidence"));
  EXPECT_EQ(runNetsize(simulated).out.find("log evidence"), std::string::npos);
}

// A survey of ten persons: its 286 count vectors keep the summary's
// predictive check quick in the slow builds (sanitizers, an emulator).
const std::vector<std::string> kTenPersons = {"--observed", "5,3,1,1"};

TEST_F(EndToEnd, AToleranceRangeReportsEachToleranceAsItsOwnRunWould) {
  const std::vector<std::string> exact =
      plus(kTenPersons, {"--candidates", "320", "--weights", "exact", "--seed", "2"});
  const ProgramResult sweep = runNetsize(plus(exact, {"--tolerance", "1..3", "--format", "json"}));
  ASSERT_EQ(sweep.exit_status, 0) << sweep.err;
  const nlohmann::json doc = nlohmann::json::parse(sweep.out);
  EXPECT_EQ(doc.at("settings").at("tolerance"), nlohmann::json::parse("[1, 2, 3]"));
  ASSERT_EQ(doc.at("tolerances").size(), 3u);
  for (int h = 1; h <= 3; ++h) {
    const nlohmann::json single = nlohmann::json::parse(
        runNetsize(plus(exact, {"--tolerance", std::to_string(h), "--format", "json", "--summary"})).out);
    const nlohmann::json& column = doc.at("tolerances").at(static_cast<std::size_t>(h - 1));
    EXPECT_EQ(column.at("tolerance"), h);
    EXPECT_EQ(column.at("bins"), single.at("bins")) << "tolerance " << h;
    EXPECT_EQ(column.at("summary"), single.at("summary")) << "tolerance " << h;
  }
  // The Markdown table has a column per tolerance, and the CSV a row per
  // tolerance and bin.
  const std::string markdown = runNetsize(plus(exact, {"--tolerance", "1..3"})).out;
  EXPECT_NE(markdown.find("| Num people known | tolerance 1 | tolerance 2 | tolerance 3 |\n"), std::string::npos);
  // Every row of the run's table has a cell for each tolerance, its MC error among them.
  const std::size_t run_table = markdown.find("| Run | tolerance 1 | tolerance 2 | tolerance 3 |\n");
  ASSERT_NE(run_table, std::string::npos) << markdown;
  std::istringstream run_rows(markdown.substr(run_table, markdown.find("\n\n", run_table) - run_table));
  for (std::string line; std::getline(run_rows, line);) {
    EXPECT_EQ(std::count(line.begin(), line.end(), '|'), 5) << line;
  }
  EXPECT_NE(markdown.find("| largest MC std. error of a bin's mean share |"), std::string::npos);
  EXPECT_NE(markdown.find("| tolerance | 1 to 3 |"), std::string::npos);
  const auto rows = testing::csvRows(runNetsize(plus(exact, {"--tolerance", "1..3", "--format", "csv"})).out);
  ASSERT_EQ(rows.size(), 1u + 3u * 8u);
  const std::size_t tolerance = testing::csvColumn(rows[0], "tolerance");
  ASSERT_LT(tolerance, rows[0].size());
  EXPECT_EQ(rows[1][tolerance], "1");
  EXPECT_EQ(rows[24][tolerance], "3");
  // Each tolerance's run figures once, on its first row.
  const std::size_t ess = testing::csvColumn(rows[0], "effective_sample_size");
  for (std::size_t row = 1; row < rows.size(); ++row) EXPECT_EQ(rows[row][ess].empty(), (row - 1) % 8 != 0) << row;
}

TEST_F(EndToEnd, ATargetErrorEndsWithARunOfItsLastRoundsCandidates) {
  const std::vector<std::string> exact =
      plus(kTenPersons, {"--tolerance", "0", "--weights", "exact", "--candidates", "320", "--format", "json", "--summary"});
  const ProgramResult reached = runNetsize(plus(exact, {"--target-error", "0.2"}));
  ASSERT_EQ(reached.exit_status, 0) << reached.err;
  const std::string prefix = "netsize: --target-error 0.2 reached with ";
  ASSERT_EQ(reached.err.substr(0, prefix.size()), prefix) << reached.err;
  const std::string candidates = reached.err.substr(prefix.size(), reached.err.find(' ', prefix.size()) - prefix.size());
  EXPECT_GT(std::stoll(candidates), 320);
  const ProgramResult same =
      runNetsize(plus(kTenPersons, {"--tolerance", "0", "--weights", "exact", "--candidates", candidates, "--format",
                                    "json", "--summary"}));
  const nlohmann::json doc = nlohmann::json::parse(reached.out);
  EXPECT_EQ(doc, nlohmann::json::parse(same.out));
  for (const nlohmann::json& bin : doc.at("bins")) EXPECT_LE(bin.at("share_mcse").get<double>(), 0.002);
  // A limit that comes first is said, and the last round's results are
  // printed all the same.
  const ProgramResult limited = runNetsize(plus(exact, {"--target-error", "0.01", "--max-candidates", "1000"}));
  EXPECT_EQ(limited.exit_status, kTargetNotReachedExitStatus);
  EXPECT_NE(limited.err.find("not reached"), std::string::npos) << limited.err;
  EXPECT_NE(limited.err.find("the results are the best so far"), std::string::npos) << limited.err;
  EXPECT_NE(limited.err.find("with 1000 candidates, the --max-candidates limit"), std::string::npos) << limited.err;
  EXPECT_EQ(nlohmann::json::parse(limited.out).at("settings").at("candidates"), 1000);
}

TEST_F(EndToEnd, TheSmcSamplerGivesTheSameBytesOnAnyThreadsAndItsErrorsFromItsIslands) {
  const std::vector<std::string> smc =
      plus(kTenPersons, {"--tolerance", "0", "--weights", "exact", "--sampler", "smc", "--candidates", "800",
                         "--summary", "--format", "json", "--seed", "4"});
  const ProgramResult one = runNetsize(plus(smc, {"--threads", "1"}));
  ASSERT_EQ(one.exit_status, 0) << one.err;
  EXPECT_EQ(runNetsize(plus(smc, {"--threads", "4"})).out, one.out);
  const nlohmann::json doc = nlohmann::json::parse(one.out);
  EXPECT_EQ(doc.at("settings").at("sampler"), "smc");
  // 800 particles make the least number of islands, 20 of 40.
  EXPECT_EQ(doc.at("summary").at("batches"), 20);
  EXPECT_EQ(doc.at("summary").at("smc").at("islands"), 20);
  EXPECT_EQ(doc.at("summary").at("smc").at("particles_per_island"), 40);
  EXPECT_EQ(doc.at("summary").at("candidates"), 800);
  EXPECT_TRUE(doc.at("summary").at("effective_sample_size_from_batches").get<bool>());
  // The evidence is the islands' (the prior sampler's, from 100,000
  // candidates, is -3.967 with an error of 0.0013; these 800 particles'
  // error is about 0.004).
  EXPECT_NEAR(doc.at("summary").at("log_evidence").get<double>(), -3.967, 0.05);
  // A target error adds islands until the spread between them is small
  // enough.
  const ProgramResult target = runNetsize(plus(smc, {"--target-error", "1"}));
  ASSERT_EQ(target.exit_status, 0) << target.err;
  EXPECT_TRUE(target.err.starts_with("netsize: --target-error 1 reached with ")) << target.err;
  const nlohmann::json targeted = nlohmann::json::parse(target.out);
  for (const nlohmann::json& bin : targeted.at("bins")) EXPECT_LE(bin.at("share_mcse").get<double>(), 0.01);
}

TEST_F(EndToEnd, UnevenSmcIslandsReachNoTarget) {
  // Islands of 10 particles on a survey ten times the built-in one: a few
  // islands carry the evidence, so their spread cannot vouch for the
  // error, however small it comes out.
  const ProgramResult r = runNetsize({"--weights", "exact", "--sampler", "smc", "--observed", "690,460,190,140",
                                      "--candidates", "200", "--target-error", "1", "--threads", "4"});
  EXPECT_TRUE(r.err.starts_with("netsize: --target-error 1 not reached: the islands' evidence is uneven: 20 islands "
                                "are worth "))
      << r.err;
  EXPECT_EQ(r.exit_status, kTargetNotReachedExitStatus);
  EXPECT_NE(r.err.find("larger islands would help (--candidates 400000 makes 200 islands of 2000 particles)"),
            std::string::npos)
      << r.err;
}

TEST_F(EndToEnd, TheSmcSamplersGoldenRunKeepsItsFigures) {
  // A run that takes several temperatures on the built-in survey. Its
  // figures move with any change to the sampler's tuning (the sample size
  // kept at each temperature, the acceptance target, the resampling, the
  // sweeps' stopping rule, the evidence's normaliser): update them only
  // with a change that means to move them. (Last moved by keeping 0.8
  // rather than 0.5 of the effective sample size at each temperature.)
  const ProgramResult r = runNetsize({"--weights", "exact", "--sampler", "smc", "--candidates", "800", "--seed", "4",
                                      "--summary", "--format", "json"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_GT(doc.at("summary").at("smc").at("mean_temperatures").get<double>(), 2);
  EXPECT_NEAR(doc.at("summary").at("log_evidence").get<double>(), -8.304961397103284, 1e-12);
  EXPECT_NEAR(doc.at("bins").at(0).at("mean_share").get<double>(), 0.07338775843042976, 1e-14);
}

TEST_F(EndToEnd, RunOptionsReachTheEstimation) {
  EstimationConfig config;
  config.survey = Survey{{5, 3, 1, 1}, 1};
  config.candidates = 70;
  config.n_surveys = 300;
  config.seed = 3;
  const ResultTable table = runEstimation(config);
  ASSERT_GT(sumWeights(table), 0);
  const ProgramResult r = runNetsize(
      {"--observed", "5,3,1,1", "--tolerance", "1", "--candidates", "70", "--surveys", "300", "--seed", "3"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, formatReport(posteriorShares(table)));
}

std::size_t countOf(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST_F(EndToEnd, PlotRendersToPng) {
  const std::string rsvg = RSVG_CONVERT;
  if (rsvg.empty()) GTEST_SKIP() << "rsvg-convert not found";
  const ProgramResult r = runNetsize({"--candidates", "320", "--surveys", "1000", "--plot", "plot.svg"}, dir);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, testing::kReducedRunReport);
  // The prior beside the posterior and the run's making in the footer, without --summary.
  const std::string svg = contents(dir / "plot.svg");
  EXPECT_EQ(countOf(svg, "fill=\"#d9d9d9\""), 8u);
  EXPECT_NE(svg.find("prior: uniform; tolerance: 3;"), std::string::npos);
  const std::string command = rsvg + " " + (dir / "plot.svg").string() + " -o " + (dir / "plot.png").string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(contents(dir / "plot.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// The plot is written in the format its name says: a .png name gets a PNG
// image (with this build's renderer), any other extension but .svg is
// refused before the run and leaves no file.
TEST_F(EndToEnd, PlotFileFormatFollowsItsName) {
  const std::vector<std::string> run = {"--candidates", "320", "--surveys", "1000", "--weights", "exact", "--plot"};
  const ProgramResult png = runNetsize(plus(run, {"Plot.PNG"}), dir);
  if (pngPlotsAvailable()) {
    ASSERT_EQ(png.exit_status, 0) << png.err;
    const std::string bytes = contents(dir / "Plot.PNG");
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // The image header's width: twice the SVG's 760.
    EXPECT_EQ(bytes.substr(16, 4), std::string("\0\0\x05\xf0", 4));
  } else {
    EXPECT_EQ(png.exit_status, 64);
    EXPECT_NE(png.err.find("built without librsvg"), std::string::npos) << png.err;
  }
  fs::remove(dir / "Plot.PNG");
  const ProgramResult pdf = runNetsize(plus(run, {"plot.pdf"}), dir);
  EXPECT_EQ(pdf.exit_status, 64);
  EXPECT_EQ(pdf.out, "");
  EXPECT_EQ(pdf.err, "netsize: --plot \"plot.pdf\" is not accepted: expected " + expectedPlotName() + "\n");
  EXPECT_EQ(entries(dir), std::vector<std::string>{});
}

TEST_F(EndToEnd, ProgressGoesToStandardErrorOnly) {
  const ProgramResult r = runNetsize({"--candidates", "320", "--surveys", "1000", "--progress"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, testing::kReducedRunReport);
  EXPECT_NE(r.err.find("\r100.0% of 320 candidates"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.back(), '\n');
}

TEST_F(EndToEnd, NetsizeSimdForcesAKernelPathOrIsRefused) {
  for (const KernelPath& path : kernelPaths()) {
    if (!path.available()) continue;
    const ProgramResult r = runNetsize(kReducedRunArgs, ".", nullptr, {"env", "NETSIZE_SIMD=" + std::string(path.name)});
    EXPECT_EQ(r.exit_status, 0) << path.name << ": " << r.err;
    EXPECT_EQ(r.out, testing::kReducedRunReport) << path.name;
  }
  const ProgramResult refused = runNetsize(kReducedRunArgs, ".", nullptr, {"env", "NETSIZE_SIMD=sse9"});
  EXPECT_EQ(refused.exit_status, 64);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(refused.err.starts_with("netsize: NETSIZE_SIMD \"sse9\" is not accepted: no such path; expected one of: "))
      << refused.err;
}

// The summary's sums over a long list run in lanes of the path's width,
// each lane a list's own additions: every path prints the same bytes.
TEST_F(EndToEnd, TheSummaryIsTheSameOnEveryKernelPath) {
  const std::vector<std::string> args = {"--weights", "exact", "--candidates", "135000", "--threads", "2",
                                         "--summary", "--format", "json"};
  std::string first;
  for (const KernelPath& path : kernelPaths()) {
    if (!path.available()) continue;
    const ProgramResult r = runNetsize(args, ".", nullptr, {"env", "NETSIZE_SIMD=" + std::string(path.name)});
    EXPECT_EQ(r.exit_status, 0) << path.name << ": " << r.err;
    if (first.empty()) first = r.out;
    EXPECT_EQ(r.out, first) << path.name;
  }
}

TEST_F(EndToEnd, HelpAndVersionOnStandardOutput) {
  const ProgramResult help = runNetsize({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.out.find("--candidates"), std::string::npos);
  EXPECT_EQ(help.err, "");
  const ProgramResult version = runNetsize({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, "netsize 1.0.0\n");
}

struct BadInput {
  std::vector<std::string> args;
  std::string message;  // the whole line, or its start when it ends in "..."
};

const BadInput kBadInputs[] = {
    {{"--observed", "69,46,19"}, "netsize: --observed \"69,46,19\" is not accepted: expected four whole numbers..."},
    {{"--observed", "69,-46,19,14"}, "netsize: --observed \"69,-46,19,14\" is not accepted: expected four whole..."},
    {{"--observed", "69,46,19.5,14"}, "netsize: --observed \"69,46,19.5,14\" is not accepted: expected four whole..."},
    {{"--observed", "0,0,0,0"},
     "netsize: --observed \"0,0,0,0\" is not accepted: expected counts that total at least 1: a survey needs a "
     "respondent\n"},
    {{"--observed", "99999999999999999999,1,1,1"}, "netsize: --observed \"99999999999999999999,1,1,1\" is not..."},
    {{"--tolerance", "-1"},
     "netsize: --tolerance \"-1\" is not accepted: expected a whole number from 0 to 9.2e18\n"},
    {{"--candidates", "0"},
     "netsize: --candidates \"0\" is not accepted: expected a whole number from 1 to 9.2e18\n"},
    {{"--surveys", "0"},
     "netsize: --surveys \"0\" is not accepted: expected a whole number from 1 to 9.2e18\n"},
    {{"--threads", "0"}, "netsize: --threads \"0\" is not accepted: expected a whole number from 1 to 1024\n"},
    {{"--seed", "18446744073709551616"},
     "netsize: --seed \"18446744073709551616\" is not accepted: expected a whole number from 0 to "
     "576460752303423487\n"},
    {{"--format", "yaml"}, "netsize: --format \"yaml\" is not accepted: expected markdown, csv or json\n"},
    {{"--frobnicate"},
     "netsize: The following argument was not expected: --frobnicate (netsize --help lists the accepted options)\n"},
    {{"--plot", "no/such/dir/plot.svg"},
     "netsize: --plot \"no/such/dir/plot.svg\" is not accepted: expected a file that can be created (No such file "
     "or directory)\n"},
    {{"--plot", "."}, "netsize: --plot \".\" is not accepted: expected a file that can be created (is a directory)\n"},
    {{"--categories", "9", "--observed", "1,1,1,1,1,1,1,1,1"},
     "netsize: --categories \"9\" is not accepted: expected a whole number from 2 to 8\n"},
    {{"--categories", "3"},
     "netsize: --categories \"3\" is not accepted: expected the survey's counts in as many categories, from "
     "--observed or --responses\n"},
    {{"--categories", "3", "--observed", "1,2,3,4"},
     "netsize: --observed \"1,2,3,4\" is not accepted: expected three whole numbers, 0 or more, separated by "
     "commas: the respondents with 0, 1 and 2 or more shared birthdays\n"},
    {{"--match-probability", "1/0"}, "netsize: --match-probability \"1/0\" is not accepted: expected a chance above 0 "
                                     "and below 1, as a decimal (0.0027) or a fraction of whole numbers (1/365)\n"},
    {{"--bins", "32,16"}, "netsize: --bins \"32,16\" is not accepted: expected 1 to 8 ascending whole numbers of "
                          "people known, separated by commas (16,32,...,2048)\n"},
    // The table of every candidate would not fit: refused before allocating.
    {{"--candidates", "9223372036854775807"},
     "netsize: --candidates \"9223372036854775807\" is not accepted: the run may need ..."},
};

TEST_F(EndToEnd, BadInputGetsOneLineStatus64NoOutputAndNoFile) {
  for (const BadInput& c : kBadInputs) {
    const fs::path cwd = makeDirectory();
    // The samples file is valid; it must not be created when anything else is not.
    const ProgramResult r = runNetsize(plus({"--samples", "samples.csv"}, c.args), cwd);
    const std::string& line = c.message;
    EXPECT_EQ(r.exit_status, 64) << line;
    EXPECT_EQ(r.out, "") << line;
    if (line.ends_with("...")) {
      EXPECT_EQ(r.err.substr(0, line.size() - 3), line.substr(0, line.size() - 3));
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(r.err.back(), '\n');
    } else {
      EXPECT_EQ(r.err, line);
    }
    EXPECT_EQ(entries(cwd), std::vector<std::string>{}) << line;
  }
}

TEST_F(EndToEnd, UnwritableStandardOutputFailsWithStatus74) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
  const ProgramResult r = runNetsize(plus(kSmallRun, {"--samples", "s.csv"}), dir, "/dev/full");
  EXPECT_EQ(r.exit_status, 74);
  EXPECT_EQ(r.err, "netsize: cannot write standard output: No space left on device\n");
}

struct InterruptCase {
  int signo;
  std::vector<std::string> args;
};

// SIGINT while the reference engine weighs many short candidates (the
// workers stop between candidates); SIGTERM while each candidate takes far
// longer than a second (the program does not wait for them).
const InterruptCase kInterrupts[] = {
    {SIGINT, {"--engine", "reference", "--threads", "2"}},
    {SIGTERM, {"--surveys", "1000000000", "--candidates", "64"}},
    // Every signal that asks a process to end is answered the same way.
    {SIGHUP, {"--surveys", "1000000000", "--candidates", "64"}},
    {SIGQUIT, {"--engine", "reference", "--threads", "2"}},
    {SIGUSR1, {"--surveys", "1000000000", "--candidates", "64"}},
    {SIGALRM, {"--surveys", "1000000000", "--candidates", "64"}},
};

TEST_F(EndToEnd, InterruptStopsWithinASecondAndLeavesNothing) {
  for (const InterruptCase& c : kInterrupts) {
    const fs::path cwd = makeDirectory();
    testing::RunningProgram program =
        testing::startNetsize(plus({"--samples", "s.csv", "--plot", "p.svg"}, c.args), cwd);
    // The run is under way once its temporary files exist.
    for (int i = 0; i < 500 && entries(cwd).size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(entries(cwd).size(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(program.pid, c.signo), 0);
    const ProgramResult r = testing::waitForNetsize(program);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_LT(seconds, 1.0) << "signal " << c.signo;
    EXPECT_EQ(r.exit_status, 128 + c.signo);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "netsize: stopped by signal " + std::to_string(c.signo) + " (" + strsignal(c.signo) +
                         "); nothing was written\n");
    EXPECT_EQ(entries(cwd), std::vector<std::string>{}) << "signal " << c.signo;
  }
}

TEST_F(EndToEnd, SignalWhileTheOutputsAreWrittenStopsWithinASecond) {
  if (kUnderEmulator) GTEST_SKIP() << "timed against an emulator, the second is the emulator's";
  // Instrumented, the two million candidates take long enough that the
  // moment the samples file starts is hard to catch; the native run times it.
  if (kBuiltWithSanitizer) GTEST_SKIP() << "timed natively only";
  // Sorting and writing two million candidates takes seconds after the
  // weighing; the signal arrives once the samples file is being written.
  const std::vector<std::string> args = {"--weights", "exact", "--candidates", "2000000", "--surveys", "1",
                                         "--summary", "--samples",  "s.csv",      "--plot",  "p.svg"};
  testing::RunningProgram program = testing::startNetsize(args, dir);
  const auto samples_written = [&] {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().starts_with(".s.csv.tmp-") && fs::file_size(e.path()) > 0) return true;
    }
    return false;
  };
  for (int i = 0; i < 12000 && !samples_written(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!samples_written()) {
    kill(program.pid, SIGKILL);
    const ProgramResult stuck = testing::waitForNetsize(program);
    FAIL() << "the samples file was not being written within a minute: " << stuck.err;
  }
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(program.pid, SIGINT), 0);
  const ProgramResult r = testing::waitForNetsize(program);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), 1.0);
  EXPECT_EQ(r.exit_status, 130) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(entries(dir), std::vector<std::string>{});
}

// A run under a hostile path, environment or limit, as a user meets it:
// what it prints on standard error, its status, and what is left after.
struct HostileCase {
  const char* what;
  std::function<void(const fs::path& cwd)> setup;
  std::vector<std::string> launcher;
  std::vector<std::string> args;  // after the reduced run's, unless they give --candidates
  const char* stdout_path;        // null: captured in an unnamed file
  int status;
  std::string err;  // the whole of it, or its start when it ends in "..."
  std::function<void(const fs::path& cwd)> check;
};

const std::vector<std::string> kReducedRun = {"--candidates", "320", "--surveys", "1000"};



void writeFile(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, mode);
}

std::string fileStart(const fs::path& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string text(n, '\0');
  in.read(text.data(), static_cast<std::streamsize>(n));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

const auto kNoSetup = [](const fs::path&) {};
const auto kNoCheck = [](const fs::path&) {};
// A shell that sets a limit, then becomes netsize with its arguments.
std::vector<std::string> underShell(const std::string& first) {
  return {"/bin/bash", "-c", first + "; exec \"$0\" \"$@\""};
}
// Runs as the unprivileged user, where a test needs limits root ignores.
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

void expectResult(const HostileCase& c, const ProgramResult& r) {
  EXPECT_EQ(r.exit_status, c.status) << c.what << ": " << r.err;
  if (c.err.ends_with("...")) {
    EXPECT_EQ(r.err.substr(0, c.err.size() - 3), c.err.substr(0, c.err.size() - 3)) << c.what;
  } else {
    EXPECT_EQ(r.err, c.err) << c.what;
  }
  if (c.status != 0) {
    EXPECT_EQ(r.out, "") << c.what;
  }
}

void runHostileCases(const std::vector<HostileCase>& cases, EndToEnd& test) {
  for (const HostileCase& c : cases) {
    if (c.launcher.size() > 1 && c.launcher[0] == "setpriv" && geteuid() != 0) {
      std::cout << "skipped (needs root to drop to an unprivileged user): " << c.what << "\n";
      continue;
    }
    const fs::path cwd = test.makeDirectory();
    fs::permissions(cwd, fs::perms::all);  // for the unprivileged user too
    c.setup(cwd);
    // The reduced run, unless the case names its own size.
    const bool sized = std::find(c.args.begin(), c.args.end(), "--candidates") != c.args.end();
    const ProgramResult r = runNetsize(sized ? c.args : plus(kReducedRun, c.args), cwd, c.stdout_path, c.launcher);
    expectResult(c, r);
    c.check(cwd);
    // No temporary file is ever left behind.
    for (const auto& e : fs::directory_iterator(cwd)) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".")) << c.what << ": " << e.path();
    }
  }
}

TEST_F(EndToEnd, HostileOutputPathsAreRefusedOrFollowedToARegularFile) {
  const std::string long_name(250, 'a');
  const std::vector<HostileCase> cases = {
      {"/dev/stdout on a device", kNoSetup, {}, {"--plot", "/dev/stdout"}, "/dev/null", 64,
       "netsize: --plot \"/dev/stdout\" is not accepted: expected a file that can be created (is not a regular "
       "file)\n",
       [](const fs::path&) { EXPECT_TRUE(fs::is_symlink("/dev/stdout")); }},
      {"/dev/stdout on a file without a name", kNoSetup, {}, {"--plot", "/dev/stdout"}, nullptr, 64,
       "netsize: --plot \"/dev/stdout\" is not accepted: expected a file that can be created (is a link that does "
       "not lead to a file name)\n",
       kNoCheck},
      {"a link of one's own to the descriptor",
       [](const fs::path& cwd) { fs::create_symlink("/proc/self/fd/1", cwd / "out.svg"); }, {},
       {"--plot", "out.svg"}, "/dev/null", 64,
       "netsize: --plot \"out.svg\" is not accepted: expected a file that can be created (is not a regular file)\n",
       [](const fs::path& cwd) { EXPECT_TRUE(fs::is_symlink(cwd / "out.svg")); }},
      {"a link to a regular file writes that file",
       [](const fs::path& cwd) {
         writeFile(cwd / "real.svg", "old", fs::perms(0640));
         fs::create_symlink("real.svg", cwd / "link.svg");
       },
       {}, {"--plot", "link.svg"}, nullptr, 0, "",
       [](const fs::path& cwd) {
         EXPECT_TRUE(fs::is_symlink(cwd / "link.svg"));
         EXPECT_EQ(fileStart(cwd / "real.svg", 4), "<svg");
         EXPECT_EQ(fs::status(cwd / "real.svg").permissions(), fs::perms(0640));
       }},
      {"a replaced file keeps its permission bits", [](const fs::path& cwd) { writeFile(cwd / "s.csv", "old", fs::perms(0604)); },
       {}, {"--samples", "s.csv"}, nullptr, 0, "",
       [](const fs::path& cwd) {
         EXPECT_EQ(fileStart(cwd / "s.csv", 6), "index,");
         EXPECT_EQ(fs::status(cwd / "s.csv").permissions(), fs::perms(0604));
       }},
      {"one file under two spellings", kNoSetup, {}, {"--samples", "out", "--plot", "./out"}, nullptr, 64,
       "netsize: --plot \"./out\" is not accepted: expected a file other than the --samples file\n", kNoCheck},
      {"a checkpoint that is the samples file", kNoSetup, {}, {"--checkpoint", "ck", "--samples", "./ck"}, nullptr,
       64, "netsize: --checkpoint \"ck\" is not accepted: expected a file other than the --samples file\n",
       kNoCheck},
      {"a link and the file it names",
       [](const fs::path& cwd) {
         writeFile(cwd / "real.svg", "old");
         fs::create_symlink("real.svg", cwd / "link.svg");
       },
       {}, {"--samples", "real.svg", "--plot", "link.svg"}, nullptr, 64,
       "netsize: --plot \"link.svg\" is not accepted: expected a file other than the --samples file\n",
       [](const fs::path& cwd) { EXPECT_EQ(fileStart(cwd / "real.svg", 10), "old"); }},
      {"the file standard output goes to", kNoSetup, underShell("exec >out.svg"), {"--plot", "out.svg"}, nullptr, 64,
       "netsize: --plot \"out.svg\" is not accepted: expected a file other than the one standard output is written "
       "to\n",
       kNoCheck},
      {"a name as long as a file name can be", kNoSetup, {}, {"--plot", long_name}, nullptr, 0, "",
       [long_name](const fs::path& cwd) { EXPECT_EQ(fileStart(cwd / long_name, 4), "<svg"); }},
      {"a FIFO as the checkpoint", [](const fs::path& cwd) { ASSERT_EQ(mkfifo((cwd / "f").c_str(), 0644), 0); }, {},
       {"--checkpoint", "f"}, nullptr, 64,
       "netsize: --checkpoint \"f\" is not accepted: expected a file that can be created (is not a regular file)\n",
       kNoCheck},
      {"an endless file as the checkpoint", kNoSetup, {}, {"--checkpoint", "/dev/zero"}, nullptr, 64,
       "netsize: --checkpoint \"/dev/zero\" is not accepted: expected a file that can be created (is not a regular "
       "file)\n",
       kNoCheck},
      {"a checkpoint larger than any of the run's",
       [](const fs::path& cwd) { writeFile(cwd / "ck", std::string(1 << 20, 'x')); }, {}, {"--checkpoint", "ck"},
       nullptr, 64, "netsize: --checkpoint \"ck\" is not accepted: it is larger (1048576 bytes) than any checkpoint of...",
       [](const fs::path& cwd) { EXPECT_EQ(fs::file_size(cwd / "ck"), 1u << 20); }},
      {"an unreadable checkpoint is refused, not overwritten",
       [](const fs::path& cwd) { writeFile(cwd / "ck", "progress", fs::perms::none); }, kAsNobody,
       {"--checkpoint", "ck"}, nullptr, 64,
       "netsize: --checkpoint \"ck\" is not accepted: it cannot be read (Permission denied)\n",
       [](const fs::path& cwd) {
         fs::permissions(cwd / "ck", fs::perms(0644));
         EXPECT_EQ(fileStart(cwd / "ck", 100), "progress");
       }},
      {"a checkpoint whose directory cannot take its next save",
       [](const fs::path& cwd) {
         ASSERT_EQ(runNetsize(plus(kReducedRun, {"--checkpoint", "ck"}), cwd.string()).exit_status, 0);
         fs::permissions(cwd, fs::perms(0755));
       },
       kAsNobody, {"--checkpoint", "ck"}, nullptr, 64,
       "netsize: --checkpoint \"ck\" is not accepted: expected a file that can be created (Permission denied)\n",
       kNoCheck},
  };
  runHostileCases(cases, *this);
}

TEST_F(EndToEnd, OtherWaysToEndGiveOneLineAStatusAndLeaveNothing) {
  const std::vector<std::string> outputs = {"--samples", "s.csv", "--plot", "p.svg"};
  // The reader of the pipe is gone before netsize writes to it.
  const std::vector<std::string> closed_pipe_out = {"/bin/bash", "-c",
                                                    "set -o pipefail; { sleep 0.2; \"$0\" \"$@\"; } | true"};
  const std::vector<std::string> closed_pipe_err = {
      "/bin/bash", "-c", "set -o pipefail; { sleep 0.2; \"$0\" \"$@\" 2>&1 >/dev/null; } | true"};
  const auto outputs_written = [](const fs::path& cwd) {
    EXPECT_EQ(fileStart(cwd / "s.csv", 6), "index,");
    EXPECT_EQ(fileStart(cwd / "p.svg", 4), "<svg");
  };
  const auto nothing_written = [](const fs::path& cwd) {
    EXPECT_EQ(std::distance(fs::directory_iterator(cwd), fs::directory_iterator()), 0);
  };
  const std::vector<HostileCase> cases = {
      {"a file size limit", kNoSetup, underShell("ulimit -f 1"), {"--samples", "s.csv"},
       nullptr, 74, "netsize: cannot write the --samples file \"s.csv\": File too large\n", nothing_written},
      {"standard error closed", kNoSetup, underShell("exec 2>&-"), plus(outputs, {"--progress"}), nullptr, 0, "",
       [](const fs::path& cwd) {
         // The progress line went nowhere, not into an output file.
         EXPECT_EQ(fileStart(cwd / "s.csv", 6), "index,");
         EXPECT_EQ(fileStart(cwd / "p.svg", 4), "<svg");
         for (const char* name : {"s.csv", "p.svg"}) {
           std::ifstream in(cwd / name);
           const std::string text{std::istreambuf_iterator<char>(in), {}};
           EXPECT_EQ(text.find("candidates/s"), std::string::npos) << name;
         }
       }},
      {"help into a full disk", kNoSetup, {}, {"--help"}, "/dev/full", 74,
       "netsize: cannot write standard output: No space left on device\n", nothing_written},
  };
  runHostileCases(cases, *this);
  // A sanitizer's shadow memory does not fit in a small address space, and
  // its leak check needs a thread of its own at the exit.
  if (!kUnderEmulator) {
    const std::vector<HostileCase> pipes = {
        {"standard output a pipe nobody reads", kNoSetup, closed_pipe_out, outputs, nullptr, 74,
         "netsize: cannot write standard output: Broken pipe\n", outputs_written},
        {"the progress line into a pipe nobody reads", kNoSetup, closed_pipe_err, plus(outputs, {"--progress"}),
         nullptr, 0, "", outputs_written},
    };
    runHostileCases(pipes, *this);
  }
  if (!kBuiltWithSanitizer && !kUnderEmulator) {
    const std::vector<HostileCase> limits = {
        {"no thread can be started", kNoSetup, plus(kAsNobody, underShell("ulimit -u 1")), {}, nullptr, 71,
         // The standard library words the reason its own way.
         "netsize: the system refused a resource the run needs (...",
         nothing_written},
        {"a small address space", kNoSetup, underShell("ulimit -v 300000"), outputs, nullptr, 0, "", outputs_written},
        {"an address space too small for the run", kNoSetup, underShell("ulimit -v 300000"),
         {"--candidates", "4000000", "--surveys", "1"}, nullptr, 64,
         "netsize: --candidates \"4000000\" is not accepted: the run may need ...", nothing_written},
    };
    runHostileCases(limits, *this);
  }
}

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
  const ProgramResult r = runNetsize(plus(kReducedRun, from_file), dir);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, testing::kReducedRunReport);
  EXPECT_EQ(r.err, "netsize: --responses \"survey.csv\": 2 respondents skipped (their answer is empty or NA)\n");
  // From standard input, and in JSON with what was read.
  const ProgramResult json = runNetsize(plus(kReducedRun, {"--responses", "-", "--responses-column", "matches",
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
