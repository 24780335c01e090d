// The table of green offsets behind the exact luma, and the conversion of pixel rows, the
// colour rows compiled for every SIMD target.
#include <algorithm>
#include <cstdlib>

// foreach_target.h compiles this file once per SIMD target; the order of these matters.
// clang-format off
#undef HWY_TARGET_INCLUDE
// Foreach_target.h re-includes the file by this path, so it must keep matching the file's location
// under the include root.
#define HWY_TARGET_INCLUDE "history/exact_luma.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
// clang-format on

#include "history/exact_luma.hpp"

// Turns rows of grey or RGB bytes into centred float luma with optional per-pixel flags. For
// colour, the differences R - G and B - G index a table of green offsets, and G less the offset
// gives Y; where that fails, a weighted sum stands in and the pixel is flagged inexact. The
// section up to HWY_AFTER_NAMESPACE is compiled per SIMD target, while the table builder, the
// scalar loops and the entry points are compiled once. A colour row goes through the vector loop
// first, and the scalar loop finishes what is left.
HWY_BEFORE_NAMESPACE();
namespace ombrel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Eight-bit RGB pixels, a vector at a time; returns how many pixels it converted. FLAGS:
// whether the flags are written (the votes of a map need the luma alone).
template <bool FLAGS>
HWY_INLINE std::size_t colour_luma_of(const std::uint32_t* words, const std::uint8_t* rgb,
                                      std::size_t width, float* luma, std::uint8_t* flags) {
  const hn::ScalableTag<std::int32_t> d;
  const hn::Rebind<std::uint8_t, decltype(d)> du8;
  const hn::Rebind<float, decltype(d)> df;
  const hn::RebindToUnsigned<decltype(d)> du;
  const std::size_t lanes = hn::Lanes(d);
  const auto* base = reinterpret_cast<const std::int32_t*>(words);
  std::size_t x = 0;
  // Only whole vectors are converted, so nothing past the row is read or written: with 8 lanes and
  // a width of 10 this returns 8 and leaves 2 pixels to the caller.
  for (; x + lanes <= width; x += lanes) {
    hn::Vec<decltype(du8)> r8, g8, b8;
    hn::LoadInterleaved3(du8, rgb + 3 * x, r8, g8, b8);
    const auto r = hn::PromoteTo(d, r8), g = hn::PromoteTo(d, g8), b = hn::PromoteTo(d, b8);
    const auto middle = hn::Set(d, 255);
    // The vector form of difference_index: for (100, 90, 80) it gives 265 * 511 + 245 = 135660,
    // the low half of word 67830.
    const auto index =
        hn::Add(hn::Mul(hn::Add(hn::Sub(r, g), middle), hn::Set(d, DIFFERENCE_RANGE)),
                hn::Add(hn::Sub(b, g), middle));
    // Word index / 2, half index % 2, the half sign-extended.
    const auto word = hn::GatherIndex(d, base, hn::ShiftRight<1>(index));
    const auto shift = hn::BitCast(du, hn::ShiftLeft<4>(hn::And(index, hn::Set(d, 1))));
    const auto half = hn::BitCast(d, hn::Shr(hn::BitCast(du, word), shift));
    // Shifting up first drops the neighbouring entry that an even index leaves in the upper half;
    // the arithmetic shift back then restores the sign.
    const auto offset = hn::ShiftRight<16>(hn::ShiftLeft<16>(half));
    const auto y = hn::Sub(g, offset);
    const auto exact = hn::And(hn::Ne(offset, hn::Set(d, NO_OFFSET)),
                               hn::And(hn::Gt(y, hn::Set(d, -1)), hn::Lt(y, hn::Set(d, 256))));
    auto value = hn::ConvertTo(df, y);
    // A decode's pixels are nearly all exact: the weighted sum only where one is not.
    if (!hn::AllTrue(d, exact)) {
      const auto fallback =
          hn::MulAdd(hn::Set(df, WEIGHT_R), hn::ConvertTo(df, r),
                     hn::MulAdd(hn::Set(df, WEIGHT_G), hn::ConvertTo(df, g),
                                hn::Mul(hn::Set(df, WEIGHT_B), hn::ConvertTo(df, b))));
      value = hn::IfThenElse(hn::RebindMask(df, exact), value, fallback);
    }
    hn::StoreU(hn::Sub(value, hn::Set(df, LUMA_CENTRE)), df, luma + x);
    if (FLAGS) {
      // Channels lie in 0..255, so a minimum of 0 or a maximum of 255 means that some channel sits
      // at a limit.
      const auto clipped = hn::Or(hn::Eq(hn::Min(hn::Min(r, g), b), hn::Zero(d)),
                                  hn::Eq(hn::Max(hn::Max(r, g), b), middle));
      const auto flag = hn::Or(hn::IfThenElseZero(clipped, hn::Set(d, PIXEL_CLIPPED)),
                               hn::IfThenZeroElse(exact, hn::Set(d, PIXEL_INEXACT)));
      hn::StoreU(hn::DemoteTo(du8, flag), du8, flags + x);
    }
  }
  return x;
}

