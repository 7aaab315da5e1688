// The stages of the lists' figures, one file: the stages share one state
// per list and the bounds that make their figures exact, and the bins' lane
// kernels serve them alone.
#include "posterior/value_figures.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "engine/fast_engine.h"
#include "posterior/island_errors.h"
#include "posterior/posterior.h"
#include "system/joining_threads.h"

namespace netsize {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// How many of the share's errors either side of its level Woodruff's
// quantile error spans at least: wide enough that the quantiles it reads
// are apart by many entries, narrow enough that the density barely changes
// between.
constexpr double kWoodruffSpread = 2;

// The standard normal's quantiles at kQuantileLevels.
constexpr std::array<double, 3> kNormalScores = {-1.6448536269514722, 0, 1.6448536269514722};

// Lists at least this long find their quantiles among buckets of their
// values; shorter ones are copied whole, which costs little.
constexpr std::size_t kBucketedList = std::size_t{1} << 17;
constexpr std::size_t kBuckets = std::size_t{1} << 13;

// A task of the stages over the table is a range of at least this many
// chunks (each range keeps its own counts of every list's buckets), and of
// more when that still gives every thread two ranges: stages of equal
// tasks end together when the tasks are a multiple of the threads.
constexpr std::size_t kChunksPerRange = 4;
// So a range's counts and weights of every list's buckets take under 8
// bytes per entry of the range, as the memory budget has it.
static_assert(kMostLists * kBuckets * (sizeof(std::uint32_t) + sizeof(double)) <
              8 * kChunksPerRange * kEntriesPerChunk);

// t_{nu-1} / z at 97.5% for the importance-sampling error of an indicator's
// mean, nu = (sum a_i)^2 / sum a_i^2 the number of equal terms its squared
// error sum_i a_i, a_i = (w_i (I_i - F))^2, is worth, from those two sums.
// At the 5% level a few large weights in the tail make most of that sum, so
// the error is known much less well than the effective sample size suggests.
double indicatorErrorScale(double sum, double squares) {
  if (!(squares > 0)) return 1;
  return studentT975(std::max(sum * sum / squares - 1, 1.0)) / kNormal975;
}

// The half-width in level of the quantiles Woodruff's error reads, h, for
// a share's error e.
double woodruffHalfWidth(double e, std::size_t k) {
  const double level = kQuantileLevels[k];
  return std::max(kWoodruffSpread * e, slopeBandwidth(level * (1 - level) / (e * e), kNormalScores[k]));
}

// The buckets that hold every quantile the figures read: at each level p,
// those from p - H to p + H, H Woodruff's h for a share's error of twice
// sqrt(p (1 - p) / ess), the error of independent candidates whose weights
// do not depend on their values (for batches, whose entries are
// correlated, six times). A quantile outside copies the list, so a larger
// error than that costs time, never a bit.
std::vector<char> wantedBuckets(std::span<const std::size_t> counts, std::span<const double> bucket_weights,
                                double weights_ess, bool from_batches) {
  double total = 0;
  for (const double w : bucket_weights) total += w;
  std::vector<char> wanted(counts.size(), 0);
  for (std::size_t k = 0; k < kQuantileLevels.size(); ++k) {
    const double level = kQuantileLevels[k];
    const double error =
        (from_batches ? 6 : 2) * std::sqrt(level * (1 - level) / std::max(weights_ess, 1.0));
    const double half_width = woodruffHalfWidth(error, k) + 1e-6;
    const double from = std::max(0.0, kQuantileLevels[k] - half_width) * total;
    const double to = std::min(1.0, kQuantileLevels[k] + half_width) * total;
    // A margin for the roundings of the buckets' sums.
    const double margin = 1e-9 * total;
    double before = 0;
    for (std::size_t b = 0; b < counts.size(); ++b) {
      const double through = before + bucket_weights[b];
      if (counts[b] > 0 && through >= from - margin && before <= to + margin) wanted[b] = 1;
      before = through;
    }
  }
  return wanted;
}

std::size_t chunksOf(const PositiveEntries& p) { return p.before_chunk.size() - 1; }
std::size_t rangesOf(const PositiveEntries& p) { return (chunksOf(p) + p.chunks_per_range - 1) / p.chunks_per_range; }

// Which lanes the kernels below are compiled for: each lane is one list's
// own chain of additions, so every width gives the same bits, and wider
// registers only add more lists at once. AVX-512 holds the eight bins in
// one register; elsewhere (AVX2 processors and ARM included) the plain
// build's vectors were the quicker on a Zen 5, whose AVX2 build of the
// same kernels took about 15% more time. NETSIZE_SIMD picks one, as it
// does the survey kernels'.
#if defined(__x86_64__)
enum class Lanes { portable, avx512 };

Lanes lanesOfThisProcessor() {
  static const Lanes lanes = [] {
    SimdPath path = simdPathFromEnvironment(std::getenv("NETSIZE_SIMD")).path;
    if (path == SimdPath::automatic) path = bestSimdPath();
    return path == SimdPath::avx512 || path == SimdPath::avx512vbmi ? Lanes::avx512 : Lanes::portable;
  }();
  return lanes;
}

// The same function compiled for each lane width, chosen once per call.
#define NETSIZE_LANE_KERNEL(name, body_name, params, args)                                            \
  [[gnu::target("avx512f,avx512dq,avx512bw,avx512vl")]] void name##Avx512 params { body_name args; } \
  void name params {                                                                                 \
    if (lanesOfThisProcessor() == Lanes::avx512) return name##Avx512 args;                           \
    body_name args;                                                                                  \
  }
#else
#define NETSIZE_LANE_KERNEL(name, body_name, params, args) \
  void name params { body_name args; }
#endif

// Vectors pass by value only between functions inlined into one kernel.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// A block of consecutive positive entries of one range, the bins' masses
// turned from the rows into a column per bin: the stages over the table
// run each list's loop over a block at a time, its bucket table and key in
// the nearest cache and its steps side by side in vector registers.
constexpr std::size_t kBlock = 512;

struct EntryBlock {
  std::size_t first = 0;  // among the positive entries
  std::size_t size = 0;
  std::array<std::array<double, kBlock>, kNumBins> masses;
  std::array<double, kBlock> median;
};

// A list's values over a block.
const double* valuesOf(const PositiveEntries& p, const EntryBlock& block, std::size_t list) {
  if (list < p.bins) return block.masses[list].data();
  return list == p.bins ? p.average.get() + block.first : block.median.data();
}

// f(block) for each block of range r's positive entries, in table order.
template <class F>
void forEachBlockOfRange(const PositiveEntries& p, std::size_t r, EntryBlock& block, const F& f) {
  const std::size_t bins = p.bins;
  const std::size_t first_chunk = r * p.chunks_per_range;
  block.first = p.before_chunk[first_chunk];
  block.size = 0;
  forEachPositiveRow(p, first_chunk, std::min(chunksOf(p), first_chunk + p.chunks_per_range),
                     [&](std::size_t i, const IntProbsWeights& e) {
                       for (std::size_t b = 0; b < bins; ++b) block.masses[b][block.size] = e.IntProbs[b];
                       block.median[block.size] = p.bin_people[p.median_bin[i]];
                       if (++block.size == kBlock) {
                         f(block);
                         block.first += block.size;
                         block.size = 0;
                       }
                     });
  if (block.size > 0) f(block);
}

// Each value's bucket: BucketKey's selects, run side by side.
[[gnu::always_inline]] inline void bucketsOfBody(const BucketKey& key, const double* x, std::size_t n,
                                                 std::uint16_t* buckets) {
  const BucketKey k = key;  // in registers, which the stores cannot alias
  for (std::size_t j = 0; j < n; ++j) buckets[j] = static_cast<std::uint16_t>(k(x[j]));
}

// Each value's place against a list's quantiles, bits shift + k for the
// values at or below quantile k, added to places.
[[gnu::always_inline]] inline void placesOfBody(const double* x, std::size_t n, const double* q, unsigned shift,
                                                std::uint32_t* places) {
  const double q0 = q[0];
  const double q1 = q[1];
  const double q2 = q[2];
  for (std::size_t j = 0; j < n; ++j) {
    places[j] |= (static_cast<std::uint32_t>(x[j] <= q0) | static_cast<std::uint32_t>(x[j] <= q1) << 1 |
                  static_cast<std::uint32_t>(x[j] <= q2) << 2)
                 << shift;
  }
}

NETSIZE_LANE_KERNEL(bucketsOf, bucketsOfBody,
                    (const BucketKey& key, const double* x, std::size_t n, std::uint16_t* buckets),
                    (key, x, n, buckets))
NETSIZE_LANE_KERNEL(placesOf, placesOfBody,
                    (const double* x, std::size_t n, const double* q, unsigned shift, std::uint32_t* places),
                    (x, n, q, shift, places))

// Stage: each bucketed list's buckets counted over range r.
void countBuckets(const PositiveEntries& p, std::vector<ValueList>& lists, std::size_t r) {
  // The range's own counts cleared here, so their pages are first met on
  // every thread rather than one.
  for (ValueList& list : lists) {
    if (!list.bucketed) continue;
    std::fill_n(list.counts.data() + r * list.key.buckets, list.key.buckets, 0u);
    std::fill_n(list.range_weights.data() + r * list.key.buckets, list.key.buckets, 0.0);
  }
  EntryBlock block;
  std::array<std::uint16_t, kBlock> buckets;
  forEachBlockOfRange(p, r, block, [&](const EntryBlock& b) {
    const double* w = p.w.get() + b.first;
    for (ValueList& list : lists) {
      if (!list.bucketed) continue;
      bucketsOf(list.key, valuesOf(p, b, list.index), b.size, buckets.data());
      std::uint32_t* const counts = list.counts.data() + r * list.key.buckets;
      double* const weights = list.range_weights.data() + r * list.key.buckets;
      for (std::size_t j = 0; j < b.size; ++j) {
        ++counts[buckets[j]];
        weights[buckets[j]] += w[j];
      }
    }
  });
}

// Between the stages, per list: the buckets to copy and where. The wanted
// buckets, with the empty ones between them, make runs, each copied as one
// segment: range by range, so that a range appends its entries of a run in
// table order. The median people known takes only the bins' N, each alone
// in its bucket, and needs no copy at all.
void planCopies(const PositiveEntries& p, ValueList& list, const Bins& bins, bool from_batches) {
  if (!list.bucketed) return;
  const std::size_t buckets = list.key.buckets;
  const std::size_t ranges = rangesOf(p);
  std::vector<std::size_t> counts(buckets, 0);
  std::vector<double> weights(buckets, 0.0);
  for (std::size_t r = 0; r < ranges; ++r) {
    for (std::size_t b = 0; b < buckets; ++b) {
      counts[b] += list.counts[r * buckets + b];
      weights[b] += list.range_weights[r * buckets + b];
    }
  }
  list.wanted = wantedBuckets(counts, weights, p.weights_ess, from_batches);
  list.single_value.assign(buckets, kNaN);
  if (list.index == p.bins + 1) {
    std::vector<std::size_t> values_in(buckets, 0);
    for (std::size_t j = 0; j < p.bins; ++j) ++values_in[list.key(static_cast<double>(bins.N[j]))];
    for (std::size_t j = 0; j < p.bins; ++j) {
      const auto n = static_cast<double>(bins.N[j]);
      const std::size_t b = list.key(n);
      if (values_in[b] == 1 && n != 0) list.single_value[b] = n;
    }
    for (std::size_t b = 0; b < buckets; ++b) {
      if (!std::isnan(list.single_value[b])) list.wanted[b] = 0;
    }
  }
  list.run_of.assign(buckets, -1);
  int runs = 0;
  bool in_run = false;
  for (std::size_t b = 0; b < buckets; ++b) {
    if (counts[b] == 0) continue;
    if (list.wanted[b] == 0) {
      in_run = false;
      continue;
    }
    if (!in_run) ++runs;
    in_run = true;
    list.run_of[b] = runs - 1;
  }
  list.runs = static_cast<std::size_t>(runs);
  std::vector<std::size_t> run_counts(ranges * list.runs, 0);
  for (std::size_t r = 0; r < ranges; ++r) {
    for (std::size_t b = 0; b < buckets; ++b) {
      if (list.run_of[b] >= 0) run_counts[r * list.runs + static_cast<std::size_t>(list.run_of[b])] += list.counts[r * buckets + b];
    }
  }
  list.copy_at.assign(ranges * list.runs, 0);
  std::size_t copied = 0;
  for (std::size_t run = 0; run < list.runs; ++run) {
    for (std::size_t r = 0; r < ranges; ++r) {
      list.copy_at[r * list.runs + run] = copied;
      copied += run_counts[r * list.runs + run];
    }
  }
  list.copy.resize(copied);
  // The whole list's counts and weights, for the quantiles' segments.
  list.counts = {};
  list.range_weights = {};
  list.bucket_counts = std::move(counts);
  list.bucket_weights = std::move(weights);
}

// Stage: range r's entries of the wanted buckets copied.
void copyBuckets(const PositiveEntries& p, std::vector<ValueList>& lists, std::size_t r) {
  EntryBlock block;
  std::array<std::uint16_t, kBlock> buckets;
  std::array<std::vector<WeightedValue*>, kMostLists> at;
  for (ValueList& list : lists) {
    if (!list.bucketed) continue;
    for (std::size_t run = 0; run < list.runs; ++run) at[list.index].push_back(list.copy.data() + list.copy_at[r * list.runs + run]);
  }
  std::array<std::uint16_t, kBlock> copied;
  forEachBlockOfRange(p, r, block, [&](const EntryBlock& b) {
    const double* w = p.w.get() + b.first;
    for (ValueList& list : lists) {
      if (!list.bucketed || list.runs == 0) continue;
      const double* x = valuesOf(p, b, list.index);
      bucketsOf(list.key, x, b.size, buckets.data());
      const int* const run_of = list.run_of.data();
      WeightedValue** const out = at[list.index].data();
      // The block's copied entries noted first without a branch (whether
      // an entry is copied changes from entry to entry), then sent to
      // their runs.
      std::size_t kept = 0;
      for (std::size_t j = 0; j < b.size; ++j) {
        const int run = run_of[buckets[j]];
        copied[kept] = static_cast<std::uint16_t>(j);
        kept += run >= 0 ? 1 : 0;
      }
      for (std::size_t c = 0; c < kept; ++c) {
        const std::size_t j = copied[c];
        *out[run_of[buckets[j]]]++ = WeightedValue{x[j], w[j]};
      }
    }
  });
}

// A list's values as a column of their own.
std::span<const double> wholeValues(const PositiveEntries& p, ValueList& list) {
  if (list.index == p.bins) return {p.average.get(), p.count};
  if (!list.whole) {
    list.whole.reset(new double[std::max<std::size_t>(p.count, 1)]);
    if (list.index == p.bins + 1) {
      for (std::size_t i = 0; i < p.count; ++i) list.whole[i] = p.bin_people[p.median_bin[i]];
    } else {
      forEachPositiveRow(p, 0, chunksOf(p),
                         [&](std::size_t i, const IntProbsWeights& e) { list.whole[i] = e.IntProbs[list.index]; });
    }
  }
  return {list.whole.get(), p.count};
}

// Stage: a list's quantiles.
void selectQuantiles(const PositiveEntries& p, ValueList& list) {
  if (list.bucketed) {
    list.selector.emplace(std::span<const double>(), p.weights(), std::move(list.copy), kQuantileLevels, list.bucket_counts,
                          list.bucket_weights, list.wanted, list.single_value, rangesOf(p),
                          [&p, &list] { return wholeValues(p, list); });
  } else {
    list.selector.emplace(wholeValues(p, list), p.weights(), WeightedValues(), kQuantileLevels);
  }
  for (std::size_t k = 0; k < 3; ++k) list.q[k] = list.selector->quantile(kQuantileLevels[k]);
}

// Stage: range r's places against every list's quantiles.
void placeEntries(const PositiveEntries& p, const std::vector<ValueList>& lists, std::size_t r) {
  EntryBlock block;
  forEachBlockOfRange(p, r, block, [&](const EntryBlock& b) {
    std::uint32_t* const places = p.places.get() + b.first;
    std::fill(places, places + b.size, 0u);
    for (const ValueList& list : lists) {
      placesOf(valuesOf(p, b, list.index), b.size, list.q.data(), static_cast<unsigned>(3 * list.index), places);
    }
  });
}

// Eight doubles side by side, one per bin: element-wise operations round
// each element as the same operation on one double does (contraction is
// off), so a lane adds up exactly what a list's own loop would.
using BinLanes = double __attribute__((vector_size(8 * sizeof(double))));
using BinBits = std::uint64_t __attribute__((vector_size(8 * sizeof(double))));
static_assert(kNumBins == 8, "a lane per bin");

[[gnu::always_inline]] inline std::array<double, kNumBins> arrayOf(BinLanes v) {
  std::array<double, kNumBins> a;
  std::memcpy(a.data(), &v, sizeof v);
  return a;
}
[[gnu::always_inline]] inline BinLanes broadcast(double x) { return BinLanes{} + x; }
// Lane l's bit `shift[l]` of place as all ones or zeros.
[[gnu::always_inline]] inline BinBits maskOf(std::uint32_t place, BinBits shift) {
  const BinBits bits = (BinBits{} + place) >> shift & 1u;
  return BinBits{} - bits;
}
[[gnu::always_inline]] inline BinLanes select(BinBits mask, BinLanes on, BinLanes off) {
  return reinterpret_cast<BinLanes>((reinterpret_cast<BinBits>(on) & mask) | (reinterpret_cast<BinBits>(off) & ~mask));
}

// The bins' sums at their k-th quantiles, each bin a lane, over the entries
// in table order: the weight at or below (and for batches each batch's),
// then for independent candidates the indicators' errors, (w (I - F))^2
// and its square, I - F for I = 0 and 1 chosen rather than branched on.
struct BinQuantileSums {
  std::array<double, kNumBins> at_or_below{};
  std::vector<std::array<double, kNumBins>> batch_below;
  std::array<double, kNumBins> sums{};
  std::array<double, kNumBins> squares{};
};

[[gnu::always_inline]] inline void binSumsAtQuantileBody(const std::uint32_t* places, const double* w,
                                                         const Batching& batching, unsigned k, double sum_weights,
                                                         BinQuantileSums& out) {
  BinBits shift;
  for (std::size_t l = 0; l < kNumBins; ++l) shift[l] = 3 * l + k;
  const BinLanes zero{};
  const BinLanes one = broadcast(1.0);
  BinLanes below{};
  const std::size_t batches = batching.count();
  if (batching.from_batches) {
    out.batch_below.assign(batches, {});
    for (std::size_t m = 0; m < batches; ++m) {
      BinLanes batch{};
      for (std::size_t i = batching.bounds[m]; i < batching.bounds[m + 1]; ++i) {
        const BinBits in = maskOf(places[i], shift);
        const BinLanes wi = broadcast(w[i]);
        below += select(in, wi, zero);
        batch += wi * select(in, one, zero);
      }
      out.batch_below[m] = arrayOf(batch);
    }
    out.at_or_below = arrayOf(below);
    return;
  }
  const std::size_t count = batching.bounds.back();
  for (std::size_t i = 0; i < count; ++i) below += select(maskOf(places[i], shift), broadcast(w[i]), zero);
  out.at_or_below = arrayOf(below);
  const BinLanes share = below / broadcast(sum_weights);
  const BinLanes off = zero - share;
  const BinLanes on = one - share;
  BinLanes sums{};
  BinLanes squares{};
  for (std::size_t i = 0; i < count; ++i) {
    const BinLanes d = broadcast(w[i]) * select(maskOf(places[i], shift), on, off);
    sums += d * d;
    squares += (d * d) * (d * d);
  }
  out.sums = arrayOf(sums);
  out.squares = arrayOf(squares);
}

NETSIZE_LANE_KERNEL(binSumsAtQuantile, binSumsAtQuantileBody,
                    (const std::uint32_t* places, const double* w, const Batching& batching, unsigned k,
                     double sum_weights, BinQuantileSums& out),
                    (places, w, batching, k, sum_weights, out))

// w when in, else +0, without a branch: whether an entry is at or below a
// quantile changes from entry to entry, and a branch on it mispredicted
// often enough to triple a pass.
[[gnu::always_inline]] inline double weightIf(double w, bool in) {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(w) & (std::uint64_t{0} - static_cast<std::uint64_t>(in)));
}

