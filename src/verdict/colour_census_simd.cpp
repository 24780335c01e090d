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

// Set in the index of a grey sample, above the 24 bits of a colour, until it is dropped.
constexpr std::uint32_t GREY_MARK = 1u << 24;

std::size_t CollectRowSamples(const std::uint8_t* HWY_RESTRICT rgb, std::size_t width,
                              std::int32_t shift_x, std::uint32_t* HWY_RESTRICT out) {
  std::size_t count = 0;
  const auto scalar_sample = [&](std::size_t x) {
    const std::uint8_t* px = rgb + 3 * x;
    if (BLOCK_INTERIOR[(x - static_cast<std::size_t>(shift_x)) & 7] == 0) return;
    if (px[0] == px[1] && px[1] == px[2]) return;
    out[count++] = colour_index(px[0], px[1], px[2]);
  };
  // The first column at phase 2 begins the first whole run of four interior pixels; the
  // columns before it hold at most the end of a run.
  const std::size_t first_run = static_cast<std::size_t>((shift_x + 2) & 7);
  std::size_t x = 0;
  for (; x < first_run && x < width; ++x) scalar_sample(x);
#if HWY_TARGET != HWY_SCALAR
  // A run of four pixels is 12 bytes: one 16-byte load (which stays inside the row while two
  // more pixels follow the run), one byte shuffle to four colour indices B, G, R, 0 in 32-bit
  // lanes, and greys marked. The marked ones are dropped after the loop.
  const hn::Full128<std::uint8_t> d8;
  const hn::Full128<std::uint32_t> d32;
  alignas(16) static constexpr std::uint8_t TO_INDICES[16] = {2, 1, 0, 0x80, 5,  4,  3, 0x80,
                                                              8, 7, 6, 0x80, 11, 10, 9, 0x80};
  const auto to_indices = hn::Load(d8, TO_INDICES);
  const auto low16 = hn::Set(d32, 0xFFFFu);
  const auto mark = hn::Set(d32, GREY_MARK);
  const std::size_t vector_start = count;
  constexpr std::size_t RUN_READ = 6;  // the run and the two pixels a 16-byte load reaches into
  for (; x + RUN_READ <= width; x += PHASES) {
    const auto bytes = hn::LoadU(d8, rgb + 3 * x);
    const auto index = hn::BitCast(d32, hn::TableLookupBytesOr0(bytes, to_indices));
    // R, G, B all equal exactly when index ^ (index >> 8) has its low 16 bits clear.
    const auto grey =
        hn::Eq(hn::And(hn::Xor(index, hn::ShiftRight<8>(index)), low16), hn::Zero(d32));
    hn::StoreU(hn::Or(index, hn::And(hn::VecFromMask(d32, grey), mark)), d32, out + count);
    count += 4;
  }
  // The greys out, without a branch: each entry is written, and kept when it is not marked.
  std::size_t kept = vector_start;
  for (std::size_t i = vector_start; i < count; ++i) {
    const std::uint32_t c = out[i];
    out[kept] = c;
    kept += (c & GREY_MARK) == 0 ? 1 : 0;
  }
  count = kept;
#endif
  for (; x < width; ++x) scalar_sample(x);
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
