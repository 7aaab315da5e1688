// The executable refusing what it cannot use and stopping when told: bad
// input, signals, hostile output paths and other ways to end.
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

// One command line that must be refused, with the standard error it must produce. The arguments
// are placed after a valid --samples option, so a row only has to hold the part that is wrong.
struct BadInput {
  std::vector<std::string> args;
  std::string message;  // the whole line, or its start when it ends in "..."
};

// A complete message ends in its newline because it is compared for equality; a row ending in
// "..." fixes only the beginning. Several values sit at a limit: 18446744073709551616 is 2^64, one
// more than an unsigned 64-bit integer holds, and --categories 9 comes with nine counts so that
// only its range, 2 to 8, can be at fault. The last row is 2^63 - 1, which passes as a number and
// is refused for the memory it would need.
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

// Each row runs in a directory of its own, so a file left by one row cannot be blamed on another.
// The checks inside the loop are EXPECTs, so one failing row does not hide the rows after it.
TEST_F(EndToEnd, BadInputGetsOneLineStatus64NoOutputAndNoFile) {
  for (const BadInput& c : kBadInputs) {
    const fs::path cwd = makeDirectory();
    // The samples file is valid; it must not be created when anything else is not.
    const ProgramResult r = runNetsize(plus({"--samples", "samples.csv"}, c.args), cwd);
    const std::string& line = c.message;
    // 64 is EX_USAGE in sysexits.h, the status for a command that was used wrongly.
    EXPECT_EQ(r.exit_status, 64) << line;
    EXPECT_EQ(r.out, "") << line;
    if (line.ends_with("...")) {
      // Both sides are cut to the length of the expected text less its three dots. For "netsize:
      // x..." that is 10 characters, and whatever follows in the real message is left open.
      EXPECT_EQ(r.err.substr(0, line.size() - 3), line.substr(0, line.size() - 3));
      // The prefix says nothing about the rest of the message, so its shape is checked apart: one
      // newline, which the next check requires to be the last character, makes it a single
      // finished line.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(r.err.back(), '\n');
    } else {
      EXPECT_EQ(r.err, line);
    }
    // The listing must be empty, which rules out a temporary file as well as samples.csv itself.
    EXPECT_EQ(entries(cwd), std::vector<std::string>{}) << line;
  }
}

// On Linux a write to /dev/full fails with ENOSPC, which imitates a full disk without filling one.
// The options are valid here, so the status is 74, EX_IOERR, and not the 64 of a refused command
// line.
TEST_F(EndToEnd, UnwritableStandardOutputFailsWithStatus74) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
  const ProgramResult r = runNetsize(plus(kSmallRun, {"--samples", "s.csv"}), dir, "/dev/full");
  EXPECT_EQ(r.exit_status, 74);
  EXPECT_EQ(r.err, "netsize: cannot write standard output: No space left on device\n");
}

// The signal number serves three times: it is sent to the process, added to 128 for the expected
// status, and turned into the name the message must contain.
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

