// Pixel votes by two sliding maxima of encoded window keys (compiled for every SIMD target),
// and the test of the best origin.
#include <algorithm>
#include <cmath>
#include <cstring>

// foreach_target.h compiles this file once per SIMD target; the order of these matters.
// clang-format off
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "history/zero_grid_decision.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
// clang-format on

#include "history/zero_grid_decision.hpp"

HWY_BEFORE_NAMESPACE();
namespace ombrel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A window's key (0..127) times 64 plus its origin: the 64 windows covering a pixel have 64
// different origins, so these codes are all different, and the largest two name the best
// window with its origin and the runner-up's key.
constexpr int ORIGIN_BITS = 6;
constexpr std::uint16_t ORIGIN_MASK = 63;

using D16 = hn::ScalableTag<std::uint16_t>;

// The codes of one row of `count` keys (rounded up to whole vectors).
HWY_NOINLINE void encode_row(const std::uint8_t* keys, std::size_t count, std::uint16_t row_origin,
                             std::uint16_t* codes) {
  const D16 d;
  const hn::Rebind<std::uint8_t, D16> d8;
  const std::size_t lanes = hn::Lanes(d);
  const auto seven = hn::Set(d, 7);
  for (std::size_t x = 0; x < count; x += lanes) {
    const auto base = hn::ShiftLeft<ORIGIN_BITS>(hn::PromoteTo(d, hn::LoadU(d8, keys + x)));
    const auto column = hn::And(hn::Iota(d, static_cast<std::uint16_t>(x % 8)), seven);
    hn::StoreU(hn::Add(base, hn::Add(hn::Set(d, row_origin), column)), d, codes + x);
  }
}

// The best two of two disjoint sets, each given by its best two (a1 > a2, b1 > b2).
template <class V>
HWY_INLINE void merge_best_two(V a1, V a2, V b1, V b2, V& best, V& second) {
  best = hn::Max(a1, b1);
  second = hn::Max(hn::Min(a1, b1), hn::Max(a2, b2));
}

// best[i], second[i]: the largest two of in[i..i+7] for i < count (rounded up to whole
// vectors), by three doublings over disjoint halves.
HWY_NOINLINE void sliding_best_two(const std::uint16_t* in, std::size_t count,
                                   std::uint16_t* best_step, std::uint16_t* second_step,
                                   std::uint16_t* best, std::uint16_t* second) {
  const D16 d;
  const std::size_t lanes = hn::Lanes(d);
  for (std::size_t i = 0; i < count + 6; i += lanes) {
    const auto a = hn::LoadU(d, in + i), b = hn::LoadU(d, in + i + 1);
    hn::StoreU(hn::Max(a, b), d, best_step + i);
    hn::StoreU(hn::Min(a, b), d, second_step + i);
  }
  for (std::size_t i = 0; i < count + 4; i += lanes) {
    hn::Vec<D16> b1, b2;
    merge_best_two(hn::LoadU(d, best_step + i), hn::LoadU(d, second_step + i),
                   hn::LoadU(d, best_step + i + 2), hn::LoadU(d, second_step + i + 2), b1, b2);
    hn::StoreU(b1, d, best + i);
    hn::StoreU(b2, d, second + i);
  }
  for (std::size_t i = 0; i < count; i += lanes) {
    hn::Vec<D16> b1, b2;
    merge_best_two(hn::LoadU(d, best + i), hn::LoadU(d, second + i), hn::LoadU(d, best + i + 4),
                   hn::LoadU(d, second + i + 4), b1, b2);
    hn::StoreU(b1, d, best_step + i);
    hn::StoreU(b2, d, second_step + i);
  }
  std::memcpy(best, best_step, count * sizeof(std::uint16_t));
  std::memcpy(second, second_step, count * sizeof(std::uint16_t));
}

