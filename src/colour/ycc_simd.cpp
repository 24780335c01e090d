// The RGB -> YCbCr row conversion in vector instructions, one form per instruction set and the
// best one for this processor chosen at run time. Results equal convert_row_to_ycc's.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "colour/ycc_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "colour/ycc.hpp"

// This file is compiled once per instruction set (foreach_target.h includes it again for each):
// what does not depend on it is defined on the first pass only.
#ifndef OMBREL_YCC_SIMD_WEIGHTS
#define OMBREL_YCC_SIMD_WEIGHTS

// Each output is (a P + b Q + c T + k) >> 16 for samples P, Q, T of 0..255 and weights with
// a + b + c = 65536, k < 65536, all of them never negative (a negative weight is turned around
// by taking 255 - v for its sample, which moves 255 times the weight into k). The sum does not
// fit 16 bits, so the weights are split into their high and low bytes:
//   high = a_h P + b_h Q + c_h T + k_h,   low = a_l P + b_l Q + c_l T + k_l,
//   sum = 256 high + low,   result = (high + (low >> 8)) >> 8,
// the second shift of a floor of a floor. The high bytes add up to 255 and the low bytes to 256
// or less, so high <= 255 x 255 + 255 and low <= 256 x 255 + 255: every step fits 16-bit lanes.
namespace ombrel::ycc_weights {

struct SplitWeights {
  std::uint16_t high[3];
  std::uint16_t low[3];
  std::uint16_t high_k;
  std::uint16_t low_k;
};

constexpr SplitWeights split(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t k) {
  const auto hi = [](std::int32_t v) { return static_cast<std::uint16_t>(v >> 8); };
  const auto lo = [](std::int32_t v) { return static_cast<std::uint16_t>(v & 255); };
  return SplitWeights{{hi(a), hi(b), hi(c)}, {lo(a), lo(b), lo(c)}, hi(k), lo(k)};
}

constexpr bool fits_16_bits(const SplitWeights& w) {
  const std::int32_t high = 255 * (w.high[0] + w.high[1] + w.high[2]) + w.high_k;
  const std::int32_t low = 255 * (w.low[0] + w.low[1] + w.low[2]) + w.low_k;
  return high + (low >> 8) <= 0xFFFF && low <= 0xFFFF;
}

constexpr const YccTables& T = YCC_TABLES;
// Y = 0.299 R + 0.587 G + 0.114 B, the rounding half in k.
constexpr SplitWeights Y = split(T.r_to_y[1], T.g_to_y[1], T.b_to_y[1] - T.b_to_y[0], T.b_to_y[0]);
// Cb = 0.16874 (255 - R) + 0.33126 (255 - G) + 0.5 B + the offset less 255 x 0.5.
constexpr SplitWeights CB = split(-T.r_to_cb[1], -T.g_to_cb[1], T.b_to_cb[1] - T.b_to_cb[0],
                                  T.b_to_cb[0] + 255 * (T.r_to_cb[1] + T.g_to_cb[1]));
// Cr = 0.5 R + 0.41869 (255 - G) + 0.08131 (255 - B) + the offset less 255 x 0.5.
constexpr SplitWeights CR = split(T.b_to_cb[1] - T.b_to_cb[0], -T.g_to_cr[1], -T.b_to_cr[1],
                                  T.b_to_cb[0] + 255 * (T.g_to_cr[1] + T.b_to_cr[1]));
static_assert(fits_16_bits(Y) && fits_16_bits(CB) && fits_16_bits(CR));
// The kernel leaves out the zero weights and shifts for the weight 128.
static_assert(CB.low[2] == 0 && CB.high[2] == 128 && CR.low[0] == 0 && CR.high[0] == 128);
static_assert(Y.low_k == 0);

}  // namespace ombrel::ycc_weights

#endif  // OMBREL_YCC_SIMD_WEIGHTS