// Each case follows the same order: start, wait for the temporary files, let the run work, send
// the signal, then collect the process and look at the directory. Sending the signal sooner could
// hit the program before it has anything to clean up.
TEST_F(EndToEnd, InterruptStopsWithinASecondAndLeavesNothing) {
  for (const InterruptCase& c : kInterrupts) {
    const fs::path cwd = makeDirectory();
    // The program is started without waiting for its end, because the test needs its pid while it
    // runs. waitForNetsize later collects the status and both output streams.
    testing::RunningProgram program =
        testing::startNetsize(plus({"--samples", "s.csv", "--plot", "p.svg"}, c.args), cwd);
    // The run is under way once its temporary files exist.
    for (int i = 0; i < 500 && entries(cwd).size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Two entries are expected because the run has two output files, samples and plot. The loop
    // above gives up after 500 sleeps of 10 ms, about 5 seconds; going on without the files would
    // test a run that had not got far enough.
    ASSERT_EQ(entries(cwd).size(), 2u);
    // The files may appear before the weighing has begun, so a further pause lets the signal land
    // in the middle of the work.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The clock is read before the kill, so the measured time covers delivery, clean-up, exit and
    // the collecting of the process. A steady clock is not disturbed when the system time is set.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(program.pid, c.signo), 0);
    const ProgramResult r = testing::waitForNetsize(program);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_LT(seconds, 1.0) << "signal " << c.signo;
    // This is the shell's convention for a command ended by a signal: SIGTERM is 15, so the status
    // is 143.
    EXPECT_EQ(r.exit_status, 128 + c.signo);
    EXPECT_EQ(r.out, "");
    // strsignal supplies the description, so the expected text follows the C library's wording on
    // the system under test instead of a fixed string.
    EXPECT_EQ(r.err, "netsize: stopped by signal " + std::to_string(c.signo) + " (" + strsignal(c.signo) +
                         "); nothing was written\n");
    EXPECT_EQ(entries(cwd), std::vector<std::string>{}) << "signal " << c.signo;
  }
}

// The previous test interrupts the weighing; this one interrupts the later phase, in which results
// are sorted and written. A single survey per candidate keeps the weighing short, while two
// million candidates make the writing long enough to be hit.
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
  // The temporary file has a name that starts with a dot and ends in a varying part, so it is
  // found by its prefix. Its existence proves little, since temporary files are already there
  // during the weighing; a size above 0 shows that writing has started.
  const auto samples_written = [&] {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().starts_with(".s.csv.tmp-") && fs::file_size(e.path()) > 0) return true;
    }
    return false;
  };
  // 12000 sleeps of 5 ms make up the minute named in the failure message. The short interval
  // matters because the signal has to arrive before the writing is over.
  for (int i = 0; i < 12000 && !samples_written(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop can end by success or by running out of tries, so the condition is asked again.
  // SIGKILL cannot be caught, which keeps the wait from hanging, and the process is collected
  // before FAIL leaves the test.
  if (!samples_written()) {
    kill(program.pid, SIGKILL);
    const ProgramResult stuck = testing::waitForNetsize(program);
    FAIL() << "the samples file was not being written within a minute: " << stuck.err;
  }
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(program.pid, SIGINT), 0);
  const ProgramResult r = testing::waitForNetsize(program);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), 1.0);
  // 130 is 128 plus 2, the number of SIGINT.
  EXPECT_EQ(r.exit_status, 130) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(entries(dir), std::vector<std::string>{});
}

// A run under a hostile path, environment or limit, as a user meets it:
// what it prints on standard error, its status, and what is left after.
const auto kNoSetup = [](const fs::path&) {};
// An empty std::function throws std::bad_function_call when called. Rows with nothing to prepare
// or inspect therefore carry a function that does nothing, and the runner can call both members
// without testing them.
const auto kNoCheck = [](const fs::path&) {};

// One run in surroundings the program does not control. runHostileCases takes the members in
// order: setup prepares the directory, launcher, args and stdout_path shape the run, status and
// err judge it, and check inspects the files afterwards.
struct HostileCase {
  const char* what;
  std::function<void(const fs::path& cwd)> setup;
  // Words of a command placed in front of the program, such as a shell that sets a limit or
  // setpriv that changes the user. The program and its arguments follow as further arguments,
  // which is how the pipe launchers below can refer to them as "$0" and "$@".
  std::vector<std::string> launcher;
  std::vector<std::string> args;  // after the reduced run's, unless they give --candidates
  const char* stdout_path;        // null: captured in an unnamed file
  int status;
  std::string err;  // the whole of it, or its start when it ends in "..."
  std::function<void(const fs::path& cwd)> check;
};





