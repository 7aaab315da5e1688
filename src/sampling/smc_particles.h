// The particles of an SMC island and how they move: in x = logit(u) of
// the target's unit cube, resampled systematically, stepped by Metropolis
// with Gaussian steps shaped by their covariance. The sampler's plan and
// islands (smc_sampler.cpp) are built from these.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "model/random.h"
#include "sampling/smc_sampler.h"

namespace netsize::smc {

class SharedEvaluations;

double logSumExp(std::span<const double> x);

// Standard normal numbers by the Box-Muller transform, both of a pair used.
struct NormalSource {
  RandomSource* r;
  double spare = 0;
  bool has_spare = false;
};
double nextNormal(NormalSource& s);

double logisticOf(double x);
double logitOf(double u);

// The particles of one island: point i's coordinates at [i d, (i + 1) d),
// in logit space, with their log-likelihoods and log prior densities.
struct Particles {
  std::vector<double> x;
  std::vector<double> log_likelihood;
  std::vector<double> log_prior;
};

// The target's log-likelihood at logit point x, and the point in the cube
// it stands for (written to u); -infinity where x rounds to a wall of the
// cube.
double logLikelihoodAt(const SmcTarget& target, std::span<const double> x, std::span<double> u);

// Systematic resampling by the weights exp(log_weight_i) (not necessarily
// normalised, not all 0), with one uniform number from r.
void resampleSystematic(Particles& p, std::span<const double> log_weight, std::size_t d, RandomSource& r,
                        Particles& scratch);

// The lower Cholesky factor (row-major d x d) of the particles' covariance
// under weights exp(log_weight_i).
std::vector<double> weightedCovarianceFactor(const Particles& p, std::span<const double> log_weight, std::size_t d);

// |L^-1 v|^2 for lower triangular L (scratch holds d numbers).
double whitenedSquaredLength(std::span<const double> factor, std::span<const double> v, std::span<double> scratch);

// The target's log-likelihood at each point of x (out.size() points of d
// coordinates, in logit space) into out: with `shared`, there and by the
// threads that help it; else on up to `threads` threads. Each value is its
// point's alone, so the same on any number.
void logLikelihoodsAt(const SmcTarget& target, std::span<const double> x, std::size_t d, std::span<double> out,
                      unsigned threads, SharedEvaluations* shared = nullptr);

// n particles from the prior, in logit space, weighed by the likelihood as
// logLikelihoodsAt weighs them.
Particles priorParticles(const SmcTarget& target, std::size_t n, RandomSource& r, unsigned threads,
                         SharedEvaluations* shared = nullptr);

// What a sweep needs besides the particles: the random numbers and room.
struct SweepScratch {
  RandomSource* r;
  NormalSource normal;
  std::vector<double> step;       // d numbers
  unsigned threads = 1;           // that weigh the proposals
  SharedEvaluations* shared = nullptr;  // or where they are weighed
  std::vector<double> proposals;  // the rest is filled by sweepOnce
  std::vector<double> log_v;
  std::vector<double> proposed;
};

// One Metropolis sweep over the particles at temperature b; returns the
// moves accepted and counts the likelihood evaluations.
std::int64_t sweepOnce(const SmcTarget& target, Particles& p, std::span<const double> factor, double scale, double b,
                       SweepScratch& s, std::int64_t& evaluations);

}  // namespace netsize::smc
