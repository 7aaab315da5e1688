#include "cli/program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "cli/calibration_program.h"
#include "cli/estimation_program.h"
#include "cli/output_files.h"
#include "cli/scaleup_program.h"
#include "cli/shared_run.h"
#include "engine/fast_engine.h"
#include "options/cli_options.h"
#include "sampling/memory_budget.h"
#include "sampling/sampling_rounds.h"
#include "system/atomic_file.h"
#include "system/interrupt.h"
#include "system/refusal.h"

namespace netsize {
namespace {

// Standard input, output and error, opened on /dev/null where they were
// closed: otherwise the first file the run opens would take descriptor 2,
// and the messages meant for standard error would land in an output file.
// Returns whether standard output was closed: a report written to
// /dev/null in its place would be lost without a word.
bool openStandardDescriptors() {
  bool output_closed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    output_closed = output_closed || fd == STDOUT_FILENO;
    // open takes the lowest free descriptor, which is fd.
    open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
  return output_closed;
}

constexpr const char* kClosedOutputMessage =
    "netsize: standard output is closed, so the report would go nowhere; give it a file or a pipe (> report.md)\n";

}  // namespace

TableWeigher localWeigher() { return weigherOnThisProcess(&interruptRequested()); }

bool runSmcIslandsLocally(const EstimationConfig& config, SmcSettings settings, int first, int count,
                          std::vector<SmcIsland>& islands, ResultTable& table,
                          const std::function<void(std::int64_t)>& on_progress) {
  return runSmcIslands(config, settings, first, count, islands, table, on_progress, &interruptRequested());
}

namespace {

int runChecked(const std::vector<std::string>& args, const RunTopology& topology, bool standard_output_closed) {
  const bool reports = topology.rank == 0;
  const bool same_arguments = topology.agree(0, argumentsDigest(args)).first_other_rank < 0;
  CommandLine command_line = parseCommandLine(args, sharedInputReader(topology, same_arguments));
  // NETSIZE_SIMD picks the fast engine's kernel, to time or test one path of
  // the program itself; a path this processor cannot run is refused.
  if (command_line.run) {
    const SimdChoice simd = simdPathFromEnvironment(std::getenv("NETSIZE_SIMD"));
    if (simd.error.empty()) {
      command_line.options.config.simd = simd.path;
    } else {
      command_line = CommandLine{false, {}, kUsageExitStatus, simd.error + "\n", true};
    }
  }
  // --help and --version end the run as a refusal does, but with status 0:
  // 1 stands for them at the meeting, below every refusal.
  constexpr int kEndsWithoutRun = 1;
  const int parse_status =
      command_line.run ? 0 : (command_line.exit_status == 0 ? kEndsWithoutRun : command_line.exit_status);
  const std::uint64_t digest = command_line.run ? runDigest(command_line.options) : argumentsDigest(args);
  const Agreement parsed = topology.agree(parse_status, digest);
  if (parsed.first_other_rank >= 0) {
    if (!command_line.run && command_line.message_is_error) printMessage(topology, command_line.message);
    if (reports) std::fputs(otherOptionsMessage(parsed.first_other_rank).c_str(), stderr);
    return kUsageExitStatus;
  }
  if (!command_line.run) {
    if (!reports) return command_line.exit_status;
    if (command_line.message_is_error) {
      std::fputs(command_line.message.c_str(), stderr);
    } else if (standard_output_closed) {
      std::fputs(kClosedOutputMessage, stderr);
      return kOutputErrorExitStatus;
    } else if (!writeAll(stdout, command_line.message)) {
      std::fprintf(stderr, "netsize: cannot write standard output: %s\n", std::strerror(errno));
      return kOutputErrorExitStatus;
    }
    return command_line.exit_status;
  }
  const ProgramOptions& options = command_line.options;
  const EstimationConfig& config = options.config;
  if (reports && options.responses) {
    std::fputs(options.responses->warning.c_str(), stderr);
    const std::int64_t skipped = options.responses->skipped;
    if (skipped > 0) {
      std::fprintf(stderr, "netsize: --responses \"%s\": %lld %s skipped (%s empty or NA)\n",
                   printableText(options.responses->path).c_str(), static_cast<long long>(skipped),
                   skipped == 1 ? "respondent" : "respondents", skipped == 1 ? "its answer is" : "their answer is");
    }
  }

  const unsigned threads = threadsOf(config);
  const std::string memory_refusal = checkRunFitsInMemory(options, usableMemoryBytes(threads));
  if (!memory_refusal.empty()) printMessage(topology, memory_refusal);
  if (const Agreement fits = topology.agree(memory_refusal.empty() ? 0 : kUsageExitStatus, digest); fits.status != 0) {
    if (reports && memory_refusal.empty()) {
      std::fprintf(stderr, "netsize: rank %d cannot hold the run in its memory\n", fits.status_rank);
    }
    return fits.status;
  }
  // Every run prints its report on rank 0's standard output.
  if (reports && standard_output_closed) std::fputs(kClosedOutputMessage, stderr);
  if (const Agreement open = topology.agree(reports && standard_output_closed ? kOutputErrorExitStatus : 0, digest);
      open.status != 0) {
    return open.status;
  }
  if (runKindOf(options) == RunKind::calibration) return runCalibrationProgram(options, topology);
  return runEstimationProgram(options, topology, digest);
}

// The system refused what the run needs: nothing is written, and what was
// reserved is removed.
int stopForSystemError(const char* what) {
  removeReservedTemporaryFiles();
  std::fprintf(stderr, "netsize: %s; nothing was written\n", what);
  return kSystemErrorExitStatus;
}

}  // namespace

int runProgram(const std::vector<std::string>& args, const RunTopology& topology) {
  const bool standard_output_closed = openStandardDescriptors();
  keepAllocatorWithinAddressLimit();
  // Caught before any file exists, so a signal can never leave one behind.
  catchInterrupts();
  try {
    // Every process of a scale-up run takes the same way through it, its
    // SMC islands shared; the reporting process alone writes.
    if (isScaleUpRun(args)) return runScaleUpProgram(args, topology);
    return runChecked(args, topology, standard_output_closed);
  } catch (const std::bad_alloc&) {
    return stopForSystemError("out of memory (a run with fewer --candidates needs less)");
  } catch (const std::system_error& e) {
    const std::string what = std::string("the system refused a resource the run needs (") + e.what() + ")";
    return stopForSystemError(what.c_str());
  }
}

}  // namespace netsize
