// A scale-up run's --checkpoint on the command line: the settings that
// decide its units' values, the file opened (its finished units restored)
// before any work, each unit recorded as it is finished and the file saved
// whole at most every --checkpoint-interval seconds, and once more when the
// run ends or is stopped.
//
//   netsize::ScaleUpRunCheckpoint c;
//   c.path = o.checkpoint_path;
//   c.settings = netsize::scaleUpCheckpointSettings(o, answers, groups);
//   c.runs = netsize::scaleUpCheckpointRuns(o, survey, model);
//   if (std::string why = netsize::openScaleUpRunCheckpoint(c, cancel); !why.empty()) ...  // status 64
//   sampleScaleUp(model, o.sampling, cancel, &c.units[0]);
//   netsize::saveScaleUpRunCheckpoint(c);
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "options/scaleup_options.h"
#include "scaleup/scaleup_checkpoint.h"

namespace netsize {

struct ScaleUpRunCheckpoint {
  std::string path;
  CheckpointSettings settings;
  std::vector<ScaleUpRunLayout> runs;  // the run, then each --holdout group's
  std::vector<ScaleUpUnits> units;     // per run; their on_done record into them
  std::chrono::duration<double> interval{5.0};
  // Held by a unit's record and by a save.
  std::mutex lock;
  std::chrono::steady_clock::time_point last_save;
};

// The data (a CRC-32 of each file's text), the survey's reading and the
// sampling, as the command line names them.
CheckpointSettings scaleUpCheckpointSettings(const ScaleUpOptions& o, std::string_view answers,
                                             std::string_view groups);

// The runs of o on the survey: the run itself, and with --holdout one per
// known group, whose candidates have one hidden group, the held-out one.
std::vector<ScaleUpRunLayout> scaleUpCheckpointRuns(const ScaleUpOptions& o, const ScaleUpSurvey& survey,
                                                    const ScaleUpModel& model);

// Restores the file's finished units, when it exists, and checks that a
// checkpoint can be written there; sets the units' on_done. Returns the
// one-line refusal, or an empty string (also when cancel stopped the
// reading).
std::string openScaleUpRunCheckpoint(ScaleUpRunCheckpoint& c, const std::atomic<bool>* cancel);

// Writes the finished units, whole or not at all; says why on standard
// error when it cannot.
bool saveScaleUpRunCheckpoint(ScaleUpRunCheckpoint& c);

}  // namespace netsize
