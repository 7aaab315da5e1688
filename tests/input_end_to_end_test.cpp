// The executable meeting input that could hang it or mislead it: files that
// never end, signals while reading, closed or shared standard streams, and
// what a run killed outright leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "known_runs.h"
#include "program_runner.h"
#include "scratch_directory.h"

namespace netsize {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::runNetsize;

const std::vector<std::string> kReducedRun = {"--candidates", "320", "--surveys", "1000"};

const bool kUnderEmulator = !std::vector<std::string>{NETSIZE_TEST_EMULATOR}.empty();

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kBuiltWithSanitizer = true;
#else
constexpr bool kBuiltWithSanitizer = false;
#endif

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A shell that sets something up, then becomes netsize with its arguments.
std::vector<std::string> underShell(const std::string& first) {
  return {"/bin/bash", "-c", first + "; exec \"$0\" \"$@\""};
}

// Closes the descriptors past standard error that the test runner leaves
// open, so that a limit on descriptors counts netsize's own.
const std::string kCloseInheritedDescriptors =
    "for fd in /proc/$$/fd/*; do n=${fd##*/}; if [ \"$n\" -gt 2 ]; then eval \"exec $n>&-\"; fi; done";

class InputEndToEnd : public testing::ScratchDirectoryTest {
 public:
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
};

// Waits, up to a minute, until process `pid` is netsize itself (past any
// launcher's exec) and sleeps in the open or the read of its input: by then
// its signal handlers are in place, however loaded the machine (netsize
// waits on a FIFO in poll, on other input in read). A sleeping
// process shows its system call in /proc/PID/syscall; a call seen twice
// alike, 20 ms apart, is a wait, not a library being loaded.
bool waitUntilBlockedOnInput(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const auto blocked_call = [&]() -> std::string {
    std::error_code error;
    if (fs::read_symlink(proc + "/exe", error).filename().string().find("netsize") == std::string::npos) return {};
    std::ifstream in(proc + "/syscall");
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line);
    long number = -1;
    if (!(fields >> number)) return {};
#ifdef SYS_poll
    if (number == SYS_poll) return line;
#endif
    if (number != SYS_openat && number != SYS_read && number != SYS_ppoll && number != SYS_pselect6) return {};
    return line;
  };
  for (int i = 0; i < 3000; ++i) {
    const std::string first = blocked_call();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!first.empty() && blocked_call() == first) return true;
  }
  return false;
}

// Reading that would wait forever, stopped by a signal at once: a FIFO no
// one opens, and standard input held open by netsize itself.
TEST_F(InputEndToEnd, ASignalWhileReadingStopsTheRunWithTheSignalsStatus) {
  if (kUnderEmulator) GTEST_SKIP() << "signals are timed natively only";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> launcher;
    int signo;
  };
  const Case cases[] = {
      {"a FIFO with no writer", {"--responses", "fifo"}, {}, SIGINT},
      {"a FIFO with no writer, terminated", {"--responses", "fifo", "--samples", "s.csv"}, {}, SIGTERM},
      {"standard input that never ends", {"--responses", "-"}, underShell("exec 0<>fifo"), SIGTERM},
  };
  for (const Case& c : cases) {
    fs::remove(dir / "fifo");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    testing::RunningProgram program = testing::startNetsize(c.args, dir.string(), nullptr, c.launcher);
    ASSERT_TRUE(waitUntilBlockedOnInput(program.pid)) << c.what;
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(program.pid, c.signo), 0);
    const ProgramResult r = testing::waitForNetsize(program);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), 1.0) << c.what;
    EXPECT_EQ(r.exit_status, 128 + c.signo) << c.what;
    EXPECT_EQ(r.err, "netsize: stopped by signal " + std::to_string(c.signo) + " (" + strsignal(c.signo) +
                         ") while reading --responses; nothing was written\n")
        << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(entries(), std::vector<std::string>{"fifo"}) << c.what;
  }
}

