#include "posterior/predictive_check.h"

#include <math.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <span>
#include <limits>
#include <system_error>
#include <vector>

#include "engine/fast_engine.h"
#include "model/exact_weight.h"
#include "posterior/island_errors.h"
#include "posterior/value_figures.h"
#include "system/joining_threads.h"
#include "model/prior.h"
#include "model/random.h"

namespace netsize {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

using Probabilities = std::array<double, kMaxCategories>;



// log(k!) for k = 0..n.
std::vector<double> logFactorials(std::int64_t n) {
  std::vector<double> table(static_cast<std::size_t>(n) + 1);
  for (std::size_t k = 0; k < table.size(); ++k) table[k] = logGamma(static_cast<double>(k) + 1);
  return table;
}

// C(n + parts - 1, parts - 1), the number of ways to share n persons among
// `parts` categories, or cap when it is larger than cap.
std::int64_t compositions(std::int64_t n, int parts, std::int64_t cap) {
  u128 count = 1;
  for (int i = 1; i < parts; ++i) {
    // count * (n + i) / i is C(n + i, i), a whole number at every step.
    count = count * static_cast<u128>(n + i) / static_cast<u128>(i);
    if (count > static_cast<u128>(cap)) return cap;
  }
  return static_cast<std::int64_t>(count);
}

// The entries the law mixes and their shares: every positive entry by its
// weight, or, when there are more than max_candidates, max_candidates picks
// by systematic resampling, the m-th where the cumulative weight first
// exceeds (m + 1/2) / max_candidates of the total, so the same table always
// gives the same picks. Returns them in entry order, each with its share of
// the law: w / total, or the times picked / max_candidates. `used` is the
// number of picks, repeats counted.
struct Pick {
  std::size_t entry;  // an index into the positive entries
  double share;
};

std::vector<Pick> pickCandidates(const PositiveEntries& p, std::int64_t max_candidates, unsigned threads,
                                 std::int64_t& used) {
  const std::span<const double> weights = p.weights();
  const double total = p.total_through_chunk.back();
  std::vector<Pick> picks;
  if (static_cast<std::int64_t>(weights.size()) <= max_candidates) {
    used = static_cast<std::int64_t>(weights.size());
    for (std::size_t i = 0; i < weights.size(); ++i) picks.push_back(Pick{i, weights[i] / total});
    return picks;
  }
  used = max_candidates;
  const double m_total = static_cast<double>(max_candidates);
  const auto point = [&](std::int64_t m) { return (static_cast<double>(m) + 0.5) / m_total * total; };
  // Pick m is the first entry whose running sum of weights passes its
  // point, or the last entry. The sums ascend, so the picks of a chunk are
  // those whose points lie from the sum before it to the sum through it;
  // each chunk resumes the running sum where the one before left it, the
  // same additions as one pass over the list.
  const std::size_t chunks = p.total_through_chunk.size();
  std::vector<std::vector<Pick>> chunk_picks(chunks);
  forEachTaskOnThreads(chunks, threads, [&](std::size_t c) {
    const std::size_t first = p.before_chunk[c];
    const std::size_t end = p.before_chunk[c + 1];
    if (first == end) return;
    const double before = c == 0 ? 0.0 : p.total_through_chunk[c - 1];
    const bool last = end == weights.size();
    // The first pick whose point is at or past a sum.
    const auto firstPointFrom = [&](double sum) {
      std::int64_t lo = 0;
      std::int64_t hi = max_candidates;
      while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (point(mid) < sum) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      return lo;
    };
    const std::int64_t from = first == 0 ? 0 : firstPointFrom(before);
    const std::int64_t to = last ? max_candidates : firstPointFrom(p.total_through_chunk[c]);
    std::size_t i = first;
    double cumulative = before + weights[i];
    std::vector<Pick>& own = chunk_picks[c];
    for (std::int64_t m = from; m < to; ++m) {
      const double at = point(m);
      while (cumulative <= at && i + 1 < end) cumulative += weights[++i];
      if (!own.empty() && own.back().entry == i) {
        own.back().share += 1;
      } else {
        own.push_back(Pick{i, 1});
      }
    }
  });
  for (const std::vector<Pick>& own : chunk_picks) picks.insert(picks.end(), own.begin(), own.end());
  for (Pick& pick : picks) pick.share /= m_total;
  return picks;
}

// Below this, exp gives exactly 0 (the smallest subnormal is about e^-744.4):
// a term this far under the largest is skipped without changing a bit.
constexpr double kExpUnderflow = -746;

// sum_j a_j (b_j c_j) in eight running sums, of j = 0, 8, 16, ..., of j =
// 1, 9, ... and so on, added up in a fixed order at the end: the same bits
// every time, without the wait of one long chain of additions (the compiler
// may not reorder floating-point sums itself).
[[gnu::always_inline]] inline double lanedSumOf(const double* a, const double* b, const double* c,
                                                std::size_t count) {
  constexpr std::size_t kLanes = 8;
  std::array<double, kLanes> lanes{};
  std::size_t j = 0;
  for (; j + kLanes <= count; j += kLanes) {
    for (std::size_t i = 0; i < kLanes; ++i) lanes[i] += a[j + i] * (b[j + i] * c[j + i]);
  }
  for (std::size_t i = 0; j < count; ++i, ++j) lanes[i] += a[j] * (b[j] * c[j]);
  return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

// The same products, each also kept in products[j], and their sums in the
// same eight lanes over the blocks of candidates first[b] up to first[b +
// 1] into block_sums[b], as lanedSumOf sums a block on its own: each product
// is the same double whichever sum it goes into, so one pass of products
// serves the whole law and every block.
[[gnu::always_inline]] inline double lanedSumsOf(const double* a, const double* b, const double* c, std::size_t count,
                                                 std::span<const std::size_t> first, double* products,
                                                 double* block_sums) {
  constexpr std::size_t kLanes = 8;
  std::array<double, kLanes> lanes{};
  std::size_t j = 0;
  for (; j + kLanes <= count; j += kLanes) {
    for (std::size_t i = 0; i < kLanes; ++i) {
      products[j + i] = a[j + i] * (b[j + i] * c[j + i]);
      lanes[i] += products[j + i];
    }
  }
  for (std::size_t i = 0; j < count; ++i, ++j) lanes[i] += products[j] = a[j] * (b[j] * c[j]);
  for (std::size_t block = 0; block + 1 < first.size(); ++block) {
    std::array<double, kLanes> block_lanes{};
    const double* p = products + first[block];
    const std::size_t size = first[block + 1] - first[block];
    std::size_t m = 0;
    for (; m + kLanes <= size; m += kLanes) {
      for (std::size_t i = 0; i < kLanes; ++i) block_lanes[i] += p[m + i];
    }
    for (std::size_t i = 0; m < size; ++i, ++m) block_lanes[i] += p[m];
    block_sums[block] = ((block_lanes[0] + block_lanes[1]) + (block_lanes[2] + block_lanes[3])) +
                        ((block_lanes[4] + block_lanes[5]) + (block_lanes[6] + block_lanes[7]));
  }
  return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

#if defined(__x86_64__)
// The same for AVX-512, where the eight sums are one register: each lane
// rounds exactly as before (no fused multiply-add, contraction is off).
[[gnu::target("avx512f")]] double lanedSumAvx512(const double* a, const double* b, const double* c,
                                                 std::size_t count) {
  return lanedSumOf(a, b, c, count);
}

// ((l0 + l1) + (l2 + l3)) + ((l4 + l5) + (l6 + l7)) of the eight lanes, as
// lanedSumOf adds them: neighbours first, then pairs of neighbours.
[[gnu::target("avx512f")]] inline double addedLanes(__m512d lanes) {
  // Each lane's neighbour, then each pair's, then the two halves; the
  // masked forms name every source (GCC 12 warns of the plain forms'
  // undefined one).
  const __m512d pairs = _mm512_add_pd(lanes, _mm512_shuffle_pd(lanes, lanes, 0x55));
  const __m512d quads = _mm512_add_pd(pairs, _mm512_mask_shuffle_f64x2(pairs, 0xff, pairs, pairs, 0xb1));
  const __m256d zero = _mm256_setzero_pd();
  return _mm_cvtsd_f64(_mm256_castpd256_pd128(_mm512_mask_extractf64x4_pd(zero, 0xff, quads, 0))) +
         _mm_cvtsd_f64(_mm256_castpd256_pd128(_mm512_mask_extractf64x4_pd(zero, 0xff, quads, 1)));
}

// The values of v from p..p + count in eight lanes: full registers, then
// the last count % 8 into the first lanes only (the others keep their sums).
[[gnu::target("avx512f")]] inline double lanedSumOfStoredAvx512(const double* p, std::size_t count) {
  __m512d lanes = _mm512_setzero_pd();
  std::size_t j = 0;
  for (; j + 8 <= count; j += 8) lanes = _mm512_add_pd(lanes, _mm512_loadu_pd(p + j));
  if (j < count) {
    const auto rest = static_cast<__mmask8>((1u << (count - j)) - 1);
    lanes = _mm512_mask_add_pd(lanes, rest, lanes, _mm512_maskz_loadu_pd(rest, p + j));
  }
  return addedLanes(lanes);
}

[[gnu::target("avx512f")]] double lanedSumsAvx512(const double* a, const double* b, const double* c, std::size_t count,
                                                  std::span<const std::size_t> first, double* products,
                                                  double* block_sums) {
  __m512d lanes = _mm512_setzero_pd();
  std::size_t j = 0;
  for (; j + 8 <= count; j += 8) {
    const __m512d p =
        _mm512_mul_pd(_mm512_loadu_pd(a + j), _mm512_mul_pd(_mm512_loadu_pd(b + j), _mm512_loadu_pd(c + j)));
    _mm512_storeu_pd(products + j, p);
    lanes = _mm512_add_pd(lanes, p);
  }
  if (j < count) {
    const auto rest = static_cast<__mmask8>((1u << (count - j)) - 1);
    const __m512d p =
        _mm512_mul_pd(_mm512_maskz_loadu_pd(rest, a + j),
                      _mm512_mul_pd(_mm512_maskz_loadu_pd(rest, b + j), _mm512_maskz_loadu_pd(rest, c + j)));
    _mm512_mask_storeu_pd(products + j, rest, p);
    lanes = _mm512_mask_add_pd(lanes, rest, lanes, p);
  }
  for (std::size_t block = 0; block + 1 < first.size(); ++block) {
    block_sums[block] = lanedSumOfStoredAvx512(products + first[block], first[block + 1] - first[block]);
  }
  return addedLanes(lanes);
}

// The portable sums built for AVX2 (four lanes a register), where there is
// no AVX-512: the same source, so the same bits.
[[gnu::target("avx2")]] double lanedSumAvx2(const double* a, const double* b, const double* c, std::size_t count) {
  return lanedSumOf(a, b, c, count);
}

[[gnu::target("avx2")]] double lanedSumsAvx2(const double* a, const double* b, const double* c, std::size_t count,
                                             std::span<const std::size_t> first, double* products,
                                             double* block_sums) {
  return lanedSumsOf(a, b, c, count, first, products, block_sums);
}

// Which build of the sums this processor runs: chosen at the first call
// rather than by an ifunc, whose resolver would run before a sanitizer's
// runtime is ready. NETSIZE_SIMD=avx2 or portable keeps to that build, to
// time or test the path other processors run.
enum class SumsBuild { portable, avx2, avx512 };

SumsBuild sumsBuild() {
  static const SumsBuild build = [] {
    const SimdPath path = simdPathFromEnvironment(std::getenv("NETSIZE_SIMD")).path;
    if (path == SimdPath::portable) return SumsBuild::portable;
    if (path != SimdPath::avx2 && __builtin_cpu_supports("avx512f")) return SumsBuild::avx512;
    return __builtin_cpu_supports("avx2") ? SumsBuild::avx2 : SumsBuild::portable;
  }();
  return build;
}
#endif

double lanedSum(const double* a, const double* b, const double* c, std::size_t count) {
#if defined(__x86_64__)
  switch (sumsBuild()) {
    case SumsBuild::avx512:
      return lanedSumAvx512(a, b, c, count);
    case SumsBuild::avx2:
      return lanedSumAvx2(a, b, c, count);
    case SumsBuild::portable:
      break;
  }
#endif
  return lanedSumOf(a, b, c, count);
}

double lanedSums(const double* a, const double* b, const double* c, std::size_t count,
                 std::span<const std::size_t> first, double* products, double* block_sums) {
#if defined(__x86_64__)
  switch (sumsBuild()) {
    case SumsBuild::avx512:
      return lanedSumsAvx512(a, b, c, count, first, products, block_sums);
    case SumsBuild::avx2:
      return lanedSumsAvx2(a, b, c, count, first, products, block_sums);
    case SumsBuild::portable:
      break;
  }
#endif
  return lanedSumsOf(a, b, c, count, first, products, block_sums);
}

// The predictive law of the counts: a mixture of multinomials.
//
// The log of a vector's probability is worked out in one of two ways. The
// direct one sums per candidate c_k log q_jk and adds the candidates'
// exponentials about the largest: one exp per candidate and vector, most
// of the cost. The quick one reads the same terms from tables made once,
// e_jk(c) = (q_jk / r_k)^c with r_k the largest q_jk of any candidate, so
// every entry is at most 1, and the probability is
//   n! / prod c_k! * prod r_k^c_k * sum_j share_j prod_k e_jk(c_k):
// K products per candidate. Entries below 2^-(1000 / K) are stored as 0,
// so no product of K of them falls below the normal doubles (where the
// processor slows down); what that drops is at most that much per
// candidate, and when the sum is not far enough above it for the loss to
// be invisible (2^60 times the most it could be), the vector is worked out
// the direct way. The tables take K (n + 1) doubles per candidate; for a
// survey too large for the limit, every vector goes the direct way.
class PredictiveLaw {
 public:
  PredictiveLaw(const std::vector<Probabilities>& q, const std::vector<Pick>& picks, int categories,
                std::int64_t persons, std::int64_t max_product_table, unsigned threads)
      : categories_(static_cast<std::size_t>(categories)),
        candidates_(picks.size()),
        log_factorial_(logFactorials(persons)),
        log_q_(categories_ * candidates_),
        log_reference_(categories_, kMinusInfinity) {
    for (std::size_t j = 0; j < candidates_; ++j) {
      const Probabilities& qj = q[picks[j].entry];
      double sum = 0;
      for (std::size_t k = 0; k < categories_; ++k) sum += qj[k];
      // The law of q / sum q, as acceptanceProbability weighs it.
      for (std::size_t k = 0; k < categories_; ++k) {
        log_q_[k * candidates_ + j] = std::log(qj[k] / sum);
        log_reference_[k] = std::max(log_reference_[k], log_q_[k * candidates_ + j]);
      }
      share_.push_back(picks[j].share);
      log_share_.push_back(std::log(picks[j].share));
    }
    const auto counts = static_cast<std::size_t>(persons) + 1;
    const auto table_limit = static_cast<std::size_t>(std::max<std::int64_t>(max_product_table, 0));
    if (counts > table_limit / categories_ / std::max<std::size_t>(candidates_, 1)) return;
    const double smallest = std::ldexp(1.0, -1000 / categories);
    smallest_sum_ = std::ldexp(static_cast<double>(candidates_) * smallest, 60);
    products_.resize(categories_ * counts * candidates_);
    // Each entry on its own, in tasks of kRowsPerTask rows of a category.
    constexpr std::size_t kRowsPerTask = 8;
    const std::size_t tasks_per_category = (counts + kRowsPerTask - 1) / kRowsPerTask;
    forEachTaskOnThreads(categories_ * tasks_per_category, threads, [&](std::size_t task) {
      const std::size_t k = task / tasks_per_category;
      // A category no candidate produces has only its row of c_k = 0 read.
      const std::size_t filled = log_reference_[k] == kMinusInfinity ? 1 : counts;
      const std::size_t first = task % tasks_per_category * kRowsPerTask;
      for (std::size_t c = first; c < std::min(filled, first + kRowsPerTask); ++c) {
        double* row = products_.data() + rowIndex(k, c) * candidates_;
        for (std::size_t j = 0; j < candidates_; ++j) {
          const double e =
              c == 0 ? 1.0 : std::exp(static_cast<double>(c) * (log_q_[k * candidates_ + j] - log_reference_[k]));
          row[j] = e < smallest ? 0.0 : e;
        }
      }
    });
  }

  std::size_t size() const { return candidates_; }
  const std::vector<double>& shares() const { return share_; }
  const std::vector<double>& logFactorialTable() const { return log_factorial_; }

  // What one thread keeps between vectors: the candidates' terms of the
  // counts but the last two, share_j prod_k e_jk(c_k) over k < K - 2, for
  // the counts it was made for. The enumeration changes only the last two
  // counts from one vector to the next, so most vectors read two rows of
  // the tables rather than K.
  struct Scratch {
    std::vector<double> values;
    std::vector<double> leading;
    std::vector<double> block_sums;
    CategoryCounts leading_counts{};
    bool leading_known = false;
    explicit Scratch(std::size_t candidates) : values(candidates), leading(candidates) {}
  };

  // log of the probability of counts c, less log(n!) (the same for every
  // vector, so left out of comparisons).
  double logWithoutFactorial(const std::int64_t* c, Scratch& scratch) const {
    std::vector<double> no_laws;
    return logsWithoutFactorial(c, {}, scratch, no_laws);
  }

  // The same log, returned, and, when `first` bounds blocks of candidates,
  // the same log for each leave-one-block-out law into leave_out: the law
  // without the candidates first[b] up to first[b + 1] (their shares not
  // spread over the rest, a factor that cancels in each law's p-value). Each
  // law's sum is the sums of the blocks before b and after it, never a
  // difference, so a block holding nearly all the mass leaves an accurate
  // rest. Each law takes the direct way on its own when its sum is too
  // small for the tables.
  double logsWithoutFactorial(const std::int64_t* c, std::span<const std::size_t> first, Scratch& scratch,
                              std::vector<double>& leave_out) const {
    const std::size_t blocks = first.empty() ? 0 : first.size() - 1;
    double log_coefficient = 0;
    for (std::size_t k = 0; k < categories_; ++k) log_coefficient -= log_factorial_[static_cast<std::size_t>(c[k])];
    scratch.block_sums.resize(blocks);
    leave_out.resize(blocks);
    bool whole_known = false;
    double whole = 0;
    bool leave_out_known = blocks == 0;
    if (!products_.empty()) {
      double log_base = 0;
      for (std::size_t k = 0; k < categories_; ++k) {
        if (c[k] == 0) continue;
        if (log_reference_[k] == kMinusInfinity) {
          std::fill(leave_out.begin(), leave_out.end(), kMinusInfinity);
          return kMinusInfinity;
        }
        log_base += static_cast<double>(c[k]) * log_reference_[k];
      }
      updateLeading(c, scratch);
      const double* second_last = productRow(categories_ - 2, c[categories_ - 2]);
      const double* last = productRow(categories_ - 1, c[categories_ - 1]);
      const double sum = blocks == 0 ? lanedSum(scratch.leading.data(), second_last, last, candidates_)
                                     : lanedSums(scratch.leading.data(), second_last, last, candidates_, first,
                                                 scratch.values.data(), scratch.block_sums.data());
      if (sum >= smallest_sum_) {
        whole = log_coefficient + log_base + std::log(sum);
        whole_known = true;
      }
      if (blocks > 0 && leaveOutSums(scratch.block_sums, leave_out) >= smallest_sum_) {
        for (double& v : leave_out) v = log_coefficient + log_base + std::log(v);
        leave_out_known = true;
      }
      if (whole_known && leave_out_known) return whole;
    }
    // The direct way, for the laws the tables left out.
    const double* l = scratch.values.data();
    const double largest = candidateLogTerms(c, scratch.values);
    if (!leave_out_known) {
      if (largest == kMinusInfinity) {
        std::fill(leave_out.begin(), leave_out.end(), kMinusInfinity);
      } else {
        for (std::size_t b = 0; b < blocks; ++b) {
          scratch.block_sums[b] = exponentialSum(l, largest, first[b], first[b + 1]);
        }
        leaveOutSums(scratch.block_sums, leave_out);
        for (double& v : leave_out) v = log_coefficient + largest + std::log(v);
      }
    }
    if (whole_known) return whole;
    if (largest == kMinusInfinity) return kMinusInfinity;
    return log_coefficient + (largest + std::log(exponentialSum(l, largest, 0, candidates_)));
  }

 private:
  // The scratch's leading terms for counts c, unless it holds them already.
  void updateLeading(const std::int64_t* c, Scratch& scratch) const {
    const std::size_t leading = categories_ - 2;
    if (scratch.leading_known && std::equal(c, c + leading, scratch.leading_counts.begin())) return;
    // Category by category over all candidates, which the compiler can do
    // several candidates at a time.
    std::copy(share_.begin(), share_.end(), scratch.leading.begin());
    for (std::size_t k = 0; k < leading; ++k) {
      const double* row = productRow(k, c[k]);
      for (std::size_t j = 0; j < candidates_; ++j) scratch.leading[j] *= row[j];
    }
    std::copy(c, c + leading, scratch.leading_counts.begin());
    scratch.leading_known = true;
  }

  // out[b] = the sum of every block's but b's; returns the smallest.
  static double leaveOutSums(const std::vector<double>& block_sums, std::vector<double>& out) {
    double before = 0;
    for (std::size_t b = 0; b < block_sums.size(); ++b) {
      out[b] = before;
      before += block_sums[b];
    }
    double after = 0;
    double smallest = std::numeric_limits<double>::infinity();
    for (std::size_t b = block_sums.size(); b-- > 0;) {
      out[b] += after;
      after += block_sums[b];
      smallest = std::min(smallest, out[b]);
    }
    return smallest;
  }

  // Where row c of category k lies in the tables: in order of c, but the
  // last category's rows in reverse. The enumeration raises the last-but-one
  // count by one from vector to vector and lowers the last, so both rows it
  // reads next follow the ones it read, the order memory is fetched ahead in.
  std::size_t rowIndex(std::size_t k, std::size_t c) const {
    const std::size_t counts = log_factorial_.size();
    return k * counts + (k + 1 == categories_ ? counts - 1 - c : c);
  }

  const double* productRow(std::size_t k, std::int64_t c) const {
    return products_.data() + rowIndex(k, static_cast<std::size_t>(c)) * candidates_;
  }

  // Each candidate's log term of counts c, log share_j + sum_k c_k log q_jk,
  // into scratch; returns the largest.
  double candidateLogTerms(const std::int64_t* c, std::vector<double>& scratch) const {
    // An empty category adds nothing, also for a candidate that never
    // produces it (log q = -infinity).
    double* l = scratch.data();
    std::copy(log_share_.begin(), log_share_.end(), l);
    for (std::size_t k = 0; k < categories_; ++k) {
      if (c[k] == 0) continue;
      const double count = static_cast<double>(c[k]);
      const double* log_q = log_q_.data() + k * candidates_;
      for (std::size_t j = 0; j < candidates_; ++j) l[j] += count * log_q[j];
    }
    double largest = kMinusInfinity;
    for (std::size_t j = 0; j < candidates_; ++j) largest = std::max(largest, l[j]);
    return largest;
  }

  // sum_j exp(l_j - largest) over candidates from up to to, the terms
  // below exp's range (which would add exactly 0) skipped.
  static double exponentialSum(const double* l, double largest, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t j = from; j < to; ++j) {
      const double relative = l[j] - largest;
      if (relative > kExpUnderflow) sum += std::exp(relative);
    }
    return sum;
  }

  std::size_t categories_;
  std::size_t candidates_;
  std::vector<double> log_factorial_;
  std::vector<double> log_q_;  // category k's of candidate j at k * candidates_ + j
  std::vector<double> log_reference_;
  std::vector<double> share_;
  std::vector<double> log_share_;
  // e_jk(c) at rowIndex(k, c) * candidates_ + j; empty when too large.
  std::vector<double> products_;
  double smallest_sum_ = 0;
};

// The count vectors of K categories summing to n, in lexicographic order
// (c_0 slowest, c_{K-1} = n - the rest).
//
// The first vector at rank r: at each category, the vectors with c_k < v
// and the earlier counts fixed number C(rest + p, p) - C(rest - v + p, p),
// p the categories after k, so v is found by bisection.
void vectorAtRank(std::int64_t rank, std::int64_t n, int categories, std::int64_t* c) {
  std::int64_t rest = n;
  for (int k = 0; k + 1 < categories; ++k) {
    const int after = categories - 1 - k;
    const std::int64_t all = compositions(rest, after + 1, std::numeric_limits<std::int64_t>::max());
    // The largest v whose vectors before it, all - compositions(rest - v, after + 1), are at most rank.
    std::int64_t lo = 0;
    std::int64_t hi = rest;
    while (lo < hi) {
      const std::int64_t mid = lo + (hi - lo + 1) / 2;
      if (all - compositions(rest - mid, after + 1, std::numeric_limits<std::int64_t>::max()) <= rank) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    rank -= all - compositions(rest - lo, after + 1, std::numeric_limits<std::int64_t>::max());
    c[k] = lo;
    rest -= lo;
  }
  c[categories - 1] = rest;
}

// The vector after c in that order (c must not be the last, (n, 0, ..., 0)).
void nextVector(std::int64_t* c, int categories) {
  const int last = categories - 1;
  if (c[last] > 0) {
    ++c[last - 1];
    --c[last];
    return;
  }
  // The last category is empty: carry into the rightmost earlier count
  // that still has persons after it.
  std::int64_t after = 0;
  int k = last - 1;
  while (after == 0) {
    after += c[k];
    c[k] = 0;
    --k;
  }
  ++c[k];
  c[last] = after - 1;
}

// One draw from Binomial(m, p) (p and q = 1 - p each given, as the chain's
// pooled masses), by inversion of u: the counts are walked from the mode
// outwards, always to the likelier neighbour next, until their mass passes
// u, so a draw costs a few standard deviations of steps and one uniform.
std::int64_t drawBinomial(std::int64_t m, double p, double q, double u, const std::vector<double>& log_factorial) {
  if (m == 0 || p == 0) return 0;
  if (q == 0) return m;
  const std::int64_t mode =
      std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(static_cast<double>(m + 1) * p)), 0, m);
  const auto lf = [&](std::int64_t k) { return log_factorial[static_cast<std::size_t>(k)]; };
  const double at_mode = std::exp(lf(m) - lf(mode) - lf(m - mode) + static_cast<double>(mode) * std::log(p) +
                                  static_cast<double>(m - mode) * std::log(q));
  double cumulative = at_mode;
  if (u < cumulative) return mode;
  std::int64_t lo = mode;
  std::int64_t hi = mode;
  double p_lo = at_mode;
  double p_hi = at_mode;
  while (lo > 0 || hi < m) {
    const double next_hi = hi < m ? p_hi * (static_cast<double>(m - hi) * p) / (static_cast<double>(hi + 1) * q) : -1;
    const double next_lo = lo > 0 ? p_lo * (static_cast<double>(lo) * q) / (static_cast<double>(m - lo + 1) * p) : -1;
    if (next_hi <= 0 && next_lo <= 0) break;  // what is left rounds to nothing
    if (next_hi >= next_lo) {
      ++hi;
      p_hi = next_hi;
      cumulative += next_hi;
      if (u < cumulative) return hi;
    } else {
      --lo;
      p_lo = next_lo;
      cumulative += next_lo;
      if (u < cumulative) return lo;
    }
  }
  // Rounding left the walked mass just below u: the end with the smaller
  // last term, the one walked last.
  return p_hi <= p_lo ? hi : lo;
}

// Vectors per task of the enumeration, and surveys per task of the
// simulation: fixed, so the sums' grouping does not depend on the threads.
constexpr std::int64_t kVectorsPerTask = 4096;
constexpr std::int64_t kSurveysPerTask = 2048;

// The simulation's own stream, apart from any run's.
constexpr std::uint64_t kSimulationSeedHi = 0x7072656469637469;  // "predicti"
constexpr std::uint64_t kSimulationSeedLo = 0x76655f636865636b;  // "ve_check"

// The log probability, less log n!, below which a vector counts towards
// the p-value: the observed counts' own. Rounding in the log of a vector's
// probability grows with the terms summed, up to about log(n!): ties are
// counted within 1e-12, or a few roundings of that, whichever is larger.
double tieWidth(const PredictiveLaw& law) {
  return std::max(1e-12, 8 * std::numeric_limits<double>::epsilon() * law.logFactorialTable().back());
}

double observedThreshold(const PredictiveLaw& law, const CategoryCounts& observed) {
  PredictiveLaw::Scratch scratch(law.size());
  const double log_observed = law.logWithoutFactorial(observed.data(), scratch);
  return log_observed + tieWidth(law);
}

// The p-value of the whole law and of each leave-one-block-out law (blocks
// of the law's candidates first[b] up to first[b + 1]; none when first is
// empty): each law's mass on the vectors no likelier than the observed
// counts under it, over its mass on every vector. One walk over the vectors
// in tasks of consecutive ranks gives every law's sums; each task keeps its
// sums of each law, all its vectors and those below, in its own place, and
// they are added in task order.
struct EnumeratedPValues {
  double whole;
  std::vector<double> leave_out;
};

EnumeratedPValues enumeratedPValues(const PredictiveLaw& law, std::span<const std::size_t> first,
                                    const CategoryCounts& observed, std::int64_t count_vectors, std::int64_t n,
                                    int categories, unsigned threads) {
  const std::size_t blocks = first.empty() ? 0 : first.size() - 1;
  const double tie = tieWidth(law);
  std::vector<double> thresholds;
  double threshold = 0;
  {
    PredictiveLaw::Scratch scratch(law.size());
    threshold = law.logsWithoutFactorial(observed.data(), first, scratch, thresholds) + tie;
    for (double& t : thresholds) t += tie;
  }
  const auto tasks = static_cast<std::size_t>((count_vectors + kVectorsPerTask - 1) / kVectorsPerTask);
  // Per task: the whole law's two sums, then each block's law's two.
  const std::size_t sums_per_task = 2 * (blocks + 1);
  std::vector<double> sums(tasks * sums_per_task);
  const double log_n_factorial = law.logFactorialTable().back();
  forEachTaskOnThreads(tasks, threads, [&](std::size_t task) {
    PredictiveLaw::Scratch work(law.size());
    std::vector<double> logs;
    CategoryCounts c{};
    const auto start = static_cast<std::int64_t>(task) * kVectorsPerTask;
    const std::int64_t end = std::min(count_vectors, start + kVectorsPerTask);
    vectorAtRank(start, n, categories, c.data());
    double all = 0;
    double below = 0;
    double* block_all = sums.data() + task * sums_per_task + 2;
    double* block_below = block_all + blocks;
    for (std::int64_t r = start; r < end; ++r) {
      if (r > start) nextVector(c.data(), categories);
      const double log_p = law.logsWithoutFactorial(c.data(), first, work, logs);
      const double p = std::exp(log_n_factorial + log_p);
      all += p;
      if (log_p <= threshold) below += p;
      for (std::size_t b = 0; b < blocks; ++b) {
        const double p_b = std::exp(log_n_factorial + logs[b]);
        block_all[b] += p_b;
        if (logs[b] <= thresholds[b]) block_below[b] += p_b;
      }
    }
    sums[task * sums_per_task] = all;
    sums[task * sums_per_task + 1] = below;
  });
  // Divided by the summed mass rather than 1: the rounding of the terms
  // cancels, and when every vector counts the p-value is exactly 1.
  const auto p_value = [&](std::size_t all_at, std::size_t below_at) {
    double all = 0;
    double below = 0;
    for (std::size_t t = 0; t < tasks; ++t) {
      all += sums[t * sums_per_task + all_at];
      below += sums[t * sums_per_task + below_at];
    }
    return below / all;
  };
  EnumeratedPValues p_values{p_value(0, 1), std::vector<double>(blocks)};
  for (std::size_t b = 0; b < blocks; ++b) p_values.leave_out[b] = p_value(2 + b, 2 + blocks + b);
  return p_values;
}

// The delete-a-block jackknife's error from the leave-one-out estimates:
// sqrt((B - 1) / B sum (p_b - mean p_b)^2), scaled by t_{B-1} / z at 97.5%
// since it is estimated from B blocks; NaN from fewer than two.
double jackknifeError(std::span<const double> leave_out) {
  if (leave_out.size() < 2) return kNaN;
  const auto count = static_cast<double>(leave_out.size());
  double mean = 0;
  for (double p : leave_out) mean += p;
  mean /= count;
  double squares = 0;
  for (double p : leave_out) squares += (p - mean) * (p - mean);
  return islandsErrorScale(leave_out.size()) * std::sqrt((count - 1) / count * squares);
}

}  // namespace

