// The posterior sample for downstream analysis: every candidate with a
// positive weight, one CSV row each.
//
//   netsize::writeSamplesCsv(table, file);
//   // index,weight,p16,p32,p64,p128,p256,p512,p1024,p2048
//   // 11,110,0.0083703875464359156,...
//
// Masses and weights are written with the shortest digits that read back as
// the same double, so a reader recomputes the report's figures exactly.
#pragma once

#include <cstdio>
#include <span>
#include <string>

#include "engine/result_table.h"

namespace netsize {

// "index,weight,p16,...,p2048": a column per bin.
std::string samplesCsvHeader(const Bins& bins = kBuiltInBins);

// One row: the table index, the weight and the masses of the first `bins`
// bins.
std::string formatSampleRow(std::int64_t index, const IntProbsWeights& entry, int bins = kNumBins);

// Writes the header and a row per positive-weight entry, in index order, a
// row at a time so a large table needs no second copy in memory. Returns
// false when a write fails.
bool writeSamplesCsv(std::span<const IntProbsWeights> table, std::FILE* out, const Bins& bins = kBuiltInBins);

}  // namespace netsize
