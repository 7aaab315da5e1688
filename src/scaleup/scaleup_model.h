// The Bayesian model of a network scale-up survey and its exact likelihood.
//
//   netsize::DegreeGrid grid = netsize::logSpacedGrid(1, 10000, 128);
//   netsize::ScaleUpModel model = netsize::buildScaleUpModel(survey, grid);
//   netsize::ScaleUpCandidate c = netsize::candidateAt(model, prior, u);   // u in [0, 1)^dimension
//   double log_l = netsize::scaleUpLogLikelihood(model, c);
//
// A respondent's degree d (the number of people they know) takes one of the
// grid's values with the candidate's masses. Given d, the answer about a
// known group k is Binomial(d, size_k / N), a top-coded answer T counts as
// "T or more", and the answer about hidden group h is Binomial(d, N_h / N);
// the answers are independent given d, and a missing answer is left out for
// that respondent alone. The likelihood of the table is the product over
// respondents of the mixture over the grid.
//
// Respondents with identical answers form one row with a count. The known
// groups' terms do not depend on the candidate: each row's per-degree
// products are computed once, as E[r, g] = exp(base[r, g] - max_g base[r, g]).
// A hidden answer y contributes y log(p / (1 - p)) + d log(1 - p) besides
// the binomial coefficient, which lies in base: the first factor is the
// row's, the second the degree's. So a candidate's likelihood is, per row, a
// dot product of E[r, .] with the candidate's weights w[g] = m_g exp(d_g
// sum_h log(1 - p_h)): distinct rows x degree values multiply-adds. A row
// whose dot product falls below 1e-280 (its mass where the weights
// underflowed) is summed again in logarithms. An answer recorded as a range
// is the sum of its binomial terms; a known group's lies in base, and a row
// with a hidden group's range is summed in logarithms per candidate.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/prior.h"
#include "scaleup/scaleup_survey.h"

namespace netsize {

// The degree values a candidate puts its masses on, ascending, 1 to
// kMaxDegreeValues of them.
struct DegreeGrid {
  std::vector<std::int64_t> d;
};
inline constexpr std::size_t kMaxDegreeValues = 256;

// count values from lo to hi, spaced evenly in logarithms, rounded, each at
// least one more than the one before (so count <= hi - lo + 1 values).
DegreeGrid logSpacedGrid(std::int64_t lo, std::int64_t hi, std::size_t count);

// The grid of a run that does not name one.
inline constexpr std::int64_t kDefaultGridLow = 1;
inline constexpr std::int64_t kDefaultGridHigh = 10000;
inline constexpr std::size_t kDefaultGridCount = 64;

// A hidden group's answer that is a range of counts, low to high.
struct HiddenRange {
  std::size_t hidden = 0;
  std::int64_t low = 0;
  std::int64_t high = 0;
};

struct ScaleUpModel {
  DegreeGrid grid;
  std::int64_t population = 0;
  std::size_t hidden_count = 0;
  std::size_t rows = 0;
  std::vector<std::int64_t> row_count;      // respondents per distinct row
  std::vector<std::size_t> row_of;          // each respondent's row
  std::vector<std::int64_t> hidden_answer;  // [r * hidden_count + h], kMissingAnswer when missing
  std::vector<std::size_t> row_pattern;     // which hidden answers the row has
  std::vector<std::vector<char>> patterns;  // per pattern: hidden h answered
  std::vector<double> base;                 // [r * G + g], log; -infinity where impossible
  std::vector<double> scaled;               // [r * G + g] = exp(base - row_max)
  std::vector<double> row_max;
  // Row r's hidden answers that are ranges: hidden_ranges[row_ranges[r]
  // .. row_ranges[r + 1]). They stay out of hidden_answer and the pattern.
  std::vector<HiddenRange> hidden_ranges;
  std::vector<std::size_t> row_ranges;
  bool rangedRow(std::size_t r) const { return row_ranges[r + 1] > row_ranges[r]; }
};

// Respondents who answered nothing are left out. Stops nothing: a row that
// no degree value of the grid can produce leaves row_max -infinity, which
// impossibleRow finds.
ScaleUpModel buildScaleUpModel(const ScaleUpSurvey& survey, const DegreeGrid& grid);

// A respondent (index into the survey) whose answers no degree value of the
// grid can give, or -1.
std::int64_t impossibleRespondent(const ScaleUpModel& model);

// The point of the unit cube a candidate comes from: the prior's uniform
// numbers for the masses (one per degree value, or lognormal's two), then
// one per hidden group.
std::size_t candidateDimension(const Prior& prior, const ScaleUpModel& model);

struct ScaleUpCandidate {
  std::vector<double> log_mass;     // per degree value, up to a common constant
  std::vector<double> hidden_size;  // N_h, log-uniform from 1 to N
};

ScaleUpCandidate candidateAt(const ScaleUpModel& model, const Prior& prior, std::span<const double> u);

// The candidate's masses, normalised to total 1.
std::vector<double> normalisedMasses(std::span<const double> log_mass);

// log P(table | candidate). The rows' dot products take AVX-512 where the
// processor has it (fastest) or plain vectors of two (portable), with the
// same bits: the portable path is there for tests to compare.
enum class ScaleUpKernel { fastest, portable };
double scaleUpLogLikelihood(const ScaleUpModel& model, const ScaleUpCandidate& candidate,
                            ScaleUpKernel kernel = ScaleUpKernel::fastest);
// sum_g e[g] w[g] as the likelihood takes a row's dot product on that
// kernel, for tests.
double scaleUpDotProduct(const double* e, const double* w, std::size_t n, ScaleUpKernel kernel);

// The same, one respondent at a time and one degree value at a time in
// logarithms, for tests.
double scaleUpLogLikelihoodReference(const ScaleUpSurvey& survey, const DegreeGrid& grid,
                                     const ScaleUpCandidate& candidate);

// Per distinct row, the chances of the grid's degree values given the row's
// answers and the candidate: [r * G + g], each row totalling 1.
std::vector<double> rowDegreePosterior(const ScaleUpModel& model, const ScaleUpCandidate& candidate);

// log P(Y = y) and log P(Y >= y) for Y ~ Binomial(n, p).
double logBinomialPmf(std::int64_t y, std::int64_t n, double p);
double logBinomialUpperTail(std::int64_t y, std::int64_t n, double p);
// log P(low <= Y <= high); high may be kOpenRange.
double logBinomialRange(std::int64_t low, std::int64_t high, std::int64_t n, double p);

}  // namespace netsize
