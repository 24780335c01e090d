// Near-integer counts compared block by block against the blocks half a block away.
#include "history/integer_grid_decision.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>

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
// decode show its grid with far more independence. Both factors were calibrated on
// never-compressed images only, never on bench/accuracy's evaluation split, with a margin of
// about 1.5 over the smallest that kept every one of them clear: doc/accuracy.md, "How the
// integer test was calibrated".
constexpr double TEXTURED_PAIR_DEPENDENCE = 4.0;
constexpr double OTHER_PAIR_DEPENDENCE = 12.0;
// A window with at least this many of its 63 AC coefficients zero (count_windows) is smooth.
constexpr std::uint8_t SMOOTH_ZEROS = 32;

// Keys are 2 x zeros, plus 1 for a window constant along its rows or its columns.
bool textured(std::uint8_t key) {
  return (key & 1u) == 0 && (key >> 1) < SMOOTH_ZEROS;
}

// A second sign test counts every distinct pair once. Two pairs whose windows differ by
// constants have the same AC coefficients, so the same near-integer counts and the same
// outcome: along a straight edge or a flat panel of a never-compressed picture one pair
// repeats tens of times, which is most of why the other pairs needed 12. The distinct pairs
// of a decode's flat areas are far fewer, yet they nearly all win, and this test finds what
// the first, diluted by the repeats' factor, misses. Calibrated as the first (the same
// section of doc/accuracy.md), with a margin of about 1.5.
constexpr double DISTINCT_OTHER_PAIR_DEPENDENCE = 5.0;

// Wins and losses of a set of pairs: [0] pairs of two textured windows, [1] the others.
struct PairCounts {
  std::array<std::int64_t, 2> wins{}, losses{};
  void add(std::size_t kind, bool win) {
    wins[kind] += win;
    losses[kind] += !win;
  }
};

// The sign test of the counts with the dependence factors: the log10 of its tail and of the
// smallest tail its pairs could give (all won).
struct SignTest {
  double log10_tail = 0.0;
  double log10_floor = 0.0;
};

SignTest sign_test(const PairCounts& c, double other_dependence) {
  const double scaled_wins = static_cast<double>(c.wins[0]) / TEXTURED_PAIR_DEPENDENCE +
                             static_cast<double>(c.wins[1]) / other_dependence;
  const double trials = static_cast<double>(c.wins[0] + c.losses[0]) / TEXTURED_PAIR_DEPENDENCE +
                        static_cast<double>(c.wins[1] + c.losses[1]) / other_dependence;
  return SignTest{log10_binomial_tail(trials, scaled_wins, WIN_CHANCE),
                  log10_binomial_tail(trials, trials, WIN_CHANCE)};
}

// Random odd multipliers, one per sample of a pair's two windows: the hash of a pair is the
// sum of each sample's bits (less its window's first) times its multiplier. Equal contents
// give equal sums; unequal ones collide about once in 2^62. A sum of products has no chain
// from one sample to the next, so it costs a fraction of a sequential hash.
constexpr std::array<std::uint64_t, 2 * 64> make_multipliers() {
  std::array<std::uint64_t, 2 * 64> m{};
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t& v : m) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    v = (z ^ (z >> 31)) | 1u;
  }
  return m;
}
constexpr std::array<std::uint64_t, 2 * 64> MULTIPLIERS = make_multipliers();

std::uint64_t hash_window(const float* luma, std::size_t stride, std::size_t x, std::size_t y,
                          const std::uint64_t* multipliers) {
  const float first = luma[y * stride + x];
  std::uint64_t h = 0;
  for (std::size_t r = 0; r < 8; ++r) {
    const float* p = luma + (y + r) * stride + x;
    for (std::size_t c = 0; c < 8; ++c) {
      const float d = p[c] - first;
      std::uint32_t bits = 0;
      std::memcpy(&bits, &d, sizeof bits);
      h += bits * multipliers[8 * r + c];
    }
  }
  return h;
}

// A pair's record for the distinct count: the hash of both windows' contents in the high
// bits, its kind in bit 1, whether it won in bit 0.
std::uint64_t pair_record(const float* luma, std::size_t stride, std::size_t x, std::size_t y,
                          std::size_t kind, bool win) {
  std::uint64_t h =
      hash_window(luma, stride, x, y, MULTIPLIERS.data()) +
      hash_window(luma, stride, x + HALF_BLOCK, y + HALF_BLOCK, MULTIPLIERS.data() + 64);
  h ^= h >> 32;  // the low bits make room for the kind and outcome: fold the high ones in
  return (h & ~std::uint64_t{3}) | (std::uint64_t{kind} << 1) | (win ? 1u : 0u);
}

PairCounts distinct_counts(std::vector<std::uint64_t>& records) {
  std::sort(records.begin(), records.end());
  PairCounts c;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0 && (records[i] >> 2) == (records[i - 1] >> 2)) continue;
    c.add((records[i] >> 1) & 1u, (records[i] & 1u) != 0);
  }
  return c;
}

}  // namespace

GridDecision integer_grid_test(const std::uint8_t* near_integer, const std::uint8_t* key,
                               std::size_t stride, std::int32_t width, std::int32_t height,
                               const float* luma, std::vector<std::uint64_t>* pair_records) {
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
  const bool distinct = luma != nullptr && pair_records != nullptr;
  if (distinct) pair_records->clear();
  PairCounts all;
  for (std::size_t y = best / 8; y + HALF_BLOCK < positions_y; y += 8) {
    const std::uint8_t* row = near_integer + y * stride;
    const std::size_t shifted_offset = (y + HALF_BLOCK) * stride + HALF_BLOCK;
    const std::uint8_t* shifted = near_integer + shifted_offset;
    const std::uint8_t* row_key = key + y * stride;
    const std::uint8_t* shifted_key = key + shifted_offset;
    for (std::size_t x = best % 8; x + HALF_BLOCK < positions_x; x += 8) {
      if (row[x] == shifted[x]) continue;  // a tie tells nothing
      const std::size_t kind = textured(row_key[x]) && textured(shifted_key[x]) ? 0 : 1;
      const bool win = row[x] > shifted[x];
      all.add(kind, win);
      if (distinct) pair_records->push_back(pair_record(luma, stride, x, y, kind, win));
    }
  }
  // The best of the tests made decides, at as many times the tests.
  PairCounts counts[2] = {all, {}};
  SignTest tests[2] = {sign_test(all, OTHER_PAIR_DEPENDENCE), {}};
  std::size_t made = 1;
  if (distinct) {
    counts[1] = distinct_counts(*pair_records);
    tests[1] = sign_test(counts[1], DISTINCT_OTHER_PAIR_DEPENDENCE);
    made = 2;
  }
  const double multiplicity = std::log10(static_cast<double>(GRID_ORIGINS * made));
  std::size_t chosen = 0;
  bool decidable = false;
  for (std::size_t t = 0; t < made; ++t) {
    if (tests[t].log10_floor + multiplicity >= 0.0) continue;
    if (!decidable || tests[t].log10_tail < tests[chosen].log10_tail) chosen = t;
    decidable = true;
  }
  const PairCounts& c = counts[chosen];
  decision.successes = c.wins[0] + c.wins[1];
  decision.trials = decision.successes + c.losses[0] + c.losses[1];
  decision.decidable = decidable;
  decision.log10_nfa = tests[chosen].log10_tail + multiplicity;
  decision.found = decision.decidable && decision.log10_nfa < 0.0;
  return decision;
}

}  // namespace ombrel
