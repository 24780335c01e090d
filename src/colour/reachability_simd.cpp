// Counting reachable colours by their round trip in vector instructions, one form per
// instruction set and the best one for this processor chosen at run time: the conversion of
// the colour tables written as multiplications by their coefficients (the tables hold exactly
// those products), eight or sixteen colours at a time, and the unstable colours looked up for
// the lanes whose round trip changed them.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "colour/reachability_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstring>

#include "colour/round_trip_map.hpp"

HWY_BEFORE_NAMESPACE();
namespace ombrel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

std::size_t CountKeptOrUnstable(const std::uint32_t* HWY_RESTRICT colours, std::size_t n,
                                const UnstableColours* HWY_RESTRICT unstable) {
  std::size_t count = 0;
  std::size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<std::int32_t> d;
  const hn::RebindToUnsigned<decltype(d)> du;
  const std::size_t lanes = hn::Lanes(d);
  const auto k = [d](std::int32_t v) { return hn::Set(d, v); };
  const auto byte = k(255);
  const auto zero = hn::Zero(d);
  const auto half = k(ONE_HALF);
  const auto offset = k(CBCR_OFFSET);
  const auto clamp = [&](auto v) { return hn::Min(hn::Max(v, zero), byte); };
  // The bitmap's words as signed lanes for the gather: the shift below is then arithmetic,
  // and only its bit 0, the word's bit that was shifted there, is kept.
  const auto* words = reinterpret_cast<const std::int32_t*>(unstable->words.data());
  for (; i + lanes <= n; i += lanes) {
    const auto c = hn::BitCast(d, hn::LoadU(du, colours + i));
    const auto r = hn::ShiftRight<16>(c);
    const auto g = hn::And(hn::ShiftRight<8>(c), byte);
    const auto b = hn::And(c, byte);
    // The forward sums lie in 0..2^24 - 1: every product and sum fits 32 bits.
    const auto y =
        hn::ShiftRight<SCALE_BITS>(hn::Add(hn::Add(hn::Mul(r, k(R_TO_Y)), hn::Mul(g, k(G_TO_Y))),
                                           hn::Add(hn::Mul(b, k(B_TO_Y)), half)));
    const auto cb =
        hn::ShiftRight<SCALE_BITS>(hn::Add(hn::Add(hn::Mul(r, k(R_TO_CB)), hn::Mul(g, k(G_TO_CB))),
                                           hn::Add(hn::Mul(b, k(CHROMA_HALF)), offset)));
    const auto cr = hn::ShiftRight<SCALE_BITS>(
        hn::Add(hn::Add(hn::Mul(r, k(CHROMA_HALF)), hn::Mul(g, k(G_TO_CR))),
                hn::Add(hn::Mul(b, k(B_TO_CR)), offset)));
    // The inverse: arithmetic shifts of signed sums, as in the tables.
    const auto x = hn::Sub(cr, k(128));
    const auto z = hn::Sub(cb, k(128));
    const auto r2 =
        hn::Add(y, hn::ShiftRight<SCALE_BITS>(hn::Add(hn::Mul(x, k(CR_TO_R_SCALED)), half)));
    const auto g2 = hn::Add(y, hn::ShiftRight<SCALE_BITS>(hn::Add(
                                   hn::Mul(z, k(CB_TO_G)), hn::Add(hn::Mul(x, k(CR_TO_G)), half))));
    const auto b2 =
        hn::Add(y, hn::ShiftRight<SCALE_BITS>(hn::Add(hn::Mul(z, k(CB_TO_B_SCALED)), half)));
    const auto kept =
        hn::And(hn::Eq(clamp(r2), r), hn::And(hn::Eq(clamp(g2), g), hn::Eq(clamp(b2), b)));
    count += hn::CountTrue(d, kept);
    if (hn::AllTrue(d, kept)) continue;
    // The lanes the round trip changed are reachable only when unstable: their words of the
    // unstable colours' bitmap gathered, and the few whose bit is set looked up.
    const auto word = hn::GatherIndex(d, words, hn::ShiftRight<11>(c));
    const auto flagged = hn::And(hn::Shr(word, hn::And(hn::ShiftRight<6>(c), k(31))), k(1));
    const auto maybe = hn::AndNot(kept, hn::Eq(flagged, k(1)));
    if (hn::AllFalse(d, maybe)) continue;
    std::uint8_t bits[8] = {};
    hn::StoreMaskBits(d, maybe, bits);
    std::uint64_t lanes_left = 0;
    std::memcpy(&lanes_left, bits, sizeof(lanes_left));
    for (; lanes_left != 0; lanes_left &= lanes_left - 1) {
      const auto lane = static_cast<std::size_t>(__builtin_ctzll(lanes_left));
      count += is_unstable_colour(*unstable, colours[i + lane]) ? 1u : 0u;
    }
  }
#endif
  for (; i < n; ++i) {
    const std::uint32_t c = colours[i];
    count += round_trip_keeps(YCC_TABLES, c) || is_unstable_colour(*unstable, c) ? 1u : 0u;
  }
  return count;
}

}  // namespace HWY_NAMESPACE
}  // namespace ombrel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ombrel {

HWY_EXPORT(CountKeptOrUnstable);

std::size_t count_reachable(const std::uint32_t* colours, std::size_t n, const ColourModel& m) {
  if (m.unstable == nullptr) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) count += is_reachable(m.map, colours[i]) ? 1u : 0u;
    return count;
  }
  return HWY_DYNAMIC_DISPATCH(CountKeptOrUnstable)(colours, n, m.unstable);
}

}  // namespace ombrel
#endif