// The same sums of one list (the average or the median), its three
// quantiles side by side.
void listSumsAtQuantile(const PositiveEntries& p, ValueList& list, std::size_t k, const Batching& batching,
                        double sum_weights) {
  const std::span<const double> w = p.weights();
  const std::uint32_t* const places = p.places.get();
  const auto shift = static_cast<unsigned>(3 * list.index + k);
  double below = 0;
  const std::size_t batches = batching.count();
  if (batching.from_batches) list.weighted_below[k].assign(batches, 0.0);
  for (std::size_t m = 0; m < batches; ++m) {
    for (std::size_t i = batching.bounds[m]; i < batching.bounds[m + 1]; ++i) {
      const double wi = w[i];
      const bool in = (places[i] >> shift & 1u) != 0;
      below += weightIf(wi, in);
      if (batching.from_batches) list.weighted_below[k][m] += wi * (in ? 1.0 : 0.0);
    }
  }
  list.at_or_below[k] = below;
  if (batching.from_batches) return;
  const double share = below / sum_weights;
  const std::array<double, 2> centred = {0.0 - share, 1.0 - share};
  double sums = 0;
  double squares = 0;
  for (std::size_t i = 0; i < p.count; ++i) {
    const double d = w[i] * centred[places[i] >> shift & 1u];
    sums += d * d;
    squares += (d * d) * (d * d);
  }
  list.indicator_sums[k] = sums;
  list.indicator_squares[k] = squares;
}

