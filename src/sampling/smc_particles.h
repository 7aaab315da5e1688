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

// The random sources of an island's particle slots: slot i's starts (i + 1)
// 2^64 draws after the island's own, so no two slots (nor the island's
// resampling draws) share numbers, and the slots can move on any threads.
std::vector<RandomSource> slotRandomSources(const RandomSource& island, std::size_t n);

// Room for n particles of d coordinates.
Particles emptyParticles(std::size_t n, std::size_t d);

// Particle i drawn from the prior with its slot's source, in logit space,
// weighed by the likelihood (u: room for d numbers).
void drawPriorParticle(const SmcTarget& target, Particles& p, std::size_t i, RandomSource& r, std::span<double> u);

// Room for one move: the cube point, the proposal and the step.
struct MoveScratch {
  std::vector<double> u;
  std::vector<double> proposal;
  std::vector<double> step;
};
MoveScratch moveScratch(std::size_t d);

// One Metropolis move of particle i at temperature b: a Gaussian step
// scale * L z (L the covariance factor, z standard normal from the slot's
// source), accepted by the prior density in logit space times L^b. True
// when accepted.
bool moveParticle(const SmcTarget& target, Particles& p, std::size_t i, std::span<const double> factor, double scale,
                  double b, NormalSource& normal, MoveScratch& s);

}  // namespace netsize::smc
