// The quantized values of a decode's last save, read back from its pixels on the found grid,
// for the double-quantization test.
#include "history/decoded_double.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "history/dct.hpp"
#include "history/exact_luma.hpp"

namespace ombrel {

namespace {

// The last save's step of a frequency is the largest step, up to this, at whose multiples
// the transform of the blocks on the grid lies (rounded to whole numbers).
constexpr int MAX_LAST_STEP = 64;
// The decoder's integer transform and rounding move a coefficient by half a unit or more
// often: of the values away from zero (those that a step does not round to 0), a decode
// saved once at step s has about 0.6 to 0.75 exactly on the multiples of s, a little more on
// those of its divisors (noise that lands on them), and a step that is no multiple of s far
// fewer. A decode saved at an earlier step a and then b has values at a unit or more from
// the multiples of a (round(m a / b) b), so that a holds far fewer of them. A step is read
// when this share of its values lies on its multiples ...
constexpr double MIN_ON_STEP_SHARE = 0.5;
// ... and at least this fraction of the largest share of its divisors (a multiple of the
// step holds about the step's share times the odds of the multiple).
constexpr double MIN_SHARE_OF_DIVISORS = 0.9;
// A decode's double compression needs the earlier steps of at least this many frequencies.
constexpr int MIN_EARLIER_STEPS_SHOWN = 2;
// Below this many values away from zero a step is not read.
constexpr std::uint32_t MIN_VALUES_FOR_STEP = 200;

// The values of one frequency on the grid, from its cumulative counts: how many lie in
// from..to (whole numbers, clamped to the counted span).
std::uint32_t values_between(const std::array<std::uint32_t, ESTIMATE_SPAN>& below,
                             std::int32_t from, std::int32_t to) {
  const auto at = [&](std::int32_t x) {
    return below[static_cast<std::size_t>(std::clamp(x, -ESTIMATE_LIMIT, ESTIMATE_LIMIT + 1) +
                                          ESTIMATE_LIMIT)];
  };
  return at(to + 1) - at(from);
}

// Per step 2 to MAX_LAST_STEP, the share of the values away from zero that lie on its
// multiples (0 with too few values).
using StepShares = std::array<double, MAX_LAST_STEP + 1>;

StepShares step_shares(const std::array<std::uint32_t, ESTIMATE_SPAN>& below) {
  StepShares share{};
  for (int s = 2; s <= MAX_LAST_STEP; ++s) {
    const std::int32_t half = (s + 1) / 2;
    const std::uint32_t away =
        values_between(below, -ESTIMATE_LIMIT, -half) + values_between(below, half, ESTIMATE_LIMIT);
    if (away < MIN_VALUES_FOR_STEP) continue;
    std::uint32_t on = 0;
    for (std::int32_t m = s; m <= ESTIMATE_LIMIT; m += s) {
      on += values_between(below, m, m) + values_between(below, -m, -m);
    }
    share[static_cast<std::size_t>(s)] = static_cast<double>(on) / static_cast<double>(away);
  }
  return share;
}

// The largest step that the rules above read, 0 when none above 1 is.
int last_step(const StepShares& share) {
  for (std::size_t s = MAX_LAST_STEP; s >= 2; --s) {
    if (share[s] < MIN_ON_STEP_SHARE) continue;
    double divisors = 0.0;
    for (std::size_t d = 2; d < s; ++d) {
      if (s % d == 0) divisors = std::max(divisors, share[d]);
    }
    if (share[s] >= MIN_SHARE_OF_DIVISORS * divisors) return static_cast<int>(s);
  }
  return 0;
}

// The cumulative counts of the transform of every block on the grid, in the history's area,
// and of the blocks 4 pixels off it across and down (the estimate of the values before any
// quantization, as estimate_unquantized makes it for a file), from the decoder's exact luma
// where the colours give it. The luma is kept for 16 rows: the last strip of 8 rows on the
// grid, then the one being read, so that the blocks off the grid lie within.
void gather_blocks(const ImageView& image, const History& history, DecodedDoubleScratch& scratch) {
  const HistoryArea area = history_area(image);
  const auto width = static_cast<std::size_t>(area.width);
  const std::size_t strip = width * BLOCK_SIZE;
  scratch.luma.resize(2 * strip);
  scratch.flags.resize(2 * strip);
  start_estimate(scratch.on_grid);
  start_estimate(scratch.estimate);
  const ExactLumaTable& table = exact_luma_table();
  const auto channels = static_cast<std::size_t>(image.channels);
  constexpr std::int32_t OFF_GRID = BLOCK_SIZE / 2;
  std::array<float, DCT_COEFFICIENTS> c{};
  for (std::int32_t y = history.grid_y; y + BLOCK_SIZE <= area.height; y += BLOCK_SIZE) {
    std::copy_n(scratch.luma.data() + strip, strip, scratch.luma.data());
    for (std::int32_t r = 0; r < BLOCK_SIZE; ++r) {
      const std::uint8_t* row = image.pixels +
                                static_cast<std::size_t>(area.y0 + y + r) * image.stride +
                                static_cast<std::size_t>(area.x0) * channels;
      const std::size_t at = strip + static_cast<std::size_t>(r) * width;
      luma_row(table, row, image.channels, width, scratch.luma.data() + at,
               scratch.flags.data() + at);
    }
    for (std::int32_t x = history.grid_x; x + BLOCK_SIZE <= area.width; x += BLOCK_SIZE) {
      forward_dct_block(scratch.luma.data() + strip + static_cast<std::size_t>(x), width, c.data());
      count_estimate_block(c, scratch.on_grid);
    }
    if (y == history.grid_y) continue;  // no strip above yet
    const float* off = scratch.luma.data() + static_cast<std::size_t>(OFF_GRID) * width;
    for (std::int32_t x = history.grid_x + OFF_GRID; x + BLOCK_SIZE <= area.width;
         x += BLOCK_SIZE) {
      forward_dct_block(off + static_cast<std::size_t>(x), width, c.data());
      count_estimate_block(c, scratch.estimate);
    }
  }
  finish_estimate(scratch.on_grid);
  finish_estimate(scratch.estimate);
}

}  // namespace

DoubleCompression decoded_double_quantization(const ImageView& image, const History& history,
                                              DecodedDoubleScratch& scratch) {
  if (!history.grid.value_or(false)) return {};
  gather_blocks(image, history, scratch);
  // The last save's quantized values: each frequency's transform divided by its step and
  // rounded half away from zero, as the encoder rounds.
  QuantSteps steps{};
  scratch.histograms = {};
  std::array<StepShares, FREQUENCIES_EXAMINED> shares{};
  for (std::size_t i = 0; i < FREQUENCIES_EXAMINED; ++i) {
    const auto& below = scratch.on_grid.below[i];
    shares[i] = step_shares(below);
    const int b = last_step(shares[i]);
    const auto f = static_cast<std::size_t>(LOW_FREQUENCIES[i]);
    steps[f] = static_cast<std::uint16_t>(b);
    if (b == 0) continue;
    auto& counts = scratch.histograms.counts[f];
    const std::int32_t half = b / 2;
    for (std::int32_t k = -DQ_RANGE; k <= DQ_RANGE; ++k) {
      // Values from k b - b/2 to k b + b/2 round to k; of an even step's, a half away from
      // zero goes outward, to the cell farther from zero.
      std::int32_t from = k * b - half;
      std::int32_t to = k * b + half;
      if (b % 2 == 0) {
        if (k >= 0) --to;
        if (k <= 0) ++from;
      }
      if (k == -DQ_RANGE) from = -ESTIMATE_LIMIT;
      if (k == DQ_RANGE) to = ESTIMATE_LIMIT;
      counts[static_cast<std::size_t>(k + DQ_RANGE)] = values_between(below, from, to);
    }
  }
  DoubleCompression d = detect_double_quantization(scratch.histograms, steps, scratch.estimate,
                                                   DoubleQuantizationSource::DECODED_PIXELS);
  if (!d.found.value_or(false)) return d;
  // The earlier steps found must not hold the values as a single save at them would: a
  // decode saved once, whose steps were read too small at some frequencies (their values
  // spread by the rounding), fits a double quantization there with its own steps as the
  // earlier ones, and its values still lie on those steps' multiples. Nor may one frequency
  // alone carry the finding: in a noisy decode (clipped, or smoothed by the decoder's
  // upsampling) one step read too small gave a single save a sum of 500.
  int shown = 0, on_earlier = 0;
  for (std::size_t i = 0; i < FREQUENCIES_EXAMINED; ++i) {
    const auto f = static_cast<std::size_t>(LOW_FREQUENCIES[i]);
    const std::size_t a = d.primary[f];
    if (a == 0 || a > MAX_LAST_STEP) continue;
    ++shown;
    on_earlier += shares[i][a] >= MIN_SHARE_OF_DIVISORS * shares[i][steps[f]];
  }
  if (shown < MIN_EARLIER_STEPS_SHOWN || 2 * on_earlier >= shown) {
    return DoubleCompression{false, {}, std::nullopt, d.log10_ratio};
  }
  return d;
}

}  // namespace ombrel
