/*
 * Writes a table of weighted candidates as CSV, building text in one growing string and handing it
 * to the C stream in large chunks. In writeSamplesCsv the header and the rows take their column
 * count from the same bins, so they stay aligned.
 */
#include "report/samples_file.h"

#include <charconv>

namespace netsize {
namespace {

void appendSampleRow(std::string& out, std::int64_t index, const IntProbsWeights& entry, int bins) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, index);
  out.append(buf, end);
  out += ',';
  appendShortestDouble(out, entry.w);
  for (std::size_t bin = 0; bin < static_cast<std::size_t>(bins); ++bin) {
    out += ',';
    appendShortestDouble(out, entry.IntProbs[bin]);
  }
  out += '\n';
}

}  // namespace

std::string samplesCsvHeader(const Bins& bins) {
  std::string header = "index,weight";
  for (std::size_t bin = 0; bin < static_cast<std::size_t>(bins.count); ++bin) header += ",p" + std::to_string(bins.N[bin]);
  return header + "\n";
}

std::string formatSampleRow(std::int64_t index, const IntProbsWeights& entry, int bins) {
  std::string row;
  appendSampleRow(row, index, entry, bins);
  return row;
}

bool writeSamplesCsv(std::span<const IntProbsWeights> table, std::FILE* out, const Bins& bins) {
  constexpr std::size_t kFlushBytes = 1 << 16;
  std::string chunk = samplesCsvHeader(bins);
  bool ok = true;
  const auto write_chunk = [&] {
    ok = std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size();
    chunk.clear();
  };
  for (std::size_t j = 0; j < table.size() && ok; ++j) {
    // The index is the table's own, so gaps in that column show where candidates were dropped; a
    // NaN weight fails the comparison and is dropped too.
    if (table[j].w > 0) appendSampleRow(chunk, static_cast<std::int64_t>(j), table[j], bins.count);
    if (chunk.size() >= kFlushBytes) write_chunk();
  }
  // Skipped after a failed write, so ok keeps the failure.
  if (ok) write_chunk();
  return ok;
}

}  // namespace netsize