// The sums about the means of the bins' masses, read from the rows, every
// bin a lane: spread, squared deviations and each batch's sum w x.
struct BinMeanSums {
  std::array<double, kNumBins> spread{};
  std::array<double, kNumBins> squared_deviations{};
  std::vector<std::array<double, kNumBins>> weighted;  // per batch
};

[[gnu::always_inline]] inline void binSumsAboutTheMeansBody(const PositiveEntries& p, const double* means,
                                                            const Batching& batching, BinMeanSums& out) {
  BinLanes mean;
  std::memcpy(&mean, means, sizeof mean);
  BinLanes spread{};
  BinLanes squared_deviations{};
  const std::size_t batches = batching.count();
  out.weighted.assign(batches, {});
  std::size_t m = 0;
  std::size_t batch_end = batching.bounds[1];
  BinLanes batch_weighted{};
  // The rows' loop written out here rather than in a lambda, which would
  // not be compiled for this function's lanes.
  for (std::size_t c = 0; c < chunksOf(p); ++c) {
    std::size_t i = p.before_chunk[c];
    const std::size_t end = std::min(p.table.size(), (c + 1) * kEntriesPerChunk);
    for (std::size_t row = c * kEntriesPerChunk; row < end; ++row) {
      const IntProbsWeights& e = p.table[row];
      if (!(e.w > 0)) continue;
      while (i == batch_end) {
        out.weighted[m++] = arrayOf(batch_weighted);
        batch_weighted = BinLanes{};
        batch_end = batching.bounds[m + 1];
      }
      const BinLanes wi = broadcast(e.w);
      BinLanes v;
      std::memcpy(&v, e.IntProbs.data(), sizeof v);
      spread += wi * ((v - mean) * (v - mean));
      const BinLanes deviation = wi * (v - mean);
      squared_deviations += deviation * deviation;
      batch_weighted += wi * v;
      ++i;
    }
  }
  while (m < batches) {
    out.weighted[m++] = arrayOf(batch_weighted);
    batch_weighted = BinLanes{};
  }
  out.spread = arrayOf(spread);
  out.squared_deviations = arrayOf(squared_deviations);
}

