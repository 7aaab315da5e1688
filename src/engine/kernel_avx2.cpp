// The survey kernel on four 64-bit AVX2 lanes, called only where the
// processor has AVX2. AVX2 has no 64-bit multiply; it is composed here from
// 32-bit ones. Pairing two groups of lanes (PairedLanes) measured 3 to 6%
// slower: the generator's constants and the lookups' tables already fill
// most of the sixteen vector registers.
//
// Built with other instruction-set flags than the rest of the program (see
// src/CMakeLists.txt): it includes only the intrinsics, headers of types and
// constants, kernel_input.h and the engine's .inc files (checked by
// tests/kernel_includes.cmake), and everything it defines but the kernel's
// entry point stays in the unnamed namespace, so none of its code can stand
// in for code the rest of the program runs.
#include <immintrin.h>

#include <cstdint>

#include "kernel_input.h"

#include "lane_kernel.inc"

namespace {

struct Avx2Lanes {
  using vec = __m256i;
  using mask = __m256i;  // all ones in a selected lane
  static constexpr std::size_t width = 4;
  // A step here is a long chain of partial products, and the kernel waits
  // on it: a person's match state is taken from the lane's state, beside
  // the bin state (5 to 8% faster on one pinned Zen 5 core).
  static constexpr bool kMatchStateFromLaneState = true;

