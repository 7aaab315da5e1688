/*
 * Reads a file or standard input into memory in blocks, with a size limit and a cancel flag looked
 * at before each wait, and reports the outcome as a value instead of throwing when memory runs
 * out. The other functions turn that outcome into an exit status, carry it between processes as
 * bytes, and check or normalise the text's line ends.
 */
#include "input/input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "system/exit_status.h"
#include "input/responses_file.h"

namespace netsize {
namespace {

// How long one wait for data lasts before the cancel flag is looked at.
constexpr int kPollMilliseconds = 100;

bool cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

// The text stays empty, so a failure part way through never hands the caller a truncated table.
InputText failed(InputFailure failure, int error_number, std::string reason) {
  InputText out;
  out.failure = failure;
  out.error_number = error_number;
  out.reason = std::move(reason);
  return out;
}

// Reads fd to its end into out.text; the failure otherwise.
InputText readDescriptor(int fd, std::size_t largest, const std::atomic<bool>* cancel) {
  InputText out;
  char block[1 << 16];
  try {
    while (true) {
      if (cancelled(cancel)) return failed(InputFailure::interrupted, 0, "stopped by a signal");
      // Wait for data, or the writer's end, a short while at a time. A
      // FIFO with no writer yet reports nothing, and is waited for.
      pollfd ready{fd, POLLIN, 0};
      const int polled = poll(&ready, 1, kPollMilliseconds);
      if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
      if (polled < 0) return failed(InputFailure::cannot_read, errno, std::strerror(errno));
      const ssize_t n = read(fd, block, sizeof block);
      if (n < 0) {
        // A non-blocking descriptor can have nothing to read even after poll reported it ready;
        // going round again waits instead of failing.
        if (errno == EINTR || errno == EAGAIN) continue;
        return failed(InputFailure::cannot_read, errno, std::strerror(errno));
      }
      if (n == 0) return out;
      // Checked before the append, so the text never grows past the limit; an input of exactly
      // that size is accepted.
      if (out.text.size() + static_cast<std::size_t>(n) > largest) {
        return failed(InputFailure::too_large, 0,
                      "it is larger than " + byteSizeText(largest) + ", more than a table of respondents takes");
      }
      out.text.append(block, static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    return failed(InputFailure::out_of_memory, ENOMEM, "out of memory while reading it");
  }
}

}  // namespace

InputText readInputFile(const std::string& path, std::size_t largest, const std::atomic<bool>* cancel) {
  // Standard input is not opened here, so it is not closed either.
  if (path == "-") return readDescriptor(STDIN_FILENO, largest, cancel);
  // Without O_NONBLOCK, opening a FIFO waits for a writer where no signal
  // can be answered; the reads below wait for data instead.
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR && !cancelled(cancel));
  if (fd < 0) {
    // A cancel raised during the open leaves the retry loop with no descriptor; it is tested first
    // so that it is reported as an interruption and not as a file that cannot be opened.
    if (cancelled(cancel)) return failed(InputFailure::interrupted, 0, "stopped by a signal");
    return failed(InputFailure::cannot_open, errno, std::strerror(errno));
  }
  InputText out = readDescriptor(fd, largest, cancel);
  close(fd);
  return out;
}

int inputFailureStatus(const InputText& input) {
  switch (input.failure) {
    case InputFailure::too_large:
      return kDataErrorExitStatus;
    case InputFailure::out_of_memory:
      return kSystemErrorExitStatus;
    case InputFailure::cannot_open:
    case InputFailure::cannot_read:
      return input.error_number == EMFILE || input.error_number == ENFILE || input.error_number == ENOMEM
                 ? kSystemErrorExitStatus
                 : kNoInputExitStatus;
    // Both a successful read and an interruption give 0, so callers must handle the interruption
    // before taking this as an exit status.
    default:
      return 0;
  }
}

std::string byteSizeText(std::size_t bytes) {
  constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  // Divides only while nothing is lost: 268435456 becomes 256 MiB, but 1536 stays "1536 bytes".
  while (unit + 1 < std::size(kUnits) && bytes >= 1024 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++unit;
  }
  return std::to_string(bytes) + " " + kUnits[unit];
}

// Three header lines and then the text. The text comes last because it may hold line feeds itself;
// the reason must not, or unpacking would split it in the wrong place.
std::string packInputText(const InputText& in) {
  return std::to_string(static_cast<int>(in.failure)) + "\n" + std::to_string(in.error_number) + "\n" + in.reason +
         "\n" + in.text;
}

// Accepts only what packInputText wrote: the failure and error number must parse as integers, or
// std::stoi throws.
InputText unpackInputText(const std::string& bytes) {
  InputText in;
  const std::size_t first = bytes.find('\n');
  const std::size_t second = bytes.find('\n', first + 1);
  const std::size_t third = bytes.find('\n', second + 1);
  in.failure = static_cast<InputFailure>(std::stoi(bytes.substr(0, first)));
  in.error_number = std::stoi(bytes.substr(first + 1, second - first - 1));
  in.reason = bytes.substr(second + 1, third - second - 1);
  in.text = bytes.substr(third + 1);
  return in;
}

std::size_t lineWithNulByte(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return 0;
  const std::string_view before = text.substr(0, nul);
  std::size_t line = 1;
  // The look-ahead uses the whole text rather than the part before the NUL, so a CR directly
  // before the NUL sees that it starts no CRLF and counts as a line end.
  for (std::size_t i = 0; i < before.size(); ++i) {
    // A CR ends a line unless it starts a CRLF.
    if (before[i] == '\n' || (before[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++line;
  }
  return line;
}

std::string withLineFeeds(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Replaces in place, so length and line numbers stay the same. In CR CR LF the first CR
    // becomes a line feed and the remaining CRLF is kept.
    if (out[i] == '\r' && (i + 1 == out.size() || out[i + 1] != '\n')) out[i] = '\n';
  }
  return out;
}

}  // namespace netsize
