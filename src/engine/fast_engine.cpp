#include "engine/fast_engine.h"

#include <array>
#include <cmath>

#include "engine/kernel_input.h"
#include "system/refusal.h"
#include "model/survey_model.h"

namespace netsize {
namespace {

// u <= s exactly when k <= floor(s * 2^53), for u = k * 2^-53: scaling by a
// power of two is exact, so the comparison moves to integers unchanged.
std::uint64_t uniformBitsAtMost(double s) { return static_cast<std::uint64_t>(std::floor(s * 0x1p53)); }

// u < t exactly when k < ceil(t * 2^53).
std::uint64_t uniformBitsBelow(double t) { return static_cast<std::uint64_t>(std::ceil(t * 0x1p53)); }

// The match thresholds depend only on the bins' numbers of people known,
// the match chance and the categories, which a run's candidates share: each
// thread keeps those it last used, computed with the same expressions as
// the straightforward match draw.
const std::array<CategoryThresholds, kNumBins>& binMatchThresholds(const Distribution& d, const Survey& survey) {
  struct Cached {
    double match_chance = 0;  // no run's chance: the first call computes
    int categories = 0;
    Bins bins{};
    std::array<CategoryThresholds, kNumBins> thresholds{};
  };
  thread_local Cached cached;
  Bins bins{{}, static_cast<int>(d.size())};
  for (std::size_t bin = 0; bin < d.size(); ++bin) bins.N[bin] = d[bin].N;
  if (cached.match_chance != survey.match_chance || cached.categories != survey.categories ||
      cached.bins.count != bins.count || cached.bins.N != bins.N) {
    for (std::size_t bin = 0; bin < d.size(); ++bin) {
      cached.thresholds[bin] = categoryThresholds(bins.N[bin], survey.match_chance, survey.categories);
    }
    cached.match_chance = survey.match_chance;
    cached.categories = survey.categories;
    cached.bins = bins;
  }
  return cached.thresholds;
}

// A bound no uniform number's 53 bits reach: the threshold of a category a
// survey with fewer than four does not have.
constexpr std::uint64_t kNeverReached = kUniformMask + 1;

// What a survey's draws are compared with, as integers: the bins' running
// totals and, per bin index, the categories' thresholds.
struct IntegerThresholds {
  std::uint64_t bin_at_most[kNumBins];
  std::uint64_t match_below[kMaxCategories - 1][kNumBins];
};

IntegerThresholds integerThresholds(const Distribution& d, const Survey& survey) {
  IntegerThresholds t{};
  const int last = static_cast<int>(d.size()) - 1;
  double sum = 0;
  int last_positive = 0;
  for (int bin = 0; bin < kNumBins; ++bin) {
    if (bin < last) {
      const double p = d[static_cast<std::size_t>(bin)].p;
      sum += p;
      t.bin_at_most[bin] = uniformBitsAtMost(sum);
    } else {
      // No draw passes the last bin (nor the ones a candidate of fewer
      // than eight bins does not have).
      t.bin_at_most[bin] = kUniformMask;
    }
    if (bin <= last && d[static_cast<std::size_t>(bin)].p > 0) last_positive = bin;
  }
  // A uniform number above every total lands on the last index. There the
  // straightforward draw takes the last entry with a positive mass; the
  // last index is otherwise reached only when the last bin has a positive
  // mass itself.
  const auto& thresholds = binMatchThresholds(d, survey);
  for (int index = 0; index < kNumBins; ++index) {
    const CategoryThresholds& c = thresholds[static_cast<std::size_t>(index >= last ? last_positive : index)];
    for (int k = 0; k < kMaxCategories - 1; ++k) {
      t.match_below[k][index] = k < c.count ? uniformBitsBelow(c.cumulative[static_cast<std::size_t>(k)]) : kNeverReached;
    }
  }
  return t;
}

// Surveys of more categories than the kernels' four count fields hold: one
// survey after another on plain integers, each dropped as soon as it can no
// longer be accepted, with the kernels' integer comparisons.
std::int64_t countAcceptedWideSurveys(const Distribution& d, const Survey& survey, std::int64_t n_surveys,
                                      const RandomSource& r) {
  const IntegerThresholds t = integerThresholds(d, survey);
  const SurveyBounds bounds = surveyBounds(survey);
  const std::int64_t persons = personsPerSurvey(survey);
  const auto categories = static_cast<std::size_t>(survey.categories);
  const LcgStride survey_stride = lcgStride(2 * static_cast<u128>(persons));
  RandomSource start = r;
  std::int64_t accepted = 0;
  for (std::int64_t s = 0; s < n_surveys; ++s, start.state = applyStride(survey_stride, start.state)) {
    RandomSource x = start;
    CategoryCounts count{};
    bool lost = false;
    for (std::int64_t i = 0; i < persons && !lost; ++i) {
      const std::uint64_t k_bin = uniformBits(nextUint64(x));
      const std::uint64_t k_match = uniformBits(nextUint64(x));
      std::size_t bin = 0;
      for (int j = 0; j < kNumBins - 1; ++j) bin += k_bin > t.bin_at_most[j] ? 1 : 0;
      std::size_t category = 0;
      for (std::size_t c = 0; c + 1 < categories; ++c) category += k_match >= t.match_below[c][bin] ? 1 : 0;
      ++count[category];
      // Lost: a count above its bound, or more persons needed to lift the
      // counts to their lower bounds than are left.
      std::int64_t reachable = 0;
      for (std::size_t k = 0; k < categories; ++k) reachable += std::max(count[k], bounds.lower[k]);
      lost = count[category] > bounds.upper[category] || reachable > persons;
    }
    if (!lost) ++accepted;
  }
  return accepted;
}

// The engine assumes what every prior draw gives: one to eight bins,
// masses that are numbers and not negative (so the running totals never
// decrease), and a total that falls short of 1 by rounding at most. Anything
// else is weighed by the straightforward model, which also raises its stops.
bool engineCanWeigh(const Distribution& d, const Survey& survey) {
  if (d.empty() || d.size() > kNumBins || personsPerSurvey(survey) > engine::kMaxKernelPersons) return false;
  double sum = 0;
  for (const IntProb& e : d) {
    if (e.N < 0 || !(e.p >= 0)) return false;
    sum += e.p;
  }
  return sum >= kRoundingShortfallFloor;
}

#if defined(__x86_64__)
bool hasAvx2() { return __builtin_cpu_supports("avx2"); }
// Every extension the AVX-512 kernel is built with.
bool hasAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
}
bool hasAvx512Vbmi() { return hasAvx512() && __builtin_cpu_supports("avx512vbmi"); }
#endif
bool runsAnywhere() { return true; }

constexpr KernelPath kKernelPaths[] = {
#if defined(__x86_64__)
    {SimdPath::avx512vbmi, "avx512vbmi", "AVX-512 F, DQ, BW, VL and VBMI", hasAvx512Vbmi,
     engine::countAcceptedSurveysAvx512Vbmi},
    {SimdPath::avx512, "avx512", "AVX-512 F, DQ, BW and VL", hasAvx512, engine::countAcceptedSurveysAvx512},
    {SimdPath::avx2, "avx2", "AVX2", hasAvx2, engine::countAcceptedSurveysAvx2},
#endif
    {SimdPath::portable, "portable", "nothing beyond C++", runsAnywhere, engine::countAcceptedSurveysPortable},
};

const KernelPath* entryOf(SimdPath path) {
  for (const KernelPath& entry : kKernelPaths) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

// The first entry this processor runs; the portable one always qualifies.
const KernelPath& bestEntry() {
  static const KernelPath& best = []() -> const KernelPath& {
    for (const KernelPath& entry : kKernelPaths) {
      if (entry.available()) return entry;
    }
    return kKernelPaths[std::size(kKernelPaths) - 1];
  }();
  return best;
}

std::string joinedNames(bool available_only) {
  std::string names;
  for (const KernelPath& entry : kKernelPaths) {
    if (available_only && !entry.available()) continue;
    if (!names.empty()) names += ", ";
    names += entry.name;
  }
  return names;
}

}  // namespace

std::span<const KernelPath> kernelPaths() { return kKernelPaths; }

engine::KernelInput kernelInputOf(const Distribution& d, const Survey& survey, std::int64_t n_surveys,
                                  const RandomSource& r) {
  engine::KernelInput in{};
  // A survey of fewer than four categories leaves the others' thresholds
  // out of reach and their bounds [0, 0], which their counts of 0 meet.
  const IntegerThresholds t = integerThresholds(d, survey);
  for (int index = 0; index < kNumBins; ++index) {
    in.bin_at_most[index] = t.bin_at_most[index];
    for (int c = 0; c < 3; ++c) in.match_below[c][index] = t.match_below[c][index];
  }

  const std::int64_t persons = personsPerSurvey(survey);
  const SurveyBounds bounds = surveyBounds(survey);
  std::uint64_t bias_sum = 0;
  for (std::size_t k = 0; k < kNumCategories; ++k) {
    const std::int64_t upper = bounds.upper[k] < persons ? bounds.upper[k] : persons;
    const auto bias = static_cast<std::uint64_t>(0x7FFF - upper);
    in.count_bias_word |= bias << (16 * k);
    in.lower_biased_word |= (static_cast<std::uint64_t>(bounds.lower[k]) + bias) << (16 * k);
    bias_sum += bias;
  }
  in.reachable_limit = static_cast<std::uint64_t>(persons) + bias_sum;
  in.persons = persons;
  in.n_surveys = n_surveys;
  in.first_survey_state = r.state;
  const LcgStride survey_stride = lcgStride(2 * static_cast<u128>(persons));
  in.survey_stride_mul = survey_stride.mul;
  in.survey_stride_add = survey_stride.add;
  return in;
}

SimdPath bestSimdPath() { return bestEntry().path; }

bool simdPathAvailable(SimdPath path) {
  if (path == SimdPath::automatic) return true;
  const KernelPath* entry = entryOf(path);
  return entry != nullptr && entry->available();
}

std::string_view simdPathName(SimdPath path) {
  if (path == SimdPath::automatic) return "automatic";
  if (const KernelPath* entry = entryOf(path)) return entry->name;
  // A path of another processor's build.
  switch (path) {
    case SimdPath::avx2: return "avx2";
    case SimdPath::avx512: return "avx512";
    case SimdPath::avx512vbmi: return "avx512vbmi";
    default: return "unknown";
  }
}

SimdChoice simdPathFromEnvironment(const char* value) {
  if (value == nullptr || *value == '\0') return {};
  const std::string_view name = value;
  if (name == "automatic") return {};
  // The refusal's line without its newline, which the caller adds.
  const auto refused = [&](const std::string& reason) {
    std::string line = refusalLine("NETSIZE_SIMD", name, reason);
    line.pop_back();
    return SimdChoice{SimdPath::automatic, line};
  };
  for (const KernelPath& entry : kKernelPaths) {
    if (entry.name != name) continue;
    if (entry.available()) return {entry.path, ""};
    return refused("this processor cannot run it (it needs " + std::string(entry.needs) +
                   "); expected one of: " + joinedNames(true));
  }
  return refused("no such path; expected one of: " + joinedNames(false));
}

std::int64_t weighBySimulationFast(const Distribution& d, const Survey& survey, std::int64_t n_surveys,
                                   RandomSource& r, SimdPath path) {
  if (!engineCanWeigh(d, survey)) return weighBySimulation(d, survey, n_surveys, r);
  if (n_surveys <= 0) return 0;
  if (survey.categories > kNumCategories) {
    const std::int64_t accepted = countAcceptedWideSurveys(d, survey, n_surveys, r);
    jumpAhead(r, 2 * static_cast<u128>(personsPerSurvey(survey)) * static_cast<u128>(n_surveys));
    return accepted;
  }
  const KernelPath* entry = path == SimdPath::automatic ? nullptr : entryOf(path);
  if (entry == nullptr || !entry->available()) entry = &bestEntry();

  const std::int64_t accepted = entry->count_accepted(kernelInputOf(d, survey, n_surveys, r));
  jumpAhead(r, 2 * static_cast<u128>(personsPerSurvey(survey)) * static_cast<u128>(n_surveys));
  return accepted;
}

}  // namespace netsize