// Returns at most the first n bytes. A short file makes read fail, but gcount still gives what
// arrived, so the text is cut to that; a file that cannot be opened gives an empty string. Asking
// for more than expected checks the whole content: reading 10 bytes and getting "old" shows that
// the file holds just those three.
std::string fileStart(const fs::path& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string text(n, '\0');
  in.read(text.data(), static_cast<std::streamsize>(n));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// Runs as the unprivileged user, where a test needs limits root ignores.
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

// Compares the status and standard error in the way the bad input test does, with a trailing "..."
// again meaning that only the start is fixed. The case's description goes into each failure
// message, since many cases share these lines.
void expectResult(const HostileCase& c, const ProgramResult& r) {
  EXPECT_EQ(r.exit_status, c.status) << c.what << ": " << r.err;
  if (c.err.ends_with("...")) {
    EXPECT_EQ(r.err.substr(0, c.err.size() - 3), c.err.substr(0, c.err.size() - 3)) << c.what;
  } else {
    EXPECT_EQ(r.err, c.err) << c.what;
  }
  // A successful run may print its report, so standard output has to be empty only when the run
  // fails.
  if (c.status != 0) {
    EXPECT_EQ(r.out, "") << c.what;
  }
}

// The fixture is passed in because this is a free function and needs its makeDirectory. A failed
// expectation does not end the loop, so the remaining cases still run.
void runHostileCases(const std::vector<HostileCase>& cases, EndToEnd& test) {
  for (const HostileCase& c : cases) {
    // Only root can switch to another user, so without it the single case is skipped and the rest
    // of the table still runs. The first word is enough to recognise such a case, because a
    // launcher that combines setpriv with a shell puts setpriv first.
    if (c.launcher.size() > 1 && c.launcher[0] == "setpriv" && geteuid() != 0) {
      std::cout << "skipped (needs root to drop to an unprivileged user): " << c.what << "\n";
      continue;
    }
    const fs::path cwd = test.makeDirectory();
    // This has to come before setup, which may narrow the permissions again, as the case with the
    // unwritable checkpoint directory does.
    fs::permissions(cwd, fs::perms::all);  // for the unprivileged user too
    c.setup(cwd);
    // The reduced run, unless the case names its own size.
    const bool sized = std::find(c.args.begin(), c.args.end(), "--candidates") != c.args.end();
    // The reduced run's arguments come first and the case's own follow. A case that names
    // --candidates gets only its own arguments, so the size is not given twice.
    const ProgramResult r = runNetsize(sized ? c.args : plus(kReducedRunArgs, c.args), cwd, c.stdout_path, c.launcher);
    expectResult(c, r);
    c.check(cwd);
    // No temporary file is ever left behind.
    for (const auto& e : fs::directory_iterator(cwd)) {
      // The temporary files begin with a dot, as in ".s.csv.tmp-", and no case creates such a name
      // itself, so a leading dot is enough to identify a leftover.
      EXPECT_FALSE(e.path().filename().string().starts_with(".")) << c.what << ": " << e.path();
    }
  }
}

// The cases fall into two groups. Status 64 means that the path was refused, and where a check is
// given it shows that what was there is unchanged; status 0 means that the file was written,
// through a link if need be, with its permissions kept.
TEST_F(EndToEnd, HostileOutputPathsAreRefusedOrFollowedToARegularFile) {
  // 250 characters fit the usual limit of 255 bytes for a file name. A temporary name in the usual
  // pattern, with a dot before and ".tmp-" after, would already need 256, so this case passes only
  // if the program keeps its temporary name within the limit.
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
         // The mode 0640 differs from the 0644 that new files commonly get, so the later check can
         // tell kept permissions from default ones.
         writeFile(cwd / "real.svg", "old", fs::perms(0640));
         fs::create_symlink("real.svg", cwd / "link.svg");
       },
       {}, {"--plot", "link.svg"}, nullptr, 0, "",
       [](const fs::path& cwd) {
         // Renaming a finished file onto the link's own path would replace the link. It must still
         // be a link, with the plot in the file it names.
         EXPECT_TRUE(fs::is_symlink(cwd / "link.svg"));
         EXPECT_EQ(fileStart(cwd / "real.svg", 4), "<svg");
         EXPECT_EQ(fs::status(cwd / "real.svg").permissions(), fs::perms(0640));
       }},
      {"a replaced file keeps its permission bits", [](const fs::path& cwd) { writeFile(cwd / "s.csv", "old", fs::perms(0604)); },
       {}, {"--samples", "s.csv"}, nullptr, 0, "",
       [](const fs::path& cwd) {
         EXPECT_EQ(fileStart(cwd / "s.csv", 6), "index,");
         // 0604 gives others more than the group, a mode that no ordinary umask produces by
         // accident.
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
         // The setup removed all permissions, so reading is allowed again before the content is
         // compared. The limit of 100 bytes is well above the 8 of "progress", so added text would
         // show too.
         fs::permissions(cwd / "ck", fs::perms(0644));
         EXPECT_EQ(fileStart(cwd / "ck", 100), "progress");
       }},
      {"a checkpoint whose directory cannot take its next save",
       [](const fs::path& cwd) {
         // A real first run makes the checkpoint, so the second run meets a file of the program's
         // own and the refusal comes from the directory alone.
         ASSERT_EQ(runNetsize(plus(kReducedRunArgs, {"--checkpoint", "ck"}), cwd.string()).exit_status, 0);
         // With 0755 only the owner may create files here. The unprivileged user can still enter
         // the directory and look at the checkpoint, but cannot put a new file beside it.
         fs::permissions(cwd, fs::perms(0755));
       },
       kAsNobody, {"--checkpoint", "ck"}, nullptr, 64,
       "netsize: --checkpoint \"ck\" is not accepted: expected a file that can be created (Permission denied)\n",
       kNoCheck},
  };
  runHostileCases(cases, *this);
}