PredictiveCheck posteriorPredictiveCheck(std::span<const IntProbsWeights> table, const Survey& survey, const Bins& bins,
                                         unsigned threads, const PredictiveCheckLimits& limits,
                                         std::int64_t exact_weight_surveys, std::span<const std::int64_t> batch_starts) {
  return posteriorPredictiveCheck(positiveEntriesOf(table, bins, threads), survey, bins, threads, limits,
                                  exact_weight_surveys, batch_starts);
}

PredictiveCheck posteriorPredictiveCheck(const PositiveEntries& positive, const Survey& survey, const Bins& bins,
                                         unsigned threads, const PredictiveCheckLimits& limits,
                                         std::int64_t exact_weight_surveys, std::span<const std::int64_t> batch_starts) {
  PredictiveCheck check{kNaN, kNaN, 0, 0, 0, false, 0, kNaN, 0, 0};
  const int categories = survey.categories;
  const auto used_categories = static_cast<std::size_t>(categories);
  const std::int64_t n = personsPerSurvey(survey);
  const std::span<const IntProbsWeights> table = positive.table;
  if (positive.count == 0) return check;
  const std::span<const double> weights = positive.weights();

  // Each positive entry's acceptance probability: its exact weight over the
  // surveys when the table has exact weights, else computed from its masses,
  // chunk by chunk.
  const auto probabilitiesOf = [&](const BinMasses& masses, Distribution& d) {
    for (std::size_t b = 0; b < d.size(); ++b) d[b] = IntProb{bins.N[b], masses[b]};
    return categoryProbabilities(d, survey.match_chance, categories);
  };
  // The weights' sum in table order from +0, as the entries carry it.
  const double total = positive.total_through_chunk.back();
  double weighted_acceptance = 0;
  if (exact_weight_surveys > 0) {
    const auto surveys = static_cast<double>(exact_weight_surveys);
    for (const double w : weights) weighted_acceptance += w * (w / surveys);
  } else {
    std::vector<double> acceptance(positive.count);
    forEachTaskOnThreads(positive.before_chunk.size() - 1, threads, [&](std::size_t c) {
      Distribution d(static_cast<std::size_t>(bins.count));
      forEachPositiveRow(positive, c, c + 1, [&](std::size_t i, const IntProbsWeights& e) {
        acceptance[i] = acceptanceProbability(probabilitiesOf(e.IntProbs, d), survey);
      });
    });
    for (std::size_t i = 0; i < positive.count; ++i) weighted_acceptance += weights[i] * acceptance[i];
  }
  check.acceptance_probability = weighted_acceptance / total;

  // Where the batches of the p-value's error lie among the positive
  // entries: the table's own, or kPredictiveBatches contiguous equal ones.
  std::vector<std::size_t> batch_bounds;
  {
    std::vector<std::size_t> starts;
    if (batch_starts.empty()) {
      for (std::int64_t b = 0; b < kPredictiveBatches; ++b) {
        starts.push_back(static_cast<std::size_t>(static_cast<u128>(b) * table.size() / kPredictiveBatches));
      }
    } else {
      for (const std::int64_t start : batch_starts) starts.push_back(static_cast<std::size_t>(start));
    }
    for (const std::size_t start : starts) batch_bounds.push_back(positiveBefore(positive, start));
    batch_bounds.push_back(positive.count);
  }
  // The predictive law of the p-value, from the picked entries' category
  // probabilities only.
  std::vector<Pick> picks =
      pickCandidates(positive, std::max<std::int64_t>(limits.max_candidates, 1), threads, check.candidates_used);
  check.distinct_candidates = static_cast<std::int64_t>(picks.size());
  std::vector<std::size_t> picked_entries(picks.size());
  for (std::size_t k = 0; k < picks.size(); ++k) picked_entries[k] = picks[k].entry;
  std::vector<Probabilities> q(picks.size());
  {
    Distribution d(static_cast<std::size_t>(bins.count));
    for (std::size_t k = 0; k < picks.size(); ++k) {
      q[k] = probabilitiesOf(table[rowOfPositive(positive, picks[k].entry)].IntProbs, d);
      picks[k].entry = k;
    }
  }
  const PredictiveLaw law(q, picks, categories, n, limits.max_product_table, threads);

  check.count_vectors = compositions(n, categories, std::numeric_limits<std::int64_t>::max());
  if (check.count_vectors <= limits.max_count_vectors) {
    // The error by the delete-a-block jackknife: the same p-value of the
    // law without the picks of one block of the table at a time. The blocks
    // are independent, so their spread holds both the candidates' noise
    // (the weights, which set how many picks a block gets) and the picks'.
    // A block without a weight is left out; one without picks (a small
    // weight) leaves the law as it is.
    std::vector<std::size_t> first_pick{0};
    for (std::size_t b = 0; b + 1 < batch_bounds.size(); ++b) {
      // Its weights are positive: a block has a weight when it has entries.
      if (batch_bounds[b + 1] == batch_bounds[b]) continue;
      // Picks are in entry order: those of entries before the block's end.
      std::size_t end = first_pick.back();
      while (end < picked_entries.size() && picked_entries[end] < batch_bounds[b + 1]) ++end;
      first_pick.push_back(end);
    }
    first_pick.back() = picks.size();
    check.batches = static_cast<std::int64_t>(first_pick.size() - 1);
    // Fewer than two blocks give no error: the whole law's p-value alone.
    if (check.batches < 2) first_pick.clear();
    const EnumeratedPValues p_values =
        enumeratedPValues(law, first_pick, survey.observed, check.count_vectors, n, categories, threads);
    check.p_value = p_values.whole;
    if (check.batches >= 2) check.p_value_se = jackknifeError(p_values.leave_out);
    return check;
  }

  // Too many vectors: surveys drawn from the law, each a candidate by its
  // share and then its counts category by category, a binomial of the
  // persons left with the category's part of the pooled rest. A survey
  // takes exactly K uniforms, so a task's surveys start at a known place of
  // one stream.
  const double threshold = observedThreshold(law, survey.observed);
  check.simulated = true;
  check.simulated_surveys = std::max<std::int64_t>(limits.simulated_surveys, 1);
  std::vector<double> cumulative_share(law.size());
  double running = 0;
  for (std::size_t j = 0; j < law.size(); ++j) cumulative_share[j] = running += law.shares()[j];
  const auto tasks = static_cast<std::size_t>((check.simulated_surveys + kSurveysPerTask - 1) / kSurveysPerTask);
  std::vector<std::int64_t> hits(tasks);
  forEachTaskOnThreads(tasks, threads, [&](std::size_t task) {
    PredictiveLaw::Scratch work(law.size());
    RandomSource r = seededRandomSource(kSimulationSeedHi, kSimulationSeedLo);
    const auto first = static_cast<std::int64_t>(task) * kSurveysPerTask;
    jumpAhead(r, static_cast<u128>(first) * static_cast<u128>(categories));
    const std::int64_t end = std::min(check.simulated_surveys, first + kSurveysPerTask);
    std::int64_t task_hits = 0;
    for (std::int64_t s = first; s < end; ++s) {
      const double pick_u = nextUniform(r) * running;
      const std::size_t j = std::min<std::size_t>(
          static_cast<std::size_t>(std::upper_bound(cumulative_share.begin(), cumulative_share.end(), pick_u) -
                                   cumulative_share.begin()),
          law.size() - 1);
      const Probabilities& qj = q[picks[j].entry];
      CategoryCounts c{};
      std::int64_t left = n;
      for (std::size_t k = 0; k + 1 < used_categories; ++k) {
        double others = qj[k + 1];
        for (std::size_t i = k + 2; i < used_categories; ++i) others += qj[i];
        const double pooled = qj[k] + others;
        const double u = nextUniform(r);
        c[k] = pooled > 0 ? drawBinomial(left, qj[k] / pooled, others / pooled, u, law.logFactorialTable()) : 0;
        left -= c[k];
      }
      c[used_categories - 1] = left;
      if (law.logWithoutFactorial(c.data(), work) <= threshold) ++task_hits;
    }
    hits[task] = task_hits;
  });
  std::int64_t all_hits = 0;
  for (std::int64_t h : hits) all_hits += h;
  const double surveys = static_cast<double>(check.simulated_surveys);
  check.p_value = static_cast<double>(all_hits) / surveys;
  check.simulation_se = std::sqrt(check.p_value * (1 - check.p_value) / surveys);
  check.p_value_se = check.simulation_se;
  return check;
}

}  // namespace netsize
