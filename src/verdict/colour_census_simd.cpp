// The census's sampling of one RGB row in vector instructions, one form per instruction set
// and the best one for this processor chosen at run time: the same colours as the row loop of
// the census, in the same order.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "verdict/colour_census_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "verdict/colour_census.hpp"

HWY_BEFORE_NAMESPACE();
namespace ombrel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// Set in the index of a grey sample, above the 24 bits of a colour, until it is dropped.
constexpr std::uint32_t GREY_MARK = 1u << 24;

// The interior lanes of a quarter vector, moved to its front by a fixed permutation: their
// lane numbers in order, and how many there are.
template <class D32>
struct InteriorLanes {
  decltype(hn::SetTableIndices(D32(), static_cast<const std::int32_t*>(nullptr))) order;
  std::size_t count = 0;
};

// Lane j of a quarter that starts at `column` has the block phase (column + j - shift_x) & 7.
template <class D32>
InteriorLanes<D32> interior_lanes(D32 d32, std::size_t column, std::int32_t shift_x) {
  alignas(64) std::int32_t order[HWY_MAX_BYTES / sizeof(std::uint32_t)] = {};
  const std::size_t lanes = hn::Lanes(d32);
  std::size_t count = 0;
  for (std::size_t j = 0; j < lanes; ++j) {
    if (BLOCK_INTERIOR[(column + j - static_cast<std::size_t>(shift_x)) & 7] != 0) {
      order[count++] = static_cast<std::int32_t>(j);
    }
  }
  return InteriorLanes<D32>{hn::SetTableIndices(d32, order), count};
}

// Writes the colour index R << 16 | G << 8 | B of the interior pixels of one quarter vector,
// widened to 32-bit lanes, to `out`, greys marked; returns how many.
template <class D32, class V32 = hn::VFromD<D32>>
HWY_INLINE std::size_t collect_quarter(D32 d32, V32 r, V32 g, V32 b,
                                       const InteriorLanes<D32>& interior,
                                       std::uint32_t* HWY_RESTRICT out) {
  const V32 grey = hn::VecFromMask(d32, hn::And(hn::Eq(r, g), hn::Eq(g, b)));
  const V32 index = hn::Or(hn::Or(hn::ShiftLeft<16>(r), hn::ShiftLeft<8>(g)), b);
  const V32 marked = hn::Or(index, hn::And(grey, hn::Set(d32, GREY_MARK)));
  hn::StoreU(hn::TableLookupLanes(marked, interior.order), d32, out);
  return interior.count;
}

#endif

std::size_t CollectRowSamples(const std::uint8_t* HWY_RESTRICT rgb, std::size_t width,
                              std::int32_t shift_x, std::uint32_t* HWY_RESTRICT out) {
  std::size_t x = 0;
  std::size_t count = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<std::uint8_t> d8;
  const hn::Half<decltype(d8)> dh8;
  const hn::Half<decltype(dh8)> dq8;
  using D32 = hn::Rebind<std::uint32_t, hn::Half<hn::Half<hn::ScalableTag<std::uint8_t>>>>;
  const D32 d32;
  const std::size_t n = hn::Lanes(d8);
  // A vector holds 16 or more pixels, and its quarters start at multiples of 4 columns: the
  // block phases of a quarter's lanes are those of a quarter at column 0 or at column 4 (the
  // same when quarters hold 8 or more), so two permutations serve the whole row. Every pixel
  // of a vector is converted; the interior ones are moved to the front and kept, which needs
  // no table of its own per vector as a compression by a data-dependent mask would.
  const InteriorLanes<D32> even = interior_lanes(d32, 0, shift_x);
  const InteriorLanes<D32> odd = interior_lanes(d32, n / 4, shift_x);
  for (; x + n <= width; x += n) {
    hn::VFromD<decltype(d8)> r, g, b;
    hn::LoadInterleaved3(d8, rgb + 3 * x, r, g, b);
    const auto lo_r = hn::LowerHalf(dh8, r), lo_g = hn::LowerHalf(dh8, g),
               lo_b = hn::LowerHalf(dh8, b);
    const auto hi_r = hn::UpperHalf(dh8, r), hi_g = hn::UpperHalf(dh8, g),
               hi_b = hn::UpperHalf(dh8, b);
    count += collect_quarter(d32, hn::PromoteTo(d32, hn::LowerHalf(dq8, lo_r)),
                             hn::PromoteTo(d32, hn::LowerHalf(dq8, lo_g)),
                             hn::PromoteTo(d32, hn::LowerHalf(dq8, lo_b)), even, out + count);
    count += collect_quarter(d32, hn::PromoteTo(d32, hn::UpperHalf(dq8, lo_r)),
                             hn::PromoteTo(d32, hn::UpperHalf(dq8, lo_g)),
                             hn::PromoteTo(d32, hn::UpperHalf(dq8, lo_b)), odd, out + count);
    count += collect_quarter(d32, hn::PromoteTo(d32, hn::LowerHalf(dq8, hi_r)),
                             hn::PromoteTo(d32, hn::LowerHalf(dq8, hi_g)),
                             hn::PromoteTo(d32, hn::LowerHalf(dq8, hi_b)), even, out + count);
    count += collect_quarter(d32, hn::PromoteTo(d32, hn::UpperHalf(dq8, hi_r)),
                             hn::PromoteTo(d32, hn::UpperHalf(dq8, hi_g)),
                             hn::PromoteTo(d32, hn::UpperHalf(dq8, hi_b)), odd, out + count);
  }
  // The greys out, without a branch: each entry is written, and kept when it is not marked.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t c = out[i];
    out[kept] = c;
    kept += (c & GREY_MARK) == 0 ? 1 : 0;
  }
  count = kept;
#endif
  for (; x < width; ++x) {
    const std::uint8_t* px = rgb + 3 * x;
    const bool inside = BLOCK_INTERIOR[(x - static_cast<std::size_t>(shift_x)) & 7] != 0;
    if (!inside || (px[0] == px[1] && px[1] == px[2])) continue;
    out[count++] = colour_index(px[0], px[1], px[2]);
  }
  return count;
}

}  // namespace HWY_NAMESPACE
}  // namespace ombrel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ombrel {

HWY_EXPORT(CollectRowSamples);

std::size_t collect_row_samples(const std::uint8_t* rgb, std::size_t width, std::int32_t shift_x,
                                std::uint32_t* out) {
  return HWY_DYNAMIC_DISPATCH(CollectRowSamples)(rgb, width, shift_x, out);
}

}  // namespace ombrel
#endif