// Here the options are acceptable and the surroundings cause the trouble: limits, closed
// descriptors, full devices and broken pipes. The cases are split into three tables because some
// of them cannot run under an emulator or a sanitizer.
TEST_F(EndToEnd, OtherWaysToEndGiveOneLineAStatusAndLeaveNothing) {
  const std::vector<std::string> outputs = {"--samples", "s.csv", "--plot", "p.svg"};
  // The reader of the pipe is gone before netsize writes to it.
  const std::vector<std::string> closed_pipe_out = {"/bin/bash", "-c",
                                                    "set -o pipefail; { sleep 0.2; \"$0\" \"$@\"; } | true"};
  // The order of the redirections matters: standard error is first pointed at the pipe, then
  // standard output at /dev/null; reversed, both would end in /dev/null. The sleep gives "true"
  // time to exit, so the pipe has lost its reader. With pipefail the shell reports the program's
  // status and not the 0 of "true".
  const std::vector<std::string> closed_pipe_err = {
      "/bin/bash", "-c", "set -o pipefail; { sleep 0.2; \"$0\" \"$@\" 2>&1 >/dev/null; } | true"};
  // Also used where standard output fails with status 74: the samples and plot files must be in
  // place even though the report could not be delivered.
  const auto outputs_written = [](const fs::path& cwd) {
    EXPECT_EQ(fileStart(cwd / "s.csv", 6), "index,");
    EXPECT_EQ(fileStart(cwd / "p.svg", 4), "<svg");
  };
  // Counts directory entries, hidden ones included, so a temporary file would fail this check as
  // well.
  const auto nothing_written = [](const fs::path& cwd) {
    EXPECT_EQ(std::distance(fs::directory_iterator(cwd), fs::directory_iterator()), 0);
  };
  // Going over a file size limit raises SIGXFSZ, which by default ends the process. The first case
  // expects a message and status 74, so the write has to come back with an error instead.
  const std::vector<HostileCase> cases = {
      {"a file size limit", kNoSetup, underShell("ulimit -f 1"), {"--samples", "s.csv"},
       nullptr, 74, "netsize: cannot write the --samples file \"s.csv\": File too large\n", nothing_written},
      {"standard error closed", kNoSetup, underShell("exec 2>&-"), plus(outputs, {"--progress"}), nullptr, 0, "",
       [](const fs::path& cwd) {
         // The progress line went nowhere, not into an output file.
         EXPECT_EQ(fileStart(cwd / "s.csv", 6), "index,");
         EXPECT_EQ(fileStart(cwd / "p.svg", 4), "<svg");
         // With descriptor 2 closed, the next file opened can receive that number, and text meant
         // for standard error would then land in it. Both files are searched for "candidates/s", a
         // piece of the progress line.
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
    // The two broken pipes differ in outcome: losing the report is a failure with status 74, while
    // losing the progress line leaves the run successful with status 0.
    const std::vector<HostileCase> pipes = {
        {"standard output a pipe nobody reads", kNoSetup, closed_pipe_out, outputs, nullptr, 74,
         "netsize: cannot write standard output: Broken pipe\n", outputs_written},
        {"the progress line into a pipe nobody reads", kNoSetup, closed_pipe_err, plus(outputs, {"--progress"}),
         nullptr, 0, "", outputs_written},
    };
    runHostileCases(pipes, *this);
  }
  if (!kBuiltWithSanitizer && !kUnderEmulator) {
    // The process limit does not bind root, so setpriv comes before the shell that sets it. ulimit
    // -v counts KiB, so 300000 is about 293 MiB: the reduced run must fit in that, while four
    // million candidates must be refused up front with status 64. A thread that cannot be started
    // gives 71, EX_OSERR.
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

}  // namespace
}  // namespace netsize