  static vec set1(std::uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
  static vec load(const std::uint64_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(std::uint64_t* p, vec x) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), x); }
  static vec add(vec a, vec b) { return _mm256_add_epi64(a, b); }
  static vec sub(vec a, vec b) { return _mm256_sub_epi64(a, b); }
  static vec and_(vec a, vec b) { return _mm256_and_si256(a, b); }
  static vec or_(vec a, vec b) { return _mm256_or_si256(a, b); }
  static vec xor_(vec a, vec b) { return _mm256_xor_si256(a, b); }
  template <int k>
  static vec srli(vec a) {
    return _mm256_srli_epi64(a, k);
  }
  template <int k>
  static vec slli(vec a) {
    return _mm256_slli_epi64(a, k);
  }
  // The low 64 bits of a 64 x 64-bit product: of the cross products only
  // the low 32 bits matter, and one 32-bit multiply gives both of them.
  static vec mullo(vec a, vec b) { return withCrossTerms(mul32(a, b), _mm256_mullo_epi32(a, swapHalves(b))); }
  // a * b + c * d: the two products' cross terms share their shifts.
  static vec mulloSum(vec a, vec b, vec c, vec d) {
    const vec cross = _mm256_add_epi32(_mm256_mullo_epi32(a, swapHalves(b)), _mm256_mullo_epi32(c, swapHalves(d)));
    return withCrossTerms(add(mul32(a, b), mul32(c, d)), cross);
  }
  // x * (lo | 1), or x * lo where the caller knows lo is odd, for a draw:
  // the cross terms multiply by lo's swapped halves, the very shuffle the
  // generator's next step from this state takes (see highHalvesOf), and
  // lo | 1 swapped is that shuffle with bit 32 set. kHighHalfOnly: only
  // the high 32 bits come out right, for one operation fewer.
  template <bool kLowWordOdd, bool kHighHalfOnly>
  static vec mulloByLowWord(vec x, vec lo) {
    vec odd = lo;
    vec odd_swapped = swapHalves(lo);
    if constexpr (!kLowWordOdd) {
      odd = or_(lo, set1(1));
      odd_swapped = or_(odd_swapped, set1(std::uint64_t{1} << 32));
    }
    const vec product = mul32(x, odd);
    const vec cross = _mm256_mullo_epi32(x, odd_swapped);
    if constexpr (kHighHalfOnly) {
      // High half: the product's, plus both cross terms.
      return _mm256_add_epi32(_mm256_add_epi32(product, cross), slli<32>(cross));
    } else {
      return withCrossTerms(product, cross);
    }
  }
  // Each lane's two 32-bit halves exchanged.
  static vec swapHalves(vec a) { return _mm256_shuffle_epi32(a, 0xB1); }
  // The low 32 bits of each lane multiplied into 64.
  static vec mul32(vec a, vec b) { return _mm256_mul_epu32(a, b); }
  static void mulAdd(vec a, vec b, vec c, vec& hi, vec& lo) { mulAddBy32BitHalves<Avx2Lanes>(a, b, c, hi, lo); }
  static vec setLanes(vec v, unsigned lanes, std::uint64_t x) { return select(fromBits(lanes), v, set1(x)); }
  static mask cmpgt(vec a, vec b) { return _mm256_cmpgt_epi64(a, b); }
  static vec select(mask m, vec if_false, vec if_true) { return _mm256_blendv_epi8(if_false, if_true, m); }
  // The seven running totals, each compared with every lane's draw: seven
  // independent compares and a tree of adds, where a binary search would
  // chain compares through blends. The all-ones masks are summed as 32-bit
  // halves, so both halves of a lane hold minus the bin's index, and
  // countPerson's permutes read their low three bits, (8 - index) mod 8, as
  // they are: the position of the bin's entry in tables laid out in that
  // order.
  struct BinTables {
    vec at_most[7];
  };
  static BinTables binTables(const std::uint64_t* t) {
    BinTables b{};
    for (int j = 0; j < 7; ++j) b.at_most[j] = set1(t[j]);
    return b;
  }
  static vec binIndex(vec k, const BinTables& t) {
    auto add32 = [](vec a, vec b) { return _mm256_add_epi32(a, b); };
    const vec low = add32(add32(cmpgt(k, t.at_most[0]), cmpgt(k, t.at_most[1])),
                          add32(cmpgt(k, t.at_most[2]), cmpgt(k, t.at_most[3])));
    const vec high = add32(add32(cmpgt(k, t.at_most[4]), cmpgt(k, t.at_most[5])), cmpgt(k, t.at_most[6]));
    return add32(low, high);
  }
  static constexpr int positionOfBin(int bin) { return (8 - bin) & 7; }
  // The three match thresholds of each bin in one word, their top 16 bits
  // in fields 1 to 3 and 0 in field 0, which every draw reaches (as on
  // AVX-512); the word is kept as two 8-entry tables of 32-bit halves, in
  // the order of positionOfBin, so that a lane's is two in-register
  // permutes and a blend.
  struct MatchTables {
    vec low, high;
  };
  static MatchTables matchTables(const std::uint64_t (*below)[8]) {
    alignas(32) std::uint32_t low[8], high[8];
    for (int bin = 0; bin < 8; ++bin) {
      std::uint64_t tops = 0;
      for (int c = 0; c < 3; ++c) tops |= matchThresholdTop(below[c][bin]) << (16 * (c + 1));
      low[positionOfBin(bin)] = static_cast<std::uint32_t>(tops);
      high[positionOfBin(bin)] = static_cast<std::uint32_t>(tops >> 32);
    }
    return {_mm256_load_si256(reinterpret_cast<const __m256i*>(low)),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(high))};
  }
  // A match draw's top 16 bits in every field: moved to the top of the word
  // (field 3), then copied to the others within each 128-bit half.
  static constexpr MatchKey kMatchKey = MatchKey::top16InEveryField;
  static vec top16InEveryField(vec draw) {
    const vec field3_everywhere = _mm256_setr_epi64x(0x0706070607060706LL, 0x0F0E0F0E0F0E0F0ELL,
                                                     0x0706070607060706LL, 0x0F0E0F0E0F0E0F0ELL);
    return _mm256_shuffle_epi8(_mm256_slli_epi64(draw, 64 - 53), field3_everywhere);
  }
  // Ties are the fields, 1 to 3, where a draw's top bits equal a
  // threshold's: one draw in some twenty thousand.
  static constexpr bool kCategoriesMayTie = true;
  using TieFlags = vec;
  static TieFlags noTies() { return _mm256_setzero_si256(); }
  static void countPerson(vec& counts, TieFlags& ties, vec key, vec bin, const MatchTables& t) {
    const vec thresholds = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(t.low, bin),
                                              _mm256_permutevar8x32_epi32(t.high, bin), 0xAA);
    // key >= threshold, unsigned, field by field: all ones, which
    // subtracted adds one.
    const vec reached = _mm256_cmpeq_epi16(_mm256_max_epu16(key, thresholds), key);
    counts = _mm256_sub_epi16(counts, reached);
    ties = _mm256_or_si256(ties, _mm256_cmpeq_epi16(key, thresholds));
  }
  static unsigned tiedLanes(TieFlags ties) {
    const vec threshold_fields = set1(0xFFFFFFFFFFFF0000ULL);
    if (_mm256_testz_si256(ties, threshold_fields)) return 0;  // nearly every check
    return bits(anyHighBit(ties, threshold_fields));
  }
  static mask anyHighBit(vec counts, vec high_bits) {
    const vec clear = _mm256_cmpeq_epi64(_mm256_and_si256(counts, high_bits), _mm256_setzero_si256());
    return _mm256_xor_si256(clear, _mm256_set1_epi64x(-1));
  }
  static vec sumOfFieldMaxima(vec counts, vec lower) {
    const vec pairs = _mm256_madd_epi16(_mm256_max_epu16(counts, lower), _mm256_set1_epi16(1));
    return _mm256_and_si256(_mm256_add_epi64(pairs, _mm256_srli_epi64(pairs, 32)), _mm256_set1_epi64x(0xFFFFFFFF));
  }
  static unsigned bits(mask m) { return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(m))); }
  static mask fromBits(unsigned b) {
    const vec lane_bits = _mm256_setr_epi64x(1, 2, 4, 8);
    return _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(b), lane_bits), lane_bits);
  }

 private:
  // product + (cross's two 32-bit halves added) * 2^32, modulo 2^64: both
  // halves moved to the top, one by a mask and one by a shift, which takes
  // one shift less than adding them first (shifts and shuffles share fewer
  // of the processor's vector pipes than adds).
  static vec withCrossTerms(vec product, vec cross) {
    const vec high_halves = set1(0xFFFFFFFF00000000ULL);
    return add(add(product, and_(cross, high_halves)), slli<32>(cross));
  }
};

}  // namespace

namespace netsize::engine {

std::int64_t countAcceptedSurveysAvx2(const KernelInput& in) { return countAcceptedSurveys<Avx2Lanes>(in); }

}  // namespace netsize::engine
