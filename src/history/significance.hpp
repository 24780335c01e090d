// Significance of a count of successes: the binomial tail, in log10, for real-valued counts.
#pragma once

namespace ombrel {

// log10 P(X >= k) for X binomial with `n` trials of success probability p (0 < p < 1),
// continued to real n and k through the regularised incomplete beta function I_p(k, n - k + 1).
// 0 for k <= 0; k is capped at n.
double log10_binomial_tail(double n, double k, double p);

}  // namespace ombrel
