/*
 * Lets the processes of a shared run compare what they were asked to do, read standard input once
 * for all, and mark whose message is whose. Options or raw arguments are written out as one text
 * and hashed, so that comparing two runs takes a single number. The reader depends on that
 * comparison's outcome: it is only built when the arguments agree.
 */
#include "cli/shared_run.h"

#include <cstdio>
#include <string_view>

#include "input/input_file.h"
#include "model/random.h"
#include "sampling/checkpoint.h"
#include "system/interrupt.h"
#include "system/refusal.h"

namespace netsize {
namespace {

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (const char c : text) {
    // The cast keeps a byte such as 0xE9 from being sign-extended where char is signed, which
    // would change the upper bits too.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3ULL;
  }
  return h;
}

}  // namespace

void printMessage(const RunTopology& topology, const std::string& message) {
  if (topology.rank == 0 || !message.starts_with("netsize: ")) {
    std::fputs(message.c_str(), stderr);
    return;
  }
  // Skips the 9 characters of "netsize: " and puts the rank after them: "netsize: x" from rank 2
  // becomes "netsize: rank 2: x".
  std::fprintf(stderr, "netsize: rank %d: %s", topology.rank, message.c_str() + 9);
}

std::uint64_t runDigest(const ProgramOptions& o) {
  std::string text;
  for (const auto& [name, value] : checkpointSettings(o.config)) {
    text += name + "=" + value + "\n";
  }
  text += "engine=" + std::to_string(static_cast<int>(o.config.engine)) + "\n";
  text += "format=" + std::to_string(static_cast<int>(o.format)) + "\n";
  text += "summary=" + std::to_string(o.summary ? 1 : 0) + "\n";
  text += "samples=" + o.samples_path + "\nplot=" + o.plot_path + "\ncheckpoint=" + o.checkpoint_path + "\n";
  text += "checkpoint-interval=" + formatShortestDouble(o.checkpoint_interval_seconds) + "\n";
  text += "sampler=" + std::string(samplerName(o.sampler)) + "\n";
  // An option not given adds no line, so its absence differs from every value it could have.
  if (o.target_error) text += "target-error=" + formatShortestDouble(*o.target_error) + "\n";
  text += "max-candidates=" + std::to_string(o.max_candidates) + "\n";
  for (const std::int64_t h : o.tolerance_sweep) text += "sweep=" + std::to_string(h) + "\n";
  if (o.responses) text += "responses=" + o.responses->path + "\ncolumn=" + o.responses->column + "\n";
  if (o.calibration) {
    text += "calibrate=" + std::to_string(o.calibration->replicates) + "," + std::to_string(o.calibration->ranks) +
            "," + priorName(o.calibration->data_prior) + "\n";
  }
  return fnv1a(text);
}

std::uint64_t argumentsDigest(const std::vector<std::string>& args) {
  std::string text;
  // The closing NUL marks where an argument ends, so "ab" "c" and "a" "bc" give different texts.
  for (const std::string& a : args) text += a + '\0';
  return fnv1a(text);
}

std::string otherOptionsMessage(int rank) {
  return "netsize: rank " + std::to_string(rank) +
         " was given other options than rank 0; every rank of a shared run needs the same options\n";
}

InputReader sharedInputReader(const RunTopology& topology, bool same_arguments) {
  if (!topology.share_from_rank_zero || !same_arguments) return {};
  // The reader keeps a reference, so topology must outlive it.
  return [&topology](const std::string& path) {
    if (path != "-") return readInputFile(path, kLargestInputBytes, &interruptRequested());
    InputText mine;
    if (topology.rank == 0) {
      mine = readInputFile(path, kLargestInputBytes, &interruptRequested());
      // A stop carries its signal, for the other ranks to stop with.
      if (mine.failure == InputFailure::interrupted) mine.error_number = interruptSignal();
    }
    // Rank 0 comes here after a failed read as well; the failure travels in the packed text, and
    // the other ranks return it as their own.
    InputText shared = unpackInputText(topology.share_from_rank_zero(topology.rank == 0 ? packInputText(mine) : ""));
    // A process already interrupted keeps its own signal; the others take over rank 0's.
    if (shared.failure == InputFailure::interrupted && !interruptRequested().load()) {
      forwardInterrupt(shared.error_number);
    }
    return shared;
  };
}

}  // namespace netsize
