// A scale-up run's checkpoint file: the units of work (ScaleUpUnits) its
// runs have finished, so that a run stopped part-way resumes and ends with
// the bytes of an uninterrupted one.
//
//   std::vector<netsize::ScaleUpRunLayout> runs = {{sampling, dimension}};   // the run, then each --holdout run
//   std::vector<netsize::ScaleUpUnits> units(runs.size());
//   std::string bytes = netsize::encodeScaleUpCheckpoint(settings, runs, units);
//   // ... later, in a new process:
//   std::string why = netsize::restoreScaleUpCheckpoint(bytes, settings, runs, units);  // empty: restored
//
// Format version 1, all words little-endian: the line
// "NETSIZE-SCALEUP-CHECKPOINT\n", the version (4 bytes), the settings'
// length (8) and the settings as "name=value\n" lines, the number of runs
// (8) and each run's number of units (8 each), the number of finished units
// (8), then per finished unit its run (8), its number (8), its number of
// values (8) and the values (8 each, the doubles' bits), and last a CRC-32
// of everything before it (4). A file of other settings, of another
// version, truncated or damaged is refused with a message that names what
// is wrong, and nothing of it is used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sampling/checkpoint.h"
#include "scaleup/scaleup_estimate.h"

namespace netsize {

inline constexpr unsigned kScaleUpCheckpointFormatVersion = 1;

// A run of the checkpoint: its sampling settings and its candidates'
// dimension, which fix its units and their sizes.
struct ScaleUpRunLayout {
  ScaleUpSampling sampling;
  std::size_t dimension = 0;
};

// units[r].done holds run r's finished units (empty ones are not done);
// units.size() == runs.size().
std::string encodeScaleUpCheckpoint(const CheckpointSettings& settings, const std::vector<ScaleUpRunLayout>& runs,
                                    const std::vector<ScaleUpUnits>& units);

// A bound on the size of any checkpoint of these settings and runs, with
// room for other settings' lines so that their refusal can name the one
// that differs.
std::uint64_t largestScaleUpCheckpointBytes(const CheckpointSettings& settings,
                                            const std::vector<ScaleUpRunLayout>& runs);

// The settings that differ, read from the head of a file too large to be
// a checkpoint of this run (one of other settings, or other runs), or an
// empty string when its head is not a scale-up checkpoint's or its settings
// are these.
std::string scaleUpCheckpointHeadMismatch(std::string_view head, const CheckpointSettings& settings);

// The bytes of a file's head that scaleUpCheckpointHeadMismatch reads.
std::uint64_t scaleUpCheckpointHeadBytes(const CheckpointSettings& settings);

// Fills units[r].done (sized to run r's units) with the file's finished
// units. Returns an empty string on success, else what is wrong, with units
// untouched. Values no unit of the run can have are refused even in a file
// whose checksum holds.
std::string restoreScaleUpCheckpoint(std::string_view bytes, const CheckpointSettings& settings,
                                     const std::vector<ScaleUpRunLayout>& runs, std::vector<ScaleUpUnits>& units);

}  // namespace netsize
