// The library's public interface against the command line: the same
// settings give the same bytes and numbers, the same refusals, and the
// callbacks stop a run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "csv_rows.h"
#include "netsize/netsize.h"
#include "program_runner.h"

namespace netsize {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::runNetsize;

// Binary mode keeps the bytes as they are for exact comparisons. A file that cannot be opened
// reads as an empty string, which shows up as a mismatch in the caller.
std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Nothing is put between the lines, so each message must bring its own newline for the result to
// equal the program's stderr.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

// Each test gets a fresh directory, in which the program runs and leaves its files, and which is
// removed afterwards.
class Api : public ::testing::Test {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "netsize-api-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// A survey of ten persons: few count vectors, so summaries stay quick.
api::Settings tenPersons() {
  api::Settings s;
  s.survey.counts = {5, 3, 1, 1};
  return s;
}

// The settings come from a function so that every format starts from a fresh copy. Both
// descriptions of a run must be changed together.
struct SameRun {
  const char* name;
  std::function<api::Settings()> settings;
  std::vector<std::string> args;  // the command line's options for them
};

TEST_F(Api, EstimateGivesTheCommandLinesBytesMessagesAndTable) {
  const std::vector<SameRun> runs = {
      {"reduced built-in run, summary",
       [] {
         api::Settings s;
         s.candidates = 320;
         s.surveys = 1000;
         s.summary = true;
         return s;
       },
       {"--candidates", "320", "--surveys", "1000", "--summary"}},
      {"exact weights, Dirichlet prior, own bins and chance",
       [] {
         api::Settings s = tenPersons();
         // The survey still has ten persons, now in three categories. The library takes that
         // number from the length of the vector, while the command line is told it with
         // --categories.
         s.survey.counts = {5, 3, 2};
         s.survey.match_probability = 1.0 / 100;
         s.tolerance = 0;
         s.weights = "exact";
         s.prior = "dirichlet:0.5";
         s.bins = {10, 40, 160, 640};
         s.candidates = 2000;
         s.seed = 5;
         // The arguments name no thread count: the output must be the same whatever number of
         // threads does the work.
         s.threads = 3;
         s.summary = true;
         return s;
       },
       {"--observed", "5,3,2", "--categories", "3", "--match-probability", "1/100", "--tolerance", "0", "--weights",
        "exact", "--prior", "dirichlet:0.5", "--bins", "10,40,160,640", "--candidates", "2000", "--seed", "5",
        "--summary"}},
      {"smc sampler towards a target error",
       [] {
         api::Settings s = tenPersons();
         s.tolerance = 0;
         s.weights = "exact";
         s.sampler = "smc";
         s.candidates = 800;
         s.target_error = 1.5;
         s.summary = true;
         return s;
       },
       {"--observed", "5,3,1,1", "--tolerance", "0", "--weights", "exact", "--sampler", "smc", "--candidates", "800",
        "--target-error", "1.5", "--summary"}},
      {"prior sampler towards a target error it cannot reach",
       [] {
         api::Settings s = tenPersons();
         s.weights = "exact";
         s.candidates = 100;
         s.target_error = 0.01;
         s.max_candidates = 400;
         return s;
       },
       {"--observed", "5,3,1,1", "--weights", "exact", "--candidates", "100", "--target-error", "0.01",
        "--max-candidates", "400"}},
  };
  for (const SameRun& run : runs) {
    SCOPED_TRACE(run.name);
    // Each format repeats the whole run, since report, messages and table must agree in all three;
    // s.csv is overwritten each time.
    for (const char* format : {"json", "markdown", "csv"}) {
      SCOPED_TRACE(format);
      api::Settings settings = run.settings();
      settings.format = format;
      settings.keep_table = true;
      const api::Posterior p = api::estimate(settings);
      std::vector<std::string> args = run.args;
      args.insert(args.end(), {"--format", format, "--samples", "s.csv"});
      const ProgramResult cli = runNetsize(args, dir.string());
      // A missed target still writes its results, with its own status.
      ASSERT_EQ(cli.exit_status, p.target_reached ? 0 : 75) << cli.err;
      // The expectation is read from the case's name: only a name containing "cannot reach" stands
      // for a missed target, so renaming a case can change what is tested. Runs without a target
      // must report it as reached.
      EXPECT_EQ(p.target_reached, std::string(run.name).find("cannot reach") == std::string::npos);
      EXPECT_EQ(p.report, cli.out);
      EXPECT_EQ(joined(p.messages), cli.err);

      // The table is the samples file's rows.
      const std::vector<std::vector<std::string>> rows = testing::csvRows(fileText(dir / "s.csv"));
      ASSERT_TRUE(p.table);
      ASSERT_EQ(p.table->index.size() + 1, rows.size());
      const auto bins = static_cast<std::size_t>(p.table->bins);
      // A row of the samples file holds the index, the weight and then one mass per bin, hence the
      // two extra columns.
      ASSERT_EQ(rows[0].size(), bins + 2);
      // The masses lie in one flat array, row after row: with four bins, bin 1 of row 2 is at 2 *
      // 4 + 1 = 9. The checks are assertions that end the test at the first difference instead of
      // reporting every later row.
      for (std::size_t r = 0; r < p.table->index.size(); ++r) {
        ASSERT_EQ(std::to_string(p.table->index[r]), rows[r + 1][0]);
        ASSERT_EQ(p.table->weight[r], std::stod(rows[r + 1][1]));
        for (std::size_t b = 0; b < bins; ++b) ASSERT_EQ(p.table->masses[r * bins + b], std::stod(rows[r + 1][b + 2]));
      }
      // The remaining checks need a document that can be parsed, so the other two formats stop
      // here.
      if (std::string(format) != "json") continue;

      // The plain figures are the document's, to the bit.
      const nlohmann::json doc = nlohmann::json::parse(cli.out);
      EXPECT_EQ(p.candidates, doc.at("settings").at("candidates").get<std::int64_t>());
      ASSERT_EQ(p.shares.size(), doc.at("bins").size());
      for (std::size_t b = 0; b < p.shares.size(); ++b) {
        EXPECT_EQ(p.bins[b], doc.at("bins")[b].at("people_known").get<std::int64_t>());
        EXPECT_EQ(p.shares[b], doc.at("bins")[b].at("mean_share").get<double>());
      }
      // A run that did not ask for a summary must have none in either place. The continue also
      // protects the code below, which looks inside both.
      if (!doc.contains("summary")) {
        EXPECT_FALSE(p.summary);
        continue;
      }
      ASSERT_TRUE(p.summary);
      const nlohmann::json& s = doc.at("summary");
      EXPECT_EQ(p.summary->run.people_known_mean, s.at("people_known_mean").get<double>());
      EXPECT_EQ(p.summary->run.median_people_known_q95, s.at("median_people_known_q95").get<double>());
      EXPECT_EQ(p.summary->run.prior_people_known_q05, s.at("prior_people_known_q05").get<double>());
      EXPECT_EQ(p.summary->run.predictive_p_value, s.at("predictive_p_value").get<double>());
      EXPECT_EQ(p.summary->run.batches, s.at("batches").get<std::int64_t>());
      EXPECT_EQ(p.summary->bins.back().share_q95, doc.at("bins").back().at("share_q95").get<double>());
      EXPECT_EQ(p.summary->bins.front().contraction, doc.at("bins").front().at("contraction").get<double>());
      // The evidence is not in every summary. Where the document leaves it out the library must
      // give NaN, which has to be tested with isnan because NaN equals nothing, itself included.
      if (s.contains("log_evidence")) {
        EXPECT_EQ(p.log_evidence, s.at("log_evidence").get<double>());
        EXPECT_EQ(p.log_evidence_se, s.at("log_evidence_se").get<double>());
      } else {
        EXPECT_TRUE(std::isnan(p.log_evidence));
      }
    }
  }
}

TEST_F(Api, TheReducedRunPrintsThePublishedTable) {
  api::Settings s;
  s.candidates = 320;
  s.surveys = 1000;
  // The default report is compared byte for byte with a file in the source tree, so a change to
  // its wording, layout or figures needs that file changed as well.
  EXPECT_EQ(api::estimate(s).report, fileText(fs::path(NETSIZE_SOURCE_DIR) / "tests/expected/reduced-report.md"));
}

TEST_F(Api, RespondentsAnswersAreTheirFilesSurvey) {
  std::ofstream(dir / "r.csv") << "matches\n0\n2\nNA\n1\n7\n0\n\n3\n";
  api::Settings s;
  // With four categories the answers 0 and 0 go to the first, 1 to the second, 2 to the third, and
  // 7 and 3 to the last, which gives 2, 1, 1, 2. The two NaNs count nowhere.
  s.survey = api::surveyFromAnswers({0, 2, NAN, 1, 7, 0, NAN, 3}, 4, "r.csv");
  EXPECT_EQ(s.survey.counts, (std::vector<std::int64_t>{2, 1, 1, 2}));
  s.weights = "exact";
  s.candidates = 500;
  s.summary = true;
  s.format = "json";
  const api::Posterior p = api::estimate(s);
  const ProgramResult cli = runNetsize(
      {"--responses", "r.csv", "--weights", "exact", "--candidates", "500", "--summary", "--format", "json"},
      dir.string());
  ASSERT_EQ(cli.exit_status, 0) << cli.err;
  // The file's blank line is no respondent; the vector's second NaN is one
  // without an answer.
  EXPECT_EQ(nlohmann::json::parse(p.report).at("settings").at("responses").at("respondents_skipped"), 2);
  EXPECT_EQ(nlohmann::json::parse(cli.out).at("settings").at("responses").at("respondents_skipped"), 1);
  // The number skipped is the one difference allowed, so it is taken out of both documents and
  // everything else must match. Comparing the reports as text would fail on it.
  nlohmann::json api_doc = nlohmann::json::parse(p.report);
  nlohmann::json cli_doc = nlohmann::json::parse(cli.out);
  api_doc["settings"]["responses"].erase("respondents_skipped");
  cli_doc["settings"]["responses"].erase("respondents_skipped");
  EXPECT_EQ(api_doc, cli_doc);
  EXPECT_EQ(joined(p.messages), "netsize: --responses \"r.csv\": 2 respondents skipped (their answer is empty or NA)\n");
}

TEST_F(Api, AToleranceRangeIsTheCommandLinesAndEachColumnItsOwnRun) {
  api::Settings s = tenPersons();
  s.weights = "exact";
  s.candidates = 500;
  s.tolerance = 0;
  s.format = "json";
  // The settings' own tolerance is the lower end of the range and the argument the upper end,
  // which is included: 0 and 2 give three posteriors.
  const api::ToleranceRange range = api::estimateTolerances(s, 2);
  const ProgramResult cli = runNetsize(
      {"--observed", "5,3,1,1", "--weights", "exact", "--candidates", "500", "--tolerance", "0..2", "--format", "json"},
      dir.string());
  ASSERT_EQ(cli.exit_status, 0) << cli.err;
  EXPECT_EQ(range.report, cli.out);
  EXPECT_EQ(range.tolerances, (std::vector<std::int64_t>{0, 1, 2}));
  ASSERT_EQ(range.posteriors.size(), 3u);
  s.tolerance = 1;
  // The range's posteriors carry a summary without being asked, but a single run has to request it
  // before its p-value can be compared.
  s.summary = true;
  const api::Posterior one = api::estimate(s);
  // The figures must be equal, not just close: a tolerance inside a range has to give what a run
  // of its own gives with the same seed.
  EXPECT_EQ(range.posteriors[1].shares, one.shares);
  EXPECT_EQ(range.posteriors[1].log_evidence, one.log_evidence);
  EXPECT_EQ(range.posteriors[1].summary->run.predictive_p_value, one.summary->run.predictive_p_value);

  // The tolerance is 1 by now, so this asks for 1 to 3 with the smc sampler, which must be
  // refused.
  s.sampler = "smc";
  EXPECT_THROW(api::estimateTolerances(s, 3), api::Error);
}

struct Refusal {
  const char* name;
  std::function<void(api::Settings&)> change;
  std::vector<std::string> args;  // the command line's options that it refuses the same way
};

TEST_F(Api, RefusalsAreTheCommandLinesLinesAndStatuses) {
  // Each case changes one thing and leaves the rest at the defaults, so the defaults of both
  // interfaces are compared as well. The last one must be refused with an api::Error; a failed
  // allocation's std::bad_alloc would not be caught below.
  const std::vector<Refusal> refusals = {
      {"no candidates", [](api::Settings& s) { s.candidates = 0; }, {"--candidates", "0"}},
      {"unknown prior", [](api::Settings& s) { s.prior = "beta"; }, {"--prior", "beta"}},
      {"smc without exact weights", [](api::Settings& s) { s.sampler = "smc"; }, {"--sampler", "smc"}},
      {"nine bins", [](api::Settings& s) { s.bins = {1, 2, 3, 4, 5, 6, 7, 8, 9}; }, {"--bins", "1,2,3,4,5,6,7,8,9"}},
      {"a chance of 1", [](api::Settings& s) { s.survey.match_probability = 1; }, {"--match-probability", "1"}},
      {"a target error of 0", [](api::Settings& s) { s.target_error = 0; }, {"--target-error", "0"}},
      {"a survey of nobody", [](api::Settings& s) { s.survey.counts = {0, 0, 0, 0}; }, {"--observed", "0,0,0,0"}},
      {"too many for memory", [](api::Settings& s) { s.candidates = std::int64_t{1} << 50; },
       {"--candidates", std::to_string(std::int64_t{1} << 50)}},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    api::Settings s;
    r.change(s);
    const ProgramResult cli = runNetsize(r.args, dir.string());
    ASSERT_NE(cli.exit_status, 0);
    try {
      api::estimate(s);
      ADD_FAILURE() << "accepted";
    } catch (const api::Error& e) {
      EXPECT_EQ(std::string(e.what()) + "\n", cli.err);
      EXPECT_EQ(e.exit_status(), cli.exit_status);
    }
  }
}

TEST_F(Api, AnswersThatAreNoCountsAreRefusedAsData) {
  // Respondents are numbered from 1, so the -1 at index 1 belongs to respondent 2. An empty list
  // and a list of nothing but NaN are both refused, with different numbers skipped.
  const std::vector<std::pair<std::vector<double>, std::string>> cases = {
      {{1, -1}, "netsize: \"f\": respondent 2's answer -1 is not accepted"},
      {{2.5}, "netsize: \"f\": respondent 1's answer 2.5 is not accepted"},
      {{INFINITY}, "netsize: \"f\": respondent 1's answer +Inf is not accepted"},
      {{NAN, NAN}, "netsize: \"f\": no respondent has an answer (2 empty or NA)"},
      {{}, "netsize: \"f\": no respondent has an answer (0 empty or NA)"},
  };
  for (const auto& [answers, start] : cases) {
    try {
      api::surveyFromAnswers(answers, 4, "f");
      ADD_FAILURE() << start;
    } catch (const api::Error& e) {
      // Only the start of the message is compared, which leaves the wording after it free to
      // change.
      EXPECT_EQ(std::string(e.what()).substr(0, start.size()), start);
      EXPECT_EQ(e.exit_status(), 65);
    }
  }
  // The answer itself is fine; it is the nine categories that must be refused.
  EXPECT_THROW(api::surveyFromAnswers({1}, 9), api::Error);
  // The last category takes every larger answer.
  EXPECT_EQ(api::surveyFromAnswers({0, 1, 2, 3, 40}, 3).counts, (std::vector<std::int64_t>{1, 1, 3}));
}

TEST_F(Api, CalibrateGivesTheCommandLinesReport) {
  api::Settings s;
  s.weights = "exact";
  s.tolerance = 0;
  s.candidates = 400;
  s.seed = 2;
  s.format = "json";
  api::CalibrationSettings c;
  c.replicates = 40;
  c.data_prior = "dirichlet:2";
  const api::CalibrationReport report = api::calibrate(s, c);
  const ProgramResult cli =
      runNetsize({"calibrate", "--weights", "exact", "--tolerance", "0", "--candidates", "400", "--replicates", "40",
                  "--seed", "2", "--data-prior", "dirichlet:2", "--format", "json"},
                 dir.string());
  ASSERT_EQ(cli.exit_status, 0) << cli.err;
  EXPECT_EQ(report.report, cli.out);
  EXPECT_EQ(report.replicates, 40);
  ASSERT_EQ(report.quantities.size(), 9u);
  EXPECT_EQ(report.quantities.back().name, "average people known");
  std::int64_t ranked = 0;
  for (const std::int64_t bar : report.quantities[3].bars) ranked += bar;
  // A replicate without weight has no rank, and each other one adds to exactly one bar. If 2 of
  // the 40 had no weight, the bars would have to sum to 38.
  EXPECT_EQ(ranked, 40 - report.without_weight);
  // The verdict is searched for with its quotation marks, as a complete JSON string, so it must
  // not contain characters that JSON escapes.
  EXPECT_NE(cli.out.find("\"" + report.verdict + "\""), std::string::npos);

  s.summary = true;
  // The program gets none of the other options set in s, yet the two refusals must be identical,
  // so the message may depend only on the summary.
  const ProgramResult refused = runNetsize({"calibrate", "--summary"}, dir.string());
  try {
    api::calibrate(s, c);
    ADD_FAILURE() << "a summary was accepted";
  } catch (const api::Error& e) {
    EXPECT_EQ(std::string(e.what()) + "\n", refused.err);
    EXPECT_EQ(e.exit_status(), refused.exit_status);
  }
}

TEST_F(Api, ProgressReachesTheTotalAndAStopCancels) {
  api::Settings s = tenPersons();
  s.candidates = 3000;
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  api::Callbacks watch;
  // The pairs go into a plain vector without a lock, so the test relies on progress calls not
  // overlapping.
  watch.on_progress = [&](std::int64_t done, std::int64_t total) { seen.emplace_back(done, total); };
  api::estimate(s, watch);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::make_pair(std::int64_t{3000}, std::int64_t{3000}));
  // The same figure may be reported twice in a row, but progress must not go back.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].first, seen[i].first);

