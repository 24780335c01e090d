// Pixel votes by two sliding maxima of encoded window keys (compiled for every SIMD target),
// and the test of the best origin.
#include <algorithm>
#include <cmath>
#include <cstring>

// foreach_target.h compiles this file once per SIMD target; the order of these matters.
// clang-format off
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "history/zero_grid_test.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
// clang-format on

#include "history/zero_grid_test.hpp"

HWY_BEFORE_NAMESPACE();
namespace ombrel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A window's key (0..127) times 64 plus its origin, and plus 63 less its origin: the 64
// windows covering a pixel have 64 different origins, so the maximum of the first
// encoding names the highest origin among the best windows and that of the second the
// lowest. They agree exactly when one window alone is best.
constexpr int ORIGIN_BITS = 6;
constexpr std::uint16_t ORIGIN_MASK = 63;

using D16 = hn::ScalableTag<std::uint16_t>;

// Both encodings of one row of `count` keys (rounded up to whole vectors).
HWY_NOINLINE void encode_row(const std::uint8_t* keys, std::size_t count, std::uint16_t row_origin,
                             std::uint16_t* high, std::uint16_t* low) {
  const D16 d;
  const hn::Rebind<std::uint8_t, D16> d8;
  const std::size_t lanes = hn::Lanes(d);
  const auto seven = hn::Set(d, 7);
  const auto mask = hn::Set(d, ORIGIN_MASK);
  for (std::size_t x = 0; x < count; x += lanes) {
    const auto base = hn::ShiftLeft<ORIGIN_BITS>(hn::PromoteTo(d, hn::LoadU(d8, keys + x)));
    const auto column = hn::And(hn::Iota(d, static_cast<std::uint16_t>(x % 8)), seven);
    const auto origin = hn::Add(hn::Set(d, row_origin), column);
    hn::StoreU(hn::Add(base, origin), d, high + x);
    hn::StoreU(hn::Add(base, hn::Sub(mask, origin)), d, low + x);
  }
}

// out[i] = max(in[i..i+7]) for i < count (rounded up to whole vectors), by three doublings.
HWY_NOINLINE void sliding_maximum(const std::uint16_t* in, std::size_t count, std::uint16_t* step,
                                  std::uint16_t* out) {
  const D16 d;
  const std::size_t lanes = hn::Lanes(d);
  for (std::size_t i = 0; i < count + 6; i += lanes) {
    hn::StoreU(hn::Max(hn::LoadU(d, in + i), hn::LoadU(d, in + i + 1)), d, step + i);
  }
  for (std::size_t i = 0; i < count + 4; i += lanes) {
    hn::StoreU(hn::Max(hn::LoadU(d, step + i), hn::LoadU(d, step + i + 2)), d, out + i);
  }
  for (std::size_t i = 0; i < count; i += lanes) {
    hn::StoreU(hn::Max(hn::LoadU(d, out + i), hn::LoadU(d, out + i + 4)), d, step + i);
  }
  std::memcpy(out, step, count * sizeof(std::uint16_t));
}

// The votes of one pixel row from the eight window rows over it.
HWY_NOINLINE void vote_row(const std::uint16_t* const* high, const std::uint16_t* const* low,
                           std::size_t count, std::uint8_t* votes) {
  const D16 d;
  const hn::RebindToSigned<D16> di;
  const hn::Rebind<std::uint8_t, D16> d8;
  const std::size_t lanes = hn::Lanes(d);
  const auto mask = hn::Set(d, ORIGIN_MASK);
  const auto one = hn::Set(d, 1);
  const auto no_vote = hn::Set(d, NO_VOTE);
  for (std::size_t i = 0; i < count; i += lanes) {
    auto best_high = hn::LoadU(d, high[0] + i);
    auto best_low = hn::LoadU(d, low[0] + i);
    for (std::size_t r = 1; r < 8; ++r) {
      best_high = hn::Max(best_high, hn::LoadU(d, high[r] + i));
      best_low = hn::Max(best_low, hn::LoadU(d, low[r] + i));
    }
    const auto origin = hn::And(best_high, mask);
    const auto alone = hn::Eq(origin, hn::Sub(mask, hn::And(best_low, mask)));
    const auto plain = hn::Eq(hn::And(hn::ShiftRight<ORIGIN_BITS>(best_high), one), hn::Zero(d));
    // Votes are below 256, so the signed demotion (the one every target has) is exact.
    const auto vote = hn::IfThenElse(hn::And(alone, plain), origin, no_vote);
    hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, vote)), d8, votes + i);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace ombrel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "history/significance.hpp"