HWY_BEFORE_NAMESPACE();
namespace ombrel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// Converts the samples of half a vector of pixels, widened to 16 bits, and stores the three
// results as bytes.
template <class D16, class V16 = hn::VFromD<D16>>
HWY_INLINE void convert_half(D16 d16, V16 r, V16 g, V16 b, std::uint8_t* HWY_RESTRICT y,
                             std::uint8_t* HWY_RESTRICT cb, std::uint8_t* HWY_RESTRICT cr) {
  using namespace ycc_weights;
  const hn::Rebind<std::uint8_t, D16> d8;
  const auto w = [d16](std::uint16_t v) { return hn::Set(d16, v); };
  const auto finish = [](V16 high, V16 low) {
    return hn::ShiftRight<8>(hn::Add(high, hn::ShiftRight<8>(low)));
  };
  const V16 max = w(255);
  const V16 rn = hn::Sub(max, r), gn = hn::Sub(max, g), bn = hn::Sub(max, b);

  const V16 y_high = hn::Add(hn::Add(hn::Mul(r, w(Y.high[0])), hn::Mul(g, w(Y.high[1]))),
                             hn::Add(hn::Mul(b, w(Y.high[2])), w(Y.high_k)));
  const V16 y_low =
      hn::Add(hn::Add(hn::Mul(r, w(Y.low[0])), hn::Mul(g, w(Y.low[1]))), hn::Mul(b, w(Y.low[2])));
  const V16 cb_high = hn::Add(hn::Add(hn::Mul(rn, w(CB.high[0])), hn::Mul(gn, w(CB.high[1]))),
                              hn::Add(hn::ShiftLeft<7>(b), w(CB.high_k)));
  const V16 cb_low =
      hn::Add(hn::Add(hn::Mul(rn, w(CB.low[0])), hn::Mul(gn, w(CB.low[1]))), w(CB.low_k));
  const V16 cr_high = hn::Add(hn::Add(hn::ShiftLeft<7>(r), hn::Mul(gn, w(CR.high[1]))),
                              hn::Add(hn::Mul(bn, w(CR.high[2])), w(CR.high_k)));
  const V16 cr_low =
      hn::Add(hn::Add(hn::Mul(gn, w(CR.low[1])), hn::Mul(bn, w(CR.low[2]))), w(CR.low_k));
  // Every result is 0..255, so the narrowing keeps it whole.
  const hn::RebindToSigned<D16> di16;
  hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di16, finish(y_high, y_low))), d8, y);
  hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di16, finish(cb_high, cb_low))), d8, cb);
  hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di16, finish(cr_high, cr_low))), d8, cr);
}

#endif

void ConvertRowToPlanarYcc(const std::uint8_t* HWY_RESTRICT rgb, std::size_t width,
                           std::uint8_t* HWY_RESTRICT y, std::uint8_t* HWY_RESTRICT cb,
                           std::uint8_t* HWY_RESTRICT cr) {
  std::size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<std::uint8_t> d8;
  const hn::Half<decltype(d8)> dh8;
  const hn::Rebind<std::uint16_t, decltype(dh8)> d16;
  const std::size_t n = hn::Lanes(d8);
  const std::size_t half = n / 2;
  for (; x + n <= width; x += n) {
    hn::VFromD<decltype(d8)> r, g, b;
    hn::LoadInterleaved3(d8, rgb + 3 * x, r, g, b);
    convert_half(d16, hn::PromoteTo(d16, hn::LowerHalf(dh8, r)),
                 hn::PromoteTo(d16, hn::LowerHalf(dh8, g)),
                 hn::PromoteTo(d16, hn::LowerHalf(dh8, b)), y + x, cb + x, cr + x);
    convert_half(
        d16, hn::PromoteTo(d16, hn::UpperHalf(dh8, r)), hn::PromoteTo(d16, hn::UpperHalf(dh8, g)),
        hn::PromoteTo(d16, hn::UpperHalf(dh8, b)), y + x + half, cb + x + half, cr + x + half);
  }
#endif
  // The pixels after the last whole vector, by the tables.
  for (; x < width; ++x) {
    const Ycc c = rgb_to_ycc(YCC_TABLES, Rgb{rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]});
    y[x] = c.y;
    cb[x] = c.cb;
    cr[x] = c.cr;
  }
}

const char* TargetName() {
  return hwy::TargetName(HWY_TARGET);
}

}  // namespace HWY_NAMESPACE
}  // namespace ombrel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ombrel {

HWY_EXPORT(ConvertRowToPlanarYcc);
HWY_EXPORT(TargetName);

const char* vector_target_name() {
  return HWY_DYNAMIC_DISPATCH(TargetName)();
}

void convert_row_to_planar_ycc(const std::uint8_t* rgb, std::size_t width,
                               const PlanarYccRow& out) {
  HWY_DYNAMIC_DISPATCH(ConvertRowToPlanarYcc)(rgb, width, out.y, out.cb, out.cr);
}

}  // namespace ombrel
#endif
