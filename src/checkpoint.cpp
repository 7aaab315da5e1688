/*
 * Turns the finished tasks of a run into a self-checking binary string and puts such a string back
 * into a fresh run's progress. The layout is the magic line, a format version, the length-prefixed
 * settings text, the begin, end and pieces values, a task count, 16 bytes per task, and a CRC-32
 * of everything before it. Encoding and restoring build the same settings text, so a plain
 * comparison decides whether a checkpoint fits the run. Restoring returns an empty string on
 * success and otherwise a reason worded to follow the file's name.
 */
#include "netsize/checkpoint.h"

#include <zlib.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace netsize {
namespace {

constexpr std::string_view kMagic = "NETSIZE-CHECKPOINT\n";

// Appends the low `size` bytes of v, least significant first.
void putWord(std::string& out, std::uint64_t v, int size) {
  // Shifting rather than copying memory keeps the bytes the same on any host: 0x0102 with size 4
  // becomes 02 01 00 00.
  for (int i = 0; i < size; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void putU64(std::string& out, std::uint64_t v) { putWord(out, v, 8); }
void putU32(std::string& out, std::uint32_t v) { putWord(out, v, 4); }

std::uint32_t crc32Of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string settingsText(const CheckpointSettings& settings) {
  std::string text;
  for (const auto& [name, value] : settings) text += name + "=" + value + "\n";
  return text;
}

// Reads little-endian words from the front of a byte view.
struct Reader {
  std::string_view rest;
  // Once false it stays false, so a caller can make several reads and check it once at the end. A
  // read that fails consumes nothing and yields zero or an empty view.
  bool ok = true;

  std::uint64_t u64() { return word(8); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(word(4)); }
  std::string_view bytes(std::uint64_t n) {
    if (n > rest.size()) {
      ok = false;
      return {};
    }
    const std::string_view taken = rest.substr(0, n);
    rest.remove_prefix(n);
    return taken;
  }

 private:
  std::uint64_t word(int size) {
    const std::string_view b = bytes(static_cast<std::uint64_t>(size));
    std::uint64_t v = 0;
    // Testing ok first keeps the loop off the empty view a short read returns, and the unsigned
    // char cast stops bytes from 0x80 up from sign-extending into the higher ones.
    for (int i = 0; ok && i < size; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[static_cast<std::size_t>(i)])) << (8 * i);
    return v;
  }
};

// The first setting whose value differs, as "name=theirs (this run: ours)".
std::string settingsMismatch(std::string_view stored, const CheckpointSettings& settings) {
  for (const auto& [name, value] : settings) {
    const std::string key = name + "=";
    std::string_view stored_value = "(missing)";
    for (std::size_t at = 0; at < stored.size();) {
      // A last line without a newline gives npos, which min turns into the end of the text.
      const std::size_t end = std::min(stored.find('\n', at), stored.size());
      const std::string_view line = stored.substr(at, end - at);
      if (line.substr(0, key.size()) == key) stored_value = line.substr(key.size());
      at = end + 1;
    }
    if (stored_value != value) {
      return "it was made with " + name + " " + std::string(stored_value) + ", this run has " + name + " " + value;
    }
  }
  // Reached when each of this run's settings matches but the texts still differ, for example
  // through an extra stored setting or another order.
  return "its settings differ from this run's";
}

}  // namespace

CheckpointSettings checkpointSettings(const EstimationConfig& config, std::string_view weights) {
  const Survey& s = config.survey;
  // The order matters as well as the values, because restoring compares the joined text as a
  // whole.
  return {{"candidates", std::to_string(config.n_dists)},
          {"surveys", std::to_string(config.n_surveys)},
          {"observed", std::to_string(s.observed[0]) + "," + std::to_string(s.observed[1]) + "," +
                           std::to_string(s.observed[2]) + "," + std::to_string(s.observed[3])},
          {"tolerance", std::to_string(s.tolerance)},
          {"seed", std::to_string(config.seed)},
          {"weights", std::string(weights)}};
}

std::string encodeCheckpoint(const CheckpointSettings& settings, const RunProgress& progress) {
  const std::vector<CompletedTask> done = completedTasks(progress);
  const std::string text = settingsText(settings);
  std::string out(kMagic);
  putU32(out, kCheckpointFormatVersion);
  putU64(out, text.size());
  out += text;
  putU64(out, static_cast<std::uint64_t>(progress.begin));
  putU64(out, static_cast<std::uint64_t>(progress.end));
  putU64(out, static_cast<std::uint64_t>(progress.pieces));
  putU64(out, done.size());
  for (const CompletedTask& task : done) {
    putU64(out, static_cast<std::uint64_t>(task.task));
    // The bit pattern, not a decimal form, is stored, so a resumed run gets exactly the weight
    // that was computed.
    putU64(out, std::bit_cast<std::uint64_t>(task.weight));
  }
  // The checksum is computed before its own four bytes are appended, so it covers the magic and
  // version too.
  putU32(out, crc32Of(out));
  return out;
}

std::string restoreCheckpoint(std::string_view bytes, const CheckpointSettings& settings, RunProgress& progress) {
  if (bytes.substr(0, kMagic.size()) != kMagic) return "it is not a netsize checkpoint";
  // Room for both the version and the checksum, so the two four-byte reads below cannot overlap.
  if (bytes.size() < kMagic.size() + 4 + 4) return "it is truncated";
  Reader header{bytes.substr(kMagic.size())};
  const std::uint32_t version = header.u32();
  // Checked before the checksum and sizes, since another version may lay out the rest differently
  // and would otherwise be reported as damaged.
  if (version != kCheckpointFormatVersion) {
    return "it has format version " + std::to_string(version) + ", this netsize reads version " +
           std::to_string(kCheckpointFormatVersion);
  }
  const std::string_view body = bytes.substr(0, bytes.size() - 4);
  Reader trailer{bytes.substr(bytes.size() - 4)};
  const std::uint32_t stored_crc = trailer.u32();

  Reader in{body.substr(kMagic.size() + 4)};
  const std::string_view text = in.bytes(in.u64());
  const auto begin = static_cast<std::int64_t>(in.u64());
  const auto end = static_cast<std::int64_t>(in.u64());
  const auto pieces = static_cast<std::int64_t>(in.u64());
  const std::uint64_t count = in.u64();
  // Sizes that do not add up mean the file was cut short (or its sizes
  // damaged); the checksum catches every other change.
  if (!in.ok || in.rest.size() / 16 != count || in.rest.size() % 16 != 0) return "it is truncated";
  if (crc32Of(body) != stored_crc) return "it is damaged (checksum mismatch)";
  if (text != settingsText(settings)) return settingsMismatch(text, settings);
  if (begin != progress.begin || end != progress.end || pieces != progress.pieces) {
    return "it covers other table entries than this run";
  }

  std::vector<CompletedTask> done;
  done.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t task = in.u64();
    const double weight = std::bit_cast<double>(in.u64());
    // The negated comparison also rejects NaN, and a negative index, read as unsigned, is too
    // large to pass.
    if (task >= progress.task_done.size() || !(weight >= 0)) return "it holds a task this run does not have";
    done.push_back(CompletedTask{static_cast<std::int64_t>(task), weight});
  }
  // Applied only after every record has passed, so a refused checkpoint leaves progress untouched.
  for (const CompletedTask& task : done) {
    progress.task_weight[static_cast<std::size_t>(task.task)] = task.weight;
    progress.task_done[static_cast<std::size_t>(task.task)] = 1;
  }
  return {};
}

}  // namespace netsize