// What each refusal says and the status it ends with, from the file's
// bytes to the streams the run is given.
TEST_F(InputEndToEnd, InputThatCannotBeAReportsSurveyIsRefusedWithItsOwnStatus) {
  struct Case {
    const char* what;
    std::string file;  // written to r.csv when not empty
    std::vector<std::string> args;
    std::vector<std::string> launcher;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"a device that never ends", "", {"--responses", "/dev/zero"}, {}, 65,
       "netsize: --responses \"/dev/zero\" is not accepted: expected a table of respondents, but it is larger than "
       "256 MiB, more than a table of respondents takes\n"},
      {"a NUL byte", std::string("m\n1\0 2\n", 7), {"--responses", "r.csv"}, {}, 65,
       "netsize: --responses \"r.csv\": line 2: a NUL byte, which a text file of respondents does not hold\n"},
      {"a fraction", "m\n1.0\n1.5\n", {"--responses", "r.csv"}, {}, 65,
       "netsize: --responses \"r.csv\": line 3: a fractional answer (not a whole number) \"1.5\"; expected a whole "
       "number of people known, 0 or more (2 and 2.0 are the same), an empty answer or NA\n"},
      {"a separator that is not one", "m\n1\n", {"--responses", "r.csv", "--separator", "|"}, {}, 64,
       "netsize: --separator \"|\" is not accepted: expected \",\", \";\" or tab\n"},
      {"a separator without a file", "", {"--separator", ";"}, {}, 64,
       "netsize: --separator \";\" is not accepted: expected a separator of a --responses file, which is not "
       "given\n"},
      {"an empty column name", "m\n1\n", {"--responses", "r.csv", "--responses-column", ""}, {}, 64,
       "netsize: --responses-column \"\" is not accepted: expected the name of a column of the --responses file\n"},
      {"a column name without a header", "m\n1\n", {"--responses", "r.csv", "--no-header", "--responses-column", "m"},
       {}, 64,
       "netsize: --responses-column \"m\" is not accepted: expected no column name with --no-header, whose file "
       "has one column\n"},
      // Descriptor 3 is the last one: the samples file takes it.
      {"descriptors run out for an output", "", plus(kReducedRun, {"--samples", "s.csv", "--plot", "p.svg"}),
       underShell(kCloseInheritedDescriptors + "; ulimit -n 4"), 71,
       "netsize: cannot create the --plot file \"p.svg\": Too many open files (the system is short of a resource, "
       "not the path at fault); nothing was written\n"},
      {"standard output closed", "", kReducedRun, underShell("exec >&-"), 74,
       "netsize: standard output is closed, so the report would go nowhere; give it a file or a pipe (> "
       "report.md)\n"},
      {"help into a closed standard output", "", {"--help"}, underShell("exec >&-"), 74,
       "netsize: standard output is closed, so the report would go nowhere; give it a file or a pipe (> "
       "report.md)\n"},
      {"the plot into standard error's file", "", plus(kReducedRun, {"--plot", "/dev/stderr"}),
       underShell("exec 2>err.txt"), 64,
       "netsize: --plot \"/dev/stderr\" is not accepted: expected a file other than the one standard error is "
       "written to\n"},
      {"the samples into standard error's file", "", plus(kReducedRun, {"--samples", "err.txt"}),
       underShell("exec 2>err.txt"), 64,
       "netsize: --samples \"err.txt\" is not accepted: expected a file other than the one standard error is "
       "written to\n"},
  };
  for (const Case& c : cases) {
    // An emulator or a sanitizer opens files of its own, which a limit on
    // descriptors counts, and an emulator may take a closed descriptor.
    const std::string shell = c.launcher.empty() ? "" : c.launcher[2];
    const bool limits_descriptors = shell.find("ulimit") != std::string::npos;
    if ((kUnderEmulator || kBuiltWithSanitizer) && limits_descriptors) continue;
    if (kUnderEmulator && shell.find(">&-") != std::string::npos) continue;
    fs::remove_all(dir);
    fs::create_directory(dir);
    if (!c.file.empty()) write("r.csv", c.file);
    const ProgramResult r = runNetsize(c.args, dir.string(), nullptr, c.launcher);
    EXPECT_EQ(r.exit_status, c.status) << c.what << ": " << r.err;
    // Where standard error is a file of the directory, the message is there.
    const bool err_in_file = fs::exists(dir / "err.txt");
    std::ifstream err_file(dir / "err.txt");
    const std::string err = err_in_file ? std::string(std::istreambuf_iterator<char>(err_file), {}) : r.err;
    EXPECT_EQ(err, c.err) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    for (const std::string& name : entries()) {
      EXPECT_TRUE(name == "r.csv" || name == "err.txt") << c.what << ": " << name << " was left";
    }
  }
}

