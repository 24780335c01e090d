// The steps of one plane of a YCbCr row in vector instructions, one form per instruction set
// and the best one for this processor chosen at run time. The sums equal add_profile_row's.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "grid/difference_profiles_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "grid/difference_profiles.hpp"

HWY_BEFORE_NAMESPACE();
namespace ombrel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A step squared: at most 255^2, so it fits the 16-bit lane it is formed in, and 65535 of them
// fit 32 bits.
inline std::uint32_t scalar_step(std::uint8_t a, std::uint8_t b) {
  const int d = static_cast<int>(a) - static_cast<int>(b);
  return static_cast<std::uint32_t>(d * d);
}

#if HWY_TARGET != HWY_SCALAR

// |a - b| of bytes, squared in 16-bit lanes: the lower and upper halves of the vector.
template <class D8, class V8 = hn::VFromD<D8>>
HWY_INLINE void squared_steps(D8 /*d8*/, V8 a, V8 b,
                              hn::VFromD<hn::Repartition<std::uint16_t, D8>>& lo,
                              hn::VFromD<hn::Repartition<std::uint16_t, D8>>& hi) {
  const hn::Half<D8> dh8;
  const hn::Repartition<std::uint16_t, D8> d16;
  const V8 d = hn::Or(hn::SaturatedSub(a, b), hn::SaturatedSub(b, a));
  lo = hn::PromoteTo(d16, hn::LowerHalf(dh8, d));
  hi = hn::PromoteTo(d16, hn::UpperHalf(dh8, d));
  lo = hn::Mul(lo, lo);
  hi = hn::Mul(hi, hi);
}

#endif

// The sum of the squared steps from `upper` to `plane`, byte x against byte x.
std::uint32_t RowSteps(const std::uint8_t* HWY_RESTRICT plane,
                       const std::uint8_t* HWY_RESTRICT upper, std::size_t width) {
  std::size_t x = 0;
  std::uint32_t row_sum = 0;
#if HWY_TARGET != HWY_SCALAR
  // Each 32-bit lane adds the two 16-bit squares beside it; no lane's sum exceeds the row's,
  // which fits 32 bits.
  const hn::ScalableTag<std::uint8_t> d8;
  const hn::Repartition<std::uint32_t, decltype(d8)> dw32;  // pairs of 16-bit lanes
  const std::size_t n = hn::Lanes(d8);
  hn::VFromD<hn::Repartition<std::uint16_t, decltype(d8)>> lo, hi;
  const auto low16 = hn::Set(dw32, 0xFFFFu);
  auto sums = hn::Zero(dw32);
  for (; x + n <= width; x += n) {
    squared_steps(d8, hn::LoadU(d8, plane + x), hn::LoadU(d8, upper + x), lo, hi);
    const auto pairs_lo = hn::BitCast(dw32, lo);
    const auto pairs_hi = hn::BitCast(dw32, hi);
    sums = hn::Add(sums, hn::Add(hn::And(pairs_lo, low16), hn::ShiftRight<16>(pairs_lo)));
    sums = hn::Add(sums, hn::Add(hn::And(pairs_hi, low16), hn::ShiftRight<16>(pairs_hi)));
  }
  // The lanes are added here rather than by SumOfLanes: on some targets that reduces in signed
  // 32-bit arithmetic, which overflows (undefined behaviour) once a row's sum passes 2^31.
  HWY_ALIGN std::uint32_t lanes[hn::MaxLanes(dw32)];
  hn::Store(sums, dw32, lanes);
  for (std::size_t i = 0; i < hn::Lanes(dw32); ++i) row_sum += lanes[i];
#endif
  for (; x < width; ++x) row_sum += scalar_step(plane[x], upper[x]);
  return row_sum;
}

void AddPlaneBlockSteps(const std::uint8_t* HWY_RESTRICT plane, std::size_t stride,
                        std::size_t rows, const std::uint8_t* HWY_RESTRICT upper, std::size_t width,
                        std::uint32_t* HWY_RESTRICT columns, std::uint32_t* HWY_RESTRICT row_sums) {
  std::size_t x = 1;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<std::uint8_t> d8;
  const hn::Repartition<std::uint16_t, decltype(d8)> d16;
  const hn::Half<decltype(d16)> dh16;
  const hn::Rebind<std::uint32_t, decltype(dh16)> d32;  // a quarter of the bytes, widened
  const std::size_t n = hn::Lanes(d8);
  const std::size_t quarter = n / 4;
  hn::VFromD<decltype(d16)> lo, hi;
  // Column steps: byte x against byte x - 1, the block's rows added up in the lanes before they
  // are added to the column sums of x, which are read and written once per block.
  for (; x + n <= width; x += n) {
    auto s0 = hn::Zero(d32), s1 = hn::Zero(d32), s2 = hn::Zero(d32), s3 = hn::Zero(d32);
    for (std::size_t r = 0; r < rows; ++r) {
      const std::uint8_t* p = plane + r * stride + x;
      squared_steps(d8, hn::LoadU(d8, p), hn::LoadU(d8, p - 1), lo, hi);
      s0 = hn::Add(s0, hn::PromoteTo(d32, hn::LowerHalf(dh16, lo)));
      s1 = hn::Add(s1, hn::PromoteTo(d32, hn::UpperHalf(dh16, lo)));
      s2 = hn::Add(s2, hn::PromoteTo(d32, hn::LowerHalf(dh16, hi)));
      s3 = hn::Add(s3, hn::PromoteTo(d32, hn::UpperHalf(dh16, hi)));
    }
    std::uint32_t* c = columns + x;
    hn::StoreU(hn::Add(hn::LoadU(d32, c), s0), d32, c);
    hn::StoreU(hn::Add(hn::LoadU(d32, c + quarter), s1), d32, c + quarter);
    hn::StoreU(hn::Add(hn::LoadU(d32, c + 2 * quarter), s2), d32, c + 2 * quarter);
    hn::StoreU(hn::Add(hn::LoadU(d32, c + 3 * quarter), s3), d32, c + 3 * quarter);
  }
#endif
  for (; x < width; ++x) {
    std::uint32_t sum = 0;
    for (std::size_t r = 0; r < rows; ++r) {
      const std::uint8_t* p = plane + r * stride;
      sum += scalar_step(p[x], p[x - 1]);
    }
    columns[x] += sum;
  }
  // Row steps: each row against the one above it, all of its bytes added up.
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* above = r == 0 ? upper : plane + (r - 1) * stride;
    row_sums[r] = above == nullptr ? 0 : RowSteps(plane + r * stride, above, width);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace ombrel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ombrel {

HWY_EXPORT(AddPlaneBlockSteps);

void add_plane_block_steps(const std::uint8_t* plane, std::size_t stride, std::size_t rows,
                           const std::uint8_t* upper, std::size_t width, std::uint32_t* columns,
                           std::uint32_t* row_sums) {
  if (width == 0) {
    for (std::size_t r = 0; r < rows; ++r) row_sums[r] = 0;
    return;
  }
  HWY_DYNAMIC_DISPATCH(AddPlaneBlockSteps)(plane, stride, rows, upper, width, columns, row_sums);
}

std::uint32_t add_plane_steps(const std::uint8_t* plane, const std::uint8_t* upper,
                              std::size_t width, std::uint32_t* columns) {
  std::uint32_t sum = 0;
  add_plane_block_steps(plane, width, 1, upper, width, columns, &sum);
  return sum;
}

}  // namespace ombrel
#endif
