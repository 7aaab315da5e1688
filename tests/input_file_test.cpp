/*
 * Inputs are read from regular files and FIFOs, and the InputText that comes back is checked: its
 * text, or a failure from which inputFailureStatus picks the exit status. Other tests take an
 * InputText through packing and back, look for NUL bytes and carriage returns, and settle a CSV
 * separator from a header or a name. A test that needs a file makes it under its own scratch path
 * and removes it afterwards.
 */
#include "input/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "input/csv_separator.h"
#include "cli/program.h"
#include "input/responses_file.h"

namespace netsize {
namespace {

// The process id keeps test processes running side by side off each other's files; the name keeps
// one process's tests apart.
std::string scratchPath(const char* name) {
  return ::testing::TempDir() + "netsize_input_" + std::to_string(getpid()) + "_" + name;
}

TEST(InputFile, ReadsAWholeFileAndRefusesWhatIsNotOne) {
  const std::string path = scratchPath("whole");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // At 200,003 bytes the same file exceeds the later limit of 1 << 17 = 131,072, and its differing
  // tail would be missing from a read cut short.
  const std::string bytes = std::string(200'000, 'x') + "end";
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  const InputText whole = readInputFile(path, kLargestInputBytes, nullptr);
  EXPECT_EQ(whole.failure, InputFailure::none);
  EXPECT_EQ(whole.text, bytes);

  const InputText capped = readInputFile(path, 1 << 17, nullptr);
  EXPECT_EQ(capped.failure, InputFailure::too_large);
  EXPECT_EQ(capped.reason, "it is larger than 128 KiB, more than a table of respondents takes");
  EXPECT_EQ(inputFailureStatus(capped), kDataErrorExitStatus);
  std::remove(path.c_str());

  const InputText missing = readInputFile(path, kLargestInputBytes, nullptr);
  EXPECT_EQ(missing.failure, InputFailure::cannot_open);
  EXPECT_EQ(inputFailureStatus(missing), kNoInputExitStatus);
  // Out of descriptors is the system's fault, not the file's.
  EXPECT_EQ(inputFailureStatus(InputText{{}, InputFailure::cannot_open, EMFILE, "Too many open files"}),
            kSystemErrorExitStatus);
}

TEST(InputFile, AFifoWithNoWriterGivesWayToCancel) {
  const std::string path = scratchPath("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::atomic<bool> cancel{false};
  // The delay gives the read time to start waiting, so that the flag has to end a wait already
  // under way.
  std::thread raise([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel.store(true);
  });
  const auto start = std::chrono::steady_clock::now();
  const InputText read = readInputFile(path, kLargestInputBytes, &cancel);
  const auto waited = std::chrono::steady_clock::now() - start;
  raise.join();
  EXPECT_EQ(read.failure, InputFailure::interrupted);
  // Not a timing of speed: a read that ignored the flag would wait forever.
  EXPECT_LT(waited, std::chrono::seconds(5));
  std::remove(path.c_str());
}

TEST(InputFile, AFifoIsReadOnceItsWriterComesAndGoes) {
  const std::string path = scratchPath("fifo_data");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Opening a FIFO for writing blocks until a reader has it open; the close below, with no other
    // writer left, gives that reader its end of file.
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "m\n1\n", 4), 4);
    close(fd);
  });
  const InputText read = readInputFile(path, kLargestInputBytes, nullptr);
  writer.join();
  EXPECT_EQ(read.failure, InputFailure::none);
  EXPECT_EQ(read.text, "m\n1\n");
  std::remove(path.c_str());
}

TEST(InputFile, AReadPassedOnIsTheSameRead) {
  const InputText read{"m\n1\n\n2\n", InputFailure::none, 0, ""};
  const InputText passed = unpackInputText(packInputText(read));
  EXPECT_EQ(passed.text, read.text);
  EXPECT_EQ(passed.failure, InputFailure::none);
  const InputText refused = unpackInputText(packInputText(InputText{{}, InputFailure::cannot_open, ENOENT, "gone"}));
  EXPECT_EQ(refused.failure, InputFailure::cannot_open);
  EXPECT_EQ(refused.error_number, ENOENT);
  EXPECT_EQ(refused.reason, "gone");
  EXPECT_EQ(refused.text, "");
}

TEST(InputFile, NulBytesAreFoundByLineAndCrEndsBecomeLineFeeds) {
  struct Case {
    std::string text;
    std::size_t line;
  };
  const Case cases[] = {{"m\n1\n", 0},
                        {std::string("m\n1\0 2\n", 7), 2},
                        {std::string("\0\n", 2), 1},
                        {std::string("m\r\n1\r\n\0", 7), 3},
                        {std::string("m\r1\r\0", 5), 3}};
  for (const Case& c : cases) EXPECT_EQ(lineWithNulByte(c.text), c.line) << c.line;
  EXPECT_EQ(withLineFeeds("m\r1\r\n2\r"), "m\n1\r\n2\n");
}

TEST(CsvSeparator, IsToldByTheHeaderOrNamed) {
  struct Case {
    const char* header;
    char separator;
    bool clear;
  };
  // A separator inside quotes does not count, so "a;b",c gives a comma. With both kinds outside
  // quotes the separator is a comma too, and the error alone marks the choice as unclear.
  const Case cases[] = {{"matches", ',', true},        {"id,matches", ',', true},  {"id;matches", ';', true},
                        {"id\tmatches", '\t', true},  {"\"a;b\",c", ',', true},   {"a,b;c", ',', false},
                        {"", ',', true}};
  for (const Case& c : cases) {
    const SeparatorChoice choice = detectSeparator(c.header);
    EXPECT_EQ(choice.separator, c.separator) << c.header;
    EXPECT_EQ(choice.error.empty(), c.clear) << c.header;
  }
  EXPECT_EQ(detectSeparator("a,b;c").error,
            "the header holds both \",\" and \";\", so its separator is not clear; name it with --separator \",\", "
            "\";\" or tab");
  EXPECT_EQ(parseSeparatorName("tab"), '\t');
  EXPECT_EQ(parseSeparatorName(";"), ';');
  EXPECT_EQ(parseSeparatorName("|"), std::nullopt);
}

}  // namespace
}  // namespace netsize
