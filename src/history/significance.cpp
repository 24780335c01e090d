// The binomial tail through the regularised incomplete beta function, in log space so that
// tails far below the smallest double stay exact enough to compare.
#include "history/significance.hpp"

#include <math.h>  // lgamma_r: std::lgamma writes a global and is not safe on many threads

#include <algorithm>
#include <cmath>

namespace ombrel {
namespace {

constexpr int MAX_FRACTION_TERMS = 400;
constexpr double FRACTION_TOLERANCE = 1e-14;
constexpr double TINY = 1e-300;

double log_gamma(double x) {
  int sign = 0;
  return lgamma_r(x, &sign);
}

// The continued fraction of I_x(a, b) (modified Lentz), converging fast for x < (a+1)/(a+b+2).
double beta_fraction(double a, double b, double x) {
  double c = 1.0;
  double d = 1.0 - (a + b) * x / (a + 1.0);
  d = 1.0 / (std::abs(d) < TINY ? TINY : d);
  double f = d;
  for (int m = 1; m <= MAX_FRACTION_TERMS; ++m) {
    const double dm = m;
    const double even = dm * (b - dm) * x / ((a + 2 * dm - 1.0) * (a + 2 * dm));
    d = 1.0 + even * d;
    c = 1.0 + even / c;
    d = 1.0 / (std::abs(d) < TINY ? TINY : d);
    c = std::abs(c) < TINY ? TINY : c;
    f *= c * d;
    const double odd = -(a + dm) * (a + b + dm) * x / ((a + 2 * dm) * (a + 2 * dm + 1.0));
    d = 1.0 + odd * d;
    c = 1.0 + odd / c;
    d = 1.0 / (std::abs(d) < TINY ? TINY : d);
    c = std::abs(c) < TINY ? TINY : c;
    const double delta = c * d;
    f *= delta;
    if (std::abs(delta - 1.0) < FRACTION_TOLERANCE) break;
  }
  return f;
}

// ln I_x(a, b) where the fraction converges directly.
double log_incomplete_beta_direct(double a, double b, double x) {
  const double log_front = a * std::log(x) + b * std::log1p(-x) - std::log(a) -
                           (log_gamma(a) + log_gamma(b) - log_gamma(a + b));
  return log_front + std::log(beta_fraction(a, b, x));
}

}  // namespace

double log10_binomial_tail(double n, double k, double p) {
  if (k <= 0.0) return 0.0;
  k = std::min(k, n);
  const double a = k;
  const double b = n - k + 1.0;
  double log_tail = 0.0;
  if (p < (a + 1.0) / (a + b + 2.0)) {
    log_tail = log_incomplete_beta_direct(a, b, p);
  } else {
    // I_p(a, b) = 1 - I_{1-p}(b, a): a tail of one half or more.
    const double complement = std::exp(log_incomplete_beta_direct(b, a, 1.0 - p));
    log_tail = std::log1p(-std::min(complement, 1.0 - 1e-16));
  }
  return std::min(log_tail, 0.0) / std::log(10.0);
}

}  // namespace ombrel