// The answers researchers' tools write: pandas' decimals, a European
// spreadsheet's semicolons, CR line ends, a file without a header.
TEST_F(InputEndToEnd, RespondentsAsToolsWriteThemGiveTheSameTable) {
  std::string pandas = "id,matches\n";
  std::string semicolons = "id;matches\r";
  std::string headless;
  const int counts[] = {69, 46, 19, 14};
  int id = 0;
  for (int category = 0; category < 4; ++category) {
    for (int i = 0; i < counts[category]; ++i) {
      ++id;
      pandas += std::to_string(id) + "," + std::to_string(category) + ".0\n";
      semicolons += std::to_string(id) + ";" + std::to_string(category) + "\r";
      headless += (category == 3 ? "3e0" : std::to_string(category)) + "\n";
    }
  }
  write("pandas.csv", pandas + "149,\n");
  write("semicolons.csv", semicolons);
  write("headless.csv", headless);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--responses", "pandas.csv", "--responses-column", "matches"},
       "netsize: --responses \"pandas.csv\": 1 respondent skipped (its answer is empty or NA)\n"},
      {{"--responses", "semicolons.csv", "--responses-column", "matches"}, ""},
      {{"--responses", "headless.csv", "--no-header"}, ""},
  };
  for (const Case& c : cases) {
    const ProgramResult r = runNetsize(plus(kReducedRun, c.args), dir.string());
    EXPECT_EQ(r.exit_status, 0) << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.out, testing::kReducedRunReport) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
  // Read with its first answer as a header, the file loses it, and says so.
  const ProgramResult headed = runNetsize(plus(kReducedRun, {"--responses", "headless.csv"}), dir.string());
  EXPECT_EQ(headed.exit_status, 0);
  EXPECT_EQ(headed.err,
            "netsize: --responses \"headless.csv\": line 1: the header \"0\" is a number; it was read as the column's "
            "name, not as an answer (--no-header reads the first line as an answer)\n");
}

// A run killed outright leaves its temporary files; the next run with the
// same outputs removes them, and only them.
TEST_F(InputEndToEnd, AKilledRunsTemporariesAreRemovedByTheNextRunOnly) {
  if (kUnderEmulator) GTEST_SKIP() << "the emulator's process is not the one named";
  testing::RunningProgram killed = testing::startNetsize(
      {"--candidates", "64", "--surveys", "1000000000", "--samples", "s.csv", "--plot", "p.svg"}, dir.string());
  for (int i = 0; i < 500 && entries().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(entries().size(), 2u);
  ASSERT_EQ(kill(killed.pid, SIGKILL), 0);
  testing::waitForNetsize(killed);
  const std::vector<std::string> left = entries();
  ASSERT_EQ(left.size(), 2u);
  // ".p.svg.tmp-HOST-": the names' start, to forge others with.
  const std::string prefix = left[0].substr(0, left[0].find('-', left[0].find(".tmp-") + 5) + 1);
  // Made old enough to be stale; one of a live process (this test's) beside them.
  const std::string live = prefix + std::to_string(getpid()) + "-abcdef";
  write(live, "live");
  for (const std::string& name : entries()) {
    fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::minutes(1));
  }
  // A dead process's file that changed a moment ago is not yet stale.
  const std::string fresh = prefix + std::to_string(killed.pid) + "-ghijkl";
  write(fresh, "fresh");
  const ProgramResult r = runNetsize(plus(kReducedRun, {"--samples", "s.csv", "--plot", "p.svg"}), dir.string());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> expected = {live, fresh, "p.svg", "s.csv"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(), expected);
}

}  // namespace
}  // namespace netsize
