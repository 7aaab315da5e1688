// Probabilities kept as their logarithms, for laws whose values fall below
// the smallest double (a survey of thousands of persons is accepted with a
// chance far under 1e-308).
//
//   double a = std::log(1e-300), b = std::log(3e-300);
//   netsize::logSumExp(a, b);                     // log(4e-300)
//   netsize::logBinomialPmf(3, 10, {0.2, 0.8});   // log P(X = 3), X ~ Bin(10, 0.2)
//
// -infinity stands for probability 0 throughout.
#pragma once

#include <cstdint>
#include <span>

namespace netsize {

// log(exp(a) + exp(b)), without overflow or underflow.
double logSumExp(double a, double b);

// log(sum of exp(x) over the values), -infinity for none.
double logSumExp(std::span<const double> values);

// The chance of success and of failure of one trial, each computed from its
// own masses so that neither suffers the cancellation of 1 - p.
struct TrialChance {
  double p;
  double q;
};

// log P(X = x) for X ~ Binomial(m, c), 0 <= x <= m, 0 < c.p, c.q, by
// Loader's saddle-point form ("Fast and Accurate Computation of Binomial
// Probabilities", 2000): relative precision near 1e-15 at every m, where
// log C(m, x) from lgamma loses about 1e-10 at m = 100,000 to cancellation.
double logBinomialPmf(std::int64_t x, std::int64_t m, TrialChance c);

// x log(x / mu) + mu - x, the deviance part of a binomial or Poisson log
// probability, without the cancellation of the direct form when x is close
// to mu (x >= 0, mu > 0).
double devianceTerm(double x, double mu);

}  // namespace netsize
