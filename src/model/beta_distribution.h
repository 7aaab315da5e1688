// The Beta distribution's CDF and quantiles: a Dirichlet prior's mass of a
// single bin is Beta(A, (K - 1) A), so its prior figures are known exactly.
#pragma once

namespace netsize {

// I_x(a, b), the regularised incomplete beta function: P(X <= x) for
// X ~ Beta(a, b), a and b positive. 0 at and below x = 0, 1 at and above 1.
double betaCdf(double x, double a, double b);

// The u-quantile of Beta(a, b): the x in [0, 1] with betaCdf(x, a, b) = u,
// to about 1e-14 relative to x (bisection in log x, so that the tiny
// quantiles of a small a keep their digits). 0 for u <= 0, 1 for u >= 1.
double betaQuantile(double u, double a, double b);

}  // namespace netsize
