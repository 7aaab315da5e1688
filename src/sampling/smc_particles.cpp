#include "sampling/smc_particles.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "sampling/shared_evaluations.h"
#include "system/joining_threads.h"

namespace netsize::smc {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The spread of a coordinate that every particle shares is 0; the proposal
// keeps a small one so that the particles can still part.
constexpr double kMinProposalSd = 1e-6;

}  // namespace

// log sum exp(x_i), -infinity for no terms or all -infinity.
double logSumExp(std::span<const double> x) {
  double largest = -kInfinity;
  for (double v : x) largest = std::max(largest, v);
  if (largest == -kInfinity) return -kInfinity;
  double sum = 0;
  for (double v : x) sum += std::exp(v - largest);
  return largest + std::log(sum);
}


double nextNormal(NormalSource& s) {
  if (s.has_spare) {
    s.has_spare = false;
    return s.spare;
  }
  // 1 - u lies in (0, 1], so its log is finite.
  const double radius = std::sqrt(-2 * std::log(1 - nextUniform(*s.r)));
  const double angle = 2 * std::numbers::pi * nextUniform(*s.r);
  s.spare = radius * std::sin(angle);
  s.has_spare = true;
  return radius * std::cos(angle);
}

// The particles move in x = logit(u), where the cube's walls are infinitely
// far away and a posterior that the data pin down is close to Gaussian. The
// uniform prior on u is the logistic density on x, u (1 - u) per coordinate.
double logisticOf(double x) { return x >= 0 ? 1 / (1 + std::exp(-x)) : std::exp(x) / (1 + std::exp(x)); }
double logitOf(double u) { return std::log(u) - std::log1p(-u); }
namespace {
double logLogisticDensity(double x) { return -std::fabs(x) - 2 * std::log1p(std::exp(-std::fabs(x))); }
}  // namespace


// The target's log-likelihood at logit point x, and the point in the cube
// it stands for (written to u). -infinity where x rounds to a wall of the
// cube: the prior's uniform numbers lie in (0, 1), and a Dirichlet's gamma
// quantile is infinite at 1.
double logLikelihoodAt(const SmcTarget& target, std::span<const double> x, std::span<double> u) {
  for (std::size_t k = 0; k < x.size(); ++k) {
    u[k] = logisticOf(x[k]);
    if (!(u[k] > 0 && u[k] < 1)) return -kInfinity;
  }
  return target.log_likelihood(u);
}

namespace {
double logPriorAt(std::span<const double> x) {
  double sum = 0;
  for (double v : x) sum += logLogisticDensity(v);
  return sum;
}
}  // namespace

// Systematic resampling by the weights exp(log_weight_i) (not necessarily
// normalised, not all 0), with one uniform number from r.
void resampleSystematic(Particles& p, std::span<const double> log_weight, std::size_t d, RandomSource& r,
                        Particles& scratch) {
  const std::size_t n = log_weight.size();
  const double total = logSumExp(log_weight);
  const double offset = nextUniform(r);
  scratch.x.resize(p.x.size());
  scratch.log_likelihood.resize(n);
  scratch.log_prior.resize(n);
  double cumulative = 0;
  std::size_t source = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double position = (offset + static_cast<double>(i)) / static_cast<double>(n);
    // The cumulative weight can stop short of 1 by rounding: then the last
    // particle with a weight takes the rest.
    while (source < n && cumulative + std::exp(log_weight[source] - total) <= position) {
      cumulative += std::exp(log_weight[source] - total);
      ++source;
    }
    std::size_t chosen = source;
    if (chosen == n) {
      chosen = n - 1;
      while (log_weight[chosen] == -kInfinity) --chosen;
    }
    std::copy_n(p.x.begin() + static_cast<std::ptrdiff_t>(chosen * d), d,
                scratch.x.begin() + static_cast<std::ptrdiff_t>(i * d));
    scratch.log_likelihood[i] = p.log_likelihood[chosen];
    scratch.log_prior[i] = p.log_prior[chosen];
  }
  std::swap(p.x, scratch.x);
  std::swap(p.log_likelihood, scratch.log_likelihood);
  std::swap(p.log_prior, scratch.log_prior);
}

// The lower Cholesky factor (row-major d x d) of the particles' covariance
// under weights exp(log_weight_i), with a small ridge so that particles
// that all share a coordinate can still part; per coordinate sds when the
// covariance is not numerically positive definite.
std::vector<double> weightedCovarianceFactor(const Particles& p, std::span<const double> log_weight, std::size_t d) {
  const std::size_t n = log_weight.size();
  const double total = logSumExp(log_weight);
  std::vector<double> mean(d, 0.0);
  std::vector<double> cov(d * d, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double w = std::exp(log_weight[i] - total);
    if (w == 0) continue;
    for (std::size_t k = 0; k < d; ++k) mean[k] += w * p.x[i * d + k];
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double w = std::exp(log_weight[i] - total);
    if (w == 0) continue;
    for (std::size_t j = 0; j < d; ++j) {
      const double dj = p.x[i * d + j] - mean[j];
      for (std::size_t k = 0; k <= j; ++k) cov[j * d + k] += w * dj * (p.x[i * d + k] - mean[k]);
    }
  }
  for (std::size_t k = 0; k < d; ++k) cov[k * d + k] += kMinProposalSd * kMinProposalSd;
  std::vector<double> factor(d * d, 0.0);
  for (std::size_t j = 0; j < d; ++j) {
    for (std::size_t k = 0; k <= j; ++k) {
      double sum = cov[j * d + k];
      for (std::size_t m = 0; m < k; ++m) sum -= factor[j * d + m] * factor[k * d + m];
      if (j == k) {
        if (!(sum > 0)) {
          std::fill(factor.begin(), factor.end(), 0.0);
          for (std::size_t c = 0; c < d; ++c) factor[c * d + c] = std::sqrt(cov[c * d + c]);
          return factor;
        }
        factor[j * d + j] = std::sqrt(sum);
      } else {
        factor[j * d + k] = sum / factor[k * d + k];
      }
    }
  }
  return factor;
}

