// Pixel votes by two sliding maxima of encoded window keys, and the test of the best origin.
#include "history/zero_grid_test.hpp"

#include <algorithm>
#include <cmath>

#include "history/significance.hpp"

namespace ombrel {
namespace {

// A window's key (0..127) times 64 plus its origin, and plus 63 less its origin: the 64
// windows covering a pixel have 64 different origins, so the maximum of the first
// encoding names the highest origin among the best windows and that of the second the
// lowest. They agree exactly when one window alone is best.
constexpr std::uint16_t ORIGIN_BITS = 6;
constexpr std::uint16_t ORIGIN_MASK = 63;
constexpr std::size_t SPAN = 8;

// out[i] = max(in[i..i+7]) for i < count, by three doublings.
void sliding_maximum(const std::uint16_t* in, std::size_t count, std::uint16_t* step,
                     std::uint16_t* out) {
  for (std::size_t i = 0; i < count + 6; ++i) step[i] = std::max(in[i], in[i + 1]);
  for (std::size_t i = 0; i < count + 4; ++i) out[i] = std::max(step[i], step[i + 2]);
  for (std::size_t i = 0; i < count; ++i) step[i] = std::max(out[i], out[i + 4]);
  std::copy(step, step + count, out);
}

}  // namespace

void pixel_votes(const std::uint8_t* key, std::size_t key_stride, std::int32_t width,
                 std::int32_t height, VoteScratch& scratch, std::uint8_t* votes,
                 std::size_t votes_stride) {
  const auto w = static_cast<std::size_t>(std::max(width, 0));
  const auto h = static_cast<std::size_t>(std::max(height, 0));
  for (std::size_t y = 0; y < h; ++y)
    std::fill(votes + y * votes_stride, votes + y * votes_stride + w, UNCOVERED);
  if (w < 2 * SPAN - 1 || h < 2 * SPAN - 1) return;
  const std::size_t positions = w - (SPAN - 1);        // window corners per row
  const std::size_t covered = positions - (SPAN - 1);  // pixels 7..w-8 see all 64 windows
  scratch.encoded_high.resize(positions);
  scratch.encoded_low.resize(positions);
  scratch.doubled.resize(positions);
  scratch.ring_high.resize(SPAN * positions);
  scratch.ring_low.resize(SPAN * positions);
  for (std::size_t wy = 0; wy + SPAN - 1 < h; ++wy) {
    const std::uint8_t* keys = key + wy * key_stride;
    const auto row_origin = static_cast<std::uint16_t>((wy % SPAN) * SPAN);
    for (std::size_t wx = 0; wx < positions; ++wx) {
      const auto origin = static_cast<std::uint16_t>(row_origin + wx % SPAN);
      const auto base = static_cast<std::uint16_t>(keys[wx] << ORIGIN_BITS);
      scratch.encoded_high[wx] = static_cast<std::uint16_t>(base + origin);
      scratch.encoded_low[wx] = static_cast<std::uint16_t>(base + ORIGIN_MASK - origin);
    }
    std::uint16_t* high = scratch.ring_high.data() + (wy % SPAN) * positions;
    std::uint16_t* low = scratch.ring_low.data() + (wy % SPAN) * positions;
    sliding_maximum(scratch.encoded_high.data(), covered, scratch.doubled.data(), high);
    sliding_maximum(scratch.encoded_low.data(), covered, scratch.doubled.data(), low);
    if (wy < SPAN - 1) continue;
    // Pixel row wy sees window rows wy-7..wy: all eight in the ring now.
    std::uint8_t* out = votes + wy * votes_stride + (SPAN - 1);
    for (std::size_t i = 0; i < covered; ++i) {
      std::uint16_t best_high = 0, best_low = 0;
      for (std::size_t r = 0; r < SPAN; ++r) {
        best_high = std::max(best_high, scratch.ring_high[r * positions + i]);
        best_low = std::max(best_low, scratch.ring_low[r * positions + i]);
      }
      const std::uint16_t origin = best_high & ORIGIN_MASK;
      const bool alone = origin == ORIGIN_MASK - (best_low & ORIGIN_MASK);
      const bool degenerate = ((best_high >> ORIGIN_BITS) & 1) != 0;
      out[i] = alone && !degenerate ? static_cast<std::uint8_t>(origin) : NO_VOTE;
    }
  }
}

VoteTally tally_votes(const std::uint8_t* votes, std::size_t votes_stride, std::int32_t x0,
                      std::int32_t y0, std::int32_t x1, std::int32_t y1) {
  VoteTally tally;
  for (std::int32_t y = y0; y < y1; ++y) {
    const std::uint8_t* row = votes + static_cast<std::size_t>(y) * votes_stride;
    for (std::int32_t x = x0; x < x1; ++x) {
      const std::uint8_t v = row[x];
      if (v == UNCOVERED) continue;
      ++tally.pixels;
      if (v != NO_VOTE) ++tally.votes[v];
    }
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
