// Reading a whole input file (or standard input) that a signal can stop at
// any moment and whose size is bounded, and the checks of its bytes that
// every table of respondents needs.
//
//   netsize::InputText in = netsize::readInputFile("survey.csv", netsize::kLargestInputBytes,
//                                                  &netsize::interruptRequested());
//   if (in.failure == netsize::InputFailure::interrupted) { ... stop as the signal asks ... }
//   if (in.failure != netsize::InputFailure::none) { ... in.reason, inputFailureStatus(in) ... }
//   if (std::size_t line = netsize::lineWithNulByte(in.text)) { ... refuse line ... }
//   std::string text = netsize::withLineFeeds(in.text);   // CR-only line ends read too
//
// The read never blocks for long: it waits for data in short polls, so a
// FIFO with no writer, a terminal or a pipe that never ends gives way to a
// signal within a tenth of a second, and a device that never ends is cut
// off at the limit instead of filling memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace netsize {

// A table of respondents takes kilobytes, or megabytes for a large survey;
// anything past this is not one.
inline constexpr std::size_t kLargestInputBytes = std::size_t{256} << 20;

enum class InputFailure {
  none,
  cannot_open,    // reason: the system's ("No such file or directory")
  cannot_read,    // reason: the system's
  too_large,      // reason names the limit
  interrupted,    // cancel was raised while reading
  out_of_memory,  // the text did not fit in memory
};

struct InputText {
  std::string text;
  InputFailure failure = InputFailure::none;
  int error_number = 0;  // errno, for cannot_open and cannot_read
  std::string reason;    // empty when read
};

// The whole of the file at path, or of standard input for "-", at most
// largest bytes. cancel (may be null) is checked between blocks and while
// waiting for data.
InputText readInputFile(const std::string& path, std::size_t largest, const std::atomic<bool>* cancel);

// The exit status for a failure other than an interruption: 66 when the
// file cannot be opened or read, 65 when it is too large to be a survey's,
// and 71 when the system is out of a resource (descriptors, memory) the
// read needs, which a smaller file would not help.
int inputFailureStatus(const InputText& input);

// A read as bytes, and back: for a process that reads standard input for
// others (rank 0 of an MPI run) to pass on what it read, failures included.
std::string packInputText(const InputText& input);
InputText unpackInputText(const std::string& bytes);

// "256 MiB": a byte size in the largest binary unit that keeps it whole.
std::string byteSizeText(std::size_t bytes);

// The 1-based line of the first NUL byte, or 0 when there is none. Text
// files hold no NUL; a parser that stops at one would read another table
// than the file's.
std::size_t lineWithNulByte(std::string_view text);

// text with every CR that does not start a CRLF made a line feed, so files
// with classic Mac OS line ends read as others do.
std::string withLineFeeds(std::string_view text);

}  // namespace netsize
