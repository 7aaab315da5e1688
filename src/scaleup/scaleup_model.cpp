#include "scaleup/scaleup_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <numbers>

#include "model/log_space.h"
#include "system/panic.h"

namespace netsize {
namespace {

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();
// Below this a row's dot product may have lost its mass to underflow.
constexpr double kSmallestTrustedDot = 1e-280;
// Factors below e^-700 are kept as 0: at most 256 of them change a trusted
// dot product by under 1e-20 of itself, and subnormal numbers would make
// every multiplication with them many times slower.
constexpr double kLeastLogFactor = -700;

double scaledFactor(double log_factor) { return log_factor < kLeastLogFactor ? 0 : std::exp(log_factor); }

// sum_g e[g] w[g] in eight running sums (g mod 8), added pairwise at the
// end: independent additions the processor overlaps, in a fixed order, so
// the same bits on every machine and instruction set. In four registers of
// two lanes, or (dotProductWide, for AVX-512) one of eight: each lane rounds
// alike, contraction is off.
typedef double Lanes2 __attribute__((vector_size(16)));
typedef double Lanes8 __attribute__((vector_size(64)));

// Unaligned loads, into v so that no wide vector is a function's value.
template <class Lanes>
[[gnu::always_inline]] inline void loadLanes(Lanes& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
}

[[gnu::always_inline]] inline double dotProduct(const double* e, const double* w, std::size_t n) {
  Lanes2 s0 = {0, 0}, s1 = {0, 0}, s2 = {0, 0}, s3 = {0, 0};
  std::size_t g = 0;
  const auto product = [&](std::size_t at) {
    Lanes2 a, b;
    loadLanes(a, e + at);
    loadLanes(b, w + at);
    return a * b;
  };
  for (; g + 8 <= n; g += 8) {
    s0 += product(g);
    s1 += product(g + 2);
    s2 += product(g + 4);
    s3 += product(g + 6);
  }
  double tail = 0;
  for (; g < n; ++g) tail += e[g] * w[g];
  const Lanes2 s = (s0 + s1) + (s2 + s3);
  return (s[0] + s[1]) + tail;
}

[[gnu::always_inline]] inline double dotProductWide(const double* e, const double* w, std::size_t n) {
  Lanes8 s = {0, 0, 0, 0, 0, 0, 0, 0};
  std::size_t g = 0;
  for (; g + 8 <= n; g += 8) {
    Lanes8 a, b;
    loadLanes(a, e + g);
    loadLanes(b, w + g);
    s += a * b;
  }
  double tail = 0;
  for (; g < n; ++g) tail += e[g] * w[g];
  // dotProduct's (s0 + s1) + (s2 + s3), lane by lane.
  return (((s[0] + s[2]) + (s[4] + s[6])) + ((s[1] + s[3]) + (s[5] + s[7]))) + tail;
}

// log n! for n = 0 .. largest.
std::vector<double> logFactorials(std::int64_t largest) {
  std::vector<double> table(static_cast<std::size_t>(largest) + 1);
  for (std::size_t n = 0; n < table.size(); ++n) table[n] = logGamma(static_cast<double>(n) + 1);
  return table;
}

double standardNormalCdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

// The chance p of a hidden group of N_h people, kept below 1 so that
// log(1 - p) stays finite.
double hiddenChance(double size, std::int64_t population) {
  return std::min(size / static_cast<double>(population), 1 - 0x1p-50);
}

}  // namespace

double logBinomialPmf(std::int64_t y, std::int64_t n, double p) {
  if (y < 0 || y > n) return kMinusInfinity;
  const double ly = static_cast<double>(y);
  const double lny = static_cast<double>(n - y);
  const double coefficient = logGamma(static_cast<double>(n) + 1) - logGamma(ly + 1) - logGamma(lny + 1);
  return coefficient + (y > 0 ? ly * std::log(p) : 0) + (n > y ? lny * std::log1p(-p) : 0);
}

double logBinomialUpperTail(std::int64_t y, std::int64_t n, double p) {
  if (y <= 0) return 0;
  if (y > n) return kMinusInfinity;
  const auto mode = static_cast<std::int64_t>(std::floor(static_cast<double>(n + 1) * p));
  if (y <= mode) {
    // The lower tail is at most about a half here: 1 minus it keeps its digits.
    double lower = 0;
    for (std::int64_t k = 0; k < y; ++k) lower += std::exp(logBinomialPmf(k, n, p));
    return std::log1p(-std::min(lower, 1.0));
  }
  // Past the mode the terms fall: sum them from y until they no longer count.
  const double first = logBinomialPmf(y, n, p);
  double sum = 1;
  double term = 1;
  const double odds = p / (1 - p);
  for (std::int64_t k = y; k < n; ++k) {
    term *= static_cast<double>(n - k) / static_cast<double>(k + 1) * odds;
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return first + std::log(sum);
}

double logBinomialRange(std::int64_t low, std::int64_t high, std::int64_t n, double p) {
  if (high >= n) return logBinomialUpperTail(low, n, p);
  if (low > high) return kMinusInfinity;
  std::vector<double> terms;
  for (std::int64_t y = low; y <= high; ++y) terms.push_back(logBinomialPmf(y, n, p));
  return logSumExp(terms);
}

DegreeGrid logSpacedGrid(std::int64_t lo, std::int64_t hi, std::size_t count) {
  DegreeGrid grid;
  if (count == 1) return DegreeGrid{{lo}};
  const double ratio = std::log(static_cast<double>(hi) / static_cast<double>(lo));
  for (std::size_t j = 0; j < count; ++j) {
    const double t = static_cast<double>(j) / static_cast<double>(count - 1);
    auto value = static_cast<std::int64_t>(std::llround(static_cast<double>(lo) * std::exp(ratio * t)));
    if (j + 1 == count) value = hi;
    if (!grid.d.empty()) value = std::max(value, grid.d.back() + 1);
    grid.d.push_back(value);
  }
  return grid;
}

ScaleUpModel buildScaleUpModel(const ScaleUpSurvey& survey, const DegreeGrid& grid) {
  ScaleUpModel m;
  m.grid = grid;
  m.population = survey.population;
  m.hidden_count = survey.hidden.size();
  const std::size_t known = survey.known.size();
  const std::size_t questions = survey.questions();
  const std::size_t G = grid.d.size();

  // Identical rows of used answers (top-coded; a range by its position)
  // are one row with a count.
  std::map<std::vector<std::int64_t>, std::size_t> row_index;
  std::vector<std::size_t> first_respondent;
  m.row_of.assign(survey.respondents(), static_cast<std::size_t>(-1));
  for (std::size_t i = 0; i < survey.respondents(); ++i) {
    std::vector<std::int64_t> row(questions);
    bool answered = false;
    for (std::size_t q = 0; q < questions; ++q) {
      row[q] = survey.usedAnswer(i, q);
      answered = answered || row[q] != kMissingAnswer;
    }
    if (!answered) continue;
    const auto [it, added] = row_index.emplace(row, first_respondent.size());
    if (added) {
      first_respondent.push_back(i);
      m.row_count.push_back(0);
    }
    ++m.row_count[it->second];
    m.row_of[i] = it->second;
  }
  m.rows = first_respondent.size();

  const std::vector<double> log_factorial = logFactorials(grid.d.back());
  std::vector<double> p_known(known);
  std::vector<double> log_p(known);
  std::vector<double> log_q(known);
  for (std::size_t k = 0; k < known; ++k) {
    p_known[k] = static_cast<double>(survey.known[k].size) / static_cast<double>(survey.population);
    log_p[k] = std::log(p_known[k]);
    log_q[k] = std::log1p(-p_known[k]);
  }
  // A known group's answer of "T or more" depends on the group, T and the
  // degree alone: kept per (question, T) as the rows ask for it.
  std::map<std::pair<std::size_t, std::int64_t>, std::vector<double>> upper_tails;
  const auto upperTail = [&](std::size_t k, std::int64_t low) -> const std::vector<double>& {
    auto [it, added] = upper_tails.try_emplace({k, low});
    if (added) {
      for (std::size_t g = 0; g < G; ++g) it->second.push_back(logBinomialUpperTail(low, grid.d[g], p_known[k]));
    }
    return it->second;
  };
  const auto logChoose = [&](std::int64_t n, std::int64_t y) {
    return log_factorial[static_cast<std::size_t>(n)] - log_factorial[static_cast<std::size_t>(y)] -
           log_factorial[static_cast<std::size_t>(n - y)];
  };

  // Keyed by text, one byte a hidden group: GCC 12 warns (falsely) on the
  // three-way comparison of std::vector<char> keys in cross builds.
  std::map<std::string, std::size_t> pattern_index;
  m.base.assign(m.rows * G, 0);
  m.scaled.assign(m.rows * G, 0);
  m.row_max.assign(m.rows, kMinusInfinity);
  m.row_ranges.assign(m.rows + 1, 0);
  for (std::size_t r = 0; r < m.rows; ++r) {
    const std::size_t i = first_respondent[r];
    std::vector<UsedRange> row(questions);
    for (std::size_t q = 0; q < questions; ++q) row[q] = survey.usedRange(i, q);
    std::vector<char> pattern(m.hidden_count);
    for (std::size_t h = 0; h < m.hidden_count; ++h) {
      const UsedRange& y = row[known + h];
      // A hidden answer that is a range does not split into a factor of the
      // row and one of the degree: the candidate's likelihood sums its terms.
      const bool count = y.low != kMissingAnswer && y.exact();
      m.hidden_answer.push_back(count ? y.low : kMissingAnswer);
      pattern[h] = count ? 1 : 0;
      if (y.low != kMissingAnswer && !y.exact()) m.hidden_ranges.push_back(HiddenRange{h, y.low, y.high});
    }
    m.row_ranges[r + 1] = m.hidden_ranges.size();
    const auto [it, added] = pattern_index.emplace(std::string(pattern.begin(), pattern.end()), m.patterns.size());
    if (added) m.patterns.push_back(pattern);
    m.row_pattern.push_back(it->second);
    for (std::size_t g = 0; g < G; ++g) {
      const std::int64_t d = grid.d[g];
      double sum = 0;
      for (std::size_t q = 0; q < questions && sum != kMinusInfinity; ++q) {
        const UsedRange& y = row[q];
        if (y.low == kMissingAnswer) continue;
        if (y.low > d) {
          sum = kMinusInfinity;
        } else if (q >= known) {
          if (y.exact()) sum += logChoose(d, y.low);  // the rest depends on N_h
        } else if (y.high >= d && !y.exact()) {
          sum += upperTail(q, y.low)[g];
        } else if (y.exact()) {
          sum += logChoose(d, y.low) + static_cast<double>(y.low) * log_p[q] + static_cast<double>(d - y.low) * log_q[q];
        } else {
          sum += logBinomialRange(y.low, y.high, d, p_known[q]);
        }
      }
      m.base[r * G + g] = sum;
      m.row_max[r] = std::max(m.row_max[r], sum);
    }
    for (std::size_t g = 0; g < G; ++g) {
      m.scaled[r * G + g] = m.row_max[r] == kMinusInfinity ? 0 : scaledFactor(m.base[r * G + g] - m.row_max[r]);
    }
  }
  return m;
}

std::int64_t impossibleRespondent(const ScaleUpModel& model) {
  for (std::size_t i = 0; i < model.row_of.size(); ++i) {
    const std::size_t r = model.row_of[i];
    if (r != static_cast<std::size_t>(-1) && model.row_max[r] == kMinusInfinity) return static_cast<std::int64_t>(i);
  }
  return -1;
}

std::size_t candidateDimension(const Prior& prior, const ScaleUpModel& model) {
  return (prior.kind == PriorKind::lognormal ? 2 : model.grid.d.size()) + model.hidden_count;
}

ScaleUpCandidate candidateAt(const ScaleUpModel& model, const Prior& prior, std::span<const double> u) {
  const std::size_t G = model.grid.d.size();
  if (u.size() != candidateDimension(prior, model)) panic("a scale-up candidate from a point of the wrong dimension");
  ScaleUpCandidate c;
  c.log_mass.resize(G);
  std::size_t next = 0;
  switch (prior.kind) {
    case PriorKind::uniform:
      for (std::size_t g = 0; g < G; ++g) c.log_mass[g] = std::log(u[next++]);
      break;
    case PriorKind::dirichlet:
      for (std::size_t g = 0; g < G; ++g) c.log_mass[g] = gammaLogQuantile(prior.concentration, u[next++]);
      break;
    case PriorKind::lognormal: {
      const double mu = lognormalMu(u[next++]);
      const double sigma = lognormalSigma(u[next++]);
      double below = 0;
      for (std::size_t g = 0; g < G; ++g) {
        const double above =
            g + 1 == G ? 1
                       : standardNormalCdf((0.5 * std::log(static_cast<double>(model.grid.d[g] * model.grid.d[g + 1])) - mu) /
                                           sigma);
        c.log_mass[g] = std::log(std::max(above - below, 0.0));
        below = above;
      }
      break;
    }
  }
  const double log_population = std::log(static_cast<double>(model.population));
  for (std::size_t h = 0; h < model.hidden_count; ++h) c.hidden_size.push_back(std::exp(u[next++] * log_population));
  return c;
}

std::vector<double> normalisedMasses(std::span<const double> log_mass) {
  const double total = logSumExp(log_mass);
  std::vector<double> masses;
  for (double v : log_mass) masses.push_back(std::exp(v - total));
  return masses;
}

namespace {

// Per pattern of answered hidden groups, log(w_g) before its shift c: the
// normalised log mass plus d_g sum_h log(1 - p_h).
struct CandidateWeights {
  std::vector<double> log_w;    // [pattern * G + g]
  std::vector<double> shift;    // per pattern: max_g log_w
  std::vector<double> w;        // exp(log_w - shift)
  std::vector<double> log_odds; // per hidden group: log(p / (1 - p))
  std::vector<double> chance;   // per hidden group: p
};

CandidateWeights candidateWeights(const ScaleUpModel& model, const ScaleUpCandidate& c) {
  const std::size_t G = model.grid.d.size();
  const double total = logSumExp(c.log_mass);
  CandidateWeights cw;
  std::vector<double> log_q(model.hidden_count);
  for (std::size_t h = 0; h < model.hidden_count; ++h) {
    const double p = hiddenChance(c.hidden_size[h], model.population);
    log_q[h] = std::log1p(-p);
    cw.chance.push_back(p);
    cw.log_odds.push_back(std::log(p) - log_q[h]);
  }
  cw.log_w.resize(model.patterns.size() * G);
  cw.w.resize(cw.log_w.size());
  for (std::size_t pat = 0; pat < model.patterns.size(); ++pat) {
    double slope = 0;
    for (std::size_t h = 0; h < model.hidden_count; ++h) {
      if (model.patterns[pat][h] != 0) slope += log_q[h];
    }
    double top = kMinusInfinity;
    for (std::size_t g = 0; g < G; ++g) {
      const double v = c.log_mass[g] - total + static_cast<double>(model.grid.d[g]) * slope;
      cw.log_w[pat * G + g] = v;
      top = std::max(top, v);
    }
    cw.shift.push_back(top);
    for (std::size_t g = 0; g < G; ++g) cw.w[pat * G + g] = scaledFactor(cw.log_w[pat * G + g] - top);
  }
  return cw;
}

// The row's factor y log(p / (1 - p)) over its answered hidden groups.
double rowHiddenFactor(const ScaleUpModel& model, const CandidateWeights& cw, std::size_t r) {
  double a = 0;
  for (std::size_t h = 0; h < model.hidden_count; ++h) {
    const std::int64_t y = model.hidden_answer[r * model.hidden_count + h];
    if (y > 0) a += static_cast<double>(y) * cw.log_odds[h];
  }
  return a;
}

// Row r's log terms per degree value, base plus the candidate's weights
// plus its hidden ranges' terms; their log-sum-exp is the row's log
// likelihood less rowHiddenFactor.
void rowLogTerms(const ScaleUpModel& model, const CandidateWeights& cw, std::size_t r, std::vector<double>& terms) {
  const std::size_t G = model.grid.d.size();
  const std::size_t pat = model.row_pattern[r];
  for (std::size_t g = 0; g < G; ++g) {
    double t = model.base[r * G + g] + cw.log_w[pat * G + g];
    for (std::size_t j = model.row_ranges[r]; j < model.row_ranges[r + 1] && t != kMinusInfinity; ++j) {
      const HiddenRange& range = model.hidden_ranges[j];
      t += logBinomialRange(range.low, range.high, model.grid.d[g], cw.chance[range.hidden]);
    }
    terms[g] = t;
  }
}


// The product of the rows' dot products, kept as mantissa * 2^exponent (one
// logarithm for the whole table, not one per row). The mantissa is brought
// back to [1/2, 1) only when it leaves [2^-500, 2^500], where a product with
// a dot product (above 1e-280, at most 256) stays a normal double: scaling
// by a power of two is exact, so the mantissa and exponent come out as
// bringing it back after every row gives them, without that step in the
// chain from one row to the next.
struct DotProducts {
  double mantissa = 1;
  long exponent = 0;
  bool multiplied = false;
  void normalise() {
    int e = 0;
    mantissa = std::frexp(mantissa, &e);
    exponent += e;
  }
  void multiply(double dot) {
    if (dot < 0x1p-500) normalise();
    mantissa *= dot;
    multiplied = true;
    if (!(mantissa >= 0x1p-500 && mantissa <= 0x1p500)) normalise();
  }
  double log() {
    if (multiplied) normalise();
    return std::log(mantissa) + static_cast<double>(exponent) * std::numbers::ln2;
  }
};

template <double (*dot_product)(const double*, const double*, std::size_t)>
[[gnu::always_inline]] inline double rowsLogLikelihood(const ScaleUpModel& model, const CandidateWeights& cw) {
  const std::size_t G = model.grid.d.size();
  // The rest of each row's logarithm is summed beside the dot products.
  double log_l = 0;
  DotProducts product;
  std::vector<double> terms(G);
  for (std::size_t r = 0; r < model.rows; ++r) {
    const std::size_t pat = model.row_pattern[r];
    if (model.rangedRow(r)) {
      rowLogTerms(model, cw, r, terms);
      const double log_row = logSumExp(terms);
      if (log_row == kMinusInfinity) return kMinusInfinity;
      log_l += static_cast<double>(model.row_count[r]) * (log_row + rowHiddenFactor(model, cw, r));
      continue;
    }
    const double dot = dot_product(&model.scaled[r * G], &cw.w[pat * G], G);
    const auto count = static_cast<double>(model.row_count[r]);
    const double rest = model.row_max[r] + cw.shift[pat] + rowHiddenFactor(model, cw, r);
    if (dot > kSmallestTrustedDot && model.row_count[r] == 1) {
      product.multiply(dot);
      log_l += rest;
      continue;
    }
    double log_dot;
    if (dot > kSmallestTrustedDot) {
      log_dot = std::log(dot);
    } else {
      for (std::size_t g = 0; g < G; ++g) terms[g] = model.base[r * G + g] + cw.log_w[pat * G + g];
      log_dot = logSumExp(terms) - model.row_max[r] - cw.shift[pat];
    }
    if (log_dot == kMinusInfinity) return kMinusInfinity;
    log_l += count * (log_dot + rest);
  }
  return log_l + product.log();
}

#if defined(__x86_64__)
// The same rows with AVX-512, where a dot product's eight sums are one
// register: the same roundings, in a quarter of the instructions.
[[gnu::target("avx512f")]] double rowsLogLikelihoodAvx512(const ScaleUpModel& model, const CandidateWeights& cw) {
  return rowsLogLikelihood<dotProductWide>(model, cw);
}

[[gnu::target("avx512f")]] double dotProductAvx512(const double* e, const double* w, std::size_t n) {
  return dotProductWide(e, w, n);
}
#endif

}  // namespace

double scaleUpDotProduct(const double* e, const double* w, std::size_t n,
                         [[maybe_unused]] ScaleUpKernel kernel) {
#if defined(__x86_64__)
  if (kernel == ScaleUpKernel::fastest && __builtin_cpu_supports("avx512f")) return dotProductAvx512(e, w, n);
#endif
  return dotProduct(e, w, n);
}

double scaleUpLogLikelihood(const ScaleUpModel& model, const ScaleUpCandidate& candidate,
                            [[maybe_unused]] ScaleUpKernel kernel) {
  const CandidateWeights cw = candidateWeights(model, candidate);
#if defined(__x86_64__)
  // Chosen at the first call rather than by an ifunc, whose resolver would
  // run before a sanitizer's runtime is ready.
  static const bool wide = __builtin_cpu_supports("avx512f");
  if (wide && kernel == ScaleUpKernel::fastest) return rowsLogLikelihoodAvx512(model, cw);
#endif
  return rowsLogLikelihood<dotProduct>(model, cw);
}

std::vector<double> rowDegreePosterior(const ScaleUpModel& model, const ScaleUpCandidate& candidate) {
  const std::size_t G = model.grid.d.size();
  const CandidateWeights cw = candidateWeights(model, candidate);
  std::vector<double> out(model.rows * G);
  std::vector<double> terms(G);
  for (std::size_t r = 0; r < model.rows; ++r) {
    rowLogTerms(model, cw, r, terms);
    const double total = logSumExp(terms);
    for (std::size_t g = 0; g < G; ++g) out[r * G + g] = total == kMinusInfinity ? 0 : std::exp(terms[g] - total);
  }
  return out;
}

double scaleUpLogLikelihoodReference(const ScaleUpSurvey& survey, const DegreeGrid& grid,
                                     const ScaleUpCandidate& candidate) {
  const std::vector<double> masses = normalisedMasses(candidate.log_mass);
  const std::size_t known = survey.known.size();
  double log_l = 0;
  for (std::size_t i = 0; i < survey.respondents(); ++i) {
    bool answered = false;
    for (std::size_t q = 0; q < survey.questions(); ++q) answered = answered || survey.answer(i, q) != kMissingAnswer;
    if (!answered) continue;
    std::vector<double> terms;
    for (std::size_t g = 0; g < grid.d.size(); ++g) {
      double t = std::log(masses[g]);
      for (std::size_t q = 0; q < survey.questions(); ++q) {
        const UsedRange y = survey.usedRange(i, q);
        if (y.low == kMissingAnswer) continue;
        const double p = q < known ? static_cast<double>(survey.known[q].size) / static_cast<double>(survey.population)
                                   : hiddenChance(candidate.hidden_size[q - known], survey.population);
        t += y.exact() ? logBinomialPmf(y.low, grid.d[g], p) : logBinomialRange(y.low, y.high, grid.d[g], p);
      }
      terms.push_back(t);
    }
    log_l += logSumExp(terms);
  }
  return log_l;
}

}  // namespace netsize