// |L^-1 v|^2 for lower triangular L: v's squared length in the units of
// the covariance L L^T.
double whitenedSquaredLength(std::span<const double> factor, std::span<const double> v, std::span<double> scratch) {
  const std::size_t d = v.size();
  double sum = 0;
  for (std::size_t j = 0; j < d; ++j) {
    double t = v[j];
    for (std::size_t k = 0; k < j; ++k) t -= factor[j * d + k] * scratch[k];
    scratch[j] = t / factor[j * d + j];
    sum += scratch[j] * scratch[j];
  }
  return sum;
}

void logLikelihoodsAt(const SmcTarget& target, std::span<const double> x, std::size_t d, std::span<double> out,
                      unsigned threads, SharedEvaluations* shared) {
  if (shared != nullptr) {
    shared->weigh(target, x, d, out);
    return;
  }
  const std::size_t n = out.size();
  if (threads <= 1 || n < 2) {
    std::vector<double> u(d);
    for (std::size_t i = 0; i < n; ++i) out[i] = logLikelihoodAt(target, x.subspan(i * d, d), u);
    return;
  }
  // A few blocks a thread, so that a thread another load holds up leaves
  // its share to the others.
  const std::size_t blocks = std::min<std::size_t>(n, 4 * static_cast<std::size_t>(threads));
  forEachTaskOnThreads(blocks, threads, [&](std::size_t block) {
    std::vector<double> u(d);
    for (std::size_t i = n * block / blocks; i < n * (block + 1) / blocks; ++i) {
      out[i] = logLikelihoodAt(target, x.subspan(i * d, d), u);
    }
  });
}

// n particles from the prior, in logit space, weighed by the likelihood.
Particles priorParticles(const SmcTarget& target, std::size_t n, RandomSource& r, unsigned threads,
                         SharedEvaluations* shared) {
  const auto d = static_cast<std::size_t>(target.dimensions);
  Particles p;
  p.x.resize(n * d);
  p.log_likelihood.resize(n);
  p.log_prior.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::span<double> x = std::span(p.x).subspan(i * d, d);
    for (std::size_t k = 0; k < d; ++k) {
      double v = nextUniform(r);
      while (v == 0) v = nextUniform(r);  // 0 is outside the prior's support
      x[k] = logitOf(v);
    }
    p.log_prior[i] = logPriorAt(x);
  }
  logLikelihoodsAt(target, p.x, d, p.log_likelihood, threads, shared);
  return p;
}


// One Metropolis sweep over the particles at temperature b: for each a
// Gaussian step scale * L z (L the covariance factor, z standard normal),
// accepted by the prior density in logit space times L^b. Returns the
// moves accepted and counts the likelihood evaluations. Every particle's
// proposal and uniform number are drawn first, in the particles' order,
// and no draw depends on a likelihood, so the proposals are weighed side
// by side and then accepted in order: the same moves on any number of
// threads.
std::int64_t sweepOnce(const SmcTarget& target, Particles& p, std::span<const double> factor, double scale, double b,
                       SweepScratch& s, std::int64_t& evaluations) {
  const auto d = static_cast<std::size_t>(target.dimensions);
  const std::size_t n = p.log_likelihood.size();
  s.proposals.resize(n * d);
  s.log_v.resize(n);
  s.proposed.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::span<const double> x = std::span(p.x).subspan(i * d, d);
    for (std::size_t k = 0; k < d; ++k) s.step[k] = scale * nextNormal(s.normal);
    for (std::size_t j = 0; j < d; ++j) {
      double t = 0;
      for (std::size_t k = 0; k <= j; ++k) t += factor[j * d + k] * s.step[k];
      s.proposals[i * d + j] = x[j] + t;
    }
    s.log_v[i] = std::log(nextUniform(*s.r));
  }
  logLikelihoodsAt(target, s.proposals, d, s.proposed, s.threads, s.shared);
  evaluations += static_cast<std::int64_t>(n);
  std::int64_t accepted = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double proposed = s.proposed[i];
    if (proposed == -kInfinity) continue;
    const std::span<const double> proposal = std::span(s.proposals).subspan(i * d, d);
    const double proposed_prior = logPriorAt(proposal);
    if (!(s.log_v[i] < proposed_prior - p.log_prior[i] + b * (proposed - p.log_likelihood[i]))) continue;
    std::copy(proposal.begin(), proposal.end(), p.x.begin() + static_cast<std::ptrdiff_t>(i * d));
    p.log_likelihood[i] = proposed;
    p.log_prior[i] = proposed_prior;
    ++accepted;
  }
  return accepted;
}

}  // namespace netsize::smc