HWY_NOINLINE std::size_t colour_luma_simd(const std::uint32_t* words, const std::uint8_t* rgb,
                                          std::size_t width, float* luma, std::uint8_t* flags) {
  return flags != nullptr ? colour_luma_of<true>(words, rgb, width, luma, flags)
                          : colour_luma_of<false>(words, rgb, width, luma, flags);
}

}  // namespace HWY_NAMESPACE
}  // namespace ombrel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "colour/ycc.hpp"

namespace ombrel {
namespace {

ExactLumaTable build_exact_luma_table() {
  // The entry count, 511 * 511 = 261121, is odd; the extra entry fills the high half of the last
  // word.
  std::vector<std::int32_t> entries(TABLE_ENTRIES + 1, NO_OFFSET);
  const YccTables& t = YCC_TABLES;
  for (std::size_t cb = 0; cb < 256; ++cb) {
    for (std::size_t cr = 0; cr < 256; ++cr) {
      // The same sums as ycc_to_rgb, before its range limit.
      const std::int32_t a_r = t.cr_to_r[cr];
      const std::int32_t a_g = (t.cb_to_g[cb] + t.cr_to_g[cr]) >> SCALE_BITS;
      const std::int32_t a_b = t.cb_to_b[cb];
      // Differences beyond -255..255 (up to about 315) need a channel outside 0..255.
      const std::int32_t red_green = a_r - a_g, blue_green = a_b - a_g;
      // This also protects the indexing: a blue difference of 256 would land on the entry of the
      // next red difference with blue at -255.
      if (std::abs(red_green) > 255 || std::abs(blue_green) > 255) continue;
      entries[static_cast<std::size_t>((red_green + 255) * DIFFERENCE_RANGE + (blue_green + 255))] =
          a_g;
    }
  }
  ExactLumaTable table{};
  for (std::size_t k = 0; k < table.words.size(); ++k) {
    // Going through 16 unsigned bits keeps a negative offset's sign bits out of the other half: -1
    // becomes 0xFFFF and NO_OFFSET 0x8000.
    const auto low = static_cast<std::uint16_t>(entries[2 * k]);
    const auto high = static_cast<std::uint16_t>(entries[2 * k + 1]);
    table.words[k] = low | (static_cast<std::uint32_t>(high) << 16);
  }
  return table;
}

void grey_luma(const std::uint8_t* pixels, std::size_t width, float* luma, std::uint8_t* flags) {
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint8_t v = pixels[x];
    luma[x] = static_cast<float>(v) - LUMA_CENTRE;
    if (flags != nullptr) flags[x] = (v == 0 || v == 255) ? PIXEL_CLIPPED : 0;
  }
}

void colour_luma(const ExactLumaTable& table, const std::uint8_t* pixels, std::size_t width,
                 float* luma, std::uint8_t* flags) {
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint8_t* p = pixels + 3 * x;
    const int r = p[0], g = p[1], b = p[2];
    const int y = exact_luma(table, r, g, b);
    std::uint8_t f = (std::min({r, g, b}) == 0 || std::max({r, g, b}) == 255) ? PIXEL_CLIPPED : 0;
    if (y != INEXACT_LUMA) {
      luma[x] = static_cast<float>(y) - LUMA_CENTRE;
    } else {
      // The vector loop may fuse its multiply-adds, so fallback values can differ from these in
      // the last bits; exact ones are whole numbers and agree.
      luma[x] = WEIGHT_R * static_cast<float>(r) + WEIGHT_G * static_cast<float>(g) +
                WEIGHT_B * static_cast<float>(b) - LUMA_CENTRE;
      f |= PIXEL_INEXACT;
    }
    if (flags != nullptr) flags[x] = f;
  }
}

}  // namespace

HWY_EXPORT(colour_luma_simd);

const ExactLumaTable& exact_luma_table() {
  // Initialisation of a local static is thread-safe, and the table is never deleted, so the
  // reference stays valid even during static destruction.
  static const ExactLumaTable* const table = new ExactLumaTable(build_exact_luma_table());
  return *table;
}

void luma_row(const ExactLumaTable& table, const std::uint8_t* pixels, std::int32_t channels,
              std::size_t width, float* luma, std::uint8_t* flags) {
  // Any channel count other than 1 is read as packed RGB, three bytes a pixel.
  if (channels == 1) return grey_luma(pixels, width, luma, flags);
  const std::size_t done =
      HWY_DYNAMIC_DISPATCH(colour_luma_simd)(table.words.data(), pixels, width, luma, flags);
  // A null flags pointer must stay null here, since an offset one would pass the scalar loop's
  // test and be written through.
  colour_luma(table, pixels + 3 * done, width - done, luma + done,
              flags != nullptr ? flags + done : nullptr);
}

void luma_row_reference(const ExactLumaTable& table, const std::uint8_t* pixels,
                        std::int32_t channels, std::size_t width, float* luma,
                        std::uint8_t* flags) {
  if (channels == 1) return grey_luma(pixels, width, luma, flags);
  colour_luma(table, pixels, width, luma, flags);
}

}  // namespace ombrel
#endif  // HWY_ONCE