NETSIZE_LANE_KERNEL(binSumsAboutTheMeansKernel, binSumsAboutTheMeansBody,
                    (const PositiveEntries& p, const double* means, const Batching& batching, BinMeanSums& out),
                    (p, means, batching, out))

void binSumsAboutTheMeans(const PositiveEntries& p, std::vector<ValueList>& lists, const Batching& batching) {
  std::array<double, kNumBins> means{};
  for (std::size_t b = 0; b < p.bins; ++b) means[b] = lists[b].mean;
  BinMeanSums sums;
  binSumsAboutTheMeansKernel(p, means.data(), batching, sums);
  for (std::size_t b = 0; b < p.bins; ++b) {
    lists[b].spread = sums.spread[b];
    lists[b].squared_deviations = sums.squared_deviations[b];
    lists[b].weighted.resize(sums.weighted.size());
    for (std::size_t j = 0; j < sums.weighted.size(); ++j) lists[b].weighted[j] = sums.weighted[j][b];
  }
}

// The same for a list with a column of its own (the average or the median),
// whose mean is summed first.
template <class Values>
void columnSumsAboutTheMean(const PositiveEntries& p, ValueList& list, const Values& x, const Batching& batching,
                            bool with_average_spread) {
  const std::span<const double> w = p.weights();
  double weighted_sum = 0;
  for (std::size_t i = 0; i < p.count; ++i) weighted_sum += w[i] * x(i);
  list.mean = weighted_sum / p.table_total;
  const double mean = list.mean;
  const std::size_t batches = batching.count();
  list.weighted.assign(batches, 0.0);
  double spread = 0;
  double squared_deviations = 0;
  double average_spread = 0;
  const auto pass = [&](auto with_average) {
    for (std::size_t m = 0; m < batches; ++m) {
      double batch_weighted = 0;
      for (std::size_t i = batching.bounds[m]; i < batching.bounds[m + 1]; ++i) {
        const double v = x(i);
        const double wi = w[i];
        spread += wi * ((v - mean) * (v - mean));
        const double deviation = wi * (v - mean);
        squared_deviations += deviation * deviation;
        if constexpr (decltype(with_average)::value) {
          const double d = v - mean;
          average_spread += wi * d * d;
        }
        batch_weighted += wi * v;
      }
      list.weighted[m] = batch_weighted;
    }
  };
  if (with_average_spread) {
    pass(std::true_type{});
  } else {
    pass(std::false_type{});
  }
  list.spread = spread;
  list.squared_deviations = squared_deviations;
  list.average_spread = average_spread;
}

