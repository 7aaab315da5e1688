// Scale-up surveys through the library against the command line: the same
// table handed over as columns gives the report's bytes and the respondents
// file's figures, and a table the files would be refused for is refused
// with the files' line and status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "csv_rows.h"
#include "netsize/netsize.h"
#include "program_runner.h"

namespace netsize {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::runNetsize;

constexpr const char* kGroups = "name,size\na,20000\nb,50000\nc,10000\n";
// The table mixes in forms the columns express differently: NA and the empty cell are NAN in
// filesSurvey, and 1.0 is a plain 1. A change to a row here needs the same change there.
constexpr const char* kAnswers =
    "person,a,b,c,h\n"
    "p01,4,12,2,1\n"
    "p02,8,20,3,0\n"
    "p03,2,6,1,0\n"
    "p04,5,NA,2,2\n"
    "p05,10,25,6,1\n"
    "p06,3,9,1.0,0\n"
    "p07,6,14,3,\n"
    "p08,4,12,2,1\n";

// The files' survey as columns.
api::ScaleUpSettings filesSurvey() {
  api::ScaleUpSettings s;
  api::ScaleUpData& d = s.survey;
  // The order matters beyond this function: the refusal cases reach b, c and h as columns 2, 3 and
  // 4, and b's size as known[1]. A column fills either its counts or its labels and leaves the
  // other empty.
  d.columns = {{"person", {}, {"p01", "p02", "p03", "p04", "p05", "p06", "p07", "p08"}},
               {"a", {4, 8, 2, 5, 10, 3, 6, 4}, {}},
               {"b", {12, 20, 6, NAN, 25, 9, 14, 12}, {}},
               {"c", {2, 3, 1, 2, 6, 1, 3, 2}, {}},
               {"h", {1, 0, 0, 2, 1, 0, NAN, 1}, {}}};
  d.known = {{"a", 20000}, {"b", 50000}, {"c", 10000}};
  d.population = 1'000'000;
  d.hidden = {"h"};
  // These are the names given in kFilesArgs, since the refusal test compares whole error lines
  // with the command line's.
  d.responses_name = "answers.csv";
  d.known_name = "groups.csv";
  s.candidates = 600;
  // The thread count has no counterpart in kFilesArgs, so the results must not depend on it.
  s.threads = 2;
  return s;
}

const std::vector<std::string> kFilesArgs = {"--responses", "answers.csv", "--known-populations", "groups.csv",
                                              "--population", "1000000", "--hidden", "h", "--candidates", "600"};

// The first list is taken by value, so appending leaves the caller's list, such as kFilesArgs,
// unchanged.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ApiScaleUp : public ::testing::Test {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "netsize-api-scaleup-XXXXXX").string();
    // mkdtemp writes the directory's real name over the X's, so it needs the string's own mutable
    // buffer, and the name is read back from it.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    // The temporary streams close at the end of their statements, so both files are complete
    // before a test starts the program.
    std::ofstream(dir / "groups.csv") << kGroups;
    std::ofstream(dir / "answers.csv") << kAnswers;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(ApiScaleUp, ColumnsGiveTheCommandLinesReportAndRespondents) {
  struct Case {
    const char* name;
    std::function<void(api::ScaleUpSettings&)> change;
    std::vector<std::string> args;
  };
  // Each case states its options twice, as changes to the settings and as arguments, and the two
  // must be kept in step.
  const std::vector<Case> cases = {
      {"json with the holdout and the predictive check",
       [](api::ScaleUpSettings& s) {
         s.format = "json";
         s.holdout = true;
         s.summary = true;
       },
       {"--format", "json", "--holdout", "--summary"}},
      {"the prior sampler, a grid, a top code and a seed",
       [](api::ScaleUpSettings& s) {
         s.sampler = "prior";
         s.bins = "1..3000:40";
         s.survey.top_code = 9;
         s.seed = 5;
         s.format = "csv";
       },
       {"--sampler", "prior", "--bins", "1..3000:40", "--top-code", "9", "--seed", "5", "--format", "csv"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api::ScaleUpSettings s = filesSurvey();
    c.change(s);
    // Only the command line needs an option for the respondents; the library returns them with the
    // result. The relative file names resolve in dir, where r.csv is then read.
    const ProgramResult cli = runNetsize(plus(kFilesArgs, plus(c.args, {"--respondents", "r.csv"})), dir.string());
    ASSERT_EQ(cli.exit_status, 0) << cli.err;
    const api::ScaleUpResult r = api::estimateScaleUp(s);
    EXPECT_EQ(r.report, cli.out);
    // The respondents file's figures, as the library has them (the file
    // prints them shortest, so that they read back to the same bits).
    std::ostringstream file;
    file << std::ifstream(dir / "r.csv").rdbuf();
    const auto rows = testing::csvRows(file.str());
    // The extra row is the header, which is why respondent i is compared with row i + 1.
    ASSERT_EQ(rows.size(), r.respondents.size() + 1);
    for (std::size_t i = 0; i < r.respondents.size(); ++i) {
      const api::RespondentEstimate& e = r.respondents[i];
      EXPECT_EQ(rows[i + 1][0], e.id);
      EXPECT_EQ(std::stod(rows[i + 1][1]), e.mean);
      EXPECT_EQ(std::stod(rows[i + 1][4]), e.known_population_degree);
    }
  }
}

TEST_F(ApiScaleUp, TablesTheFilesWouldBeRefusedForAreRefusedAlike) {
  struct Case {
    const char* name;
    std::function<void(api::ScaleUpSettings&)> change;
    std::string groups;   // the files the command line reads instead
    std::string answers;
    std::vector<std::string> changed;  // an option and its value, in kFilesArgs' place or added
  };
  const std::string answers = kAnswers;
  const std::vector<Case> cases = {
      {"a known group that is no column", [](api::ScaleUpSettings& s) { s.survey.known.push_back({"d", 300}); },
       std::string(kGroups) + "d,300\n", answers, {}},
      {"a hidden group of known size", [](api::ScaleUpSettings& s) { s.survey.hidden = {"a"}; }, kGroups, answers,
       {"--hidden", "a"}},
      {"a fractional answer", [](api::ScaleUpSettings& s) { s.survey.columns[2].counts[1] = 2.5; }, kGroups,
       "person,a,b,c,h\np01,4,12,2,1\np02,8,2.5,3,0\n", {}},
      {"a negative answer", [](api::ScaleUpSettings& s) { s.survey.columns[4].counts[0] = -1; }, kGroups,
       "person,a,b,c,h\np01,4,12,2,-1\n", {}},
      {"a size above the population", [](api::ScaleUpSettings& s) { s.survey.known[1].size = 2e6; },
       "name,size\na,20000\nb,2000000\nc,10000\n", answers, {}},
      {"no population", [](api::ScaleUpSettings& s) { s.survey.population = 0; }, kGroups, answers,
       {"--population", "0"}},
      {"a grid that is no grid", [](api::ScaleUpSettings& s) { s.bins = "5..2:3"; }, kGroups, answers,
       {"--bins", "5..2:3"}},
      {"an unknown sampler", [](api::ScaleUpSettings& s) { s.sampler = "mcmc"; }, kGroups, answers,
       {"--sampler", "mcmc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api::ScaleUpSettings s = filesSurvey();
    c.change(s);
    // The change has already been made to the full columns, so the cut must keep the changed row.
    // In the fractional case the file has three newlines, one of them the header's, which leaves
    // two rows, and the 2.5 sits in the second.
    if (c.answers != answers) {
      // Only the rows the case's file has.
      const std::size_t rows = static_cast<std::size_t>(std::count(c.answers.begin(), c.answers.end(), '\n')) - 1;
      for (api::ScaleUpColumn& column : s.survey.columns) {
        if (column.labels.empty()) column.counts.resize(rows);
        else column.labels.resize(rows);
      }
    }
    std::ofstream(dir / "groups.csv") << c.groups;
    std::ofstream(dir / "answers.csv") << c.answers;
    std::vector<std::string> args = kFilesArgs;
    if (!c.changed.empty()) {
      // An option already in kFilesArgs gets its value replaced, as with --hidden, whose h becomes
      // a; one that is not there, such as --bins, is appended with its value.
      const auto at = std::find(args.begin(), args.end(), c.changed[0]);
      if (at == args.end()) args.insert(args.end(), c.changed.begin(), c.changed.end());
      else *(at + 1) = c.changed[1];
    }
    const ProgramResult cli = runNetsize(args, dir.string());
    ASSERT_NE(cli.exit_status, 0);
    try {
      api::estimateScaleUp(s);
      ADD_FAILURE() << "accepted";
    } catch (const api::Error& e) {
      // The exception's text carries no newline while the program ends its line with one.
      // Comparing all of stderr also rules out further output.
      EXPECT_EQ(std::string(e.what()) + "\n", cli.err);
      EXPECT_EQ(e.exit_status(), cli.exit_status);
    }
  }
  // What only columns can get wrong.
  api::ScaleUpSettings uneven = filesSurvey();
  // Column c now has seven counts against eight in the others. There is no command line run to
  // compare with, so only the exception's type is checked.
  uneven.survey.columns[3].counts.pop_back();
  EXPECT_THROW(api::estimateScaleUp(uneven), api::Error);
}

TEST_F(ApiScaleUp, CalibrationIsTheCommandLinesAndAStopCancels) {
  const api::ScaleUpSettings s = filesSurvey();
  // The subcommand has to come first, so here kFilesArgs is the list that gets appended.
  const ProgramResult cli = runNetsize(plus({"calibrate", "--replicates", "5"}, kFilesArgs), dir.string());
  ASSERT_EQ(cli.exit_status, 0) << cli.err;
  const api::ScaleUpCalibrationReport c = api::calibrateScaleUp(s, 5);
  EXPECT_EQ(c.report, cli.out);
  EXPECT_EQ(c.replicates, 5);
  ASSERT_EQ(c.quantities.size(), 2u);
  EXPECT_EQ(c.quantities[1].name, "size of h");

  api::Callbacks stop;
  stop.should_stop = [] { return true; };
  api::ScaleUpSettings many = s;
  // The stop is requested from the first poll on; the large number of candidates keeps the run
  // from ending before it is polled.
  many.candidates = 1'000'000;
  EXPECT_THROW(api::estimateScaleUp(many, stop), api::Cancelled);
  // Five replicates were accepted above, so the two calls mark the limit from both sides.
  EXPECT_THROW(api::calibrateScaleUp(s, 4), api::Error);  // fewer replicates than accepted
}

}  // namespace
}  // namespace netsize
