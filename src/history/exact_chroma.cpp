// The inverse of the decoder's chroma offsets, and the chroma of pixel rows, the vector form
// compiled for every SIMD target.
#include <array>

// foreach_target.h compiles this file once per SIMD target; the order of these matters.
// clang-format off
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "history/exact_chroma.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
// clang-format on

#include "colour/ycc.hpp"
#include "history/exact_chroma.hpp"
#include "history/exact_luma.hpp"

#ifndef OMBREL_EXACT_CHROMA_TABLES
#define OMBREL_EXACT_CHROMA_TABLES
namespace ombrel {
namespace {

// The chroma sample (0..255) whose offset R - Y (Cr) or B - Y (Cb) is d, at index d + 255,
// or NO_SAMPLE where none gives d. 32-bit entries, for vector gathers.
constexpr std::int32_t NO_SAMPLE = -1;
constexpr std::size_t OFFSET_SPAN = 511;
using OffsetInverse = std::array<std::int32_t, OFFSET_SPAN>;

constexpr OffsetInverse invert_offsets(const SampleTable& offsets) {
  OffsetInverse inverse{};
  for (auto& v : inverse) v = NO_SAMPLE;
  for (std::size_t c = 0; c < offsets.size(); ++c) {
    inverse[static_cast<std::size_t>(offsets[c] + 255)] = static_cast<std::int32_t>(c);
  }
  return inverse;
}

constexpr OffsetInverse CR_OF_RED_OFFSET = invert_offsets(YCC_TABLES.cr_to_r);
constexpr OffsetInverse CB_OF_BLUE_OFFSET = invert_offsets(YCC_TABLES.cb_to_b);

}  // namespace
}  // namespace ombrel
#endif  // OMBREL_EXACT_CHROMA_TABLES

HWY_BEFORE_NAMESPACE();
namespace ombrel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Every pixel's chroma, a vector at a time: from the inverse tables (R - Y and B - Y lie in
// -255..255 for any Y in 0..255, so every index is inside them) where the flags are 0 and
// both entries exist, else the encoder's conversion, its table sums written as products.
// Returns how many pixels it converted.
HWY_NOINLINE std::size_t chroma_simd(const std::uint8_t* rgb, const float* luma,
                                     const std::uint8_t* flags, std::size_t width, std::uint8_t* cb,
                                     std::uint8_t* cr) {
  const hn::ScalableTag<std::int32_t> d;
  const hn::Rebind<std::uint8_t, decltype(d)> du8;
  const hn::Rebind<float, decltype(d)> df;
  const std::size_t lanes = hn::Lanes(d);
  const auto middle = hn::Set(d, 255);
  const auto none = hn::Set(d, NO_SAMPLE);
  const auto offset = hn::Set(d, CBCR_OFFSET);
  std::size_t x = 0;
  for (; x + lanes <= width; x += lanes) {
    hn::Vec<decltype(du8)> r8, g8, b8;
    hn::LoadInterleaved3(du8, rgb + 3 * x, r8, g8, b8);
    const auto r = hn::PromoteTo(d, r8), g = hn::PromoteTo(d, g8), b = hn::PromoteTo(d, b8);
    const auto y = hn::ConvertTo(d, hn::Add(hn::LoadU(df, luma + x), hn::Set(df, LUMA_CENTRE)));
    const auto red = hn::GatherIndex(d, CR_OF_RED_OFFSET.data(), hn::Add(hn::Sub(r, y), middle));
    const auto blue = hn::GatherIndex(d, CB_OF_BLUE_OFFSET.data(), hn::Add(hn::Sub(b, y), middle));
    const auto unflagged = hn::Eq(hn::PromoteTo(d, hn::LoadU(du8, flags + x)), hn::Zero(d));
    const auto exact = hn::And(unflagged, hn::And(hn::Ne(red, none), hn::Ne(blue, none)));
    const auto cb_sum =
        hn::Add(hn::Add(hn::Mul(r, hn::Set(d, R_TO_CB)), hn::Mul(g, hn::Set(d, G_TO_CB))),
                hn::Add(hn::Mul(b, hn::Set(d, CHROMA_HALF)), offset));
    const auto cr_sum =
        hn::Add(hn::Add(hn::Mul(r, hn::Set(d, CHROMA_HALF)), hn::Mul(g, hn::Set(d, G_TO_CR))),
                hn::Add(hn::Mul(b, hn::Set(d, B_TO_CR)), offset));
    const auto cb_value = hn::IfThenElse(exact, blue, hn::ShiftRight<SCALE_BITS>(cb_sum));
    const auto cr_value = hn::IfThenElse(exact, red, hn::ShiftRight<SCALE_BITS>(cr_sum));
    hn::StoreU(hn::DemoteTo(du8, cb_value), du8, cb + x);
    hn::StoreU(hn::DemoteTo(du8, cr_value), du8, cr + x);
  }
  return x;
}

}  // namespace HWY_NAMESPACE
}  // namespace ombrel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ombrel {

HWY_EXPORT(chroma_simd);

namespace {

// One pixel: the decoder's own samples for flags 0, else the encoder's conversion.
void chroma_pixel(const std::uint8_t* p, float luma, std::uint8_t flags, std::uint8_t& cb,
                  std::uint8_t& cr) {
  if (flags == 0) {
    const int y = static_cast<int>(luma + LUMA_CENTRE);
    const std::int32_t red = CR_OF_RED_OFFSET[static_cast<std::size_t>(p[0] - y + 255)];
    const std::int32_t blue = CB_OF_BLUE_OFFSET[static_cast<std::size_t>(p[2] - y + 255)];
    // Both exist for every exact colour; the fallback below only guards the table.
    if (red != NO_SAMPLE && blue != NO_SAMPLE) {
      cb = static_cast<std::uint8_t>(blue);
      cr = static_cast<std::uint8_t>(red);
      return;
    }
  }
  const Ycc c = rgb_to_ycc(YCC_TABLES, Rgb{p[0], p[1], p[2]});
  cb = c.cb;
  cr = c.cr;
}

}  // namespace

void chroma_row(const std::uint8_t* rgb, const float* luma, const std::uint8_t* flags,
                std::size_t width, std::uint8_t* cb, std::uint8_t* cr) {
  const std::size_t done = HWY_DYNAMIC_DISPATCH(chroma_simd)(rgb, luma, flags, width, cb, cr);
  for (std::size_t x = done; x < width; ++x) {
    chroma_pixel(rgb + 3 * x, luma[x], flags[x], cb[x], cr[x]);
  }
}

void chroma_row_reference(const std::uint8_t* rgb, const float* luma, const std::uint8_t* flags,
                          std::size_t width, std::uint8_t* cb, std::uint8_t* cr) {
  for (std::size_t x = 0; x < width; ++x)
    chroma_pixel(rgb + 3 * x, luma[x], flags[x], cb[x], cr[x]);
}

}  // namespace ombrel
#endif  // HWY_ONCE
