/*
 * Checks that an output file appears whole or not at all. The tests reserve a target, write
 * through the returned stream, then commit, discard or panic in between, and judge the result by
 * listing the directory and reading the target back. A refused reservation is covered too: it
 * yields a null stream and an error text. Each test works in its own temporary directory, so any
 * stray file shows up in the listing.
 */
#include "system/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "child_process.h"
#include "system/panic.h"

namespace netsize {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "netsize-atomic-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and dir can
    // only be set afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting makes the comparison with a fixed list
    // stable.
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string contents(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir;
};

TEST_F(AtomicFile, TargetAppearsOnlyOnCommit) {
  const std::string target = (dir / "plot.svg").string();
  std::string error;
  PendingFile f = reserveOutputFile(target, error);
  ASSERT_NE(f.stream, nullptr) << error;
  std::fputs("complete", f.stream);
  // Before the commit only the hidden temporary file exists.
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].rfind(".plot.svg.tmp-", 0), 0u);
  ASSERT_TRUE(commitOutputFile(f, error)) << error;
  EXPECT_EQ(entries(), std::vector<std::string>{"plot.svg"});
  EXPECT_EQ(contents(target), "complete");
  // An ordinary file's permissions, not mkstemp's 0600.
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the expected mode is 0644.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(AtomicFile, DiscardLeavesTheOldFileUntouched) {
  const fs::path target = dir / "samples.csv";
  std::ofstream(target) << "old";
  std::string error;
  PendingFile f = reserveOutputFile(target.string(), error);
  ASSERT_NE(f.stream, nullptr) << error;
  std::fputs("partial", f.stream);
  discardOutputFile(f);
  EXPECT_EQ(entries(), std::vector<std::string>{"samples.csv"});
  EXPECT_EQ(contents(target), "old");
}

TEST_F(AtomicFile, CommitReplacesAnExistingFile) {
  const fs::path target = dir / "samples.csv";
  // The old text is longer on purpose: writing in place without truncating would leave "newonger
  // old content".
  std::ofstream(target) << "a longer old content";
  std::string error;
  PendingFile f = reserveOutputFile(target.string(), error);
  ASSERT_NE(f.stream, nullptr) << error;
  std::fputs("new", f.stream);
  ASSERT_TRUE(commitOutputFile(f, error)) << error;
  EXPECT_EQ(contents(target), "new");
}

TEST_F(AtomicFile, UncreatableTargetsFailAtReservationAndLeaveNothing) {
  fs::create_directory(dir / "sub");
  struct Case {
    std::string path;
    std::string error;
  };
  // One case each for a missing parent directory, a target that is a directory, and a device.
  for (const Case& c : {Case{(dir / "missing" / "p.svg").string(), "No such file or directory"},
                        Case{(dir / "sub").string(), "is a directory"}, Case{"/dev/null", "is not a regular file"}}) {
    std::string error;
    const PendingFile f = reserveOutputFile(c.path, error);
    EXPECT_EQ(f.stream, nullptr) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"sub"});
  EXPECT_TRUE(fs::is_empty(dir / "sub"));
}

TEST_F(AtomicFile, TheFatalStopLeavesNoTemporaryFile) {
  const std::string target = (dir / "plot.svg").string();
  // panic ends the process, so it runs in a child while the parent survives to inspect the
  // directory.
  const testing::ChildResult child = testing::runInChild([&] {
    std::string error;
    PendingFile f = reserveOutputFile(target, error);
    std::fputs("partial", f.stream);
    panic("stop in the middle");
  });
  EXPECT_EQ(child.exit_status, kPanicExitStatus);
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace netsize
