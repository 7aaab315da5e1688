// Checkpoints: the finished tasks of a run and their weights, so that a run
// stopped part-way can be resumed and end with the bytes of an
// uninterrupted run.
//
//   netsize::CheckpointSettings settings = {{"candidates", "100000"}, ...};
//   std::string bytes = netsize::encodeCheckpoint(settings, progress);
//   // ... later, in a new process:
//   netsize::RunProgress progress = netsize::startRunProgress(config, 0, n);
//   std::string error = netsize::restoreCheckpoint(bytes, settings, config, progress);
//
// The file holds a magic line, a format version, the run's settings as
// text, the finished tasks and a CRC-32 of everything before it. A file made
// with other settings, of another format version, truncated or damaged is
// refused with a message that names what is wrong; nothing of it is used.
#pragma once

#include <cstdint>
#include <atomic>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/run_plan.h"

namespace netsize {

inline constexpr unsigned kCheckpointFormatVersion = 1;

// The settings that decide every task's result, as name and value, in a
// fixed order.
using CheckpointSettings = std::vector<std::pair<std::string, std::string>>;

// The settings of a run, as the command line would name them.
CheckpointSettings checkpointSettings(const EstimationConfig& config);

// The first line of a one-question run's checkpoint, and of a scale-up
// survey's (scaleup/scaleup_checkpoint.h), which each kind refuses by name.
inline constexpr std::string_view kCheckpointMagic = "NETSIZE-CHECKPOINT\n";
inline constexpr std::string_view kScaleUpCheckpointMagic = "NETSIZE-SCALEUP-CHECKPOINT\n";

// The settings as a file holds them, a "name=value\n" line each.
std::string checkpointSettingsText(const CheckpointSettings& settings);

// Why stored settings (checkpointSettingsText) are not these: the first
// that differs, as "it was made with seed 0, this run has seed 2".
std::string checkpointSettingsMismatch(std::string_view stored, const CheckpointSettings& settings);

// Appends the low `size` bytes of v, least significant first: the words of
// a checkpoint.
void appendCheckpointWord(std::string& out, std::uint64_t v, int size);

// Reads such words from the front of a byte view; ok turns false, and stays
// so, once a read runs past its end.
struct CheckpointReader {
  std::string_view rest;
  bool ok = true;

  std::uint64_t u64() { return word(8); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(word(4)); }
  std::string_view bytes(std::uint64_t n);

 private:
  std::uint64_t word(int size);
};

// The CRC-32 a checkpoint ends with, of the bytes before it.
std::uint32_t checkpointChecksum(std::string_view bytes);

// Reads an existing checkpoint file into bytes, refusing before reading
// anything that cannot be one: not a regular file (a FIFO would block,
// /dev/zero never end), or larger than `largest` bytes. Returns the reason
// of a refusal; stops reading, with an empty reason, once cancel is set.
std::string readCheckpointFile(const std::string& path, std::uint64_t largest, std::string& bytes,
                               const std::atomic<bool>* cancel);

std::string encodeCheckpoint(const CheckpointSettings& settings, const RunProgress& progress);

// A bound on the size of any checkpoint a run with these settings and tasks
// can write, or a run of a few other settings: a larger file is not one of
// its checkpoints, and need not be read to tell.
std::uint64_t largestCheckpointBytes(const CheckpointSettings& settings, const RunProgress& progress);

// Marks the checkpoint's tasks done in progress, with their weights. Returns
// an empty string on success, else what is wrong (progress is then
// untouched). A weight that no task of config can produce (not a number,
// negative, above the task's surveys, or a fraction where the weights are
// counts) is refused, even in a file whose checksum holds.
std::string restoreCheckpoint(std::string_view bytes, const CheckpointSettings& settings,
                              const EstimationConfig& config, RunProgress& progress);

// A run's checkpoint file: where it is, and what it holds for this run.
struct CheckpointFile {
  std::string path;
  CheckpointSettings settings;
};

// Restores the finished tasks of an earlier run from the file into
// progress, and checks that a checkpoint can be written there. An existing
// file that is not a regular file, cannot be read, or is larger than any
// checkpoint of this run can be is refused before it is read; reading
// stops, with nothing refused, once cancel is set. Returns the one-line
// message of a refusal, or an empty string.
std::string openCheckpoint(CheckpointFile& file, const EstimationConfig& config, RunProgress& progress,
                           const std::atomic<bool>* cancel);

// Writes the finished tasks of progress to the file, whole or not at all;
// says why on standard error when it cannot.
bool saveCheckpoint(CheckpointFile& file, const RunProgress& progress);

}  // namespace netsize