// The votes of one pixel row from the best two of the eight window rows over it: the best
// window's origin when it is not degenerate and has at least `margin` zeros more than the
// runner-up.
HWY_NOINLINE void vote_row(const std::uint16_t* const* best, const std::uint16_t* const* second,
                           std::size_t count, std::uint16_t margin, std::uint8_t* votes) {
  const D16 d;
  const hn::RebindToSigned<D16> di;
  const hn::Rebind<std::uint8_t, D16> d8;
  const std::size_t lanes = hn::Lanes(d);
  const auto mask = hn::Set(d, ORIGIN_MASK);
  const auto one = hn::Set(d, 1);
  const auto no_vote = hn::Set(d, NO_VOTE);
  const auto below_gap = hn::Set(di, static_cast<std::int16_t>(margin - 1));
  for (std::size_t i = 0; i < count; i += lanes) {
    auto b1 = hn::LoadU(d, best[0] + i);
    auto b2 = hn::LoadU(d, second[0] + i);
    for (std::size_t r = 1; r < 8; ++r) {
      merge_best_two(b1, b2, hn::LoadU(d, best[r] + i), hn::LoadU(d, second[r] + i), b1, b2);
    }
    // Zeros are key / 2; b1 > b2, so the difference is 0..63 and compares as signed.
    const auto zeros1 = hn::ShiftRight<ORIGIN_BITS + 1>(b1);
    const auto zeros2 = hn::ShiftRight<ORIGIN_BITS + 1>(b2);
    const auto clear =
        hn::RebindMask(d, hn::Gt(hn::BitCast(di, hn::Sub(zeros1, zeros2)), below_gap));
    const auto plain = hn::Eq(hn::And(hn::ShiftRight<ORIGIN_BITS>(b1), one), hn::Zero(d));
    // Votes are below 256, so the signed demotion (the one every target has) is exact.
    const auto vote = hn::IfThenElse(hn::And(clear, plain), hn::And(b1, mask), no_vote);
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
HWY_EXPORT(sliding_best_two);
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
  scratch.codes.resize(row);
  scratch.best_step.resize(row);
  scratch.second_step.resize(row);
  scratch.ring_best.resize(SPAN * row);
  scratch.ring_second.resize(SPAN * row);
  scratch.vote_row.resize(row);
  for (std::size_t wy = 0; wy + SPAN - 1 < h; ++wy) {
    const auto row_origin = static_cast<std::uint16_t>((wy % SPAN) * SPAN);
    HWY_DYNAMIC_DISPATCH(encode_row)
    (key + wy * key_stride, positions, row_origin, scratch.codes.data());
    HWY_DYNAMIC_DISPATCH(sliding_best_two)
    (scratch.codes.data(), covered, scratch.best_step.data(), scratch.second_step.data(),
     scratch.ring_best.data() + (wy % SPAN) * row, scratch.ring_second.data() + (wy % SPAN) * row);
    if (wy < SPAN - 1) continue;
    // Pixel row wy sees window rows wy-7..wy: all eight in the ring now.
    const std::uint16_t* best[SPAN];
    const std::uint16_t* second[SPAN];
    for (std::size_t r = 0; r < SPAN; ++r) {
      best[r] = scratch.ring_best.data() + r * row;
      second[r] = scratch.ring_second.data() + r * row;
    }
    HWY_DYNAMIC_DISPATCH(vote_row)(best, second, covered, VOTE_MARGIN, scratch.vote_row.data());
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
  const double trials = static_cast<double>(total) / PIXELS_PER_VOTE;
  const double tests = log10_tests(width, height);
  // Had every vote gone to one origin: if even that is no evidence, the area cannot tell.
  const double best_case =
      log10_binomial_tail(trials, static_cast<double>(total) / PIXELS_PER_VOTE, CHANCE) + tests;
  decision.log10_nfa =
      log10_binomial_tail(trials, static_cast<double>(tally.votes[best]) / PIXELS_PER_VOTE,
                          CHANCE) +
      tests;
  decision.successes = tally.votes[best];
  decision.trials = total;
  decision.decidable = best_case < 0.0;
  decision.found = decision.decidable && decision.log10_nfa < 0.0;
  return decision;
}

}  // namespace ombrel
#endif  // HWY_ONCE
