// Scale-up surveys through the executable: the named JSON fields, the
// respondents file, the same bytes on any number of threads, and the
// refusals with their statuses, leaving no file behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>

#include "program_runner.h"

namespace netsize {
namespace {

namespace fs = std::filesystem;

const bool kUnderEmulator = !std::vector<std::string>{NETSIZE_TEST_EMULATOR}.empty();
using testing::runNetsize;

constexpr const char* kGroups = "name,size\na,20000\nb,50000\nc,10000\n";
constexpr const char* kAnswers =
    "person,a,b,c,h\n"
    "p01,4,12,2,1\n"
    "p02,8,20,3,0\n"
    "p03,2,6,1,0\n"
    "p04,5,NA,2,2\n"
    "p05,10,25,6,1\n"
    "p06,3,9,1.0,0\n"
    "p07,6,14,3,\n"
    "p08,4,12,2,1\n"
    "p09,1,4,0,0\n"
    "p10,7,18,4,1\n"
    "p11,5,11,2,0\n"
    "p12,9,22,5,3\n";

class ScaleUpEndToEnd : public ::testing::Test {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "netsize-scaleup-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    write("groups.csv", kGroups);
    write("answers.csv", kAnswers);
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(const std::string& name, const std::string& text) const { std::ofstream(dir / name) << text; }
  std::vector<std::string> base() const {
    return {"--responses", (dir / "answers.csv").string(), "--known-populations", (dir / "groups.csv").string(),
            "--population", "1000000", "--hidden", "h", "--candidates", "800"};
  }
  fs::path dir;
};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(ScaleUpEndToEnd, JsonCarriesTheNamedFieldsBesideTheRespondentsFile) {
  const fs::path respondents = dir / "respondents.csv";
  const auto r = runNetsize(plus(base(), {"--format", "json", "--holdout", "--respondents", respondents.string()}));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  // By hand: the twelve respondents' known answers total 64 + 153 (p04's NA
  // as 0) + 31 = 248, so their mean degree is 10^6 * 248 / (12 * 80000).
  EXPECT_DOUBLE_EQ(doc["known_population_degrees"]["mean"].get<double>(), 1e6 * 248 / (12 * 80000.0));
  const nlohmann::json& hidden = doc["hidden_populations"].at(0);
  EXPECT_EQ(hidden["name"], "h");
  // 9 connections over the sum of the degrees, 12 times that mean.
  EXPECT_DOUBLE_EQ(hidden["scale_up_estimate"].get<double>(), 1e6 * 9 / (1e6 * 248 / 80000.0));
  const double lo = hidden["interval_90"][0].get<double>();
  const double hi = hidden["interval_90"][1].get<double>();
  EXPECT_LT(lo, hidden["posterior_median"].get<double>());
  EXPECT_LT(hidden["posterior_median"].get<double>(), hi);
  EXPECT_GT(doc["summary"]["people_known_mean"].get<double>(), 0);
  ASSERT_EQ(doc["holdout"].size(), 3u);
  EXPECT_EQ(doc["holdout"][1]["name"], "b");
  EXPECT_EQ(doc["holdout"][1]["known_size"], 50000);
  EXPECT_GT(doc["holdout"][1]["posterior_mean"].get<double>(), 0);
  EXPECT_EQ(doc["questions"][1]["missing_answers"], 1);

  std::ifstream in(respondents);
  std::string header, first;
  std::getline(in, header);
  std::getline(in, first);
  EXPECT_EQ(header, "person,posterior_mean_degree,interval_90_low,interval_90_high,known_population_degree");
  EXPECT_EQ(first.substr(0, 4), "p01,");
}

// The same classic figures in the other formats: 9 * 80000 / 248 = 2903.2.
TEST_F(ScaleUpEndToEnd, MarkdownAndCsvCarryTheClassicFigures) {
  const auto md = runNetsize(base());
  ASSERT_EQ(md.exit_status, 0) << md.err;
  EXPECT_NE(md.out.find("\n| h | 2903 | "), std::string::npos) << md.out;
  EXPECT_NE(md.out.find("Classic known-population degrees: mean 258.3, median 225.0, max 512.5"), std::string::npos)
      << md.out;
  const auto csv = runNetsize(plus(base(), {"--format", "csv"}));
  ASSERT_EQ(csv.exit_status, 0) << csv.err;
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')), "section,name,statistic,value");
  EXPECT_NE(csv.out.find("\nhidden_population,h,scale_up_estimate,2903.2258064516127\n"), std::string::npos) << csv.out;
  EXPECT_NE(csv.out.find("\nmissing_answers,b,count,1\n"), std::string::npos);
}

TEST_F(ScaleUpEndToEnd, SameBytesOnAnyNumberOfThreadsAndEitherSampler) {
  for (const char* sampler : {"smc", "prior"}) {
    const auto one = runNetsize(plus(base(), {"--sampler", sampler, "--threads", "1", "--format", "csv"}));
    const auto four = runNetsize(plus(base(), {"--sampler", sampler, "--threads", "4", "--format", "csv"}));
    ASSERT_EQ(one.exit_status, 0) << one.err;
    EXPECT_EQ(one.out, four.out) << sampler;
  }
}

// One question of chance 1/365 answered 0, 1, 2 or 3 and more by the
// built-in survey's 148 respondents is the built-in survey's model: the same
// posterior as --weights exact --tolerance 0, and an evidence smaller by the
// multinomial coefficient 148! / (69! 46! 19! 14!), since the scale-up
// likelihood is that of the respondents in their order and the built-in one
// that of the counts.
TEST_F(ScaleUpEndToEnd, OneBirthdayQuestionIsTheBuiltInSurveysModel) {
  std::string rows = "matches\n";
  const std::pair<int, int> counts[] = {{0, 69}, {1, 46}, {2, 19}, {3, 14}};
  for (const auto& [answer, respondents] : counts) {
    for (int i = 0; i < respondents; ++i) rows += std::to_string(answer) + "\n";
  }
  write("birthday.csv", rows);
  write("birthday-group.csv", "name,size\nmatches,1\n");
  const auto scale_up = runNetsize({"--responses", (dir / "birthday.csv").string(), "--known-populations",
                                    (dir / "birthday-group.csv").string(), "--population", "365", "--top-code", "3",
                                    "--bins", "16,32,64,128,256,512,1024,2048", "--prior", "uniform",
                                    "--candidates", "4000", "--format", "json"});
  const auto built_in = runNetsize({"--weights", "exact", "--tolerance", "0", "--sampler", "smc", "--candidates",
                                    "4000", "--summary", "--format", "json"});
  ASSERT_EQ(scale_up.exit_status, 0) << scale_up.err;
  ASSERT_EQ(built_in.exit_status, 0) << built_in.err;
  const nlohmann::json a = nlohmann::json::parse(scale_up.out);
  const nlohmann::json b = nlohmann::json::parse(built_in.out);
  // The two samplers' layouts differ, so the shares agree within their Monte
  // Carlo errors: four times the built-in run's, taken as both runs' (the
  // difference's error is sqrt(2) times one run's). A model that differed
  // would be off by far more: the shares' posterior sds are 0.02 to 0.08.
  for (std::size_t bin = 0; bin < 8; ++bin) {
    const double error = b["bins"][bin]["share_mcse"].get<double>();
    EXPECT_NEAR(a["degree_distribution"][bin]["share"].get<double>(), b["bins"][bin]["mean_share"].get<double>(),
                4 * std::sqrt(2.0) * error)
        << bin;
  }
  EXPECT_NEAR(a["summary"]["people_known_mean"].get<double>(), b["summary"]["people_known_mean"].get<double>(), 1);
  const double log_multinomial =
      std::lgamma(149.0) - std::lgamma(70.0) - std::lgamma(47.0) - std::lgamma(20.0) - std::lgamma(15.0);
  EXPECT_NEAR(a["summary"]["log_evidence"].get<double>() + log_multinomial, b["summary"]["log_evidence"].get<double>(),
              0.05);
}

// The fixture with b recorded in ranges, by label and by code: the report
// names the rule and how each estimate reads it, and the classic degrees
// use the midpoints (the most, p05: 10 + 16 + 6 people of the 80,000 in
// the groups).
TEST_F(ScaleUpEndToEnd, RangedAnswersAreReadAndSaidSo) {
  // Codes are the ranges' positions: 1 is 1-10, 2 is 11-15, 3 is 16+.
  const std::string ranged =
      "person,a,b,c,h\n"
      "p01,4,11-15,2,1\np02,8,16+,3,0\np03,2,1,1,0\np04,5,NA,2,2\np05,10,3,6,1\np06,3,1-10,1.0,0\n"
      "p07,6,11-15,3,\np08,4,2,2,1\np09,1,1-10,0,0\np10,7,16+,4,1\np11,5,11-15,2,0\np12,9,16+,5,3\n";
  write("ranged.csv", ranged);
  auto args = base();
  args[1] = (dir / "ranged.csv").string();
  const auto r = runNetsize(plus(args, {"--answer-ranges", "b=0,1-10,11-15,16+", "--format", "json"}));
  ASSERT_EQ(r.exit_status, 0) << r.err << ranged;
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["questions"][1]["answer_ranges"], "0,1-10,11-15,16+");
  EXPECT_EQ(doc["questions"][1]["classic_midpoints"]["16+"], 16);
  EXPECT_EQ(doc["questions"][1]["classic_midpoints"]["1-10"], 5.5);
  EXPECT_DOUBLE_EQ(doc["known_population_degrees"]["max"].get<double>(), 1e6 * (10 + 16 + 6) / 80000);
  const auto md = runNetsize(plus(args, {"--answer-ranges", "b=0,1-10,11-15,16+"}));
  ASSERT_EQ(md.exit_status, 0) << md.err;
  EXPECT_NE(md.out.find("- Answers in ranges: b in 0,1-10,11-15,16+; the Bayesian model sums each range's binomial "
                        "terms, the classic estimators use its midpoint (an open range such as 11+ its low end)\n"),
            std::string::npos)
      << md.out;
}

// The samples file's rows reproduce the report's figures: their weights
// total 1 and weigh the average degrees to the posterior mean; the plot is
// a picture with a bar per row of the degree table.
TEST_F(ScaleUpEndToEnd, SamplesAndPlotCarryThePosterior) {
  const fs::path samples = dir / "samples.csv";
  const fs::path plot = dir / "degrees.svg";
  const auto r = runNetsize(plus(base(), {"--format", "json", "--samples", samples.string(), "--plot", plot.string()}));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  std::ifstream in(samples);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.substr(0, 48), "index,weight,average_degree,share_1,share_2,shar");
  EXPECT_EQ(line.substr(line.size() - 19), ",share_10000,size_h");
  double total = 0, weighted = 0, hidden = 0;
  std::size_t rows = 0;
  while (std::getline(in, line)) {
    std::vector<double> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(std::stod(cell));
    ASSERT_EQ(fields.size(), 3u + 64 + 1);
    double shares = 0;
    for (std::size_t g = 3; g < 67; ++g) shares += fields[g];
    EXPECT_NEAR(shares, 1, 1e-12);
    total += fields[1];
    weighted += fields[1] * fields[2];
    hidden += fields[1] * fields[67];
    ++rows;
  }
  EXPECT_GT(rows, 100u);
  EXPECT_NEAR(total, 1, 1e-12);
  const double mean = doc["summary"]["people_known_mean"].get<double>();
  EXPECT_NEAR(weighted, mean, 1e-9 * mean);
  const double hidden_mean = doc["hidden_populations"][0]["posterior_mean"].get<double>();
  EXPECT_NEAR(hidden, hidden_mean, 1e-9 * hidden_mean);
  std::ifstream picture(plot);
  const std::string svg(std::istreambuf_iterator<char>(picture), {});
  EXPECT_EQ(svg.substr(0, 4), "<svg");
  std::size_t bars = 0;
  for (std::size_t at = svg.find("fill=\"#4a7ab5\""); at != std::string::npos; at = svg.find("fill=\"#4a7ab5\"", at + 1)) ++bars;
  EXPECT_EQ(bars, 16u);
  EXPECT_NE(svg.find("seed 0"), std::string::npos);
}

