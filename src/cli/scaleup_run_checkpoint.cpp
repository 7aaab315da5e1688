/*
 * Keeps a scale-up run's finished units on disk, so that a run started again with the same
 * settings need not repeat them. The settings and run layouts must be filled in before opening,
 * which uses them to size the units, bound the file's length and check its contents. Opening then
 * hooks a callback into the units of each run; finished units pass through it into the shared
 * state, which is written out at intervals and on request. One lock covers both recording and
 * saving.
 */
#include "cli/scaleup_run_checkpoint.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "model/prior.h"
#include "system/atomic_file.h"
#include "system/refusal.h"

namespace netsize {
namespace {

std::string crcText(std::string_view text) {
  char line[32];
  // Padded to eight digits, so a checksum of 0x1f reads "CRC-32 0000001f".
  std::snprintf(line, sizeof line, "CRC-32 %08x", static_cast<unsigned>(checkpointChecksum(text)));
  return line;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

std::string ruleText(const RangeRule& rule) {
  std::vector<std::string> labels;
  for (const AnswerRange& range : rule) labels.push_back(range.label);
  return joined(labels, ",");
}

// Writes the checkpoint, c.lock held.
bool saveHeld(ScaleUpRunCheckpoint& c) {
  // Set before the write, so that after a failure the next try waits a full interval instead of
  // coming with the next finished unit.
  c.last_save = std::chrono::steady_clock::now();
  std::string error;
  if (writeFileAtomically(c.path, encodeScaleUpCheckpoint(c.settings, c.runs, c.units), error)) return true;
  std::fprintf(stderr, "netsize: cannot write the --checkpoint file \"%s\": %s\n", printableText(c.path).c_str(),
               error.c_str());
  return false;
}

bool tooLarge(const std::string& path, std::uint64_t largest) {
  std::error_code error;
  // On failure file_size returns the largest value there is, which would pass the comparison; the
  // error check, evaluated last, turns that into false.
  return std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) > largest &&
         !error;
}

std::string headMismatch(const std::string& path, const CheckpointSettings& settings) {
  std::string head(scaleUpCheckpointHeadBytes(settings), '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A file shorter than the head leaves only the bytes actually read to compare.
  head.resize(static_cast<std::size_t>(in.gcount()));
  return scaleUpCheckpointHeadMismatch(head, settings);
}

}  // namespace

CheckpointSettings scaleUpCheckpointSettings(const ScaleUpOptions& o, std::string_view answers,
                                             std::string_view groups) {
  const ScaleUpRequest& r = o.request;
  std::vector<std::string> ranges;
  // The rule for all columns goes first and bare, the others follow as column=labels, giving for
  // example "A,B work=C,D".
  if (!r.all_ranges.empty()) ranges.push_back(ruleText(r.all_ranges));
  for (const auto& [column, rule] : r.column_ranges) ranges.push_back(column + "=" + ruleText(rule));
  std::vector<std::string> grid;
  for (const std::int64_t d : o.grid.d) grid.push_back(std::to_string(d));
  return {{"responses data", crcText(answers)},
          {"known-populations data", crcText(groups)},
          {"population", std::to_string(r.population)},
          {"hidden", r.hidden.empty() ? "none" : joined(r.hidden, ",")},
          {"top-code", r.top_code ? std::to_string(*r.top_code) : "none"},
          {"answer-ranges", ranges.empty() ? "none" : joined(ranges, " ")},
          {"bins", joined(grid, ",")},
          {"prior", priorName(o.sampling.prior)},
          {"sampler", std::string(samplerName(o.sampling.sampler))},
          {"candidates", std::to_string(o.sampling.candidates)},
          {"seed", std::to_string(o.sampling.seed)},
          {"holdout", o.holdout ? "on" : "off"}};
}

std::vector<ScaleUpRunLayout> scaleUpCheckpointRuns(const ScaleUpOptions& o, const ScaleUpSurvey& survey,
                                                    const ScaleUpModel& model) {
  const std::size_t dimension = candidateDimension(o.sampling.prior, model);
  std::vector<ScaleUpRunLayout> runs = {{o.sampling, dimension}};
  if (o.holdout) {
    // A held-out run's survey has the one held-out group as its hidden
    // group (holdOut), so its candidates have the masses' coordinates and one more.
    const std::size_t held = dimension - model.hidden_count + 1;
    // Run 0 is the main one and run k + 1 holds out known group k. With dimension 10 and 3 hidden
    // groups, each held-out run has 10 - 3 + 1 = 8 coordinates.
    for (std::size_t k = 0; k < survey.known.size(); ++k) runs.push_back({o.sampling, held});
  }
  return runs;
}

std::string openScaleUpRunCheckpoint(ScaleUpRunCheckpoint& c, const std::atomic<bool>* cancel) {
  c.units.assign(c.runs.size(), ScaleUpUnits{});
  for (std::size_t r = 0; r < c.runs.size(); ++r) {
    // One empty slot per unit, made before restoring, which fills them, and before the callbacks,
    // which index them without a check.
    c.units[r].done.resize(scaleUpUnitSizes(c.runs[r].sampling, c.runs[r].dimension).size());
  }
  std::string reason;
  const std::optional<OutputTarget> target = resolveOutputTarget(c.path, reason);
  if (!target) return refusalLine("--checkpoint", c.path, expectedCreatable(reason));
  if (target->identity.exists) {
    std::string bytes;
    const std::uint64_t largest = largestScaleUpCheckpointBytes(c.settings, c.runs);
    reason = readCheckpointFile(target->path, largest, bytes, cancel);
    // Only a failed read gets here; for an oversized file a difference in settings replaces the
    // plain reason, if the head shows one.
    if (!reason.empty() && tooLarge(target->path, largest)) {
      // Most often a checkpoint of other settings (more candidates, say):
      // its head names them.
      if (std::string other = headMismatch(target->path, c.settings); !other.empty()) reason = std::move(other);
    } else if (reason.empty() && (cancel == nullptr || !cancel->load())) {
      reason = restoreScaleUpCheckpoint(bytes, c.settings, c.runs, c.units);
    }
    if (!reason.empty()) return refusalLine("--checkpoint", c.path, reason);
  }
  // Every save writes a new file beside the target and renames it, so the
  // directory must take one, whether the checkpoint exists or not.
  PendingFile probe = reserveOutputFile(c.path, reason);
  if (probe.stream == nullptr) return refusalLine("--checkpoint", c.path, expectedCreatable(reason));
  discardOutputFile(probe);
  c.last_save = std::chrono::steady_clock::now();
  for (std::size_t r = 0; r < c.units.size(); ++r) {
    // Holds c by reference and the run's index by value, so c must outlive the sampling and its
    // units must keep their number.
    c.units[r].on_done = [&c, r](std::size_t unit, const std::vector<double>& values) {
      const std::lock_guard hold(c.lock);
      c.units[r].done[unit] = values;
      // With an interval of 5 s and units finished 2, 4 and 6 s after opening, the third saves all
      // three, and the next save comes at 11 s or later. A failed save is reported and the run
      // goes on.
      if (std::chrono::steady_clock::now() - c.last_save >= c.interval) saveHeld(c);
    };
  }
  return {};
}

// Takes the lock itself, so it must not be called with the lock held; the callback uses saveHeld
// for that reason.
bool saveScaleUpRunCheckpoint(ScaleUpRunCheckpoint& c) {
  const std::lock_guard hold(c.lock);
  return saveHeld(c);
}

}  // namespace netsize