// Each batch's sum of weights, in table order.
std::vector<double> batchWeights(const PositiveEntries& p, const Batching& batching) {
  std::vector<double> weight(batching.count(), 0.0);
  for (std::size_t m = 0; m < batching.count(); ++m) {
    double sum = 0;
    for (std::size_t i = batching.bounds[m]; i < batching.bounds[m + 1]; ++i) sum += p.w[i];
    weight[m] = sum;
  }
  return weight;
}

// A list's figures from its sums and its quantiles.
ValueFigures figuresOf(ValueList& list, std::span<const double> batch_weight, double sum_weights,
                       const Batching& batching) {
  ValueFigures f{};
  f.sd = std::sqrt(list.spread / sum_weights);
  f.q = list.q;
  std::array<double, 3> e{};             // the shares' errors at or below each quantile
  std::array<double, 3> scale{1, 1, 1};  // and what Student's t makes of them
  if (!batching.from_batches) {
    f.mcse = std::sqrt(list.squared_deviations) / sum_weights;
    for (std::size_t k = 0; k < 3; ++k) {
      e[k] = std::sqrt(list.indicator_sums[k]) / sum_weights;
      scale[k] = indicatorErrorScale(list.indicator_sums[k], list.indicator_squares[k]);
    }
  } else {
    f.mcse = islandsRatioError(list.weighted, batch_weight, list.mean);
    for (std::size_t k = 0; k < 3; ++k) {
      e[k] = islandsRatioError(list.weighted_below[k], batch_weight, list.at_or_below[k] / sum_weights);
    }
  }
  // Each quantile's error by Woodruff's method: the weighted share at or
  // below the quantile is a mean of an indicator, whose error e is known as
  // any mean's; the quantile's error is e times the slope of the quantile
  // function, read between the quantiles at the level -+ h, h the larger of
  // kWoodruffSpread e and the slope bandwidth for the p (1 - p) / e^2
  // independent draws e is worth (levels beyond 0 and 1 read the smallest
  // and largest value, as if flat). From independent candidates e is scaled
  // by Student's t for how well it is known; from batches it already is.
  for (std::size_t k = 0; k < 3; ++k) {
    const double level = kQuantileLevels[k];
    if (std::isnan(e[k])) {
      f.mcse_q[k] = kNaN;
      continue;
    }
    const double h = woodruffHalfWidth(e[k], k);
    if (!(h > 0)) {
      f.mcse_q[k] = 0;  // no error in the share at all
      continue;
    }
    const double slope =
        (list.selector->quantile(std::min(1.0, level + h)) - list.selector->quantile(std::max(0.0, level - h))) /
        (2 * h);
    f.mcse_q[k] = scale[k] * e[k] * slope;
  }
  return f;
}

}  // namespace

