/*
 * Checks the markdown, CSV, JSON and samples-file output, mostly against a five-entry table whose
 * figures are worked by hand. A test makes shares and a summary from a table, hands them with the
 * run's options to a formatter, and compares the text whole or reads its fields back. Because the
 * table's masses and weights are exact in binary, many figures can be compared for equality rather
 * than closeness. The tests share no mutable state: a table is built afresh wherever one is
 * needed.
 */
#include "report/output_formats.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "csv_rows.h"
#include "report/samples_file.h"
#include "report/tolerance_sweep.h"
#include "posterior_fixture.h"

namespace netsize {
namespace {

using testing::csvRows;

// The posterior figures come first, since the prior comparison is written into the same summary
// and its contraction uses the posterior variance: for bin 16, 1 - 64 * 0.1240234375 = -6.9375,
// shown as -6.94 in the markdown.
PosteriorSummary handSummary(const ResultTable& table) {
  PosteriorSummary s = summarizePosterior(table, testing::kHandSurveys);
  addPriorComparison(s, testing::handPrior());
  return s;
}

// Members are initialised in the order declared, and both shares and summary read table, so table
// has to stay first.
struct HandRun {
  ResultTable table = testing::handTable();
  std::vector<double> shares = posteriorShares(table);
  PosteriorSummary summary = handSummary(table);
};

// The summary is passed although options.summary is left at its default: the option, not the
// pointer, decides whether it is printed.
TEST(MarkdownOutput, WithoutSummaryIsTheReportByteForByte) {
  const HandRun run;
  ProgramOptions options;
  EXPECT_EQ(renderOutput(options, run.shares, &run.summary), formatReport(run.shares));
}

TEST(MarkdownOutput, SummaryFollowsTheTable) {
  const HandRun run;
  ProgramOptions options;
  options.summary = true;
  // The whole text is pinned, so a changed word, width or rounding fails here. The sample size 64
  // / 26 = 2.4615 appears as 2.462 in the warning and as 2.5 in the run table. The error of the
  // average is sqrt(1 * 2.5^2 + 9 * 6.5^2 + 16 * 5.5^2) / 8 = 3.69, shown as 3.7. The sampler row
  // takes its 100000 candidates from the options, while the candidates row counts the table's 5
  // entries.
  EXPECT_EQ(renderOutput(options, run.shares, &run.summary),
            formatReport(run.shares) +
                // Three candidates: the warning comes first.
                "\nWarning: the effective sample size is 2.462 (below 100) so the Monte Carlo errors are "
                "unreliable; run more --candidates.\n"
                "\n| People known by one person | posterior mean | median | 90% interval | prior mean "
                "| prior 90% interval |\n"
                "| ---- | ---- | ---- | ---- | ---- | ---- |\n"
                // 24 (w 1), 28 (w 3), 16 (w 4); median bins 16 (w 1, 0.5 reached at once), 32 (w 3), 16 (w 4).
                "| average (sum of N p) | 21.5 ± 3.7 | 16.0 | 16.0 to 28.0 | 510.0 | 100.0 to 1200.0 |\n"
                "| median bin (first bin to 50%) | 22.0 | 16 | 16 to 32 | 300.0 | 32 to 1024 |\n"
                "\nThe average is what the survey pins down (± its Monte Carlo error only); the shares of single "
                "bins\nbelow are mostly the prior's: see their contraction. The median bin is the first bin at "
                "which a\ncandidate's shares add up to 50%; its posterior mean is that bin's number of people known "
                "averaged\nover the posterior, so it may fall between bins.\n"
                "\n| Num people known | mean % | median % | 90% interval % | prior mean % | prior 90% % | "
                "contraction | MC std. error % |\n"
                "| ---- | ----- | ----- | ----- | ----- | ----- | ----- | ----- |\n"
                // Woodruff's errors from three weighted entries: the top quantile
                // takes the whole weight at or below it, without error.
                "|   16 | 65.62 | 50.00 | 25.00 to 100.00 | 12.50 |  1.00 to 40.00 | -6.94 | 23.05, 121.55, 107.67, "
                " 0.00 |\n"
                "|   32 | 34.38 |  0.00 |  0.00 to 75.00 | 12.50 |  1.00 to 40.00 | -6.94 | 23.05, 121.55, 107.67, "
                " 0.00 |\n"
                "|   64 |  0.00 |  0.00 |  0.00 to  0.00 | 12.50 |  1.00 to 40.00 |  1.00 |  0.00,  0.00,  0.00,  "
                "0.00 |\n"
                "|  128 |  0.00 |  0.00 |  0.00 to  0.00 | 12.50 |  1.00 to 40.00 |  1.00 |  0.00,  0.00,  0.00,  "
                "0.00 |\n"
                "|  256 |  0.00 |  0.00 |  0.00 to  0.00 | 12.50 |  1.00 to 40.00 |  1.00 |  0.00,  0.00,  0.00,  "
                "0.00 |\n"
                "|  512 |  0.00 |  0.00 |  0.00 to  0.00 | 12.50 |  1.00 to 40.00 |  1.00 |  0.00,  0.00,  0.00,  "
                "0.00 |\n"
                "| 1024 |  0.00 |  0.00 |  0.00 to  0.00 | 12.50 |  1.00 to 40.00 |  1.00 |  0.00,  0.00,  0.00,  "
                "0.00 |\n"
                "| 2048 |  0.00 |  0.00 |  0.00 to  0.00 | 12.50 |  1.00 to 40.00 |  1.00 |  0.00,  0.00,  0.00,  "
                "0.00 |\n"
                "\n90% interval: the per-bin 90% credible interval, the 5% to 95% posterior quantiles of the bin's "
                "share.\n"
                "Contraction: 1 - posterior variance / prior variance of the share; near 0, the data say little "
                "about it;\nbelow 0, the share's posterior is wider than its prior, as is expected when the survey "
                "moves a share away\nfrom where the prior crowds it (most prior draws give a bin a small share) or "
                "when few candidates carry\nthe weight.\n"
                "MC std. error: Monte Carlo error only, of the mean, the 5% quantile, the median and the 95% "
                "quantile.\n"
                "\n| Run | |\n| ---- | ---- |\n"
                // How the run was made: here, the options' defaults.
                "| data | the counts given (--observed) |\n"
                "| observed counts (0, 1, 2, 3 or more) | 69, 46, 19, 14 |\n"
                "| prior | uniform |\n"
                "| tolerance | 3 |\n"
                "| weights | simulated (10000 surveys per candidate) |\n"
                "| sampler | prior (100000 candidates) |\n"
                "| seed | 0 |\n"
                "| match probability | 1/365 (a shared birthday) |\n"
                "| candidates | 5 |\n"
                "| candidates with a positive weight | 3 |\n"
                "| total weight | 8 |\n"
                "| acceptance rate | 16% |\n"
                "| effective sample size | 2.5 |\n"
                "| average number of people known, posterior mean | 21.5 |\n"
                "| average number of people known, 90% interval | 16.0 to 28.0 |\n");
}

// Each tolerance's column of the run table shows that tolerance's own
// figures, not the first column's repeated.
TEST(MarkdownOutput, ToleranceRangeTakesEachColumnsRunFiguresFromItsOwnTolerance) {
  ProgramOptions options;
  options.config.weights = WeightKind::exact;
  std::vector<ToleranceColumn> columns;
  // Every figure set here is a multiple of the tolerance, so the two columns differ in each
  // checked row: a mean of 100 against 200, a log evidence of -1 against -2.
  for (std::int64_t tolerance : {1, 2}) {
    // The summary starts out value-initialised and people_known_mcse is not set below, hence the
    // "± 0" expected beside the means.
    ToleranceColumn c{tolerance, std::vector<double>(8, 0.125), PosteriorSummary{}};
    RunSummary& r = c.summary.run;
    r.people_known_mean = 100.0 * static_cast<double>(tolerance);
    r.people_known_q05 = 10.0 * static_cast<double>(tolerance);
    r.people_known_q95 = 1000.0 * static_cast<double>(tolerance);
    r.effective_sample_size = 50.0 * static_cast<double>(tolerance);
    r.log_evidence = -static_cast<double>(tolerance);
    r.log_evidence_se = 0.01 * static_cast<double>(tolerance);
    columns.push_back(c);
  }
  const std::string out = formatToleranceSweep(options, columns);
  // Each string is a complete row with both columns and its newline, so a repeated or swapped
  // column is not found. The order of the rows among themselves is not checked.
  for (const char* row : {"| average number of people known, posterior mean ± MC error | 100.0 ± 0 | 200.0 ± 0 |\n",
                          "| average number of people known, 90% interval | 10.0 to 1000.0 | 20.0 to 2000.0 |\n",
                          "| effective sample size | 50.0 | 100.0 |\n",
                          "| log evidence (log mean acceptance probability) | -1.000 ± 0.01 | -2.000 ± 0.02 |\n"}) {
    EXPECT_NE(out.find(row), std::string::npos) << row << "\nnot in\n" << out;
  }
}

// Nine rows are the header and one for each of the eight bins.
TEST(CsvOutput, RowsCarryEveryFigureExactlyAndTheRunsFiguresOnce) {
  const HandRun run;
  const auto rows = csvRows(formatCsv(run.shares, &run.summary, WeightKind::simulated));
  ASSERT_EQ(rows.size(), 9u);
  const std::vector<std::string>& header = rows[0];
  ASSERT_EQ(header.size(), 44u);
  EXPECT_EQ(header[0], "people_known");
  EXPECT_EQ(header[1], "mean_share");
  // Looks a cell up by its column's name, so the checks below do not depend on column positions.
  // EXPECT_LT lets the test go on after a failure, so the index is tested again before use; the
  // "(missing)" it then yields makes std::stod throw, which also fails the test.
  const auto at = [&](std::size_t row, const char* column) {
    const std::size_t c = testing::csvColumn(header, column);
    EXPECT_LT(c, header.size()) << column;
    return c < rows[row].size() ? rows[row][c] : std::string("(missing)");
  };
  for (std::size_t bin = 0; bin < 8; ++bin) {
    // Row 0 is the header, so bin 0 is on row 1 and bin 7 on row 8.
    const std::size_t row = bin + 1;
    // Holds for the later rows too: the run's figures are left empty there, but their cells must
    // still be present to keep the columns aligned.
    ASSERT_EQ(rows[row].size(), header.size()) << bin;
    const BinSummary& b = run.summary.bins[bin];
    EXPECT_EQ(std::stoll(at(row, "people_known")), b.N);
    // Shortest round-trip digits: each field reads back as the same double.
    EXPECT_EQ(std::stod(at(row, "mean_share")), b.mean_share);
    EXPECT_EQ(std::stod(at(row, "share_q05")), b.q05);
    EXPECT_EQ(std::stod(at(row, "share_q50")), b.q50);
    EXPECT_EQ(std::stod(at(row, "share_q95")), b.q95);
    EXPECT_EQ(std::stod(at(row, "share_mcse")), b.mcse);
    EXPECT_EQ(std::stod(at(row, "share_sd")), b.sd);
    EXPECT_EQ(std::stod(at(row, "share_q50_mcse")), b.mcse_q50);
    EXPECT_EQ(std::stod(at(row, "prior_mean_share")), 0.125);
    EXPECT_EQ(std::stod(at(row, "contraction")), b.contraction);
    // The run's figures are on the first row, and empty on the others.
    if (row > 1) {
      // A sample of the columns that belong to the run, not to a bin; it includes a count, a text
      // and figures of different parts of the summary.
      for (const char* column : {"positive_candidates", "total_weight", "people_known_mean", "warning", "predictive_candidates"}) {
        EXPECT_EQ(at(row, column), "") << column;
      }
    }
  }
  const RunSummary& r = run.summary.run;
  // Compared as text, since a count has to be written as "3" and not as "3.0", which std::stod
  // could not tell apart.
  EXPECT_EQ(at(1, "positive_candidates"), "3");
  EXPECT_EQ(std::stod(at(1, "total_weight")), 8.0);
  EXPECT_EQ(std::stod(at(1, "acceptance_rate")), r.acceptance_rate);
  EXPECT_EQ(std::stod(at(1, "effective_sample_size")), r.effective_sample_size);
  EXPECT_EQ(at(1, "effective_sample_size_from_batches"), "false");
  EXPECT_EQ(at(1, "batches"), "0");  // independent candidates: no batches
  // (1 * 24 + 3 * 28 + 4 * 16) / 8 = 172 / 8.
  EXPECT_EQ(std::stod(at(1, "people_known_mean")), 21.5);
  EXPECT_EQ(std::stod(at(1, "people_known_mcse")), r.people_known_mcse);
  EXPECT_EQ(at(1, "median_people_known_q05"), "16");  // a whole number
  EXPECT_EQ(at(1, "prior_draws"), "1000");
  EXPECT_EQ(std::stod(at(1, "prior_median_people_known_q95")), 1024.0);
  // The sample size of about 2.46 is below 100, so the note is not empty and this is more than a
  // comparison of two blanks.
  EXPECT_EQ(at(1, "warning"), lowEffectiveSampleSizeNote(r.effective_sample_size));
}

// With the run's options every row says how it was made, so two runs that
// differ only in their prior give files that differ in their prior column;
// a file name with a comma is quoted.
TEST(CsvOutput, SettingsColumnsNameTheRun) {
  const HandRun run;
  ProgramOptions uniform;
  ProgramOptions dirichlet = uniform;
  dirichlet.config.prior = Prior{PriorKind::dirichlet, 0.5};
  // No summary but the run's options: the settings columns then directly follow people_known and
  // mean_share, 2 + 10 columns in all.
  const auto uniform_rows = csvRows(formatCsv(run.shares, nullptr, WeightKind::simulated, &uniform));
  const auto dirichlet_rows = csvRows(formatCsv(run.shares, nullptr, WeightKind::simulated, &dirichlet));
  const std::vector<std::string> settings = {"data",    "observed_counts", "prior", "tolerance",
                                             "weights", "surveys_per_candidate", "sampler", "candidates",
                                             "seed",    "match_probability"};
  // This must stop the test on failure, because the next line steps two columns into the header.
  ASSERT_EQ(uniform_rows[0].size(), 2 + settings.size());
  EXPECT_EQ(std::vector<std::string>(uniform_rows[0].begin() + 2, uniform_rows[0].end()), settings);
  const std::size_t prior = testing::csvColumn(uniform_rows[0], "prior");
  // Unlike the summary's run figures, which stand on the first row alone, the settings are
  // repeated on all eight bin rows.
  for (std::size_t row = 1; row < 9; ++row) {
    ASSERT_EQ(uniform_rows[row].size(), uniform_rows[0].size());
    EXPECT_EQ(uniform_rows[row][prior], "uniform");
    EXPECT_EQ(dirichlet_rows[row][prior], "dirichlet:0.5");
    // The counts are joined by spaces, so this cell needs no quotes.
    EXPECT_EQ(uniform_rows[row][testing::csvColumn(uniform_rows[0], "observed_counts")], "69 46 19 14");
    // The chance as a number that reads back to the same double.
    EXPECT_EQ(std::stod(uniform_rows[row][testing::csvColumn(uniform_rows[0], "match_probability")]),
              kBirthdayMatchChance);
  }
  ProgramOptions from_file = uniform;
  from_file.responses = ResponsesInfo{"survey, 2026.csv", "matches", 148, 2, ""};
  // The commas around the quoted name show that it fills exactly one cell, with other cells on
  // both sides.
  EXPECT_NE(formatCsv(run.shares, nullptr, WeightKind::simulated, &from_file).find(",\"survey, 2026.csv\","),
            std::string::npos);
}

TEST(CsvOutput, WithoutSummaryTwoColumnsAndNaNWhenNoWeight) {
  // Three entries that were given no weight: there is nothing to average, so the shares are NaN,
  // yet all eight bins keep their row.
  const std::vector<double> shares = posteriorShares(ResultTable(3));
  const std::string csv = formatCsv(shares, nullptr, WeightKind::simulated);
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "people_known,mean_share");
  // The newline in front ties the match to the start of a row, and 2048 is the last bin.
  EXPECT_NE(csv.find("\n2048,NaN\n"), std::string::npos);
  EXPECT_EQ(csvRows(csv).size(), 9u);
}

TEST(JsonOutput, SettingsTellHowTheFiguresWereMade) {
  const HandRun run;
  ProgramOptions options;
  // Four counts and a tolerance of 1; persons_per_survey below is derived from the counts, 5 + 4 +
  // 3 + 2 = 14.
  options.config.survey = Survey{{5, 4, 3, 2}, 1};
  // Candidates and surveys match the hand table's 5 entries and 10 surveys, so the settings agree
  // with the summary beside them.
  options.config.candidates = 5;
  options.config.n_surveys = testing::kHandSurveys;
  options.config.seed = 9;
  options.config.threads = 3;
  options.summary = true;
  const nlohmann::json doc = nlohmann::json::parse(formatJson(options, run.shares, &run.summary));
  const nlohmann::json& settings = doc.at("settings");
  EXPECT_EQ(settings.at("observed"), nlohmann::json({5, 4, 3, 2}));
  EXPECT_EQ(settings.at("tolerance"), 1);
  EXPECT_EQ(settings.at("persons_per_survey"), 14);
  EXPECT_EQ(settings.at("candidates"), 5);
  EXPECT_EQ(settings.at("surveys_per_candidate"), 10);
  EXPECT_EQ(settings.at("seed"), 9);
  // The test sets no number of workers: it is 32 here although threads is 3, so it does not follow
  // the thread count.
  EXPECT_EQ(settings.at("workers"), 32);
  EXPECT_EQ(settings.at("weights"), "simulated");
  // The thread count never changes a figure, so it is not a setting of the
  // result: the bytes must not depend on it.
  EXPECT_FALSE(settings.contains("threads"));
  // Pinned text, to be changed together with the program's version.
  EXPECT_EQ(doc.at("version"), "1.0.0");

  // Comes before the indexing below: at() throws on a missing key and the assertion stops on a
  // short array, whereas operator[] on a const document requires the element to exist.
  ASSERT_EQ(doc.at("bins").size(), 8u);
  EXPECT_EQ(doc["bins"][0].at("people_known"), 16);
  EXPECT_EQ(doc["bins"][0].at("mean_share").get<double>(), 0.65625);
  EXPECT_EQ(doc["bins"][0].at("share_q50").get<double>(), 0.5);
  EXPECT_EQ(doc["bins"][1].at("share_mcse").get<double>(), run.summary.bins[1].mcse);
  const nlohmann::json& summary = doc.at("summary");
  EXPECT_EQ(summary.at("weights"), "simulated");
  EXPECT_EQ(summary.at("positive_candidates"), 3);
  EXPECT_EQ(summary.at("total_weight").get<double>(), 8.0);
  EXPECT_EQ(summary.at("effective_sample_size").get<double>(), run.summary.run.effective_sample_size);
  // Sorted, the averages are 16 (w 4), 24 (w 1) and 28 (w 3), cumulative 4, 5, 8; 95% of the
  // weight is 7.6, first reached at 28.
  EXPECT_EQ(summary.at("people_known_q95").get<double>(), 28.0);
  EXPECT_EQ(doc["bins"][0].at("contraction").get<double>(), run.summary.bins[0].contraction);
  EXPECT_EQ(doc["bins"][0].at("share_q95_mcse").get<double>(), run.summary.bins[0].mcse_q95);
  EXPECT_EQ(doc["bins"][3].at("prior_share_q95").get<double>(), 0.4);
  EXPECT_EQ(summary.at("people_known_mcse").get<double>(), run.summary.run.people_known_mcse);
  EXPECT_EQ(summary.at("median_people_known_mean").get<double>(), 22.0);
  EXPECT_EQ(summary.at("prior_median_people_known_q50").get<double>(), 256.0);
  // A JSON boolean, where the CSV has the text "false".
  EXPECT_EQ(summary.at("effective_sample_size_from_batches"), false);
  EXPECT_EQ(summary.at("warning"), lowEffectiveSampleSizeNote(run.summary.run.effective_sample_size));
}

TEST(JsonOutput, NoSummaryUnlessAskedAndNullForNaN) {
  const ResultTable table(2);
  const std::vector<double> shares = posteriorShares(table);
  // addPriorComparison is left out on purpose of the check on contraction below, which has no
  // value without a prior.
  const PosteriorSummary summary = summarizePosterior(table, 10);
  ProgramOptions options;
  options.format = OutputFormat::json;
  const nlohmann::json plain = nlohmann::json::parse(renderOutput(options, shares, &summary));
  EXPECT_FALSE(plain.contains("summary"));
  EXPECT_FALSE(plain["bins"][0].contains("share_q05"));
  // JSON has no NaN, so a figure that does not exist is written as null and its key stays.
  EXPECT_TRUE(plain["bins"][0].at("mean_share").is_null());
  options.summary = true;
  const nlohmann::json full = nlohmann::json::parse(renderOutput(options, shares, &summary));
  EXPECT_TRUE(full["bins"][3].at("share_q95").is_null());
  EXPECT_TRUE(full.at("summary").at("people_known_mean").is_null());
  // With no weight the sample size is a true 0, not NaN, so it remains a number and falls below
  // the warning's limit of 100.
  EXPECT_EQ(full.at("summary").at("effective_sample_size").get<double>(), 0.0);
  EXPECT_TRUE(full["bins"][0].at("contraction").is_null());  // no prior set beside it
  EXPECT_TRUE(full.at("summary").at("warning").is_string());  // no weight is no sample
}

TEST(SamplesFile, PositiveCandidatesWithRoundTripMasses) {
  ResultTable table = testing::handTable();
  // Entry 2's masses now add up to 1.1; the expected row shows them written as they are, without
  // rescaling.
  table[2].IntProbs[2] = 0.1;  // not exact in binary: needs all its digits
  std::FILE* file = std::tmpfile();
  ASSERT_TRUE(writeSamplesCsv(table, file));
  // Reading after writing on the same stream needs a repositioning in between, and the text has to
  // be read from its start.
  std::rewind(file);
  std::string text;
  // c is an int so that EOF stays distinct from every byte value.
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  std::fclose(file);
  // Entries 0 and 3 have weight 0 and are skipped, but the others keep their table index: 1, 2, 4
  // and not 0, 1, 2.
  EXPECT_EQ(text,
            "index,weight,p16,p32,p64,p128,p256,p512,p1024,p2048\n"
            "1,1,0.5,0.5,0,0,0,0,0,0\n"
            "2,3,0.25,0.75,0.1,0,0,0,0,0\n"
            "4,4,1,0,0,0,0,0,0,0\n");
  // One third needs 16 digits to read back as the same double, while whole numbers such as the
  // weight 2 get no decimal point.
  EXPECT_EQ(formatSampleRow(0, testing::candidate({1.0 / 3, 2.0 / 3, 0, 0, 0, 0, 0, 0}, 2)),
            "0,2,0.3333333333333333,0.6666666666666666,0,0,0,0,0,0\n");
}

}  // namespace
}  // namespace netsize