namespace ombrel {

HWY_EXPORT(encode_row);
HWY_EXPORT(sliding_maximum);
HWY_EXPORT(vote_row);

namespace {

constexpr std::size_t SPAN = 8;
constexpr std::size_t VECTOR_PADDING = 64;  // lanes of the widest target, and then some

}  // namespace

void pixel_votes(const std::uint8_t* key, std::size_t key_stride, std::int32_t width,
                 std::int32_t height, VoteScratch& scratch, std::uint8_t* votes,
                 std::size_t votes_stride) {
  const auto w = static_cast<std::size_t>(std::max(width, 0));
  const auto h = static_cast<std::size_t>(std::max(height, 0));
  for (std::size_t y = 0; y < h; ++y) {
    std::fill(votes + y * votes_stride, votes + y * votes_stride + w, UNCOVERED);
  }
  if (w < 2 * SPAN - 1 || h < 2 * SPAN - 1) return;
  const std::size_t positions = w - (SPAN - 1);        // window corners per row
  const std::size_t covered = positions - (SPAN - 1);  // pixels 7..w-8 see all 64 windows
  const std::size_t row = positions + VECTOR_PADDING;
  scratch.encoded_high.resize(row);
  scratch.encoded_low.resize(row);
  scratch.doubled.resize(row);
  scratch.ring_high.resize(SPAN * row);
  scratch.ring_low.resize(SPAN * row);
  scratch.vote_row.resize(row);
  for (std::size_t wy = 0; wy + SPAN - 1 < h; ++wy) {
    const auto row_origin = static_cast<std::uint16_t>((wy % SPAN) * SPAN);
    HWY_DYNAMIC_DISPATCH(encode_row)
    (key + wy * key_stride, positions, row_origin, scratch.encoded_high.data(),
     scratch.encoded_low.data());
    std::uint16_t* high = scratch.ring_high.data() + (wy % SPAN) * row;
    std::uint16_t* low = scratch.ring_low.data() + (wy % SPAN) * row;
    HWY_DYNAMIC_DISPATCH(sliding_maximum)
    (scratch.encoded_high.data(), covered, scratch.doubled.data(), high);
    HWY_DYNAMIC_DISPATCH(sliding_maximum)
    (scratch.encoded_low.data(), covered, scratch.doubled.data(), low);
    if (wy < SPAN - 1) continue;
    // Pixel row wy sees window rows wy-7..wy: all eight in the ring now.
    const std::uint16_t* highs[SPAN];
    const std::uint16_t* lows[SPAN];
    for (std::size_t r = 0; r < SPAN; ++r) {
      highs[r] = scratch.ring_high.data() + r * row;
      lows[r] = scratch.ring_low.data() + r * row;
    }
    HWY_DYNAMIC_DISPATCH(vote_row)(highs, lows, covered, scratch.vote_row.data());
    std::memcpy(votes + wy * votes_stride + (SPAN - 1), scratch.vote_row.data(), covered);
  }
}

VoteTally tally_votes(const std::uint8_t* votes, std::size_t votes_stride, std::int32_t x0,
                      std::int32_t y0, std::int32_t x1, std::int32_t y1) {
  VoteTally tally;
  // Four histograms side by side, so that equal neighbouring votes do not wait on each other.
  std::array<std::array<std::int64_t, 256>, 4> counts{};
  for (std::int32_t y = y0; y < y1; ++y) {
    const std::uint8_t* row = votes + static_cast<std::size_t>(y) * votes_stride;
    std::int32_t x = x0;
    for (; x + 4 <= x1; x += 4) {
      for (std::size_t k = 0; k < 4; ++k) ++counts[k][row[x + static_cast<std::int32_t>(k)]];
    }
    for (; x < x1; ++x) ++counts[0][row[x]];
  }
  for (const auto& c : counts) {
    for (std::size_t o = 0; o < GRID_ORIGINS; ++o) tally.votes[o] += c[o];
    tally.pixels += c[NO_VOTE];
    for (std::size_t o = 0; o < GRID_ORIGINS; ++o) tally.pixels += c[o];
  }
  return tally;
}

namespace {

constexpr double PIXELS_PER_VOTE = 64.0;  // neighbouring votes share their windows
constexpr double CHANCE = 1.0 / GRID_ORIGINS;

double log10_tests(std::int32_t width, std::int32_t height) {
  return 2.0 * std::log10(static_cast<double>(GRID_ORIGINS)) +
         2.0 * std::log10(static_cast<double>(std::max(width, 1))) +
         2.0 * std::log10(static_cast<double>(std::max(height, 1)));
}

}  // namespace

GridDecision zero_grid_test(const VoteTally& tally, std::int32_t width, std::int32_t height) {
  GridDecision decision;
  std::int64_t total = 0;
  std::size_t best = 0;
  for (std::size_t o = 0; o < tally.votes.size(); ++o) {
    total += tally.votes[o];
    if (tally.votes[o] > tally.votes[best]) best = o;
  }
  decision.origin_x = static_cast<std::int32_t>(best % 8);
  decision.origin_y = static_cast<std::int32_t>(best / 8);
  const double trials = static_cast<double>(tally.pixels) / PIXELS_PER_VOTE;
  const double tests = log10_tests(width, height);
  // Had every vote gone to one origin: if even that is no evidence, the area cannot tell.
  const double best_case =
      log10_binomial_tail(trials, static_cast<double>(total) / PIXELS_PER_VOTE, CHANCE) + tests;
  decision.log10_nfa =
      log10_binomial_tail(trials, static_cast<double>(tally.votes[best]) / PIXELS_PER_VOTE,
                          CHANCE) +
      tests;
  decision.successes = tally.votes[best];
  decision.trials = tally.pixels;
  decision.decidable = best_case < 0.0;
  decision.found = decision.decidable && decision.log10_nfa < 0.0;
  return decision;
}

}  // namespace ombrel
#endif  // HWY_ONCE
