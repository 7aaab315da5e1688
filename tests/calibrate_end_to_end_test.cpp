// netsize calibrate as a user runs it: the same bytes on any threads, the
// plot written whole, progress on standard error, and a signal that leaves
// nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "report/plot_file.h"
#include "program_runner.h"

namespace netsize {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::runNetsize;

// Gives each test a fresh directory, passed to the program so that relative plot names land there,
// and removed with whatever is left in it.
class CalibrateEndToEnd : public ::testing::Test {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "netsize-calibrate-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  // The names come unsorted, which is enough here because the tests expect at most one entry.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  }
  fs::path dir;
};

// Arguments shared by the quick runs. The 40 replicates reappear in the expected progress line and
// in the JSON.
const std::vector<std::string> kSmallCalibration = {"calibrate", "--weights",    "exact", "--tolerance", "0",
                                                    "--candidates", "400", "--replicates", "40", "--seed", "2"};

// Takes its first list by value, so the shared constant is copied and stays unchanged.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(CalibrateEndToEnd, SameBytesOnOneAndFourThreadsWithThePlotBesideThem) {
  const ProgramResult one = runNetsize(plus(kSmallCalibration, {"--threads", "1", "--format", "json"}), dir.string());
  const ProgramResult four = runNetsize(
      plus(kSmallCalibration, {"--threads", "4", "--format", "json", "--plot", "ranks.svg", "--progress"}), dir.string());
  ASSERT_EQ(one.exit_status, 0) << one.err;
  ASSERT_EQ(four.exit_status, 0) << four.err;
  // Only the second run has a plot and progress, so equal output also shows that neither of them
  // leaks into standard output.
  EXPECT_EQ(one.out, four.out);
  EXPECT_EQ(one.err, "");
  EXPECT_NE(four.err.find("100.0% of 40 replicates"), std::string::npos) << four.err;
  const nlohmann::json doc = nlohmann::json::parse(one.out);
  EXPECT_EQ(doc["settings"]["tolerance"], 0);
  EXPECT_EQ(doc["settings"]["weights"], "exact");
  EXPECT_EQ(doc["calibration"]["replicates"], 40);
  // The masses of the eight default bins and the average number of people known.
  EXPECT_EQ(doc["quantities"].size(), 9u);
  // The finished plot alone: its temporary file must be gone after a successful run.
  EXPECT_EQ(entries(), std::vector<std::string>{"ranks.svg"});
  std::ifstream in(dir / "ranks.svg");
  const std::string svg{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(svg.substr(0, 4), "<svg");
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

TEST_F(CalibrateEndToEnd, ThePlotIsAPngWhenItsNameSaysSo) {
  if (!pngPlotsAvailable()) GTEST_SKIP() << "built without librsvg";
  const ProgramResult r = runNetsize(plus(kSmallCalibration, {"--plot", "ranks.png"}), dir.string());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::ifstream in(dir / "ranks.png", std::ios::binary);
  const std::string png{std::istreambuf_iterator<char>(in), {}};
  // The eight-byte PNG signature. It contains CR and LF, hence the binary mode when reading.
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// The run would need 1000 x 200 x 100000 = 2e10 simulated surveys, so the signal arrives while it
// is still working.
TEST_F(CalibrateEndToEnd, SignalStopsItAndLeavesNothing) {
  // Simulated weights, one replicate after another: far more than the test
  // waits for.
  testing::RunningProgram program = testing::startNetsize(
      {"calibrate", "--candidates", "200", "--surveys", "100000", "--replicates", "1000", "--plot", "p.svg"},
      dir.string());
  // Polls for up to 500 x 10 ms = 5 s and goes on as soon as a file appears, so a slow start does
  // not fail the test.
  for (int i = 0; i < 500 && entries().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(entries().size(), 1u);  // the plot's temporary file: under way
  // The temporary file appears at the start; the pause lets the run get further before it is
  // interrupted.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(kill(program.pid, SIGINT), 0);
  const ProgramResult r = testing::waitForNetsize(program);
  // The shell's convention for death by a signal: SIGINT is 2, so 130.
  EXPECT_EQ(r.exit_status, 128 + SIGINT);
  EXPECT_EQ(r.out, "");
  // Said first: the calibration was expected to take minutes.
  EXPECT_EQ(r.err.rfind("netsize: calibrate is expected to take roughly ", 0), 0u) << r.err;
  const std::string stopped =
      "netsize: stopped by signal " + std::to_string(SIGINT) + " (" + strsignal(SIGINT) + "); nothing was written\n";
  // Guards the subtraction below, which would wrap around if standard error were shorter than the
  // expected ending.
  ASSERT_GE(r.err.size(), stopped.size());
  // Only the end is compared, because the time notice comes before it.
  EXPECT_EQ(r.err.substr(r.err.size() - stopped.size()), stopped);
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

TEST_F(CalibrateEndToEnd, AnUnwritablePlotIsRefusedBeforeAnyWork) {
  const ProgramResult r = runNetsize(plus(kSmallCalibration, {"--plot", "missing/p.svg"}), dir.string());
  EXPECT_EQ(r.exit_status, 64);
  EXPECT_EQ(r.out, "");
  // The first 44 characters stop inside "accepted", so the reason that follows is left open.
  EXPECT_EQ(r.err.substr(0, 44), "netsize: --plot \"missing/p.svg\" is not accep");
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace netsize
