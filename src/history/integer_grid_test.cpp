// Near-integer counts compared block by block against the blocks half a block away.
#include "history/integer_grid_test.hpp"

#include <array>
#include <cmath>

#include "history/significance.hpp"

namespace ombrel {
namespace {

constexpr std::size_t HALF_BLOCK = 4;
constexpr double WIN_CHANCE = 0.5;

// The sign test counts every pair as independent, but neighbouring pairs share pixels and
// texture, and the origin tested is the best of 64. Wins and losses are divided by this
// factor. Calibrated on the 428 never-compressed images of bench/history-devset (povray
// renders of its DEV_SCENES at several sizes, with crops and halvings, synthetic and
// screen-like pictures, grey copies of all of them, uniform noise of 8 to 256 pixels a side),
// none of which is in the evaluation set of bench/accuracy. Keeping them all at one false
// alarm or more took at most 5.1 on the 186 whose colours let the test run (a grey
// screen-like picture, whose text and panels repeat more regularly than texture; renders at
// most 2.8), and 7.2 on the coloured screen-like ones it skips; 12 leaves a margin of 1.66
// over the largest.
constexpr double PAIR_DEPENDENCE = 12.0;

}  // namespace

GridDecision integer_grid_test(const std::uint8_t* near_integer, std::size_t stride,
                               std::int32_t width, std::int32_t height) {
  GridDecision decision;
  if (width < 16 || height < 16) return decision;
  // Window corners 0..positions-1; a block at (x, y) needs its partner at (x+4, y+4).
  const auto positions_x = static_cast<std::size_t>(width) - 7;
  const auto positions_y = static_cast<std::size_t>(height) - 7;
  std::array<std::int64_t, GRID_ORIGINS> sums{};
  std::array<std::int64_t, GRID_ORIGINS> blocks{};
  for (std::size_t y = 0; y + HALF_BLOCK < positions_y; ++y) {
    const std::uint8_t* row = near_integer + y * stride;
    const std::size_t origin_row = (y % 8) * 8;
    for (std::size_t x = 0; x + HALF_BLOCK < positions_x; ++x) {
      sums[origin_row + x % 8] += row[x];
      ++blocks[origin_row + x % 8];
    }
  }
  std::size_t best = 0;
  for (std::size_t o = 1; o < GRID_ORIGINS; ++o) {
    // sums[o] / blocks[o] > sums[best] / blocks[best], in integers.
    if (blocks[o] > 0 && sums[o] * blocks[best] > sums[best] * blocks[o]) best = o;
  }
  decision.origin_x = static_cast<std::int32_t>(best % 8);
  decision.origin_y = static_cast<std::int32_t>(best / 8);
  std::int64_t wins = 0, losses = 0;
  for (std::size_t y = best / 8; y + HALF_BLOCK < positions_y; y += 8) {
    const std::uint8_t* row = near_integer + y * stride;
    const std::uint8_t* shifted = near_integer + (y + HALF_BLOCK) * stride + HALF_BLOCK;
    for (std::size_t x = best % 8; x + HALF_BLOCK < positions_x; x += 8) {
      wins += row[x] > shifted[x];
      losses += row[x] < shifted[x];
    }
  }
  decision.successes = wins;
  decision.trials = wins + losses;
  const double trials = static_cast<double>(wins + losses) / PAIR_DEPENDENCE;
  const double tests = std::log10(static_cast<double>(GRID_ORIGINS));
  decision.decidable = log10_binomial_tail(trials, trials, WIN_CHANCE) + tests < 0.0;
  decision.log10_nfa =
      log10_binomial_tail(trials, static_cast<double>(wins) / PAIR_DEPENDENCE, WIN_CHANCE) + tests;
  decision.found = decision.decidable && decision.log10_nfa < 0.0;
  return decision;
}

}  // namespace ombrel