// --target-error in percent of the average degree: reached, the figures
// are those of --candidates at the last round's size; out of reach of
// --max-candidates, the last round's report and files all the same, marked
// as the best so far, with status 75.
TEST_F(ScaleUpEndToEnd, TargetErrorRoundsReachOrStopAtTheBestSoFar) {
  auto args = base();
  args.resize(args.size() - 2);  // no --candidates: the first round is the default
  const auto reached = runNetsize(plus(args, {"--target-error", "2", "--format", "json"}));
  ASSERT_EQ(reached.exit_status, 0) << reached.err;
  const std::string prefix = "netsize: --target-error 2 reached with ";
  ASSERT_EQ(reached.err.substr(0, prefix.size()), prefix) << reached.err;
  const nlohmann::json doc = nlohmann::json::parse(reached.out);
  EXPECT_EQ(doc["settings"]["target_error_percent"], 2);
  EXPECT_EQ(doc["settings"]["target_reached"], true);
  const auto particles = doc["settings"]["candidates"].get<std::int64_t>();
  EXPECT_EQ(reached.err.substr(prefix.size(), reached.err.find(' ', prefix.size()) - prefix.size()), std::to_string(particles));
  const double mean = doc["summary"]["people_known_mean"].get<double>();
  EXPECT_LE(100 * doc["summary"]["people_known_mean_mcse"].get<double>() / mean, 2);
  const auto direct = runNetsize(plus(args, {"--candidates", std::to_string(particles), "--format", "json"}));
  ASSERT_EQ(direct.exit_status, 0) << direct.err;
  nlohmann::json same = nlohmann::json::parse(direct.out);
  EXPECT_TRUE(same["settings"]["target_reached"].is_null());
  same["settings"]["target_error_percent"] = 2;
  same["settings"]["target_reached"] = true;
  EXPECT_EQ(same, doc);

  // Rounds of 800 and then 1600 particles, the limit, far from the target.
  const fs::path samples = dir / "samples.csv";
  const fs::path direct_samples = dir / "direct-samples.csv";
  const auto missed = runNetsize(plus(base(), {"--target-error", "0.001", "--max-candidates", "1600", "--samples",
                                               samples.string()}));
  EXPECT_EQ(missed.exit_status, 75);
  EXPECT_NE(missed.err.find("netsize: --target-error 0.001 not reached with 1600 particles, the --max-candidates limit: "
                            "the average degree's Monte Carlo error is "),
            std::string::npos)
      << missed.err;
  EXPECT_NE(missed.err.find("; a larger --max-candidates (about "), std::string::npos) << missed.err;
  EXPECT_TRUE(missed.err.ends_with(
      "netsize: the results are the best so far, not what --target-error asked for (status 75)\n"))
      << missed.err;
  args = base();
  args.back() = "1600";
  const auto last_round = runNetsize(plus(args, {"--samples", direct_samples.string()}));
  ASSERT_EQ(last_round.exit_status, 0) << last_round.err;
  // The report of --candidates 1600, its error line marked.
  std::string marked = last_round.out;
  const std::size_t error_line = marked.find("\n", marked.find("Monte Carlo error of the average degree: "));
  ASSERT_NE(error_line, std::string::npos) << marked;
  marked.insert(error_line, "; --target-error 0.001 (% of the average degree) not reached with 1600 particles, the "
                            "--max-candidates limit: these figures are the best so far");
  EXPECT_EQ(missed.out, marked);
  const auto text = [](const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_FALSE(text(samples).empty());
  EXPECT_EQ(text(samples), text(direct_samples));
}

// Tables simulated with the fixture's twelve respondents (and its missing
// answers) under truths from the prior are estimated calibrated.
TEST_F(ScaleUpEndToEnd, CalibratesOnASmallTable) {
  // Twenty whole runs take minutes under an emulator, which proves bytes:
  // a verdict is the native builds' to prove.
  if (kUnderEmulator) GTEST_SKIP() << "calibrated natively only";
  auto args = base();
  args.insert(args.begin(), "calibrate");
  const auto r = runNetsize(plus(args, {"--replicates", "20"}));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("| average degree | "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("| size of h | "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nOverall: pass\n"), std::string::npos) << r.out;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The run stopped by SIGINT once some units are finished (a hook of the
// program raises it then), twice, and resumed: every output is the bytes
// of the run that never stopped, on one thread or three.
TEST_F(ScaleUpEndToEnd, InterruptedRunsResumeToTheUninterruptedBytes) {
  // Fourteen whole runs: minutes under an emulator, whose part is the
  // arithmetic's bytes, not the checkpoint file's.
  if (kUnderEmulator) GTEST_SKIP() << "resumed natively only";
  const fs::path samples = dir / "samples.csv";
  const fs::path respondents = dir / "respondents.csv";
  const fs::path checkpoint = dir / "run.ckpt";
  for (const char* sampler : {"smc", "prior"}) {
    const auto args = plus(base(), {"--sampler", sampler, "--holdout", "--format", "json", "--samples",
                                    samples.string(), "--respondents", respondents.string()});
    const auto uninterrupted = runNetsize(args);
    ASSERT_EQ(uninterrupted.exit_status, 0) << uninterrupted.err;
    const std::string uninterrupted_samples = contents(samples);
    const std::string uninterrupted_respondents = contents(respondents);
    for (const char* threads : {"1", "3"}) {
      SCOPED_TRACE(std::string(sampler) + " on " + threads + " threads");
      fs::remove(samples);
      fs::remove(respondents);
      fs::remove(checkpoint);
      const auto run = plus(args, {"--threads", threads, "--checkpoint", checkpoint.string()});
      std::string saved;
      for (int stop = 0; stop < 2; ++stop) {
        // Of 20 islands or 4 stretches a run: the second stop is in a
        // held-out group's run.
        const std::string after = std::string("NETSIZE_TEST_INTERRUPT_AFTER_UNITS=") + (sampler[0] == 's' ? "12" : "3");
        const auto stopped = runNetsize(run, ".", nullptr, {"env", after});
        EXPECT_EQ(stopped.exit_status, 130);
        EXPECT_EQ(stopped.out, "");
        EXPECT_EQ(stopped.err, "netsize: stopped by signal 2 (Interrupt); nothing was written\n");
        EXPECT_FALSE(fs::exists(samples) || fs::exists(respondents));
        EXPECT_GT(contents(checkpoint).size(), saved.size());  // each stop saves more
        saved = contents(checkpoint);
      }
      const auto resumed = runNetsize(run);
      EXPECT_EQ(resumed.exit_status, 0) << resumed.err;
      EXPECT_EQ(resumed.out, uninterrupted.out);
      EXPECT_EQ(resumed.err, uninterrupted.err);
      EXPECT_EQ(contents(samples), uninterrupted_samples);
      EXPECT_EQ(contents(respondents), uninterrupted_respondents);
      // A complete checkpoint gives the run again without a unit to do.
      EXPECT_EQ(runNetsize(run, ".", nullptr, {"env", "NETSIZE_TEST_INTERRUPT_AFTER_UNITS=1"}).out, uninterrupted.out);
    }
  }
}

TEST_F(ScaleUpEndToEnd, ACheckpointOfOtherDataOrSettingsOrDamagedIsRefusedAndKept) {
  const fs::path checkpoint = dir / "run.ckpt";
  const auto args = plus(base(), {"--checkpoint", checkpoint.string()});
  ASSERT_EQ(runNetsize(args).exit_status, 0);
  const std::string good = contents(checkpoint);
  ASSERT_EQ(runNetsize(plus(base(), {"--holdout", "--checkpoint", (dir / "held.ckpt").string()})).exit_status, 0);
  const std::string held = contents(dir / "held.ckpt");
  std::string damaged = good;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x04);
  const std::string one_question = [&] {
    const auto made = runNetsize({"--candidates", "64", "--surveys", "50", "--checkpoint", "one.ckpt"}, dir.string());
    EXPECT_EQ(made.exit_status, 0) << made.err;
    return contents(dir / "one.ckpt");
  }();
  const std::string refused = "netsize: --checkpoint \"" + checkpoint.string() + "\" is not accepted: ";
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> more;
    std::string answers;
    std::string message;
  };
  const std::string other_answers = std::string(kAnswers) + "p13,1,2,3,0\n";
  const std::vector<Case> cases = {
      {"another seed", good, {"--seed", "4"}, kAnswers, "it was made with seed 0, this run has seed 4"},
      {"another sampler", good, {"--sampler", "prior"}, kAnswers, "it was made with sampler smc, this run has sampler prior"},
      {"the held-out runs too", good, {"--holdout"}, kAnswers, "it was made with holdout off, this run has holdout on"},
      {"one too large to be this run's", held, {}, kAnswers, "it was made with holdout on, this run has holdout off"},
      {"other answers", good, {}, other_answers, "it was made with responses data CRC-32 "},
      {"damaged", damaged, {}, kAnswers, "it is damaged (checksum mismatch)"},
      {"truncated", good.substr(0, good.size() - 9), {}, kAnswers, "it is truncated"},
      {"a one-question run's", one_question, {}, kAnswers,
       "it is the checkpoint of a one-question survey's run, not of this scale-up run"},
  };
  for (const Case& c : cases) {
    write("answers.csv", c.answers);
    std::ofstream(checkpoint, std::ios::binary) << c.file;
    const auto r = runNetsize(plus(args, c.more));
    EXPECT_EQ(r.exit_status, 64) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err.substr(0, refused.size() + c.message.size()), refused + c.message) << c.what;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.what << ": " << r.err;
    EXPECT_EQ(contents(checkpoint), c.file) << c.what << ": left as it was";
  }
  // And the one-question runs refuse a scale-up run's.
  std::ofstream(dir / "one.ckpt", std::ios::binary) << good;
  const auto r = runNetsize({"--candidates", "64", "--surveys", "50", "--checkpoint", "one.ckpt"}, dir.string());
  EXPECT_EQ(r.exit_status, 64);
  EXPECT_EQ(r.err, "netsize: --checkpoint \"one.ckpt\" is not accepted: it is a scale-up survey's checkpoint, not one "
                   "of this run\n");
}

TEST_F(ScaleUpEndToEnd, RefusalsNameTheProblemAndWriteNothing) {
  write("negative.csv", "person,a,b,c,h\np1,1,2,3,4\np2,1,-2,3,4\n");
  write("missing.csv", "person,a,c,h\np1,1,3,4\n");
  write("one-group.csv", "name,size\na,20000\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message_start;
  };
  const std::string answers = (dir / "answers.csv").string();
  const std::string groups = (dir / "groups.csv").string();
  const std::vector<Case> cases = {
      {{"--responses", answers, "--known-populations", groups}, 64,
       "netsize: a scale-up survey needs --responses FILE, --known-populations GROUPS and --population N; "
       "--population is not given"},
      {{"--hidden", "h", "--observed", "1,2,3,4"}, 64, "netsize: --hidden is not accepted with --observed"},
      {{"--responses", "-", "--known-populations", "-", "--population", "1000000"}, 64,
       "netsize: --responses and --known-populations cannot both be - (standard input holds one file)"},
      {plus(base(), {"--weights", "simulated"}), 64, "netsize: --weights \"simulated\" is not accepted: expected exact"},
      {plus(base(), {"--bins", "5..2:10"}), 64, "netsize: --bins \"5..2:10\" is not accepted"},
      {{"--responses", answers, "--known-populations", (dir / "none.csv").string(), "--population", "1000000"}, 66,
       "netsize: --known-populations \""},
      {{"--responses", (dir / "negative.csv").string(), "--known-populations", groups, "--population", "1000000"}, 65,
       "netsize: --responses \"" + (dir / "negative.csv").string() + "\": line 3, column \"b\": a negative answer"},
      {{"--responses", (dir / "missing.csv").string(), "--known-populations", groups, "--population", "1000000"}, 65,
       "netsize: --known-populations names the column \"b\""},
      {{"--responses", answers, "--known-populations", (dir / "one-group.csv").string(), "--population", "1000000",
        "--holdout"},
       65, "netsize: --holdout needs at least two known groups"},
      {plus(base(), {"--bins", "1,2,3"}), 65, "netsize: --responses \"" + answers + "\": respondent \"p01\""},
      {plus(base(), {"--checkpoint", (dir / "run.ckpt").string(), "--target-error", "1"}), 64,
       "netsize: --checkpoint \"" + (dir / "run.ckpt").string() +
           "\" is not accepted: expected no --checkpoint with --target-error"},
      {plus(base(), {"--checkpoint", (dir / "s.csv").string(), "--samples", (dir / "s.csv").string()}), 64,
       "netsize: --checkpoint \"" + (dir / "s.csv").string() + "\" is not accepted: expected a file other than"},
      {plus(base(), {"--checkpoint", answers}), 64,
       "netsize: --checkpoint \"" + answers + "\" is not accepted: expected a file other than the --responses"},
      {plus(base(), {"--checkpoint", (dir / "run.ckpt").string(), "--checkpoint-interval", "0"}), 64,
       "netsize: --checkpoint-interval \"0\" is not accepted: expected a number of seconds above 0"},
      {plus(base(), {"--checkpoint", (dir / "no-such-dir" / "run.ckpt").string()}), 64,
       "netsize: --checkpoint \"" + (dir / "no-such-dir" / "run.ckpt").string() +
           "\" is not accepted: expected a file that can be created"},
      {plus(base(), {"--max-candidates", "5000"}), 64,
       "netsize: --max-candidates \"5000\" is not accepted: expected a limit for --target-error"},
      {plus(base(), {"--plot", (dir / "p.gif").string()}), 64, "netsize: --plot \""},
      {plus(base(), {"--answer-ranges", "b=0,1,2-5"}), 64,
       "netsize: --answer-ranges \"b=0,1,2-5\" is not accepted: expected COL=RULE or RULE for every question, RULE a "
       "last range open above"},
      {plus(base(), {"--answer-ranges", "b=0,1,2-5,6+"}), 65,
       "netsize: --responses \"" + answers + "\": line 2, column \"b\": the answer \"12\" is not a range of 0,1,2-5,6+"},
  };
  const fs::path respondents = dir / "respondents.csv";
  for (const Case& c : cases) {
    const auto r = runNetsize(plus(c.args, {"--respondents", respondents.string()}));
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_EQ(r.err.substr(0, c.message_start.size()), c.message_start);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(respondents));
    EXPECT_FALSE(fs::exists(dir / "run.ckpt"));
  }
  auto calibrate = plus(base(), {"--checkpoint", (dir / "run.ckpt").string()});
  calibrate.insert(calibrate.begin(), "calibrate");
  const auto refused = runNetsize(calibrate);
  EXPECT_EQ(refused.exit_status, 64);
  EXPECT_NE(refused.err.find("expected no --holdout, --respondents, --samples, --plot, --target-error, --summary, "
                             "--checkpoint or --format"),
            std::string::npos)
      << refused.err;
  // The respondents file never replaces an input.
  const auto same = runNetsize(plus(base(), {"--respondents", answers}));
  EXPECT_EQ(same.exit_status, 64);
  EXPECT_EQ(same.err.substr(0, 26), "netsize: --respondents \"" + answers.substr(0, 2));
  std::ifstream in(answers);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kAnswers);
}

}  // namespace
}  // namespace netsize
