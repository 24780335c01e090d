// The discrete transform of the periodograms' segments: all bins at once, a vector of bins per
// step, compiled for every SIMD target and chosen at run time.
// foreach_target.h compiles this file once per SIMD target; the order of these matters.
// clang-format off
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "resampling/transform.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
// clang-format on

#include "resampling/transform.hpp"

#ifndef OMBREL_RESAMPLING_TRANSFORM_ONCE
#define OMBREL_RESAMPLING_TRANSFORM_ONCE
namespace ombrel {
namespace {

// Bins from `k` on, one at a time, in the order of the vector form.
void add_bins(const double* v, const double* c, const double* s, std::size_t bins, std::size_t k,
              double* re, double* im) {
  for (; k < bins; ++k) {
    re[k] =
        re[k] + c[k] * v[0] + c[bins + k] * v[1] + c[2 * bins + k] * v[2] + c[3 * bins + k] * v[3];
    im[k] =
        im[k] + s[k] * v[0] + s[bins + k] * v[1] + s[2 * bins + k] * v[2] + s[3 * bins + k] * v[3];
  }
}

}  // namespace
}  // namespace ombrel
#endif  // OMBREL_RESAMPLING_TRANSFORM_ONCE

HWY_BEFORE_NAMESPACE();
namespace ombrel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void add_transform_simd(const double* segment, std::size_t length, const double* cosines,
                        const double* sines, std::size_t bins, double* re, double* im) {
  const hn::ScalableTag<double> d;
  const std::size_t lanes = hn::Lanes(d);
  for (std::size_t i = 0; i < length; i += 4) {
    const double* v = segment + i;
    const double* c = cosines + i * bins;
    const double* s = sines + i * bins;
    const auto v0 = hn::Set(d, v[0]), v1 = hn::Set(d, v[1]), v2 = hn::Set(d, v[2]);
    const auto v3 = hn::Set(d, v[3]);
    std::size_t k = 0;
    for (; k + lanes <= bins; k += lanes) {
      auto r = hn::LoadU(d, re + k);
      r = hn::Add(r, hn::Mul(hn::LoadU(d, c + k), v0));
      r = hn::Add(r, hn::Mul(hn::LoadU(d, c + bins + k), v1));
      r = hn::Add(r, hn::Mul(hn::LoadU(d, c + 2 * bins + k), v2));
      r = hn::Add(r, hn::Mul(hn::LoadU(d, c + 3 * bins + k), v3));
      hn::StoreU(r, d, re + k);
      auto m = hn::LoadU(d, im + k);
      m = hn::Add(m, hn::Mul(hn::LoadU(d, s + k), v0));
      m = hn::Add(m, hn::Mul(hn::LoadU(d, s + bins + k), v1));
      m = hn::Add(m, hn::Mul(hn::LoadU(d, s + 2 * bins + k), v2));
      m = hn::Add(m, hn::Mul(hn::LoadU(d, s + 3 * bins + k), v3));
      hn::StoreU(m, d, im + k);
    }
    add_bins(v, c, s, bins, k, re, im);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace ombrel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ombrel {

HWY_EXPORT(add_transform_simd);

void add_transform(const double* segment, std::size_t length, const double* cosines,
                   const double* sines, std::size_t bins, double* real, double* imaginary) {
  HWY_DYNAMIC_DISPATCH(add_transform_simd)(segment, length, cosines, sines, bins, real, imaginary);
}

void add_transform_reference(const double* segment, std::size_t length, const double* cosines,
                             const double* sines, std::size_t bins, double* real,
                             double* imaginary) {
  for (std::size_t i = 0; i < length; i += 4) {
    add_bins(segment + i, cosines + i * bins, sines + i * bins, bins, 0, real, imaginary);
  }
}

}  // namespace ombrel
#endif  // HWY_ONCE
