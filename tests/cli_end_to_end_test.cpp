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
#include "end_to_end_fixture.h"

namespace netsize {
namespace {

namespace fs = std::filesystem;
using namespace end_to_end;
using testing::ProgramResult;
using testing::runNetsize;

TEST_F(EndToEnd, ReducedRunPrintsTheKnownTableAndNothingElse) {
  // Both streams are compared whole, so a stray line on either one fails the test even when the
  // table itself is right.
  const ProgramResult r = runNetsize({"--candidates", "320", "--surveys", "1000"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, testing::kReducedRunReport);
  EXPECT_EQ(r.err, "");  // no progress: standard error is not a terminal here
}

TEST_F(EndToEnd, ReducedRunSummaryCountsTheKnownCandidates) {
  const ProgramResult r = runNetsize({"--candidates", "320", "--surveys", "1000", "--format", "json", "--summary"});
  // A failed run may print no JSON, and parsing that would throw; stopping here shows the
  // program's own error text instead.
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc.at("summary").at("positive_candidates"), testing::kReducedRunPositiveCandidates);
  EXPECT_EQ(doc.at("summary").at("total_weight").get<double>(),
            static_cast<double>(testing::kReducedRunTotalWeight));
  std::vector<double> shares;
  for (const auto& b : doc.at("bins")) shares.push_back(b.at("mean_share").get<double>());
  // Formats the shares read from JSON as the Markdown table, which ties the two formats to the
  // same known figures.
  EXPECT_EQ(formatReport(shares), testing::kReducedRunReport);
}

// Rebuilds the summary from a parsed JSON document, to print it again.
PosteriorSummary summaryFromJson(const nlohmann::json& doc) {
  // null is NaN; only exact weights carry the evidence.
  const auto number = [](const nlohmann::json& at, const char* key) {
    // The test for the key must come first: indexing a const JSON object with a key it lacks is
    // undefined behaviour in this library.
    return at.contains(key) && !at[key].is_null() ? at[key].get<double>() : std::numeric_limits<double>::quiet_NaN();
  };
  PosteriorSummary s{};
  for (const auto& b : doc.at("bins")) {
    BinSummary bin{};
    // Reading with at() throws when the key is missing, so the bin's bound is required, while a
    // figure read through number may be absent and becomes NaN.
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
  // A reference into s, so the counts below and the pointers in the table after them write
  // straight into the summary that is returned.
  RunSummary& run = s.run;
  run.candidates = r.at("candidates");
  run.positive_candidates = r.at("positive_candidates");
  run.batches = r.at("batches");
  run.prior_draws = r.at("prior_draws");
  run.predictive_candidates = r.at("predictive_candidates");
  run.predictive_distinct_candidates = r.at("predictive_distinct_candidates");
  run.effective_sample_size_from_batches = r.at("effective_sample_size_from_batches");
  // Pairs a JSON key with the field it fills, and the loop below does the reading. A new
  // floating-point run figure needs a row here, or it keeps its initial value and the reprinted
  // Markdown can differ.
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
  // The three runs differ in the output format alone. The simulation is repeated for each, so the
  // comparison also relies on equal settings giving equal figures.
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
  // The options are parsed from the Markdown run's own arguments, so that whatever the summary
  // prints from them matches that run.
  EXPECT_EQ(markdown.out, formatReport(shares) + formatSummaryMarkdown(summary, WeightKind::simulated, &options));

  const auto rows = testing::csvRows(csv.out);
  // A header and one row for each of the eight bins.
  ASSERT_EQ(rows.size(), 9u);
  // Looks columns up by their header, so the checks below do not depend on the column order; the
  // width of 54 is checked on its own.
  const auto column = [&](const char* name) { return testing::csvColumn(rows[0], name); };
  for (std::size_t bin = 0; bin < 8; ++bin) {
    const BinSummary& b = summary.bins[bin];
    const std::vector<std::string>& row = rows[bin + 1];
    ASSERT_EQ(row.size(), 54u);
    EXPECT_EQ(std::stoll(row[column("people_known")]), b.N);
    // Parsed numbers are compared for exact equality, which requires the CSV and the JSON both to
    // print enough digits to give back the same double.
    EXPECT_EQ(std::stod(row[column("mean_share")]), b.mean_share);
    EXPECT_EQ(std::stod(row[column("share_q05")]), b.q05);
    EXPECT_EQ(std::stod(row[column("share_q95")]), b.q95);
    EXPECT_EQ(std::stod(row[column("share_mcse")]), b.mcse);
    EXPECT_EQ(std::stod(row[column("contraction")]), b.contraction);
    EXPECT_EQ(row[column("seed")], "0");
  }
  // Figures of the whole run are read from the first bin's row. The tolerance range test below
  // checks that the effective sample size is filled in on that row and left empty on the others.
  EXPECT_EQ(std::stoll(rows[1][column("positive_candidates")]), summary.run.positive_candidates);
  EXPECT_EQ(std::stod(rows[1][column("effective_sample_size")]), summary.run.effective_sample_size);
  EXPECT_EQ(std::stod(rows[1][column("people_known_q05")]), summary.run.people_known_q05);
  EXPECT_EQ(std::stod(rows[1][column("prior_people_known_q05")]), summary.run.prior_people_known_q05);
  // The prior's figures are there, from the run's prior.
  EXPECT_EQ(summary.run.prior_draws, kPriorSummaryDraws);
  // The prior's summary can be computed here without a run, from the prior and the bins alone, and
  // must equal the program's figure exactly.
  EXPECT_EQ(summary.bins[0].prior_mean, summarizePrior(Prior{}, kBuiltInBins).bins[0].mean);
}

// Few candidates make a small sample: standard error says so in every
// format, once, and a run without --summary says nothing.
TEST_F(EndToEnd, LowEffectiveSampleSizeIsWarnedOnStandardError) {
  for (const char* format : {"markdown", "csv", "json"}) {
    const ProgramResult r = runNetsize(plus(kSmallRun, {"--summary", "--format", format}));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("netsize: warning: the effective sample size is ")) << format << ": " << r.err;
    // The first line break is also the last character, so the warning is exactly one line and
    // nothing follows it.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << format;
  }
  EXPECT_EQ(runNetsize(plus(kSmallRun, {"--format", "json"})).err, "");
  // With this many exact weights the run stays silent although it asks for a summary, so the
  // warning depends on the sample and not on --summary alone.
  EXPECT_EQ(runNetsize({"--weights", "exact", "--candidates", "20000", "--surveys", "10", "--summary"}).err, "");
}

TEST_F(EndToEnd, SamplesFileReproducesTheShares) {
  const ProgramResult r = runNetsize(plus(kSmallRun, {"--format", "json", "--samples", "samples.csv"}), dir);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  const auto rows = testing::csvRows(contents(dir / "samples.csv"));
  ASSERT_GT(rows.size(), 1u);
  EXPECT_EQ(rows[0].size(), 10u);
  // The file lists candidates with a positive weight, as the check in the loop requires. Entries
  // of the table that no row names keep their initial state.
  ResultTable table(128);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 10u);
    // The first column is the candidate's index, which puts the row back in its own place in the
    // table. An index of 128 or more throws here.
    IntProbsWeights& e = table.at(std::stoul(rows[i][0]));
    e.w = std::stod(rows[i][1]);
    EXPECT_GT(e.w, 0);
    // The bins follow the index and the weight, so bin 0 is in column 2 and bin 7 in column 9, the
    // last of the ten.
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
  // The first variant is the baseline for the others. The third changes the thread count and the
  // engine together, so a failure there can come from either one.
  std::vector<Variant> variants = {{{"--threads", "1"}, {}, {}},
                                   {{"--threads", "7"}, {}, {}},
                                   {{"--threads", "3", "--engine", "reference"}, {}, {}}};
  for (Variant& v : variants) {
    // The variants write files of the same names, so each needs a directory of its own to keep its
    // output for the comparison.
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

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring in beside the one of EndToEnd.
class OtherQuestion : public EndToEnd, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(OtherQuestion, GivesTheSameBytesOnBothEnginesAndAnyThreads) {
  // Every output of the fast engine is the straightforward model's, and the
  // threads change nothing.
  const std::vector<std::string>& question = GetParam();
  const std::vector<std::string> outputs = {"--candidates", "96", "--surveys", "300", "--format", "json",
                                            "--summary",    "--samples", "s.csv"};
  const fs::path fast_dir = makeDirectory();
  const fs::path reference_dir = makeDirectory();
  // Engine and thread count both differ between the two runs, while the question and the output
  // options are the same.
  const ProgramResult fast = runNetsize(plus(plus(outputs, question), {"--threads", "5"}), fast_dir);
  const ProgramResult reference =
      runNetsize(plus(plus(outputs, question), {"--engine", "reference", "--threads", "2"}), reference_dir);
  ASSERT_EQ(fast.exit_status, 0) << fast.err;
  ASSERT_EQ(reference.exit_status, 0) << reference.err;
  EXPECT_EQ(fast.out, reference.out);
  EXPECT_EQ(contents(fast_dir / "s.csv"), contents(reference_dir / "s.csv"));
  const nlohmann::json doc = nlohmann::json::parse(fast.out);
  // Two runs that accept no candidate could agree without showing much, so the question must give
  // at least one positive weight.
  EXPECT_GT(doc.at("summary").at("positive_candidates").get<int>(), 0);
  // Exact weights of the same question: the same bytes on any threads.
  const std::vector<std::string> exact = plus(plus(kReducedRunArgs, question), {"--weights", "exact", "--summary"});
  // One thread against seven, with the engine left at its default: this part checks the division
  // of the work and not the engines.
  const ProgramResult one = runNetsize(plus(exact, {"--threads", "1"}));
  const ProgramResult seven = runNetsize(plus(exact, {"--threads", "7"}));
  ASSERT_EQ(one.exit_status, 0) << one.err;
  EXPECT_EQ(one.out, seven.out);
  // Two outputs full of NaN would also be equal byte for byte, so the text is searched for it as
  // well.
  EXPECT_EQ(one.out.find("NaN"), std::string::npos) << one.out;
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, OtherQuestion, ::testing::ValuesIn(kOtherQuestions));

TEST_F(EndToEnd, TheBuiltInQuestionSpelledOutIsTheBuiltInRun) {
  // The survey's counts are left at their default, which has four categories, so --categories 4
  // agrees with them. The other values repeat defaults and must not send the run down a path with
  // other figures.
  const ProgramResult spelled = runNetsize(plus(kReducedRunArgs, {"--categories", "4", "--match-probability", "1/365",
                                                                   "--bins", "16,32,64,128,256,512,1024,2048"}));
  EXPECT_EQ(spelled.out, testing::kReducedRunReport) << spelled.err;
}

TEST_F(EndToEnd, EachPriorGivesTheSameBytesOnAnyThreadsAndIsNamedInTheOutputs) {
  // The loop variable is a std::string, not a char pointer, because the text is joined with +
  // below.
  for (const std::string prior : {"uniform", "dirichlet:0.5", "lognormal"}) {
    const std::vector<std::string> run = plus(kSmallRun, {"--prior", prior, "--summary", "--samples", "s.csv"});
    const fs::path one_dir = makeDirectory();
    const fs::path seven_dir = makeDirectory();
    const ProgramResult one = runNetsize(plus(run, {"--threads", "1"}), one_dir);
    const ProgramResult seven = runNetsize(plus(run, {"--threads", "7"}), seven_dir);
    ASSERT_EQ(one.exit_status, 0) << one.err;
    EXPECT_EQ(one.out, seven.out) << prior;
    EXPECT_EQ(contents(one_dir / "s.csv"), contents(seven_dir / "s.csv")) << prior;
    // This run writes s.csv too, so it gets a new directory instead of leaving the file in the
    // tests' working directory.
    const ProgramResult json = runNetsize(plus(run, {"--format", "json"}), makeDirectory());
    const nlohmann::json settings = nlohmann::json::parse(json.out).at("settings");
    // Named in every output, the built-in prior too.
    EXPECT_EQ(settings.at("prior"), prior);
    // The search includes the cell borders and the line break, so "uniform" must be the whole
    // value of the row and not part of another text.
    EXPECT_NE(one.out.find("| prior | " + prior + " |\n"), std::string::npos) << one.out;
    const auto csv = testing::csvRows(runNetsize(plus(run, {"--format", "csv"}), makeDirectory()).out);
    // Row 8 is the last bin's row, so the setting is expected there too, unlike the figures of the
    // run, which stand on the first row.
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
  // The evidence is the log of a mean acceptance probability. A probability below 1 has a negative
  // log.
  EXPECT_LT(log_evidence, 0);
  EXPECT_GT(se, 0);
  char row[128];
  // Builds the expected Markdown row from the JSON figures: a log evidence of -3.967 with an error
  // of 0.0013 gives "-3.967 ± 0.0013". The row's wording is fixed here as well.
  std::snprintf(row, sizeof row, "| log evidence (log mean acceptance probability) | %.3f ± %.2g |\n", log_evidence, se);
  EXPECT_NE(runNetsize(exact).out.find(row), std::string::npos);
  const auto rows = testing::csvRows(runNetsize(plus(exact, {"--format", "csv"})).out);
  // The 54 columns of a run with simulated weights, and the evidence and its error added at the
  // end as columns 54 and 55. The earlier columns keep their places.
  ASSERT_EQ(rows[0].size(), 56u);
  EXPECT_EQ(rows[0][54], "log_evidence");
  EXPECT_EQ(std::stod(rows[1][54]), log_evidence);
  EXPECT_EQ(std::stod(rows[1][55]), se);
  // Simulated weights are counts, not a candidate's acceptance probability.
  const std::vector<std::string> simulated = plus(kSmallRun, {"--summary"});
  // The key must be absent altogether, not present with a null value.
  EXPECT_FALSE(nlohmann::json::parse(runNetsize(plus(simulated, {"--format", "json"})).out).at("summary").contains(
      "log_evidence"));
  EXPECT_EQ(runNetsize(simulated).out.find("log evidence"), std::string::npos);
}

// A survey of ten persons: its 286 count vectors keep the summary's
// predictive check quick in the slow builds (sanitizers, an emulator).
const std::vector<std::string> kTenPersons = {"--observed", "5,3,1,1"};

TEST_F(EndToEnd, AToleranceRangeReportsEachToleranceAsItsOwnRunWould) {
  // The ten persons are 5 + 3 + 1 + 1, and ten answers fall into four categories in 13 * 12 * 11 /
  // 6 = 286 ways. Seed, weights and candidates are shared by the range and the single runs, which
  // leaves the tolerance as the difference.
  const std::vector<std::string> exact =
      plus(kTenPersons, {"--candidates", "320", "--weights", "exact", "--seed", "2"});
  const ProgramResult sweep = runNetsize(plus(exact, {"--tolerance", "1..3", "--format", "json"}));
  ASSERT_EQ(sweep.exit_status, 0) << sweep.err;
  const nlohmann::json doc = nlohmann::json::parse(sweep.out);
  EXPECT_EQ(doc.at("settings").at("tolerance"), nlohmann::json::parse("[1, 2, 3]"));
  ASSERT_EQ(doc.at("tolerances").size(), 3u);
  // The range does not ask for --summary, while the single runs do: each entry of the range is
  // expected to carry a summary without being asked.
  for (int h = 1; h <= 3; ++h) {
    const nlohmann::json single = nlohmann::json::parse(
        runNetsize(plus(exact, {"--tolerance", std::to_string(h), "--format", "json", "--summary"})).out);
    const nlohmann::json& column = doc.at("tolerances").at(static_cast<std::size_t>(h - 1));
    EXPECT_EQ(column.at("tolerance"), h);
    // Compares whole JSON objects, so a key missing on one side fails as well as a differing
    // figure.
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
  // Takes the table from its header up to the blank line that ends it. The length given to substr
  // is the end minus the start, as find returns a position in the whole text.
  std::istringstream run_rows(markdown.substr(run_table, markdown.find("\n\n", run_table) - run_table));
  for (std::string line; std::getline(run_rows, line);) {
    // A label and three tolerances make four cells, and four cells have five bars. The header and
    // the separator row are counted too.
    EXPECT_EQ(std::count(line.begin(), line.end(), '|'), 5) << line;
  }
  EXPECT_NE(markdown.find("| largest MC std. error of a bin's mean share |"), std::string::npos);
  EXPECT_NE(markdown.find("| tolerance | 1 to 3 |"), std::string::npos);
  const auto rows = testing::csvRows(runNetsize(plus(exact, {"--tolerance", "1..3", "--format", "csv"})).out);
  ASSERT_EQ(rows.size(), 1u + 3u * 8u);
  const std::size_t tolerance = testing::csvColumn(rows[0], "tolerance");
  ASSERT_LT(tolerance, rows[0].size());
  // Rows are grouped by tolerance: rows 1 to 8 belong to tolerance 1 and rows 17 to 24 to
  // tolerance 3. The checks look at the first and the last row.
  EXPECT_EQ(rows[1][tolerance], "1");
  EXPECT_EQ(rows[24][tolerance], "3");
  // Each tolerance's run figures once, on its first row.
  const std::size_t ess = testing::csvColumn(rows[0], "effective_sample_size");
  // The remainder is 0 for rows 1, 9 and 17, the first row of each tolerance, which must have the
  // figure; the other rows must leave the cell empty.
  for (std::size_t row = 1; row < rows.size(); ++row) EXPECT_EQ(rows[row][ess].empty(), (row - 1) % 8 != 0) << row;
}

TEST_F(EndToEnd, ATargetErrorEndsWithARunOfItsLastRoundsCandidates) {
  const std::vector<std::string> exact =
      plus(kTenPersons, {"--tolerance", "0", "--weights", "exact", "--candidates", "320", "--format", "json", "--summary"});
  const ProgramResult reached = runNetsize(plus(exact, {"--target-error", "0.2"}));
  ASSERT_EQ(reached.exit_status, 0) << reached.err;
  const std::string prefix = "netsize: --target-error 0.2 reached with ";
  // Compares the beginning of the text instead of testing it with starts_with, so a failure shows
  // what was printed in its place. The count is cut out right after this prefix.
  ASSERT_EQ(reached.err.substr(0, prefix.size()), prefix) << reached.err;
  // Takes the characters from the end of the prefix to the next space: "reached with 1280
  // candidates" would give "1280". It stays text, because it goes back in as an argument.
  const std::string candidates = reached.err.substr(prefix.size(), reached.err.find(' ', prefix.size()) - prefix.size());
  // The run began with 320 candidates, so a larger number shows that it took more than one round.
  EXPECT_GT(std::stoll(candidates), 320);
  const ProgramResult same =
      runNetsize(plus(kTenPersons, {"--tolerance", "0", "--weights", "exact", "--candidates", candidates, "--format",
                                    "json", "--summary"}));
  const nlohmann::json doc = nlohmann::json::parse(reached.out);
  // Equality of the whole documents, settings included, means that the JSON keeps no trace of the
  // target or of the earlier rounds.
  EXPECT_EQ(doc, nlohmann::json::parse(same.out));
  // The target is given in percentage points and the shares are fractions, so 0.2 allows an error
  // of 0.002.
  for (const nlohmann::json& bin : doc.at("bins")) EXPECT_LE(bin.at("share_mcse").get<double>(), 0.002);
  // A limit that comes first is said, and the last round's results are
  // printed all the same.
  const ProgramResult limited = runNetsize(plus(exact, {"--target-error", "0.01", "--max-candidates", "1000"}));
  // An exit status of its own lets a script tell results short of the target from a finished run,
  // although both print a full report.
  EXPECT_EQ(limited.exit_status, kTargetNotReachedExitStatus);
  EXPECT_NE(limited.err.find("not reached"), std::string::npos) << limited.err;
  EXPECT_NE(limited.err.find("the results are the best so far"), std::string::npos) << limited.err;
  EXPECT_NE(limited.err.find("with 1000 candidates, the --max-candidates limit"), std::string::npos) << limited.err;
  // The last round is cut to the limit exactly, whatever size the growth from 320 candidates would
  // have given it.
  EXPECT_EQ(nlohmann::json::parse(limited.out).at("settings").at("candidates"), 1000);
}

TEST_F(EndToEnd, TheSmcSamplerGivesTheSameBytesOnAnyThreadsAndItsErrorsFromItsIslands) {
  const std::vector<std::string> smc =
      plus(kTenPersons, {"--tolerance", "0", "--weights", "exact", "--sampler", "smc", "--candidates", "800",
                         "--summary", "--format", "json", "--seed", "4"});
  const ProgramResult one = runNetsize(plus(smc, {"--threads", "1"}));
  ASSERT_EQ(one.exit_status, 0) << one.err;
  // Compares the complete JSON, so neither the figures nor the settings may reveal how many
  // threads ran.
  EXPECT_EQ(runNetsize(plus(smc, {"--threads", "4"})).out, one.out);
  const nlohmann::json doc = nlohmann::json::parse(one.out);
  EXPECT_EQ(doc.at("settings").at("sampler"), "smc");
  // 800 particles make the least number of islands, 20 of 40.
  EXPECT_EQ(doc.at("summary").at("batches"), 20);
  // The islands take the place of batches in the error estimate, so both counts are 20, and 20
  // islands of 40 particles account for the 800 candidates.
  EXPECT_EQ(doc.at("summary").at("smc").at("islands"), 20);
  EXPECT_EQ(doc.at("summary").at("smc").at("particles_per_island"), 40);
  EXPECT_EQ(doc.at("summary").at("candidates"), 800);
  // Particles within an island are not independent draws, so the sample size is expected to come
  // from the spread between batches. The evidence check that follows allows 0.05, about twelve
  // times the error of 0.004 it names, which passes noise but not a gross error.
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
  // One percentage point is 0.01 as a fraction. All bins are held to it, not just their average.
  for (const nlohmann::json& bin : targeted.at("bins")) EXPECT_LE(bin.at("share_mcse").get<double>(), 0.01);
}

TEST_F(EndToEnd, UnevenSmcIslandsReachNoTarget) {
  // Islands of 10 particles on a survey ten times the built-in one: a few
  // islands carry the evidence, so their spread cannot vouch for the
  // error, however small it comes out.
  const ProgramResult r = runNetsize({"--weights", "exact", "--sampler", "smc", "--observed", "690,460,190,140",
                                      "--candidates", "200", "--target-error", "1", "--threads", "4"});
  // 200 candidates over 20 islands leave 10 particles each. The observed counts are the built-in
  // 69, 46, 19 and 14 times ten, which makes a match harder to reach.
  EXPECT_TRUE(r.err.starts_with("netsize: --target-error 1 not reached: the islands' evidence is uneven: 20 islands "
                                "are worth "))
      << r.err;
  EXPECT_EQ(r.exit_status, kTargetNotReachedExitStatus);
  // The advice must be consistent in itself: 200 islands of 2000 particles are 400000 candidates.
  // It raises the size of the islands and not just their number.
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
  // Guards the purpose of the run: if it got by with two temperatures or fewer, the figures below
  // would no longer exercise the steps between them.
  EXPECT_GT(doc.at("summary").at("smc").at("mean_temperatures").get<double>(), 2);
  // The allowance of 1e-12 leaves room for differences in rounding, while a change to the
  // sampler's steps is expected to move the figure by far more.
  EXPECT_NEAR(doc.at("summary").at("log_evidence").get<double>(), -8.304961397103284, 1e-12);
  EXPECT_NEAR(doc.at("bins").at(0).at("mean_share").get<double>(), 0.07338775843042976, 1e-14);
}

TEST_F(EndToEnd, RunOptionsReachTheEstimation) {
  EstimationConfig config;
  // The survey holds the observed counts and then the tolerance, 1. The configuration is filled in
  // directly, without the command line, and the program below gets the same values as options.
  config.survey = Survey{{5, 3, 1, 1}, 1};
  config.candidates = 70;
  config.n_surveys = 300;
  config.seed = 3;
  const ResultTable table = runEstimation(config);
  // Without any accepted survey there would be no shares to compare, so the chosen settings must
  // give some weight.
  ASSERT_GT(sumWeights(table), 0);
  const ProgramResult r = runNetsize(
      {"--observed", "5,3,1,1", "--tolerance", "1", "--candidates", "70", "--surveys", "300", "--seed", "3"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // The expected text comes from the library in this process and the actual one from the
  // executable, so an option lost or misread on the way would run other settings than these.
  EXPECT_EQ(r.out, formatReport(posteriorShares(table)));
}

std::size_t countOf(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  // Searches again one character after each hit, so overlapping occurrences count too: "aa" is
  // found twice in "aaa".
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST_F(EndToEnd, PlotRendersToPng) {
  // The path is fixed when the tests are built. An empty one means that the converter was not
  // found then, and the test is skipped instead of failing.
  const std::string rsvg = RSVG_CONVERT;
  if (rsvg.empty()) GTEST_SKIP() << "rsvg-convert not found";
  const ProgramResult r = runNetsize({"--candidates", "320", "--surveys", "1000", "--plot", "plot.svg"}, dir);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, testing::kReducedRunReport);
  // The prior beside the posterior and the run's making in the footer, without --summary.
  const std::string svg = contents(dir / "plot.svg");
  // One grey bar of the prior for each of the eight bins. The count is exact, so the colour must
  // not be used elsewhere in the plot.
  EXPECT_EQ(countOf(svg, "fill=\"#d9d9d9\""), 8u);
  EXPECT_NE(svg.find("prior: uniform; tolerance: 3;"), std::string::npos);
  const std::string command = rsvg + " " + (dir / "plot.svg").string() + " -o " + (dir / "plot.png").string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // The first eight bytes are the PNG signature, which shows that the converter read the SVG and
  // wrote an image, not that the image looks right.
  EXPECT_EQ(contents(dir / "plot.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// The plot is written in the format its name says: a .png name gets a PNG
// image (with this build's renderer), any other extension but .svg is
// refused before the run and leaves no file.
TEST_F(EndToEnd, PlotFileFormatFollowsItsName) {
  // The list ends with --plot, so the file name appended for each run becomes that option's value.
  const std::vector<std::string> run = {"--candidates", "320", "--surveys", "1000", "--weights", "exact", "--plot"};
  const ProgramResult png = runNetsize(plus(run, {"Plot.PNG"}), dir);
  if (pngPlotsAvailable()) {
    ASSERT_EQ(png.exit_status, 0) << png.err;
    const std::string bytes = contents(dir / "Plot.PNG");
    // In a PNG the width follows the 8-byte signature and the header chunk's length and type, at
    // bytes 16 to 19, highest byte first. 0x05f0 is 1520, which is 2 * 760. The expected bytes
    // begin with zeros, so their string needs an explicit length.
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // The image header's width: twice the SVG's 760.
    EXPECT_EQ(bytes.substr(16, 4), std::string("\0\0\x05\xf0", 4));
  } else {
    EXPECT_EQ(png.exit_status, 64);
    EXPECT_NE(png.err.find("built without librsvg"), std::string::npos) << png.err;
  }
  // Removes the image, if there is one, so that the directory must be empty at the end and a file
  // left by the refused run would show.
  fs::remove(dir / "Plot.PNG");
  const ProgramResult pdf = runNetsize(plus(run, {"plot.pdf"}), dir);
  EXPECT_EQ(pdf.exit_status, 64);
  EXPECT_EQ(pdf.out, "");
  // The message is compared whole, and its list of accepted names comes from the same function the
  // report code offers, since it may depend on how the program was built.
  EXPECT_EQ(pdf.err, "netsize: --plot \"plot.pdf\" is not accepted: expected " + expectedPlotName() + "\n");
  EXPECT_EQ(entries(dir), std::vector<std::string>{});
}

TEST_F(EndToEnd, ProgressGoesToStandardErrorOnly) {
  const ProgramResult r = runNetsize({"--candidates", "320", "--surveys", "1000", "--progress"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, testing::kReducedRunReport);
  // The carriage return moves back to the start of the line, so each progress text is written over
  // the one before it. The final one must reach 100%.
  EXPECT_NE(r.err.find("\r100.0% of 320 candidates"), std::string::npos) << r.err;
  // A closing line break ends that rewritten line, so later output does not land on top of it.
  EXPECT_EQ(r.err.back(), '\n');
}

TEST_F(EndToEnd, NetsizeSimdForcesAKernelPathOrIsRefused) {
  for (const KernelPath& path : kernelPaths()) {
    // A path this processor cannot run is passed over, so the test covers as many paths as the
    // machine allows.
    if (!path.available()) continue;
    // The program is started through env, which sets the variable for that process alone and
    // leaves the test's own environment as it was.
    const ProgramResult r = runNetsize(kReducedRunArgs, ".", nullptr, {"env", "NETSIZE_SIMD=" + std::string(path.name)});
    EXPECT_EQ(r.exit_status, 0) << path.name << ": " << r.err;
    EXPECT_EQ(r.out, testing::kReducedRunReport) << path.name;
  }
  const ProgramResult refused = runNetsize(kReducedRunArgs, ".", nullptr, {"env", "NETSIZE_SIMD=sse9"});
  EXPECT_EQ(refused.exit_status, 64);
  // The refusal must come before any result is printed, not after a run on some other path.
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
    // The first available path supplies the reference, and the others are compared with it. On a
    // machine with a single path the text is compared with itself, so the test then shows little
    // more than a successful run.
    if (first.empty()) first = r.out;
    EXPECT_EQ(r.out, first) << path.name;
  }
}

TEST_F(EndToEnd, HelpAndVersionOnStandardOutput) {
  const ProgramResult help = runNetsize({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.out.find("--candidates"), std::string::npos);
  // Help that was asked for is output, not an error, so standard error stays empty and the exit
  // status is 0.
  EXPECT_EQ(help.err, "");
  const ProgramResult version = runNetsize({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  // The whole output is fixed, so this line has to change together with the program's version.
  EXPECT_EQ(version.out, "netsize 1.0.0\n");
}

}  // namespace
}  // namespace netsize
