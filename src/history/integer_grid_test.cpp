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
// texture, and the origin tested is the best of 64. Wins and losses are divided by a factor,
// larger for the pairs where either window is smooth or degenerate. A long straight edge, a
// ramp or a slow shade repeats one such window, and its outcome, along its whole length: the
// rounding of a smooth never-compressed picture leaves its fine coefficients near zero, so
// near integers, in a pattern that repeats with the shade's slope. Textured windows of a
// decode show its grid with far more independence. Calibrated on never-compressed images that
// bench/accuracy's evaluation split does not use, of those the test runs on (at least 98 %
// exact luma, no grid from the zero test): the 59 of its calibration split
// (bench/accuracy-set --split calibration), the 182 of bench/history-devset (grey ones,
// screen-like ones, renders of few colours) and grey copies of the unit tests' pictures of
// 8 to 512 pixels a side. With the other pairs at 12 (the factor all pairs had alone; the
// worst image needed 7.9, a grey screen-like picture of panels and text), every one of them
// stayed at one false alarm or more with the textured pairs' factor up to 2.4 (grey noise of
// the unit tests, and a text picture of the calibration split); 4 leaves a margin of 1.67.
constexpr double TEXTURED_PAIR_DEPENDENCE = 4.0;
constexpr double OTHER_PAIR_DEPENDENCE = 12.0;
// A window with at least this many of its 63 AC coefficients zero (count_windows) is smooth.
constexpr std::uint8_t SMOOTH_ZEROS = 32;

// Keys are 2 x zeros, plus 1 for a window constant along its rows or its columns.
bool textured(std::uint8_t key) {
  return (key & 1u) == 0 && (key >> 1) < SMOOTH_ZEROS;
}

}  // namespace

GridDecision integer_grid_test(const std::uint8_t* near_integer, const std::uint8_t* key,
                               std::size_t stride, std::int32_t width, std::int32_t height) {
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
  // [0]: pairs of two textured windows; [1]: the others.
  std::array<std::int64_t, 2> wins{}, losses{};
  for (std::size_t y = best / 8; y + HALF_BLOCK < positions_y; y += 8) {
    const std::uint8_t* row = near_integer + y * stride;
    const std::size_t shifted_offset = (y + HALF_BLOCK) * stride + HALF_BLOCK;
    const std::uint8_t* shifted = near_integer + shifted_offset;
    const std::uint8_t* row_key = key + y * stride;
    const std::uint8_t* shifted_key = key + shifted_offset;
    for (std::size_t x = best % 8; x + HALF_BLOCK < positions_x; x += 8) {
      const std::size_t kind = textured(row_key[x]) && textured(shifted_key[x]) ? 0 : 1;
      wins[kind] += row[x] > shifted[x];
      losses[kind] += row[x] < shifted[x];
    }
  }
  decision.successes = wins[0] + wins[1];
  decision.trials = decision.successes + losses[0] + losses[1];
  const double scaled_wins = static_cast<double>(wins[0]) / TEXTURED_PAIR_DEPENDENCE +
                             static_cast<double>(wins[1]) / OTHER_PAIR_DEPENDENCE;
  const double trials = static_cast<double>(wins[0] + losses[0]) / TEXTURED_PAIR_DEPENDENCE +
                        static_cast<double>(wins[1] + losses[1]) / OTHER_PAIR_DEPENDENCE;
  const double tests = std::log10(static_cast<double>(GRID_ORIGINS));
  decision.decidable = log10_binomial_tail(trials, trials, WIN_CHANCE) + tests < 0.0;
  decision.log10_nfa = log10_binomial_tail(trials, scaled_wins, WIN_CHANCE) + tests;
  decision.found = decision.decidable && decision.log10_nfa < 0.0;
  return decision;
}

}  // namespace ombrel
