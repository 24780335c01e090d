// The discrete transform of the periodograms' segments, compiled for every SIMD target and
// chosen at run time.
#pragma once

#include <cstddef>

namespace ombrel {

// Adds to `real[k]` and `imaginary[k]` (k < bins) the terms of the `length` samples of
// `segment` (a multiple of 4) against a table by position: `cosines[i * bins + k]` and
// `sines[i * bins + k]` for sample i and bin k. Each bin adds its terms four samples at a time,
// (((s + c0 v0) + c1 v1) + c2 v2) + c3 v3, in the order of the samples, with no fused products
// (this file is compiled without contraction), so that the result is the same to the last bit
// on every target.
void add_transform(const double* segment, std::size_t length, const double* cosines,
                   const double* sines, std::size_t bins, double* real, double* imaginary);

// The same sums, bin by bin.
void add_transform_reference(const double* segment, std::size_t length, const double* cosines,
                             const double* sines, std::size_t bins, double* real,
                             double* imaginary);

}  // namespace ombrel
