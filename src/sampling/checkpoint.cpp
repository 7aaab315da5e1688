#include "sampling/checkpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "system/atomic_file.h"
#include "system/refusal.h"

namespace netsize {
namespace {

constexpr std::string_view kMagic = kCheckpointMagic;

void putU64(std::string& out, std::uint64_t v) { appendCheckpointWord(out, v, 8); }
void putU32(std::string& out, std::uint32_t v) { appendCheckpointWord(out, v, 4); }


}  // namespace

void appendCheckpointWord(std::string& out, std::uint64_t v, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string_view CheckpointReader::bytes(std::uint64_t n) {
  if (n > rest.size()) {
    ok = false;
    return {};
  }
  const std::string_view taken = rest.substr(0, n);
  rest.remove_prefix(n);
  return taken;
}

std::uint64_t CheckpointReader::word(int size) {
  const std::string_view b = bytes(static_cast<std::uint64_t>(size));
  std::uint64_t v = 0;
  for (int i = 0; ok && i < size; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[static_cast<std::size_t>(i)])) << (8 * i);
  return v;
}

std::uint32_t checkpointChecksum(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string checkpointSettingsText(const CheckpointSettings& settings) {
  std::string text;
  for (const auto& [name, value] : settings) text += name + "=" + value + "\n";
  return text;
}

std::string checkpointSettingsMismatch(std::string_view stored, const CheckpointSettings& settings) {
  for (const auto& [name, value] : settings) {
    const std::string key = name + "=";
    std::string_view stored_value = "(missing)";
    for (std::size_t at = 0; at < stored.size();) {
      const std::size_t end = std::min(stored.find('\n', at), stored.size());
      const std::string_view line = stored.substr(at, end - at);
      if (line.substr(0, key.size()) == key) stored_value = line.substr(key.size());
      at = end + 1;
    }
    if (stored_value != value) {
      return "it was made with " + name + " " + std::string(stored_value) + ", this run has " + name + " " + value;
    }
  }
  return "its settings differ from this run's";
}


namespace {

// "69,46,19,14": the counts of the survey's categories.
std::string observedText(const Survey& s) {
  std::string text;
  for (int k = 0; k < s.categories; ++k) {
    if (k > 0) text += ",";
    text += std::to_string(s.observed[static_cast<std::size_t>(k)]);
  }
  return text;
}

}  // namespace

CheckpointSettings checkpointSettings(const EstimationConfig& config) {
  const Survey& s = config.survey;
  CheckpointSettings settings = {
      {"candidates", std::to_string(config.candidates)},
      {"surveys", std::to_string(config.n_surveys)},
      {"observed", observedText(s)},
      {"tolerance", std::to_string(s.tolerance)},
      {"seed", std::to_string(config.seed)},
      {"weights", std::string(weightKindName(config.weights))}};
  // Named only when it is not the birthday's, so that checkpoints of the
  // built-in question read the same as before it could be changed.
  if (s.categories != kNumCategories) settings.emplace_back("categories", std::to_string(s.categories));
  if (config.bins.count != kBuiltInBins.count || config.bins.N != kBuiltInBins.N) {
    std::string listed;
    for (int b = 0; b < config.bins.count; ++b) {
      if (b > 0) listed += ",";
      listed += std::to_string(config.bins.N[static_cast<std::size_t>(b)]);
    }
    settings.emplace_back("bins", listed);
  }
  if (s.match_chance != kBirthdayMatchChance) {
    settings.emplace_back("match-probability", formatShortestDouble(s.match_chance));
  }
  if (config.prior.kind != PriorKind::uniform) settings.emplace_back("prior", priorName(config.prior));
  return settings;
}

namespace {

// Magic, version, the settings' length, the settings, begin, end, pieces,
// the task count; then 16 bytes a task and the checksum.
constexpr std::uint64_t kFixedBytes = kMagic.size() + 4 + 8 + 4 * 8;
constexpr std::uint64_t kBytesPerTask = 16;
constexpr std::uint64_t kChecksumBytes = 4;

// Whether a task's stored weight is one this run could have produced.
bool plausibleWeight(const EstimationConfig& config, std::int64_t pieces, std::int64_t task, double weight) {
  if (!(weight >= 0) || !std::isfinite(weight)) return false;
  const auto surveys = static_cast<double>(surveysInPiece(config, pieces, task % pieces));
  if (weight > surveys) return false;
  // Simulated weights count accepted surveys.
  return config.weights == WeightKind::exact || weight == std::floor(weight);
}

}  // namespace

std::uint64_t largestCheckpointBytes(const CheckpointSettings& settings, const RunProgress& progress) {
  // A checkpoint of other settings may name more of them, or longer ones:
  // room for them lets its refusal name the setting that differs.
  constexpr std::uint64_t kOtherSettingsRoom = 1 << 16;
  return kFixedBytes + checkpointSettingsText(settings).size() + kOtherSettingsRoom + kBytesPerTask * progress.task_done.size() +
         kChecksumBytes;
}

std::string encodeCheckpoint(const CheckpointSettings& settings, const RunProgress& progress) {
  const std::string text = checkpointSettingsText(settings);
  std::string out;
  // Reserved whole, so the file's bytes take no more memory than this.
  out.reserve(largestCheckpointBytes(settings, progress));
  out += kMagic;
  putU32(out, kCheckpointFormatVersion);
  putU64(out, text.size());
  out += text;
  putU64(out, static_cast<std::uint64_t>(progress.begin));
  putU64(out, static_cast<std::uint64_t>(progress.end));
  putU64(out, static_cast<std::uint64_t>(progress.pieces));
  // Workers may finish tasks while this runs: the count is written once
  // the tasks are.
  const std::size_t count_at = out.size();
  putU64(out, 0);
  std::uint64_t count = 0;
  forEachCompletedTask(progress, [&](const CompletedTask& task) {
    putU64(out, static_cast<std::uint64_t>(task.task));
    putU64(out, std::bit_cast<std::uint64_t>(task.weight));
    ++count;
  });
  for (int i = 0; i < 8; ++i) out[count_at + static_cast<std::size_t>(i)] = static_cast<char>((count >> (8 * i)) & 0xFF);
  putU32(out, checkpointChecksum(out));
  return out;
}

std::string restoreCheckpoint(std::string_view bytes, const CheckpointSettings& settings,
                              const EstimationConfig& config, RunProgress& progress) {
  if (bytes.substr(0, kScaleUpCheckpointMagic.size()) == kScaleUpCheckpointMagic) {
    return "it is a scale-up survey's checkpoint, not one of this run";
  }
  if (bytes.substr(0, kMagic.size()) != kMagic) return "it is not a netsize checkpoint";
  if (bytes.size() < kFixedBytes + kChecksumBytes) return "it is truncated";
  const std::string_view body = bytes.substr(0, bytes.size() - kChecksumBytes);
  CheckpointReader trailer{bytes.substr(bytes.size() - kChecksumBytes)};
  if (checkpointChecksum(body) != trailer.u32()) {
    // Nothing in a file that fails its checksum can be believed; its sizes
    // only tell whether it was cut short or changed.
    CheckpointReader sizes{bytes.substr(kMagic.size() + 4)};
    sizes.bytes(sizes.u64());
    sizes.bytes(3 * 8);
    const std::uint64_t stated_count = sizes.u64();
    const std::uint64_t rest = sizes.ok ? sizes.rest.size() : 0;
    const bool cut_short =
        !sizes.ok || stated_count > rest / kBytesPerTask || rest < stated_count * kBytesPerTask + kChecksumBytes;
    return cut_short ? "it is truncated" : "it is damaged (checksum mismatch)";
  }

  CheckpointReader in{body.substr(kMagic.size())};
  const std::uint32_t version = in.u32();
  if (version != kCheckpointFormatVersion) {
    return "it has format version " + std::to_string(version) + ", this netsize reads version " +
           std::to_string(kCheckpointFormatVersion);
  }
  const std::string_view text = in.bytes(in.u64());
  const auto begin = static_cast<std::int64_t>(in.u64());
  const auto end = static_cast<std::int64_t>(in.u64());
  const auto pieces = static_cast<std::int64_t>(in.u64());
  const std::uint64_t count = in.u64();
  if (!in.ok || in.rest.size() % kBytesPerTask != 0 || in.rest.size() / kBytesPerTask != count) {
    return "it is damaged (its sizes do not add up)";
  }
  if (text != checkpointSettingsText(settings)) return checkpointSettingsMismatch(text, settings);
  if (begin != progress.begin || end != progress.end || pieces != progress.pieces) {
    return "it covers other table entries than this run";
  }

  // Checked whole before anything is marked, so a refusal leaves progress
  // untouched; the tasks are read twice rather than copied.
  const std::string_view tasks = in.rest;
  for (CheckpointReader check{tasks}; !check.rest.empty();) {
    const std::uint64_t task = check.u64();
    const double weight = std::bit_cast<double>(check.u64());
    if (task >= progress.task_done.size()) return "it holds a task this run does not have";
    if (!plausibleWeight(config, pieces, static_cast<std::int64_t>(task), weight)) {
      return "it holds a weight no task of this run can have (" + formatShortestDouble(weight) + ")";
    }
  }
  for (CheckpointReader apply{tasks}; !apply.rest.empty();) {
    const auto task = static_cast<std::size_t>(apply.u64());
    progress.task_weight[task] = std::bit_cast<double>(apply.u64());
    progress.task_done[task] = 1;
  }
  return {};
}

std::string readCheckpointFile(const std::string& path, std::uint64_t largest, std::string& bytes,
                               const std::atomic<bool>* cancel) {
  // Non-blocking, so that a FIFO put in place after the check cannot hang
  // the open.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "it cannot be read (" + std::string(std::strerror(errno)) + ")";
  struct stat st {};
  std::string reason;
  if (fstat(fd, &st) != 0) {
    reason = "it cannot be read (" + std::string(std::strerror(errno)) + ")";
  } else if (!S_ISREG(st.st_mode)) {
    reason = expectedCreatable("is not a regular file");
  } else if (static_cast<std::uint64_t>(st.st_size) > largest) {
    reason = "it is larger (" + std::to_string(st.st_size) + " bytes) than any checkpoint of this run can be (" +
             std::to_string(largest) + " bytes)";
  } else {
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::vector<char> buf(1 << 20);
    while (cancel == nullptr || !cancel->load()) {
      const ssize_t n = read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        reason = "it cannot be read (" + std::string(std::strerror(errno)) + ")";
        break;
      }
      if (n == 0) break;
      bytes.append(buf.data(), static_cast<std::size_t>(n));
      if (bytes.size() > largest) {
        reason = "it is larger than any checkpoint of this run can be (" + std::to_string(largest) + " bytes)";
        break;
      }
    }
  }
  close(fd);
  return reason;
}

// Restores the finished tasks of an earlier run into progress, and checks
// that a checkpoint can be written there. Returns the message of a refusal.
std::string openCheckpoint(CheckpointFile& file, const EstimationConfig& config, RunProgress& progress,
                           const std::atomic<bool>* cancel) {
  std::string reason;
  const std::optional<OutputTarget> target = resolveOutputTarget(file.path, reason);
  if (!target) return refusalLine("--checkpoint", file.path, expectedCreatable(reason));
  if (target->identity.exists) {
    std::string bytes;
    reason = readCheckpointFile(target->path, largestCheckpointBytes(file.settings, progress), bytes, cancel);
    if (reason.empty() && (cancel == nullptr || !cancel->load())) {
      reason = restoreCheckpoint(bytes, file.settings, config, progress);
    }
  }
  if (reason.empty()) {
    // Every save writes a new file beside the target and renames it, so
    // the directory must take one, whether the checkpoint exists or not.
    PendingFile probe = reserveOutputFile(file.path, reason);
    if (probe.stream == nullptr) return refusalLine("--checkpoint", file.path, expectedCreatable(reason));
    discardOutputFile(probe);
    reason.clear();
  }
  if (reason.empty()) return {};
  return refusalLine("--checkpoint", file.path, reason);
}

bool saveCheckpoint(CheckpointFile& file, const RunProgress& progress) {
  std::string error;
  if (writeFileAtomically(file.path, encodeCheckpoint(file.settings, progress), error)) return true;
  std::fprintf(stderr, "netsize: cannot write the --checkpoint file \"%s\": %s\n", printableText(file.path).c_str(),
               error.c_str());
  return false;
}

}  // namespace netsize
