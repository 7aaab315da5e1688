// The priors a run's candidates are drawn from. Each takes a fixed number of
// uniform numbers per candidate, so that candidate j's place in its worker's
// stream is j times a known count and any entry can be reached by a jump.
//
//   netsize::Prior prior{netsize::PriorKind::dirichlet, 0.5};
//   netsize::Distribution d = netsize::drawPrior(prior, bins, r);  // bins.count uniforms
#pragma once

#include <cmath>
#include <limits>
#include <string>

#include "model/survey_model.h"

namespace netsize {

enum class PriorKind { uniform, dirichlet, lognormal };

struct Prior {
  PriorKind kind = PriorKind::uniform;
  double concentration = 1;  // the Dirichlet's A; unused by the others

  friend bool operator==(const Prior&, const Prior&) = default;
};

// The largest Dirichlet concentration taken: beyond it the masses are equal
// to a few digits and the gamma quantiles only get slower.
inline constexpr double kMaxDirichletConcentration = 10000;

// "uniform", "dirichlet:0.5" or "lognormal", as --prior takes it.
std::string priorName(const Prior& prior);

// The uniform numbers one candidate's prior draw takes.
int priorDrawsPerCandidate(const Prior& prior, const Bins& bins);

// log Γ(a) for a > 0, without the C library's global sign (std::lgamma
// writes signgam, which threads would all write at once) where the
// reentrant form exists.
double logGamma(double a);

// Q(a, x) = 1 - P(a, x), the regularised upper incomplete gamma function
// (1 for x <= 0): the chance that a chi-square variable of 2a degrees of
// freedom exceeds 2x.
double regularisedGammaQ(double a, double x);

// log x where P(a, x) = u, P the regularised lower incomplete gamma
// function: the Gamma(a) variate at quantile u, in logarithms so that the
// tiny variates of a small a (below 1e-300 for a = 0.01 and u < 1e-3) keep
// their ratios. -infinity for u = 0.
double gammaLogQuantile(double a, double u);

// The log-normal's masses on the bins: bin b gets the chance of the interval
// between the geometric midpoints of b and its neighbours, the first open
// below, the last open above.
Distribution lognormalMasses(const Bins& bins, double mu, double sigma);

// The log-normal prior's two parameters from its two uniform numbers.
inline double lognormalMu(double u) { return 3 + 5 * u; }
inline double lognormalSigma(double u) { return 0.25 + 1.75 * u; }

// Symmetric Dirichlet masses from the bins' log gamma variates, scaled by
// the largest so that at least one mass is 1 before the division.
void normaliseLogMasses(Distribution& d);

// One candidate from the prior: the uniform prior as
// generatePeopleKnownDistribution draws it; the Dirichlet's gamma variates
// each by inverting the gamma CDF at one uniform number, in bin order; the
// log-normal's mu and then sigma.
template <UniformSource R>
Distribution drawPrior(const Prior& prior, const Bins& bins, R& r) {
  switch (prior.kind) {
    case PriorKind::uniform: break;
    case PriorKind::dirichlet: {
      Distribution d;
      d.reserve(static_cast<std::size_t>(bins.count));
      for (int bin = 0; bin < bins.count; ++bin) {
        d.push_back(IntProb{bins.N[static_cast<std::size_t>(bin)], gammaLogQuantile(prior.concentration, nextUniform(r))});
      }
      normaliseLogMasses(d);
      return d;
    }
    case PriorKind::lognormal: {
      const double mu = lognormalMu(nextUniform(r));
      const double sigma = lognormalSigma(nextUniform(r));
      return lognormalMasses(bins, mu, sigma);
    }
  }
  return generatePeopleKnownDistribution(bins, r);
}

}  // namespace netsize
