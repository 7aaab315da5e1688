// The survey kernel on one lane of plain 64-bit integers: runs anywhere,
// and is the only kernel of builds for processors other than x86-64. Built
// with the program's own flags, it keeps to the same includes as the
// others (tests/kernel_includes.cmake), as they share lane_kernel.inc.
#include <cstdint>

#include "kernel_input.h"

#include "lane_kernel.inc"

namespace {

// The seven running totals, counted one by one: compiles to flag
// arithmetic, with no branch to mispredict.
struct CountedBins {
  const std::uint64_t* at_most;

  static CountedBins of(const std::uint64_t* t) { return {t}; }
  std::uint64_t binIndex(std::uint64_t k) const { return static_cast<std::uint64_t>(binIndexOfBits(k, at_most)); }
};

// A guide table: a bin draw's top kCellBits bits pick its cell, whose entry
// is the number of totals below the cell; kCompares comparisons with the
// totals from there settle the rest, which is exact while no cell holds
// more than kCompares totals a draw in it can fall on either side of.
template <int kCellBits, int kCompares>
struct GuidedBins {
  static constexpr int kShift = 53 - kCellBits;
  static constexpr std::size_t kCells = std::size_t{1} << kCellBits;
  std::uint8_t below[kCells];
  std::uint64_t at_most[std::size_t{7} + kCompares];  // the seven totals, then ones no draw exceeds

  // Whether every cell holds at most kCompares totals: those t with
  // cell * size <= t < (cell + 1) * size.
  static bool fits(const std::uint64_t* t) {
    int in_cell[kCells] = {};
    for (int j = 0; j < 7; ++j) {
      const std::uint64_t cell = t[j] >> kShift;
      if (cell < kCells && ++in_cell[cell] > kCompares) return false;
    }
    return true;
  }
  static GuidedBins of(const std::uint64_t* t) {
    GuidedBins g{};
    for (std::size_t cell = 0; cell < kCells; ++cell) {
      const std::uint64_t start = static_cast<std::uint64_t>(cell) << kShift;
      int n = 0;
      for (int j = 0; j < 7; ++j) n += t[j] < start ? 1 : 0;
      g.below[cell] = static_cast<std::uint8_t>(n);
    }
    for (int j = 0; j < 7; ++j) g.at_most[j] = t[j];
    for (int j = 7; j < 7 + kCompares; ++j) g.at_most[j] = ~std::uint64_t{0};
    return g;
  }
  std::uint64_t binIndex(std::uint64_t k) const {
    std::uint64_t index = below[k >> kShift];
    for (int c = 0; c < kCompares; ++c) index += k > at_most[index] ? 1 : 0;
    return index;
  }
};

// Of the prior's candidates, about 99 in 100 have no two totals in one
// 1/1024 of the unit interval, and all but some one in 20000 no three in
// one 1/256.
using FineGuide = GuidedBins<10, 1>;
using CoarseGuide = GuidedBins<8, 2>;

template <class BinLookup>
struct PortableLanes : WordOps {
  using mask = bool;
  static constexpr std::size_t width = 1;

  static vec load(const std::uint64_t* p) { return p[0]; }
  static void mulAdd(vec a, vec b, vec c, vec& hi, vec& lo) {
    const u128 x = static_cast<u128>(a) * b + c;
    hi = static_cast<vec>(x >> 64);
    lo = static_cast<vec>(x);
  }
  static vec mulloSum(vec a, vec b, vec c, vec d) { return a * b + c * d; }
  static vec setLanes(vec v, unsigned lanes, std::uint64_t x) { return (lanes & 1u) != 0 ? x : v; }
  static mask cmpgt(vec a, vec b) { return static_cast<std::int64_t>(a) > static_cast<std::int64_t>(b); }
  static vec select(mask m, vec if_false, vec if_true) { return m ? if_true : if_false; }
  static vec sub(vec a, vec b) { return a - b; }

  using BinTables = BinLookup;
  static BinTables binTables(const std::uint64_t* t) { return BinLookup::of(t); }
  static vec binIndex(vec k, const BinTables& t) { return t.binIndex(k); }
  struct MatchTables {
    const std::uint64_t (*below)[8];
  };
  static MatchTables matchTables(const std::uint64_t (*below)[8]) { return {below}; }
  static constexpr MatchKey kMatchKey = MatchKey::bits53;
  static constexpr bool kCategoriesMayTie = false;
  struct TieFlags {};
  static TieFlags noTies() { return {}; }
  // Counting comparisons compiles to flag arithmetic: a branch here would be
  // mispredicted half of the time.
  // The running counts' increment per category (see categoryCounts), from
  // a table: cheaper than the shift by a computed amount.
  static constexpr std::uint64_t kIncrement[4] = {kOneInEveryField >> 48, kOneInEveryField >> 32,
                                                  kOneInEveryField >> 16, kOneInEveryField};
  static void countPerson(vec& counts, TieFlags& /*ties*/, vec k, vec bin, const MatchTables& t) {
    const vec category = (k >= t.below[0][bin] ? 1u : 0u) + (k >= t.below[1][bin] ? 1u : 0u) +
                         (k >= t.below[2][bin] ? 1u : 0u);
    counts += kIncrement[category];
  }
  static unsigned tiedLanes(TieFlags) { return 0; }
  static mask anyHighBit(vec counts, vec high_bits) { return (counts & high_bits) != 0; }
  static vec sumOfFieldMaxima(vec counts, vec lower) {
    vec sum = 0;
    for (int field = 0; field < 4; ++field) {
      const vec c = (counts >> (16 * field)) & 0xFFFF;
      const vec l = (lower >> (16 * field)) & 0xFFFF;
      sum += c > l ? c : l;
    }
    return sum;
  }
  static unsigned bits(mask m) { return m ? 1u : 0u; }
  static mask fromBits(unsigned b) { return (b & 1u) != 0; }
};

}  // namespace

namespace netsize::engine {

std::int64_t countAcceptedSurveysPortable(const KernelInput& in) {
  if (FineGuide::fits(in.bin_at_most)) return countAcceptedSurveys<PortableLanes<FineGuide>>(in);
  if (CoarseGuide::fits(in.bin_at_most)) return countAcceptedSurveys<PortableLanes<CoarseGuide>>(in);
  return countAcceptedSurveys<PortableLanes<CountedBins>>(in);
}

}  // namespace netsize::engine