PositiveEntries positiveEntriesOf(std::span<const IntProbsWeights> table, const Bins& bins, unsigned threads) {
  PositiveEntries p;
  p.table = table;
  p.bins = static_cast<std::size_t>(bins.count);
  const std::size_t chunks = (table.size() + kEntriesPerChunk - 1) / kEntriesPerChunk;
  const auto chunk_end = [&](std::size_t c) { return std::min(table.size(), (c + 1) * kEntriesPerChunk); };
  std::vector<std::size_t> counts(chunks);
  std::vector<char> odd_weight(chunks, 0);
  forEachTaskOnThreads(chunks, threads, [&](std::size_t c) {
    std::size_t count = 0;
    bool odd = false;
    for (std::size_t i = c * kEntriesPerChunk; i < chunk_end(c); ++i) {
      const double w = table[i].w;
      count += w > 0 ? 1 : 0;
      odd = odd || (!(w > 0) && w != 0);
    }
    counts[c] = count;
    odd_weight[c] = odd ? 1 : 0;
  });
  const std::size_t two_per_thread = 2 * std::size_t{std::max(threads, 1u)};
  p.chunks_per_range = std::max(kChunksPerRange, (chunks + two_per_thread - 1) / two_per_thread);
  p.before_chunk.resize(chunks + 1);
  for (std::size_t c = 0; c < chunks; ++c) p.before_chunk[c + 1] = p.before_chunk[c] + counts[c];
  p.count = p.before_chunk.back();
  // Written before they are read, so not cleared first (new[] leaves them
  // so; libc++ has no make_unique_for_overwrite).
  const std::size_t size = std::max<std::size_t>(p.count, 1);
  p.w.reset(new double[size]);
  p.average.reset(new double[size]);
  p.median_bin.reset(new std::uint8_t[size]);
  for (std::size_t b = 0; b < p.bins; ++b) p.bin_people[b] = static_cast<double>(bins.N[b]);
  p.places.reset(new std::uint32_t[size]);
  const std::size_t lists = p.lists();
  struct ChunkRange {
    std::array<double, kMostLists> smallest;
    std::array<double, kMostLists> largest;
    std::array<bool, kMostLists> has_nan;
    double squares;
  };
  std::vector<ChunkRange> ranges(chunks);
  forEachTaskOnThreads(chunks, threads, [&](std::size_t c) {
    // Kept in locals, which the stores to the columns cannot alias: the
    // bins side by side (those a run does not use hold 0 and are not read),
    // then the average and the median.
    BinLanes smallest = broadcast(std::numeric_limits<double>::infinity());
    BinLanes largest = broadcast(-std::numeric_limits<double>::infinity());
    BinBits nan_bins{};
    std::array<double, 2> smallest_of{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    std::array<double, 2> largest_of{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    std::array<bool, 2> nan_of{};
    double squares = 0;
    std::size_t at = p.before_chunk[c];
    for (std::size_t i = c * kEntriesPerChunk; i < chunk_end(c); ++i) {
      const IntProbsWeights& e = table[i];
      if (!(e.w > 0)) continue;
      p.w[at] = e.w;
      squares += e.w * e.w;
      BinLanes v;
      std::memcpy(&v, e.IntProbs.data(), sizeof v);
      // As std::min and std::max, which leave a NaN out.
      smallest = v < smallest ? v : smallest;
      largest = largest < v ? v : largest;
      nan_bins |= reinterpret_cast<BinBits>(v != v);
      const std::array<double, 2> of = {p.average[at] = averagePeopleKnown(e.IntProbs, bins),
                                        p.bin_people[p.median_bin[at] = static_cast<std::uint8_t>(medianBinOf(e.IntProbs, bins))]};
      // The places are written later; touched here, on every thread, their
      // pages are not first met by one thread alone.
      p.places[at] = 0;
      for (std::size_t l = 0; l < 2; ++l) {
        smallest_of[l] = std::min(smallest_of[l], of[l]);
        largest_of[l] = std::max(largest_of[l], of[l]);
        nan_of[l] = nan_of[l] || std::isnan(of[l]);
      }
      ++at;
    }
    std::array<double, kMostLists> smallest_list{};
    std::array<double, kMostLists> largest_list{};
    std::array<bool, kMostLists> has_nan{};
    for (std::size_t b = 0; b < p.bins; ++b) {
      smallest_list[b] = smallest[b];
      largest_list[b] = largest[b];
      has_nan[b] = nan_bins[b] != 0;
    }
    for (std::size_t l = 0; l < 2; ++l) {
      smallest_list[p.bins + l] = smallest_of[l];
      largest_list[p.bins + l] = largest_of[l];
      has_nan[p.bins + l] = nan_of[l];
    }
    ranges[c] = ChunkRange{smallest_list, largest_list, has_nan, squares};
  });
  p.odd_weight = std::find(odd_weight.begin(), odd_weight.end(), 1) != odd_weight.end();
  // Summed from +0 in table order, an entry of weight 0 leaves the sum as it
  // is: the positive weights' sum is the table's to the bit.
  p.total_through_chunk.resize(chunks);
  double total = 0;
  for (std::size_t c = 0; c < chunks; ++c) {
    for (std::size_t i = p.before_chunk[c]; i < p.before_chunk[c + 1]; ++i) total += p.w[i];
    p.total_through_chunk[c] = total;
  }
  p.table_total = p.odd_weight ? sumWeights(table) : total;
  double squares = 0;
  p.smallest.fill(std::numeric_limits<double>::infinity());
  p.largest.fill(-std::numeric_limits<double>::infinity());
  for (const ChunkRange& r : ranges) {
    squares += r.squares;
    for (std::size_t l = 0; l < lists; ++l) {
      p.smallest[l] = std::min(p.smallest[l], r.smallest[l]);
      p.largest[l] = std::max(p.largest[l], r.largest[l]);
      p.has_nan[l] = p.has_nan[l] || r.has_nan[l];
    }
  }
  p.weights_ess = squares > 0 ? p.table_total * p.table_total / squares : 0;
  return p;
}

std::size_t positiveBefore(const PositiveEntries& p, std::size_t row) {
  const std::size_t chunk = row / kEntriesPerChunk;
  if (chunk >= chunksOf(p)) return p.count;
  std::size_t before = p.before_chunk[chunk];
  for (std::size_t i = chunk * kEntriesPerChunk; i < row; ++i) before += p.table[i].w > 0 ? std::size_t{1} : std::size_t{0};
  return before;
}

std::size_t rowOfPositive(const PositiveEntries& p, std::size_t i) {
  // The chunk holding it: the last to start at or before it.
  const std::size_t chunk =
      static_cast<std::size_t>(std::upper_bound(p.before_chunk.begin(), p.before_chunk.end() - 1, i) -
                               p.before_chunk.begin()) -
      1;
  std::size_t row = chunk * kEntriesPerChunk;
  const std::size_t end = std::min(p.table.size(), row + kEntriesPerChunk);
  // A chunk of positive entries only holds them at their places.
  if (p.before_chunk[chunk + 1] - p.before_chunk[chunk] == end - row) return row + (i - p.before_chunk[chunk]);
  for (std::size_t seen = p.before_chunk[chunk];; ++row) {
    if (!(p.table[row].w > 0)) continue;
    if (seen++ == i) return row;
  }
}

std::vector<ValueFigures> summarizeLists(const PositiveEntries& p, const Bins& bins_of_table,
                                         std::vector<ValueList>& lists, const Batching& batching, unsigned threads,
                                         const std::function<std::span<const double>()>& bin_shares,
                                         const std::function<void()>& beside) {
  const std::size_t ranges = rangesOf(p);
  const std::size_t bins = p.bins;
  for (ValueList& list : lists) {
    list.bucketed = p.count >= kBucketedList && !p.has_nan[list.index];
    if (!list.bucketed) continue;
    list.key = bucketKeyFor(p.smallest[list.index], p.largest[list.index], kBuckets);
    list.counts.resize(ranges * list.key.buckets);
    list.range_weights.resize(ranges * list.key.buckets);
  }
  // The sums about the means (a pass over the table's rows for the bins,
  // one over its column for the average and for the median) beside the
  // quantiles, which need none of them.
  forEachTaskOnThreads(2, std::min(threads, 2u), [&](std::size_t part) {
    if (part == 0) {
      forEachTaskOnThreads(4, threads, [&](std::size_t t) {
        if (t == 0) {
          const std::span<const double> shares = bin_shares();
          for (std::size_t b = 0; b < bins; ++b) lists[b].mean = shares[b];
          binSumsAboutTheMeans(p, lists, batching);
        } else if (t == 3) {
          beside();
        } else {
          ValueList& list = lists[bins + t - 1];
          if (t == 1) {
            const double* const average = p.average.get();
            columnSumsAboutTheMean(p, list, [average](std::size_t i) { return average[i]; }, batching, true);
          } else {
            const std::uint8_t* const bin = p.median_bin.get();
            const double* const people = p.bin_people.data();
            columnSumsAboutTheMean(p, list, [bin, people](std::size_t i) { return people[bin[i]]; }, batching, false);
          }
        }
      });
      return;
    }
    forEachTaskOnThreads(ranges, threads, [&](std::size_t r) { countBuckets(p, lists, r); });
    forEachTaskOnThreads(lists.size(), threads,
                         [&](std::size_t l) { planCopies(p, lists[l], bins_of_table, batching.from_batches); });
    forEachTaskOnThreads(ranges, threads, [&](std::size_t r) { copyBuckets(p, lists, r); });
    forEachTaskOnThreads(lists.size(), threads, [&](std::size_t l) { selectQuantiles(p, lists[l]); });
    forEachTaskOnThreads(ranges, threads, [&](std::size_t r) { placeEntries(p, lists, r); });
  });
  // The sums at the quantiles: the bins side by side, the average and the
  // median each on its own.
  const double sum_weights = p.table_total;
  std::vector<double> batch_weight;
  std::array<BinQuantileSums, 3> bin_sums;
  forEachTaskOnThreads(10, threads, [&](std::size_t t) {
    if (t < 3) {
      binSumsAtQuantile(p.places.get(), p.w.get(), batching, static_cast<unsigned>(t), sum_weights, bin_sums[t]);
    } else if (t < 9) {
      listSumsAtQuantile(p, lists[bins + (t - 3) / 3], (t - 3) % 3, batching, sum_weights);
    } else {
      batch_weight = batchWeights(p, batching);
    }
  });
  for (std::size_t b = 0; b < bins; ++b) {
    ValueList& list = lists[b];
    for (std::size_t k = 0; k < 3; ++k) {
      list.at_or_below[k] = bin_sums[k].at_or_below[b];
      list.indicator_sums[k] = bin_sums[k].sums[b];
      list.indicator_squares[k] = bin_sums[k].squares[b];
      list.weighted_below[k].resize(bin_sums[k].batch_below.size());
      for (std::size_t m = 0; m < bin_sums[k].batch_below.size(); ++m) {
        list.weighted_below[k][m] = bin_sums[k].batch_below[m][b];
      }
    }
  }

  std::vector<ValueFigures> figures(lists.size());
  forEachTaskOnThreads(lists.size(), threads,
                       [&](std::size_t l) { figures[l] = figuresOf(lists[l], batch_weight, sum_weights, batching); });
  return figures;
}

}  // namespace netsize
