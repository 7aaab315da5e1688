// The survey kernel on one lane of plain 64-bit integers: runs anywhere,
// and is the only kernel of builds for processors other than x86-64. Built
// with the program's own flags, it keeps to the same includes as the
// others (tests/kernel_includes.cmake), as they share lane_kernel.inc.
#include <cstdint>

#include "kernel_input.h"

#include "lane_kernel.inc"

namespace {

struct PortableLanes : WordOps {
  using mask = bool;
  static constexpr std::size_t width = 1;

  static vec load(const std::uint64_t* p) { return p[0]; }
  static void mulAdd(vec a, vec b, vec c, vec& hi, vec& lo) {
    const kernel_u128 x = static_cast<kernel_u128>(a) * b + c;
    hi = static_cast<vec>(x >> 64);
    lo = static_cast<vec>(x);
  }
  static vec mulloSum(vec a, vec b, vec c, vec d) { return a * b + c * d; }
  static vec setLanes(vec v, unsigned lanes, std::uint64_t x) { return (lanes & 1u) != 0 ? x : v; }
  static mask cmpgt(vec a, vec b) { return static_cast<std::int64_t>(a) > static_cast<std::int64_t>(b); }
  static vec select(mask m, vec if_false, vec if_true) { return m ? if_true : if_false; }
  static vec sub(vec a, vec b) { return a - b; }

  struct BinTables {
    const std::uint64_t* at_most;
  };
  static BinTables binTables(const std::uint64_t* at_most) { return {at_most}; }
  static vec binIndex(vec k, const BinTables& t) { return static_cast<vec>(binIndexOfBits(k, t.at_most)); }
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
  static void countPerson(vec& counts, TieFlags& /*ties*/, vec k, vec bin, const MatchTables& t) {
    const vec category = (k >= t.below[0][bin] ? 1u : 0u) + (k >= t.below[1][bin] ? 1u : 0u) +
                         (k >= t.below[2][bin] ? 1u : 0u);
    counts += kOneInEveryField >> (16 * (3 - category));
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

std::int64_t countAcceptedSurveysPortable(const KernelInput& in) { return countAcceptedSurveys<PortableLanes>(in); }

}  // namespace netsize::engine
