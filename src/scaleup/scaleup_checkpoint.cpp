/*
 * Turns the finished units of work of a scale-up run into one string of bytes and back. The
 * encoder and the reader both take the expected units from unitSizes, so the run layouts given to
 * them must be the same. The reader goes from the cheapest and most general test to the most
 * particular: kind of file, length, checksum, version, sizes, settings, layout, then the values.
 * The head and size functions serve a caller that wants to bound a file, or to explain a refusal,
 * without reading it whole.
 */
#include "scaleup/scaleup_checkpoint.h"

#include <bit>

namespace netsize {
namespace {

// Version, the settings' length, the number of runs and of finished units;
// a finished unit's run, number and count of values; the checksum.
constexpr std::uint64_t kFixedBytes = kScaleUpCheckpointMagic.size() + 4 + 8 + 8 + 8;
constexpr std::uint64_t kUnitHeaderBytes = 3 * 8;
constexpr std::uint64_t kChecksumBytes = 4;

void putU64(std::string& out, std::uint64_t v) { appendCheckpointWord(out, v, 8); }

std::vector<std::size_t> unitSizes(const ScaleUpRunLayout& run) {
  return scaleUpUnitSizes(run.sampling, run.dimension);
}

// Whether the body's words add up: its runs and units are whole, and
// nothing follows them. Says nothing of the values.
bool sizesAddUp(CheckpointReader in) {
  // The reader must stand just after the version. It is passed by value, so the caller's own
  // position does not move.
  in.bytes(in.u64());
  const std::uint64_t runs = in.u64();
  // Dividing the bytes left avoids an overflow: a damaged count of 2^61 times 8 would wrap to 0
  // and seem to fit.
  if (!in.ok || runs > in.rest.size() / 8) return false;
  in.bytes(8 * runs);
  const std::uint64_t units = in.u64();
  // Testing in.ok here ends the loop once the bytes run out, however large a damaged unit count
  // is.
  for (std::uint64_t k = 0; in.ok && k < units; ++k) {
    in.bytes(16);
    const std::uint64_t values = in.u64();
    if (!in.ok || values > in.rest.size() / 8) return false;
    in.bytes(8 * values);
  }
  return in.ok && in.rest.empty();
}

}  // namespace

std::uint64_t scaleUpCheckpointHeadBytes(const CheckpointSettings& settings) {
  // 65,536 bytes beyond this run's own settings, so that a longer settings text can still lie
  // wholly within the head.
  constexpr std::uint64_t kOtherSettingsRoom = 1 << 16;
  return kFixedBytes + checkpointSettingsText(settings).size() + kOtherSettingsRoom;
}

std::string scaleUpCheckpointHeadMismatch(std::string_view head, const CheckpointSettings& settings) {
  if (head.substr(0, kScaleUpCheckpointMagic.size()) != kScaleUpCheckpointMagic) return {};
  CheckpointReader in{head.substr(kScaleUpCheckpointMagic.size())};
  if (in.u32() != kScaleUpCheckpointFormatVersion) return {};
  // If the settings run past the end of the head, in.ok turns false and no difference is named.
  const std::string_view text = in.bytes(in.u64());
  if (!in.ok || text == checkpointSettingsText(settings)) return {};
  return checkpointSettingsMismatch(text, settings);
}

std::uint64_t largestScaleUpCheckpointBytes(const CheckpointSettings& settings,
                                            const std::vector<ScaleUpRunLayout>& runs) {
  std::uint64_t bytes = scaleUpCheckpointHeadBytes(settings) + kChecksumBytes;
  // Counts every unit as finished, the largest case. A run of two units with 100 values each adds
  // 8 + 2 * (24 + 800) = 1656 bytes.
  for (const ScaleUpRunLayout& run : runs) {
    bytes += 8;
    for (std::size_t values : unitSizes(run)) bytes += kUnitHeaderBytes + 8 * values;
  }
  return bytes;
}

std::string encodeScaleUpCheckpoint(const CheckpointSettings& settings, const std::vector<ScaleUpRunLayout>& runs,
                                    const std::vector<ScaleUpUnits>& units) {
  const std::string text = checkpointSettingsText(settings);
  std::string out(kScaleUpCheckpointMagic);
  appendCheckpointWord(out, kScaleUpCheckpointFormatVersion, 4);
  putU64(out, text.size());
  out += text;
  putU64(out, runs.size());
  for (const ScaleUpRunLayout& run : runs) putU64(out, unitSizes(run).size());
  // The count comes before the units in the file, so it needs a pass of its own. It must skip
  // empty units just as the writing loop does, or the sizes would not add up on reading.
  std::uint64_t finished = 0;
  for (const ScaleUpUnits& run : units) {
    for (const std::vector<double>& values : run.done) {
      if (!values.empty()) ++finished;
    }
  }
  putU64(out, finished);
  for (std::size_t r = 0; r < units.size(); ++r) {
    for (std::size_t unit = 0; unit < units[r].done.size(); ++unit) {
      const std::vector<double>& values = units[r].done[unit];
      if (values.empty()) continue;
      putU64(out, r);
      putU64(out, unit);
      putU64(out, values.size());
      // Writing the bits rather than decimal text brings back exactly the same double, which a
      // resumed run needs to end with the same bytes.
      for (double v : values) putU64(out, std::bit_cast<std::uint64_t>(v));
    }
  }
  // The checksum is computed before the word is appended, so it covers all but itself, the same
  // bytes the reader takes as body.
  appendCheckpointWord(out, checkpointChecksum(out), 4);
  return out;
}

std::string restoreScaleUpCheckpoint(std::string_view bytes, const CheckpointSettings& settings,
                                     const std::vector<ScaleUpRunLayout>& runs, std::vector<ScaleUpUnits>& units) {
  if (bytes.substr(0, kCheckpointMagic.size()) == kCheckpointMagic) {
    return "it is the checkpoint of a one-question survey's run, not of this scale-up run";
  }
  if (bytes.substr(0, kScaleUpCheckpointMagic.size()) != kScaleUpCheckpointMagic) {
    return "it is not a netsize checkpoint";
  }
  // Has to come before the substr calls below, since string_view::substr throws when its start
  // lies past the end.
  if (bytes.size() < kFixedBytes + kChecksumBytes) return "it is truncated";
  const std::string_view body = bytes.substr(0, bytes.size() - kChecksumBytes);
  CheckpointReader trailer{bytes.substr(bytes.size() - kChecksumBytes)};
  if (checkpointChecksum(body) != trailer.u32()) {
    // Nothing in a file that fails its checksum can be believed; its sizes
    // only tell whether it was cut short or changed.
    return sizesAddUp(CheckpointReader{body.substr(kScaleUpCheckpointMagic.size() + 4)})
               ? "it is damaged (checksum mismatch)"
               : "it is truncated";
  }
  CheckpointReader in{body.substr(kScaleUpCheckpointMagic.size())};
  // Read after the checksum has held, so a damaged version word is reported as damage and not as
  // another version.
  const std::uint32_t version = in.u32();
  if (version != kScaleUpCheckpointFormatVersion) {
    return "it has format version " + std::to_string(version) + ", this netsize reads version " +
           std::to_string(kScaleUpCheckpointFormatVersion);
  }
  // Once this holds, the reads below stay within the body, which is why they do not test in.ok
  // again.
  if (!sizesAddUp(in)) return "it is damaged (its sizes do not add up)";
  const std::string_view text = in.bytes(in.u64());
  if (text != checkpointSettingsText(settings)) return checkpointSettingsMismatch(text, settings);
  std::vector<std::vector<std::size_t>> sizes;
  if (in.u64() != runs.size()) return "it holds other runs than this one";
  for (const ScaleUpRunLayout& run : runs) {
    sizes.push_back(unitSizes(run));
    if (in.u64() != sizes.back().size()) return "it holds other units of work than this run has";
  }
  // Units are collected here and moved to the caller's vector after the last check, so an early
  // return leaves that vector as it was. Units the file lacks stay empty, which the encoder takes
  // as not done.
  std::vector<std::vector<std::vector<double>>> restored(runs.size());
  for (std::size_t r = 0; r < runs.size(); ++r) restored[r].resize(sizes[r].size());
  const std::uint64_t finished = in.u64();
  for (std::uint64_t k = 0; k < finished; ++k) {
    const std::uint64_t r = in.u64();
    const std::uint64_t unit = in.u64();
    const std::uint64_t count = in.u64();
    // The order matters: r and unit are tested before they are used as indexes. The last test
    // refuses a unit that occurs twice.
    if (r >= runs.size() || unit >= sizes[r].size() || count != sizes[r][unit] || !restored[r][unit].empty()) {
      return "it holds a unit of work this run does not have";
    }
    std::vector<double>& values = restored[r][unit];
    for (std::uint64_t i = 0; i < count; ++i) values.push_back(std::bit_cast<double>(in.u64()));
    if (!plausibleScaleUpUnit(runs[r].sampling, runs[r].dimension, values)) {
      return "it holds values no unit of work of this run can have";
    }
  }
  units.resize(runs.size());
  for (std::size_t r = 0; r < runs.size(); ++r) units[r].done = std::move(restored[r]);
  return {};
}

}  // namespace netsize