  // Each kind of work stops when asked, at the first poll.
  api::Callbacks stop;
  stop.should_stop = [] { return true; };
  api::Settings prior = s;
  prior.candidates = 1'000'000;
  // The smc sampler is refused without exact weights, so both settings are needed for this run to
  // start and reach a poll.
  api::Settings smc = s;
  smc.weights = "exact";
  smc.sampler = "smc";
  smc.candidates = 400'000;
  for (const api::Settings& run : {prior, smc}) {
    try {
      api::estimate(run, stop);
      ADD_FAILURE() << run.sampler << " ran to its end";
    } catch (const api::Cancelled& e) {
      EXPECT_EQ(e.exit_status(), 130);
    }
  }
  api::CalibrationSettings many;
  many.replicates = 100'000;
  EXPECT_THROW(api::calibrate(s, many, stop), api::Cancelled);

  // A callback's own exception (R's interrupt, say) stops the run and
  // comes out of the call.
  struct Interrupt {};
  // Interrupt has no base class, so it cannot be mistaken for one of the library's own errors: it
  // must come out of the call with its type kept.
  api::Callbacks interrupted;
  interrupted.on_progress = [](std::int64_t, std::int64_t) { throw Interrupt{}; };
  EXPECT_THROW(api::estimate(prior, interrupted), Interrupt);
}

TEST(ApiDraws, DrawsFollowTheWeightsAndTheSeed) {
  api::WeightedTable table;
  table.bins = 2;
  // The indexes differ from the row positions on purpose of the check below: a draw's row is a
  // position from 0 to 2, not one of these numbers.
  table.index = {4, 9, 11};
  table.weight = {1, 2, 7};
  table.masses = {0.1, 0.9, 0.2, 0.8, 0.3, 0.7};
  const std::int64_t n = 20'000;
  const api::Draws d = api::drawPosterior(table, n, 3);
  ASSERT_EQ(d.row.size(), static_cast<std::size_t>(n));
  ASSERT_EQ(d.masses.size(), 2 * static_cast<std::size_t>(n));
  std::vector<std::int64_t> picked(3);
  for (std::size_t i = 0; i < d.row.size(); ++i) {
    ++picked[static_cast<std::size_t>(d.row[i])];
    ASSERT_EQ(d.masses[2 * i], table.masses[2 * static_cast<std::size_t>(d.row[i])]);
  }
  // Binomial counts within four standard deviations of n w / 10.
  for (std::size_t r = 0; r < 3; ++r) {
    // The weights sum to 10 and need not be normalised. For the last row the share is 0.7, so
    // 14,000 draws are expected with a standard deviation of about 65, and a deviation of up to
    // about 259 passes. The seed is fixed, so the outcome does not vary between runs.
    const double share = table.weight[r] / 10;
    const double sd = std::sqrt(static_cast<double>(n) * share * (1 - share));
    EXPECT_NEAR(static_cast<double>(picked[r]), static_cast<double>(n) * share, 4 * sd) << r;
  }
  EXPECT_EQ(api::drawPosterior(table, n, 3).row, d.row);
  EXPECT_NE(api::drawPosterior(table, n, 4).row, d.row);
  EXPECT_TRUE(api::drawPosterior(table, 0, 3).row.empty());

  EXPECT_THROW(api::drawPosterior(table, -1, 3), api::Error);
  // Zero draws are a valid request and give an empty result, but a table without any positive
  // weight offers nothing to draw from and must be refused.
  table.weight = {0, 0, 0};
  EXPECT_THROW(api::drawPosterior(table, 1, 3), api::Error);
}

// A survey no candidate can produce is no result, as on the command line;
// one whose every probability lies far below the doubles' range is a
// finite one, with its true evidence.
TEST_F(Api, NoResultIsAnErrorAndTinyLikelihoodsAResult) {
  api::Settings impossible;
  impossible.survey.counts = {0, 0, 148, 0};
  impossible.tolerance = 0;
  // The only bin is one person known, and nobody who knows one person can have two matches, so 148
  // respondents with exactly two have probability 0 under every candidate.
  impossible.bins = {1};
  impossible.weights = "exact";
  impossible.candidates = 100;
  try {
    api::estimate(impossible);
    ADD_FAILURE() << "a run without a positive weight returned a posterior";
  } catch (const api::Error& e) {
    EXPECT_EQ(e.exit_status(), 65);
    EXPECT_NE(std::string(e.what()).find("no candidate has a positive weight"), std::string::npos) << e.what();
  }
  for (const char* sampler : {"prior", "smc"}) {
    api::Settings all_none;
    // Everyone in a survey of 20,000 has no match. Both samplers must cope, as each gets its
    // weights in its own way.
    all_none.survey.counts = {20'000, 0, 0, 0};
    all_none.weights = "exact";
    all_none.sampler = sampler;
    all_none.candidates = 400;
    all_none.summary = true;
    const api::Posterior p = api::estimate(all_none);
    double total = 0;
    for (const double share : p.shares) total += share;
    // Shares that sum to 1 show that the weights were scaled before they were normalised; weights
    // that had all underflowed would leave 0 to divide by.
    EXPECT_NEAR(total, 1, 1e-9) << sampler;
    // A double's exp is 0 below about -745, so evidence under -877 can only be reported if it is
    // kept as a log with the scale included.
    EXPECT_LT(p.log_evidence, -877) << sampler;
  }
}

}  // namespace
}  // namespace netsize
