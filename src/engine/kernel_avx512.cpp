// The survey kernel on two groups of eight 64-bit AVX-512 lanes. Built with
// AVX-512 enabled for this file only and called only where the processor
// has it.
#include <immintrin.h>

#include <cstdint>

#include "kernel_input.h"

#include "lane_kernel.inc"

namespace {

struct Avx512Lanes {
  using vec = __m512i;
  using mask = __mmask8;
  static constexpr std::size_t width = 8;

  static vec set1(std::uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
  static vec load(const std::uint64_t* p) { return _mm512_load_si512(p); }
  static void store(std::uint64_t* p, vec x) { _mm512_store_si512(p, x); }
  static vec add(vec a, vec b) { return _mm512_add_epi64(a, b); }
  static vec and_(vec a, vec b) { return _mm512_and_si512(a, b); }
  static vec or_(vec a, vec b) { return _mm512_or_si512(a, b); }
  static vec xor_(vec a, vec b) { return _mm512_xor_si512(a, b); }
  template <int k>
  static vec srli(vec a) {
    return _mm512_srli_epi64(a, k);
  }
  template <int k>
  static vec slli(vec a) {
    return _mm512_slli_epi64(a, k);
  }
  static vec mullo(vec a, vec b) { return _mm512_mullo_epi64(a, b); }
  // The low 32 bits of each lane multiplied into 64.
  static vec mul32(vec a, vec b) { return _mm512_mul_epu32(a, b); }
  static vec mulhiAdd(vec a, vec b, vec c) { return mulhiAddBy32BitHalves<Avx512Lanes>(a, b, c); }
  static vec setLanes(vec v, unsigned lanes, std::uint64_t x) {
    return _mm512_mask_set1_epi64(v, static_cast<mask>(lanes), static_cast<long long>(x));
  }
  static mask cmpgt(vec a, vec b) { return _mm512_cmpgt_epi64_mask(a, b); }
  static vec select(mask m, vec if_false, vec if_true) { return _mm512_mask_blend_epi64(m, if_false, if_true); }
  static vec maskAdd(vec v, mask m, vec x) { return _mm512_mask_add_epi64(v, m, v, x); }
  static vec sub(vec a, vec b) { return _mm512_sub_epi64(a, b); }

  // A binary search over the seven running totals, which never decrease:
  // index 4 or 0 after T3, then T5 or T1, then T6, T4, T2 or T0, each looked
  // up by the index found so far.
  struct BinTables {
    vec at_most3, upper_of_half, at_most;
  };
  static BinTables binTables(const std::uint64_t* t) {
    return {set1(t[3]), _mm512_setr_epi64(static_cast<long long>(t[1]), 0, 0, 0, static_cast<long long>(t[5]), 0, 0, 0),
            _mm512_loadu_si512(t)};
  }
  static vec binIndex(vec k, const BinTables& t) {
    vec index = _mm512_maskz_mov_epi64(cmpgt(k, t.at_most3), set1(4));
    index = maskAdd(index, cmpgt(k, _mm512_permutexvar_epi64(index, t.upper_of_half)), set1(2));
    return maskAdd(index, cmpgt(k, _mm512_permutexvar_epi64(index, t.at_most)), set1(1));
  }
  // The three match thresholds of each bin in one word: their top 16 bits
  // in fields 1 to 3, and 0 in field 0, which every draw reaches.
  struct MatchTables {
    vec tops;
  };
  static MatchTables matchTables(const std::uint64_t (*below)[8]) {
    alignas(64) std::uint64_t tops[8];
    for (int bin = 0; bin < 8; ++bin) {
      tops[bin] = 0;
      for (int c = 0; c < 3; ++c) tops[bin] |= matchThresholdTop(below[c][bin]) << (16 * (c + 1));
    }
    return {load(tops)};
  }
  // The match draw's top 16 bits, which kMatchBitsAtTop keeps in field 3,
  // go to every field and meet the bin's thresholds in one 16-bit compare.
  static constexpr bool kMatchBitsAtTop = true;
  static constexpr bool kCategoriesMayTie = true;
  // One bit per 16-bit field that met a threshold's top bits exactly.
  using TieFlags = __mmask32;
  static TieFlags noTies() { return 0; }
  static void countPerson(vec& counts, TieFlags& ties, vec k_top, vec bin, const MatchTables& t) {
    const vec field3_everywhere = _mm512_set4_epi64(0x0F0E0F0E0F0E0F0ELL, 0x0706070607060706LL,
                                                    0x0F0E0F0E0F0E0F0ELL, 0x0706070607060706LL);
    const vec key = _mm512_shuffle_epi8(k_top, field3_everywhere);
    const vec thresholds = _mm512_permutexvar_epi64(bin, t.tops);
    const vec ones = _mm512_set1_epi16(1);
    counts = _mm512_mask_add_epi16(counts, _mm512_cmpge_epu16_mask(key, thresholds), counts, ones);
    constexpr __mmask32 kThresholdFields = 0xEEEEEEEE;
    ties = _kor_mask32(ties, _mm512_mask_cmpeq_epu16_mask(kThresholdFields, key, thresholds));
  }
  static unsigned tiedLanes(TieFlags ties) {
    if (ties == 0) return 0;  // nearly every check
    const vec fields = _mm512_movm_epi16(ties);
    return _mm512_test_epi64_mask(fields, fields);
  }
  static mask anyHighBit(vec counts, vec high_bits) { return _mm512_test_epi64_mask(counts, high_bits); }
  // Live lanes' fields stay below 0x8000, so the signed 16-bit pair sums are
  // exact; a lane with a field at or above it is lost anyway.
  static vec sumOfFieldMaxima(vec counts, vec lower) {
    const vec pairs = _mm512_madd_epi16(_mm512_max_epu16(counts, lower), _mm512_set1_epi16(1));
    return _mm512_and_si512(_mm512_add_epi64(pairs, _mm512_srli_epi64(pairs, 32)), _mm512_set1_epi64(0xFFFFFFFF));
  }
  static unsigned bits(mask m) { return m; }
  static mask fromBits(unsigned b) { return static_cast<mask>(b); }
};

}  // namespace

namespace netsize::engine {

// Two groups measured faster than one (their work overlaps better and one
// check serves sixteen lanes); AVX2 and the scalar lane gain nothing from it.
// Two more surveys on plain 64-bit words in the same loop, to use the idle
// integer units, took about 5% fewer cycles on an otherwise idle machine
// but about 10% more with every core busy, so the lanes stay vector only.
std::int64_t countAcceptedSurveysAvx512(const KernelInput& in) {
  return countAcceptedSurveys<PairedLanes<Avx512Lanes>>(in);
}

}  // namespace netsize::engine
