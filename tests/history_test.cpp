// The compression-history analysis: each stage against a reference written here, and the
// whole analysis on decodes made through libjpeg and on never-compressed pictures.
#include "history/history.hpp"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <map>
#include <vector>

#include "colour/ycc.hpp"
#include "history/dct.hpp"
#include "history/earlier_grid_decision.hpp"
#include "history/exact_luma.hpp"
#include "history/frequency_step.hpp"
#include "history/ijg_quality.hpp"
#include "history/integer_grid_decision.hpp"
#include "history/quantization_steps.hpp"
#include "history/significance.hpp"
#include "history/window_counts.hpp"
#include "history/zero_grid_decision.hpp"
#include "history_fixtures.hpp"
#include "ombrel/ombrel.hpp"

namespace ombrel {
namespace {

using testing::crop;
using testing::jpeg_round_trip;
using testing::make_picture;
using testing::Picture;
using testing::Pixels;
using testing::Random;
using testing::Sampling;

// --- exact luma ---------------------------------------------------------------------------

// Every (Y, Cb, Cr) whose conversion needs no clipping, by the decoder's own sums: each
// colour it reaches must come from one Y only, and exact_luma must give that Y for exactly
// these colours.
TEST(ExactLuma, EveryReachableColourAndNoOther) {
  const YccTables& t = YCC_TABLES;
  std::vector<std::int16_t> luma_of(1u << 24, -1);
  std::size_t reachable = 0;
  for (std::size_t cb = 0; cb < 256; ++cb) {
    for (std::size_t cr = 0; cr < 256; ++cr) {
      const int a_r = t.cr_to_r[cr];
      const int a_g = (t.cb_to_g[cb] + t.cr_to_g[cr]) >> SCALE_BITS;
      const int a_b = t.cb_to_b[cb];
      for (int y = 0; y < 256; ++y) {
        const int r = y + a_r, g = y + a_g, b = y + a_b;
        if (std::min({r, g, b}) < 0 || std::max({r, g, b}) > 255) continue;
        std::int16_t& entry = luma_of[static_cast<std::size_t>((r << 16) | (g << 8) | b)];
        if (entry == -1) ++reachable;
        ASSERT_TRUE(entry == -1 || entry == y) << r << " " << g << " " << b;
        entry = static_cast<std::int16_t>(y);
      }
    }
  }
  EXPECT_EQ(reachable, 3964150u);
  const ExactLumaTable& table = exact_luma_table();
  std::size_t mismatches = 0;
  for (int c = 0; c < (1 << 24); ++c) {
    const int expected = luma_of[static_cast<std::size_t>(c)];
    const int got = exact_luma(table, c >> 16, (c >> 8) & 255, c & 255);
    mismatches += got != (expected < 0 ? INEXACT_LUMA : expected);
  }
  EXPECT_EQ(mismatches, 0u);
}

// The vector form of a row against the pixel-at-a-time form, over every colour (rows of 4099
// pixels, so that each row ends in a partial vector).
TEST(ExactLuma, VectorisedRowsMatchTheReferenceOnEveryColour) {
  const ExactLumaTable& table = exact_luma_table();
  constexpr std::size_t ROW = 4099;
  std::vector<std::uint8_t> rgb(3 * ROW), flags(ROW), flags_ref(ROW);
  std::vector<float> luma(ROW), luma_ref(ROW), luma_alone(ROW);
  for (std::size_t first = 0; first < (1u << 24); first += ROW) {
    const std::size_t n = std::min(ROW, (1u << 24) - first);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t c = first + i;
      rgb[3 * i] = static_cast<std::uint8_t>(c >> 16);
      rgb[3 * i + 1] = static_cast<std::uint8_t>(c >> 8);
      rgb[3 * i + 2] = static_cast<std::uint8_t>(c);
    }
    luma_row(table, rgb.data(), 3, n, luma.data(), flags.data());
    luma_row_reference(table, rgb.data(), 3, n, luma_ref.data(), flags_ref.data());
    // The luma alone (a map's votes), the same bit for bit.
    luma_row(table, rgb.data(), 3, n, luma_alone.data(), nullptr);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(flags[i], flags_ref[i]) << first + i;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(luma_alone[i]), std::bit_cast<std::uint32_t>(luma[i]))
          << first + i;
      ASSERT_NEAR(luma[i], luma_ref[i], 1e-4f) << first + i;
      if (!(flags[i] & PIXEL_INEXACT)) {
        ASSERT_EQ(luma[i], luma_ref[i]);
      }
    }
  }
}

TEST(ExactLuma, RowsOfGreyAndColourWithFlags) {
  const ExactLumaTable& table = exact_luma_table();
  const Ycc ycc{100, 90, 200};
  const Rgb decoded = ycc_to_rgb(YCC_TABLES, ycc);
  // A decoded colour, a clipped one, one no conversion reaches (pure red is not exact:
  // it needs clipping), then the same row as grey.
  const std::uint8_t rgb[] = {decoded.r, decoded.g, decoded.b, 255, 0, 0, 10, 200, 11};
  float luma[3];
  std::uint8_t flags[3];
  luma_row(table, rgb, 3, 3, luma, flags);
  EXPECT_EQ(luma[0], 100.0f - 128.0f);
  EXPECT_EQ(flags[0], 0);
  EXPECT_NE(flags[1] & PIXEL_CLIPPED, 0);
  EXPECT_NE(flags[2] & PIXEL_INEXACT, 0);
  EXPECT_NEAR(luma[2], 0.299f * 10 + 0.587f * 200 + 0.114f * 11 - 128.0f, 1e-4);
  const std::uint8_t grey[] = {0, 77, 255};
  luma_row(table, grey, 1, 3, luma, flags);
  EXPECT_EQ(luma[1], 77.0f - 128.0f);
  EXPECT_EQ(flags[0], PIXEL_CLIPPED);
  EXPECT_EQ(flags[1], 0);
  EXPECT_EQ(flags[2], PIXEL_CLIPPED);
}

// --- transforms and window counts ---------------------------------------------------------

TEST(Dct, BlockTransformMatchesTheBasisAndIsOrthonormal) {
  const DctBasis& c = dct_basis();
  for (std::size_t u = 0; u < 8; ++u) {
    for (std::size_t v = 0; v < 8; ++v) {
      double dot = 0;
      for (std::size_t k = 0; k < 8; ++k) dot += c[u][k] * c[v][k];
      EXPECT_NEAR(dot, u == v ? 1.0 : 0.0, 1e-12);
    }
  }
  Random rng{5};
  float block[64];
  for (int trial = 0; trial < 100; ++trial) {
    for (float& p : block) p = static_cast<float>(rng.below(256) - 128);
    float fast[64];
    double reference[64];
    forward_dct_block(block, 8, fast);
    reference_dct_block(block, 8, reference);
    for (std::size_t f = 0; f < 64; ++f) ASSERT_NEAR(fast[f], reference[f], 2e-3) << f;
  }
}

struct LumaPlane {
  std::vector<float> values;
  std::size_t stride;
  std::int32_t width, height;
};

// Integer luma: random levels with flat runs, constant rows and columns mixed in, so that
// zeros, near-integers and degenerate windows all occur.
LumaPlane structured_plane(std::int32_t w, std::int32_t h, std::uint64_t seed) {
  LumaPlane p{std::vector<float>(padded_stride(w) * static_cast<std::size_t>(h)), padded_stride(w),
              w, h};
  Random rng{seed};
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      float v = 0;
      if (x < w / 3) {
        v = static_cast<float>(rng.below(3) - 1);  // small noise: many zeros
      } else if (x < 2 * w / 3) {
        v = static_cast<float>((y / 5) % 7 * 9 - 30);  // constant along rows
      } else {
        v = static_cast<float>(rng.below(200) - 100);
      }
      p.values[static_cast<std::size_t>(y) * p.stride + static_cast<std::size_t>(x)] = v;
    }
  }
  return p;
}

TEST(WindowCounts, VectorisedFormMatchesTheDefinition) {
  // Widths of one strip of windows and of several (the last one part of a vector), on every
  // instruction set this processor has.
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{8, 8},    {9, 12},   {23, 17}, {64, 9},
                                                         {101, 40}, {219, 13}, {263, 21}};
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (auto [w, h] : sizes) {
      const LumaPlane p = structured_plane(w, h, static_cast<std::uint64_t>(w * 1000 + h));
      const std::size_t stride = padded_stride(w);
      std::vector<std::uint8_t> key(stride * h), near(stride * h), key_ref(stride * h),
          near_ref(stride * h);
      WindowScratch scratch;
      count_windows(p.values.data(), p.stride, w, h, scratch, {key.data(), near.data(), stride});
      count_windows_reference(p.values.data(), p.stride, w, h,
                              {key_ref.data(), near_ref.data(), stride});
      int key_mismatch = 0, near_mismatch = 0, degenerate = 0;
      for (std::int32_t y = 0; y + 7 < h; ++y) {
        for (std::int32_t x = 0; x + 7 < w; ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x);
          // Floating-point order may move a coefficient across a threshold, never far.
          ASSERT_EQ(key[i] & 1, key_ref[i] & 1) << w << "x" << h << " at " << x << "," << y;
          ASSERT_LE(std::abs(key[i] - key_ref[i]), 2);
          ASSERT_LE(std::abs(near[i] - near_ref[i]), 1);
          key_mismatch += key[i] != key_ref[i];
          near_mismatch += near[i] != near_ref[i];
          degenerate += key[i] & 1;
        }
      }
      // Each plane alone, as the analysis computes them, is the same as both at once.
      std::vector<std::uint8_t> key_alone(stride * h), near_alone(stride * h);
      count_windows(p.values.data(), p.stride, w, h, scratch, {key_alone.data(), nullptr, stride});
      count_windows(p.values.data(), p.stride, w, h, scratch, {nullptr, near_alone.data(), stride});
      for (std::int32_t y = 0; y + 7 < h; ++y) {
        const auto row = static_cast<std::size_t>(y) * stride;
        ASSERT_TRUE(
            std::equal(key.begin() + row, key.begin() + row + (w - 7), key_alone.begin() + row));
        ASSERT_TRUE(
            std::equal(near.begin() + row, near.begin() + row + (w - 7), near_alone.begin() + row));
      }
      const int windows = (w - 7) * (h - 7);
      EXPECT_LE(key_mismatch, windows / 500 + 1) << w << "x" << h;
      EXPECT_LE(near_mismatch, windows / 500 + 1) << w << "x" << h;
      if (w > 60) {
        EXPECT_GT(degenerate, 0);
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// --- votes ---------------------------------------------------------------------------------

// For every pixel, the 64 windows over it searched directly: the best key must stand
// VOTE_MARGIN zeros above every other and not be degenerate.
std::vector<std::uint8_t> reference_votes(const std::vector<std::uint8_t>& key, std::size_t stride,
                                          std::int32_t w, std::int32_t h) {
  std::vector<std::uint8_t> votes(static_cast<std::size_t>(w * h), UNCOVERED);
  for (std::int32_t y = 7; y + 8 <= h; ++y) {
    for (std::int32_t x = 7; x + 8 <= w; ++x) {
      int best = -1, second = -1, origin = 0;
      for (std::int32_t wy = y - 7; wy <= y; ++wy) {
        for (std::int32_t wx = x - 7; wx <= x; ++wx) {
          const int k = key[static_cast<std::size_t>(wy) * stride + static_cast<std::size_t>(wx)];
          if (k > best) {
            second = best, best = k, origin = (wy % 8) * 8 + wx % 8;
          } else {
            second = std::max(second, k);
          }
        }
      }
      const bool clear = best / 2 - second / 2 >= VOTE_MARGIN;
      votes[static_cast<std::size_t>(y * w + x)] =
          clear && best % 2 == 0 ? static_cast<std::uint8_t>(origin) : NO_VOTE;
    }
  }
  return votes;
}

TEST(PixelVotes, SlidingBestTwoMatchTheDirectSearch) {
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{15, 15}, {16, 30}, {41, 23}, {100, 64}};
  for (auto [w, h] : sizes) {
    for (int range : {3, 20, 128}) {  // few key values: many ties
      Random rng{static_cast<std::uint64_t>(w * h * range)};
      const std::size_t stride = padded_stride(w);
      std::vector<std::uint8_t> key(stride * h);
      for (auto& k : key) k = static_cast<std::uint8_t>(rng.below(range));
      std::vector<std::uint8_t> votes(static_cast<std::size_t>(w * h));
      VoteScratch scratch;
      pixel_votes(key.data(), stride, w, h, scratch, votes.data(), static_cast<std::size_t>(w));
      ASSERT_EQ(votes, reference_votes(key, stride, w, h)) << w << "x" << h << " range " << range;
    }
  }
}

// --- significance --------------------------------------------------------------------------

TEST(Significance, BinomialTailMatchesTheSumForIntegers) {
  for (double p : {1.0 / 64, 0.5}) {
    for (int n : {1, 7, 40, 200}) {
      for (int k = 0; k <= n; k += std::max(1, n / 13)) {
        double tail = 0;
        for (int i = k; i <= n; ++i) {
          tail += std::exp(std::lgamma(n + 1.0) - std::lgamma(i + 1.0) - std::lgamma(n - i + 1.0) +
                           i * std::log(p) + (n - i) * std::log1p(-p));
        }
        EXPECT_NEAR(log10_binomial_tail(n, k, p), std::log10(tail),
                    1e-6 + 1e-9 * std::abs(std::log10(tail)))
            << n << " " << k << " " << p;
      }
    }
  }
  // Far tails stay finite and ordered; counts beyond n are capped.
  const double far = log10_binomial_tail(16384, 4000, 1.0 / 64);
  EXPECT_TRUE(std::isfinite(far));
  EXPECT_LT(far, -1000);
  EXPECT_LT(log10_binomial_tail(16384, 4001, 1.0 / 64), far);
  EXPECT_EQ(log10_binomial_tail(10, 12, 0.5), log10_binomial_tail(10, 10, 0.5));
}

// --- quantization steps ---------------------------------------------------------------------

TEST(ClusterSums, VectorisedFormMatchesTheReference) {
  Random rng{9};
  std::vector<float> values(1003), weights(1003);
  for (float& v : values) v = static_cast<float>(rng.uniform() * 400);
  for (float& w : weights) w = static_cast<float>(1 + rng.below(5));
  for (float q : {1.0f, 2.0f, 7.0f, 16.0f, 255.0f}) {
    for (std::size_t n : {std::size_t{3}, std::size_t{64}, values.size()}) {
      const ClusterSums fast = cluster_sums(values.data(), weights.data(), n, q);
      const ClusterSums reference = cluster_sums_reference(values.data(), weights.data(), n, q);
      EXPECT_NEAR(fast.cosine, reference.cosine, 1e-3 * static_cast<double>(n)) << q;
      EXPECT_NEAR(fast.residual, reference.residual, 1e-3 * static_cast<double>(n)) << q;
    }
  }
}

// A grey image made straight from quantized coefficients: Laplacian-like random
// coefficients, quantized with `table`, inverse transformed and rounded, as a decoder does.
Pixels quantized_image(const QuantSteps& table, std::int32_t blocks_x, std::int32_t blocks_y,
                       std::uint64_t seed) {
  const DctBasis& c = dct_basis();
  Pixels p{std::vector<std::uint8_t>(static_cast<std::size_t>(64 * blocks_x * blocks_y)),
           8 * blocks_x, 8 * blocks_y, 1};
  Random rng{seed};
  for (std::int32_t by = 0; by < blocks_y; ++by) {
    for (std::int32_t bx = 0; bx < blocks_x; ++bx) {
      double coefficient[64];
      for (std::size_t f = 0; f < 64; ++f) {
        const double scale = f == 0 ? 150.0 : 60.0 / (1.0 + static_cast<double>(f % 8 + f / 8));
        const double sign = rng.uniform() < 0.5 ? -1.0 : 1.0;
        const double magnitude = -scale * std::log(1.0 - rng.uniform());
        const double raw = f == 0 ? (rng.uniform() - 0.5) * 1200.0 : sign * magnitude;
        coefficient[f] = std::nearbyint(raw / table[f]) * table[f];
      }
      for (std::size_t y = 0; y < 8; ++y) {
        for (std::size_t x = 0; x < 8; ++x) {
          double v = 128;
          for (std::size_t f = 0; f < 64; ++f) v += c[f / 8][y] * c[f % 8][x] * coefficient[f];
          p.bytes[(static_cast<std::size_t>(by) * 8 + y) * static_cast<std::size_t>(p.width) +
                  static_cast<std::size_t>(bx) * 8 + x] = testing::to_byte(v);
        }
      }
    }
  }
  return p;
}

TEST(QuantizationSteps, KnownTablesAreRead) {
  QuantSteps foreign{};  // not an IJG table: rising along the diagonal
  for (std::size_t f = 0; f < 64; ++f)
    foreign[f] = static_cast<std::uint16_t>(2 + 3 * (f % 8 + f / 8));
  const QuantSteps tables[] = {ijg_table(30, false), ijg_table(75, false), ijg_table(95, false),
                               foreign};
  HistoryWorkspace ws;
  for (const QuantSteps& table : tables) {
    const Pixels image = quantized_image(table, 40, 30, table[5]);
    const History record = analyse_history(image.view(), ws);
    ASSERT_EQ(record.grid, std::optional<bool>(true));
    EXPECT_EQ(record.grid_x, 0);
    EXPECT_EQ(record.grid_y, 0);
    int determined = 0;
    for (std::size_t f = 0; f < 64; ++f) {
      if (record.luma_steps[f] == 0) continue;
      ++determined;
      // A clipped pixel or a rare coefficient may leave a step undetermined, never wrong.
      EXPECT_EQ(record.luma_steps[f], table[f]) << "frequency " << f;
    }
    EXPECT_GE(determined, 20);
    // Every table gets an equivalent quality, an IJG one its own.
    ASSERT_TRUE(record.quality_equivalent.has_value());
    if (record.quality.quality) {
      EXPECT_EQ(record.quality_equivalent, record.quality.quality);
    }
  }
}

struct StepCase {
  const char* what;
  int step;      // the multiples the coefficients sit at (0: spread evenly)
  double noise;  // half-width of the noise around them
  int small;     // coefficients of about +-2 mixed in, as smooth blocks' rounding leaves
  bool dc;
  int expected;
};

TEST(QuantizationSteps, SingleFrequencyRules) {
  const StepCase cases[] = {
      {"clustered at 7", 7, 0.3, 0, false, 7},
      {"clustered at 61, at +-61 only: not 62", 61, 0.3, 0, false, 61},
      {"clustered at 16 with decoder noise below 8", 16, 0.3, 40, false, 16},
      {"clustered at the integers only", 1, 0.15, 0, false, 1},
      {"no clustering", 0, 0.0, 0, false, 0},
      {"DC at 5, zero included", 5, 0.2, 0, true, 5},
  };
  StepSearchScratch scratch;
  for (const StepCase& c : cases) {
    Random rng{static_cast<std::uint64_t>(c.step * 31 + c.small)};
    std::vector<float> values;
    for (int i = 0; i < 600; ++i) {
      const int multiple = c.step == 61 ? (rng.below(2) ? 1 : -1) : rng.below(9) - 4;
      if (!c.dc && c.step > 1 && multiple == 0) continue;
      const double centre = c.step == 0 ? (rng.uniform() - 0.5) * 100 : c.step * multiple;
      values.push_back(static_cast<float>(centre + (rng.uniform() - 0.5) * 2 * c.noise));
    }
    for (int i = 0; i < c.small; ++i) values.push_back(rng.below(2) ? 2.1f : -1.5f);
    EXPECT_EQ(estimate_step(values.data(), values.size(), c.dc, 20, scratch).step, c.expected)
        << c.what;
    EXPECT_EQ(estimate_step(values.data(), 19, c.dc, 20, scratch).step, 0) << c.what << ": too few";
  }
  EXPECT_EQ(estimate_step(nullptr, 0, false, 20, scratch).step, 0);
}

// Steps the coefficients fit but do not determine are reported as 0; the quality fit still
// sees them (`fitted`).
struct UndeterminedCase {
  const char* what;
  double centre;            // the magnitude of the coefficients' one or first cluster
  std::vector<int> levels;  // the multiples of `step` they sit at, each equally often
  double step;
  int fitted;
  int reported;
};

TEST(QuantizationSteps, StepsTheEvidenceDoesNotDetermine) {
  const UndeterminedCase cases[] = {
      {"one level at 61: 60 and 62 are off by a unit", 61.0, {1}, 61.0, 61, 61},
      {"one level at 61.6, as an inexact decoder leaves it: 61 fits too", 61.6, {1}, 61.6, 62, 0},
      {"levels 2 and 3 of 20, none at 1: a repeated pattern, not a quantizer",
       20.0,
       {2, 3},
       20.0,
       20,
       0},
      {"levels 1 to 4 of 20", 20.0, {1, 2, 3, 4}, 20.0, 20, 20},
  };
  StepSearchScratch scratch;
  for (const UndeterminedCase& c : cases) {
    Random rng{7};
    std::vector<float> values;
    for (int i = 0; i < 400; ++i) {
      const int level = c.levels[static_cast<std::size_t>(i) % c.levels.size()];
      const double magnitude = c.centre + c.step * (level - 1) + (rng.uniform() - 0.5) * 0.6;
      values.push_back(static_cast<float>(rng.below(2) ? magnitude : -magnitude));
    }
    const FrequencyStep step = estimate_step(values.data(), values.size(), false, 20, scratch);
    EXPECT_EQ(step.fitted, c.fitted) << c.what;
    EXPECT_EQ(step.step, c.reported) << c.what;
  }
}

// --- whole analysis ---------------------------------------------------------------------------

// One grey channel of an RGB picture (its green): grey pixels are always exact luma, so the
// integer test runs on every one of them.
Pixels grey_of(const Pixels& rgb) {
  Pixels grey{{}, rgb.width, rgb.height, 1};
  for (std::size_t i = 1; i < rgb.bytes.size(); i += 3) grey.bytes.push_back(rgb.bytes[i]);
  return grey;
}

// No never-compressed picture, of any size, may show a grid: neither test may pass its
// false-alarm bound. The colour pictures rarely reach the integer test (their luma is
// mostly inexact); their grey copies always do.
TEST(History, NoGridInNeverCompressedPictures) {
  HistoryWorkspace ws;
  const std::int32_t sides[] = {8, 15, 16, 17, 24, 32, 33, 48, 64, 100, 160, 256};
  for (Picture kind : {Picture::NOISE, Picture::GRADIENT, Picture::SMOOTH, Picture::PHOTO}) {
    for (std::int32_t w : sides) {
      for (std::int32_t h : {w, w / 2 + 9}) {
        const Pixels rgb = make_picture(kind, w, h, static_cast<std::uint64_t>(w * 7 + h));
        for (const Pixels& image : {rgb, grey_of(rgb)}) {
          const History record = analyse_history(image.view(), ws);
          EXPECT_NE(record.grid, std::optional<bool>(true))
              << static_cast<int>(kind) << " " << w << "x" << h << " channels " << image.channels
              << " nfa " << record.log10_nfa.value_or(0);
          // Below about 48 pixels a side neither test could reach its bound: no verdict.
          // Above 100, textured pictures have one (ramps and slow sines may still be too flat).
          if (w < 32) {
            EXPECT_FALSE(record.grid.has_value()) << static_cast<int>(kind) << " " << w;
          }
          const bool textured = kind == Picture::NOISE || kind == Picture::PHOTO;
          if (w >= 100 && textured) {
            EXPECT_TRUE(record.grid.has_value()) << static_cast<int>(kind);
          }
        }
      }
    }
  }
  // Wider than the analysed area: the central area is used.
  const Pixels wide = make_picture(Picture::NOISE, 1100, 40, 1);
  EXPECT_EQ(analyse_history(wide.view(), ws).grid, std::optional<bool>(false));
}

// A grey screen-like picture: flat panels at random places and pixel strokes in text rows,
// whose straight edges repeat one window (and one outcome of the integer test's pairs) along
// their length.
Pixels grey_panels(std::uint64_t seed) {
  Random rng{seed};
  const std::int32_t w = 120 + rng.below(300), h = 100 + rng.below(200);
  Pixels grey{std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, 224), w, h, 1};
  auto fill = [&](std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                  std::uint8_t v) {
    for (std::int32_t y = std::max(y0, 0); y < std::min(y1, h); ++y) {
      for (std::int32_t x = std::max(x0, 0); x < std::min(x1, w); ++x) {
        grey.bytes[static_cast<std::size_t>(y) * w + x] = v;
      }
    }
  };
  for (int panel = 0; panel < 6; ++panel) {
    const std::int32_t x = rng.below(w), y = rng.below(h);
    fill(x, y, x + 20 + rng.below(w / 2), y + 10 + rng.below(h / 2),
         static_cast<std::uint8_t>(40 + rng.below(180)));
  }
  for (int stroke = 0; stroke < 300; ++stroke) {  // glyph-like dots and bars
    const std::int32_t row = 10 + 14 * rng.below(h / 14);
    const std::int32_t x = rng.below(w);
    fill(x, row + rng.below(7), x + 1 + rng.below(3), row + 7 + rng.below(2), 20);
  }
  return grey;
}

Pixels rgb_of(const Pixels& grey) {
  Pixels rgb{{}, grey.width, grey.height, 3};
  for (const std::uint8_t v : grey.bytes) rgb.bytes.insert(rgb.bytes.end(), 3, v);
  return rgb;
}

TEST(History, NoGridInGreyPanelsAndStrokes) {
  HistoryWorkspace ws;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    const Pixels grey = grey_panels(seed);
    const History record = analyse_history(grey.view(), ws);
    EXPECT_NE(record.grid, std::optional<bool>(true))
        << seed << " " << grey.width << "x" << grey.height << " nfa "
        << record.log10_nfa.value_or(0);
  }
}

// Their decodes at the highest qualities, through the exact and the fast inverse transform:
// the panels give the integer test few textured pairs, and the fast transform leaves the text
// rows' pairs at nearly even odds; the panels' edges show the grid when each distinct pair
// counts once (seed 104 at q 98 and 99 through the fast transform needs that).
TEST(History, ScreenLikeDecodesAreFoundAtTheirOrigin) {
  HistoryWorkspace ws;
  for (std::uint64_t seed = 101; seed <= 106; ++seed) {
    const Pixels picture = rgb_of(grey_panels(seed));
    for (const int quality : {98, 99, 100}) {
      for (const J_DCT_METHOD dct : {JDCT_ISLOW, JDCT_IFAST}) {
        for (const Sampling sampling : {Sampling::GREY, Sampling::S444}) {
          const std::int32_t d = static_cast<std::int32_t>(seed % 8);
          const Pixels decoded =
              crop(jpeg_round_trip(picture, quality, sampling, {.dct = dct}), d, 0);
          const History record = analyse_history(decoded.view(), ws);
          ASSERT_EQ(record.grid, std::optional<bool>(true))
              << seed << " q" << quality << " dct " << dct << " channels " << decoded.channels
              << " nfa " << record.log10_nfa.value_or(0);
          EXPECT_EQ(record.grid_x, (8 - d) % 8) << seed << " q" << quality;
          EXPECT_EQ(record.grid_y, 0) << seed << " q" << quality;
        }
      }
    }
  }
}

// At qualities 98 to 100 the zero test sees too few zeros; the integer test must find the
// grid, at the decode's origin, in colour and grey, uncropped and cropped.
TEST(History, HighestQualitiesAreFoundAtTheirOrigin) {
  struct Case {
    int quality;
    Sampling sampling;
    std::int32_t width, height, dx, dy;
  };
  const Case cases[] = {
      {98, Sampling::S420, 320, 240, 0, 0},  {99, Sampling::S444, 320, 240, 3, 5},
      {100, Sampling::S444, 320, 240, 0, 0}, {100, Sampling::S420, 200, 150, 5, 2},
      {100, Sampling::S422, 160, 120, 1, 7}, {99, Sampling::GREY, 240, 180, 0, 0},
      {100, Sampling::GREY, 200, 200, 6, 6}, {98, Sampling::GREY, 160, 120, 2, 0},
  };
  HistoryWorkspace ws;
  for (const Case& c : cases) {
    const Pixels photo = make_picture(Picture::PHOTO, c.width, c.height,
                                      static_cast<std::uint64_t>(c.quality + c.width));
    const Pixels decoded = crop(jpeg_round_trip(photo, c.quality, c.sampling), c.dx, c.dy);
    const History record = analyse_history(decoded.view(), ws);
    ASSERT_EQ(record.grid, std::optional<bool>(true))
        << c.quality << " " << c.width << " nfa " << record.log10_nfa.value_or(0);
    EXPECT_EQ(record.grid_x, (8 - c.dx) % 8) << c.quality << " " << c.width;
    EXPECT_EQ(record.grid_y, (8 - c.dy) % 8) << c.quality << " " << c.width;
  }
}

// A decode whose colours no 8-bit YCbCr gives: the decoder's luma (a grey decode at 98 to 100)
// with a smooth chroma at fractional precision, converted in floating point and rounded, as a
// conversion that interpolates halved chroma at more than 8 bits leaves it. Its luma read back
// is not the decoder's, yet the grid is found at the decode's origin, at 100 by the integer test.
Pixels with_fractional_chroma(const Pixels& grey) {
  Pixels rgb{std::vector<std::uint8_t>(grey.bytes.size() * 3), grey.width, grey.height, 3};
  for (std::int32_t y = 0; y < grey.height; ++y) {
    for (std::int32_t x = 0; x < grey.width; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(grey.width) +
                             static_cast<std::size_t>(x);
      const double luma = grey.bytes[at];
      const double cb = 6.0 * std::sin(0.043 * x + 0.017 * y);
      const double cr = 5.0 * std::cos(0.031 * x - 0.023 * y);
      const double channel[3] = {luma + 1.402 * cr, luma - 0.344136 * cb - 0.714136 * cr,
                                 luma + 1.772 * cb};
      for (std::size_t c = 0; c < 3; ++c) {
        rgb.bytes[3 * at + c] =
            static_cast<std::uint8_t>(std::clamp(std::lround(channel[c]), 0L, 255L));
      }
    }
  }
  return rgb;
}

TEST(History, HighestQualitiesWithoutTheDecodersLumaAreFound) {
  HistoryWorkspace ws;
  for (const int quality : {98, 99, 100}) {
    const Pixels photo =
        make_picture(Picture::PHOTO, 320, 240, static_cast<std::uint64_t>(quality));
    const std::int32_t d = quality % 8;
    const Pixels grey = crop(jpeg_round_trip(photo, quality, Sampling::GREY), d, d);
    ASSERT_EQ(grey.channels, 1);
    const Pixels decoded = with_fractional_chroma(grey);
    const History record = analyse_history(decoded.view(), ws);
    ASSERT_EQ(record.grid, std::optional<bool>(true))
        << quality << " nfa " << record.log10_nfa.value_or(0);
    if (quality == 100) {
      EXPECT_EQ(record.test, HistoryTest::INTEGERS);  // the zeros say nothing there
    }
    EXPECT_EQ(record.grid_x, (8 - d) % 8) << quality;
    EXPECT_EQ(record.grid_y, (8 - d) % 8) << quality;
  }
}

// The integer test on counts made by hand: blocks at origin (0, 0) always beat their partners.
// 64 such pairs make a grid when their windows are textured, and not yet when they are
// degenerate (constant along rows or columns: odd keys) or smooth (half their coefficients
// zero or more), whose pairs count for less; the area is the same.
TEST(IntegerGridTest, SmoothAndDegeneratePairsCountForLess) {
  constexpr std::int32_t SIDE = 72;
  const std::size_t stride = padded_stride(SIDE);
  std::vector<std::uint8_t> near(stride * SIDE), key(stride * SIDE);
  for (std::size_t y = 0; y < SIDE; ++y) {
    for (std::size_t x = 0; x < SIDE; ++x)
      near[y * stride + x] = x % 8 == 0 && y % 8 == 0 ? 40 : 20;
  }
  struct Case {
    std::uint8_t key;  // 2 x zeros (+ 1 when degenerate)
    bool found;
  };
  const Case cases[] = {
      {0, true}, {2 * 31, true}, {1, false}, {2 * 32, false}, {2 * 63 + 1, false}};
  double textured_nfa = 0.0;
  for (const Case& c : cases) {
    std::fill(key.begin(), key.end(), c.key);
    const GridDecision d = integer_grid_test(near.data(), key.data(), stride, SIDE, SIDE);
    EXPECT_EQ(d.found, c.found) << int{c.key};
    EXPECT_EQ(d.origin_x, 0);
    EXPECT_EQ(d.origin_y, 0);
    EXPECT_EQ(d.successes, 64);
    EXPECT_EQ(d.trials, 64);
    if (c.key == 0) {
      textured_nfa = d.log10_nfa;
    } else if (!c.found) {
      EXPECT_GT(d.log10_nfa, textured_nfa);
    }
  }
  // Wins and losses in equal numbers show nothing.
  for (std::size_t y = 4; y < SIDE; y += 16) {
    for (std::size_t x = 4; x < SIDE; x += 8) near[y * stride + x] = 60;
  }
  std::fill(key.begin(), key.end(), std::uint8_t{0});
  EXPECT_FALSE(integer_grid_test(near.data(), key.data(), stride, SIDE, SIDE).found);
}

// With the luma, pairs of windows that differ by constants count once. Every block beats
// its partner in pairs of smooth windows: 64 distinct pairs make a grid, 64 repeats of one
// pair (a picture that repeats one 8 x 8 tile, up to a constant per tile) do not, nor do the
// same counts without the luma (the repeats' factor alone).
TEST(IntegerGridTest, RepeatedPairsCountOnce) {
  constexpr std::int32_t SIDE = 72;
  const std::size_t stride = padded_stride(SIDE);
  std::vector<std::uint8_t> near(stride * SIDE), key(stride * SIDE, 2 * 40);
  for (std::size_t y = 0; y < SIDE; ++y) {
    for (std::size_t x = 0; x < SIDE; ++x)
      near[y * stride + x] = x % 8 == 0 && y % 8 == 0 ? 40 : 20;
  }
  Random rng{3};
  std::vector<float> distinct(stride * SIDE), tiled(stride * SIDE);
  for (std::size_t y = 0; y < SIDE; ++y) {
    for (std::size_t x = 0; x < SIDE; ++x) {
      distinct[y * stride + x] = static_cast<float>(rng.below(200)) - 100.0f;
      tiled[y * stride + x] = static_cast<float>((x % 8) * 5 + (y % 8) * 3 + (x / 8) * 7) - 60.0f;
    }
  }
  std::vector<std::uint64_t> records;
  const GridDecision apart =
      integer_grid_test(near.data(), key.data(), stride, SIDE, SIDE, distinct.data(), &records);
  EXPECT_TRUE(apart.found) << apart.log10_nfa;
  EXPECT_EQ(apart.successes, 64);
  const GridDecision repeated =
      integer_grid_test(near.data(), key.data(), stride, SIDE, SIDE, tiled.data(), &records);
  EXPECT_FALSE(repeated.found) << repeated.log10_nfa;
  EXPECT_FALSE(integer_grid_test(near.data(), key.data(), stride, SIDE, SIDE).found);
  // Ties tell nothing, repeated or not.
  std::fill(near.begin(), near.end(), std::uint8_t{20});
  const GridDecision ties =
      integer_grid_test(near.data(), key.data(), stride, SIDE, SIDE, distinct.data(), &records);
  EXPECT_FALSE(ties.decidable);
  EXPECT_EQ(ties.trials, 0);
}

TEST(History, TooSmallOrFlatCannotTell) {
  HistoryWorkspace ws;
  const Pixels tiny = make_picture(Picture::PHOTO, 12, 40, 2);
  EXPECT_FALSE(analyse_history(tiny.view(), ws).grid.has_value());
  Pixels flat = make_picture(Picture::PHOTO, 64, 64, 3);
  std::fill(flat.bytes.begin(), flat.bytes.end(), 90);
  const History record = analyse_history(flat.view(), ws);
  EXPECT_FALSE(record.grid.has_value());
  EXPECT_FALSE(record.log10_nfa.has_value());
  EXPECT_EQ(record.test, HistoryTest::NONE);
  EXPECT_FALSE(record.quality.quality.has_value());
}

// A decode cropped by (dx, dy) has its blocks starting at column (8 - dx) % 8 and row
// (8 - dy) % 8: every one of the 64 offsets must be found there.
TEST(History, CropsAtEveryOffsetAreFoundAtTheirOrigin) {
  const Pixels decoded =
      jpeg_round_trip(make_picture(Picture::PHOTO, 104, 104, 4), 80, Sampling::S420);
  ASSERT_FALSE(decoded.bytes.empty());
  HistoryWorkspace ws;
  for (std::int32_t dy = 0; dy < 8; ++dy) {
    for (std::int32_t dx = 0; dx < 8; ++dx) {
      const History record = analyse_history(crop(decoded, dx, dy).view(), ws);
      ASSERT_EQ(record.grid, std::optional<bool>(true)) << dx << "," << dy;
      EXPECT_EQ(record.grid_x, (8 - dx) % 8) << dx << "," << dy;
      EXPECT_EQ(record.grid_y, (8 - dy) % 8) << dx << "," << dy;
    }
  }
}

struct DecodeCase {
  int quality;
  Sampling sampling;
};

TEST(History, QualityOfLibjpegDecodes) {
  const Pixels photo = make_picture(Picture::PHOTO, 320, 240, 6);
  const DecodeCase cases[] = {{30, Sampling::S420}, {50, Sampling::S444},  {75, Sampling::S422},
                              {85, Sampling::GREY}, {90, Sampling::S420},  {95, Sampling::S444},
                              {98, Sampling::S420}, {100, Sampling::S444}, {100, Sampling::GREY}};
  HistoryWorkspace ws;
  for (const DecodeCase& c : cases) {
    const Pixels decoded = jpeg_round_trip(photo, c.quality, c.sampling);
    const History record = analyse_history(decoded.view(), ws);
    ASSERT_EQ(record.grid, std::optional<bool>(true)) << c.quality;
    EXPECT_EQ(record.quality.quality, std::optional<int>(c.quality)) << c.quality;
    EXPECT_LE(record.quality.low, c.quality);
    EXPECT_GE(record.quality.high, c.quality);
    EXPECT_GT(record.blocks, 100);
  }
}

// The same pixels as one grey channel or as RGB triples, and a workspace reused after a
// larger image, give the same record.
TEST(History, GreyViewsAndReusedWorkspaces) {
  const Pixels grey = jpeg_round_trip(make_picture(Picture::PHOTO, 96, 80, 8), 70, Sampling::GREY);
  Pixels rgb{{}, grey.width, grey.height, 3};
  for (std::uint8_t v : grey.bytes) rgb.bytes.insert(rgb.bytes.end(), {v, v, v});
  HistoryWorkspace fresh, reused;
  const Pixels large =
      jpeg_round_trip(make_picture(Picture::PHOTO, 300, 200, 9), 40, Sampling::S420);
  analyse_history(large.view(), reused);
  const History a = analyse_history(grey.view(), fresh);
  const History b = analyse_history(rgb.view(), reused);
  ASSERT_EQ(a.grid, std::optional<bool>(true));
  EXPECT_EQ(a.grid, b.grid);
  EXPECT_EQ(a.luma_steps, b.luma_steps);
  EXPECT_EQ(a.quality.quality, b.quality.quality);
  EXPECT_EQ(a.blocks, b.blocks);
  EXPECT_EQ(a.log10_nfa, b.log10_nfa);
}

// The public record carries every field of the internal one, on decodes found by each test,
// a picture without a grid, one too small to tell, and a grey view.
TEST(History, PublicRecordEqualsTheInternalOne) {
  const Pixels photo = make_picture(Picture::PHOTO, 200, 144, 11);
  const std::vector<Pixels> images = {
      jpeg_round_trip(photo, 75, Sampling::S420), jpeg_round_trip(photo, 100, Sampling::S444),
      jpeg_round_trip(photo, 85, Sampling::GREY), photo, make_picture(Picture::PHOTO, 12, 10, 12)};
  Analyser analyser;
  HistoryWorkspace ws;
  std::vector<HistoryTest> tests;
  for (const Pixels& image : images) {
    const History internal = analyse_history(image.view(), ws);
    const HistoryResult result = analyser.analyse_history(image.view());
    ASSERT_TRUE(result) << result.message;
    const HistoryRecord& r = result.record;
    EXPECT_EQ(r.jpeg_grid, internal.grid);
    EXPECT_EQ(r.grid_x, internal.grid_x);
    EXPECT_EQ(r.grid_y, internal.grid_y);
    EXPECT_EQ(r.log10_nfa, internal.log10_nfa);
    EXPECT_STREQ(name_of(r.test), internal.grid.value_or(false)
                                      ? (internal.test == HistoryTest::ZEROS ? "zeros" : "integers")
                                      : "");
    EXPECT_EQ(r.quality, internal.quality.quality);
    EXPECT_EQ(r.quality_low, internal.quality.low);
    EXPECT_EQ(r.quality_high, internal.quality.high);
    EXPECT_EQ(r.quality_confident, internal.quality.confident);
    EXPECT_TRUE(std::equal(r.luma_steps.begin(), r.luma_steps.end(), internal.luma_steps.begin(),
                           internal.luma_steps.end()));
    EXPECT_EQ(r.blocks, internal.blocks);
    EXPECT_EQ(r.subsampling, internal.subsampling);
    EXPECT_TRUE(std::equal(r.chroma_steps.begin(), r.chroma_steps.end(),
                           internal.chroma_steps.begin(), internal.chroma_steps.end()));
    EXPECT_EQ(r.chroma_blocks, internal.chroma_blocks);
    tests.push_back(r.test);
  }
  EXPECT_EQ(analyser.analyse_history(images[0].view()).record.quality, std::optional<int>(75));
  EXPECT_EQ(analyser.analyse_history(images[0].view()).record.subsampling, Subsampling::S420);
  EXPECT_EQ(tests,
            (std::vector<HistoryTest>{HistoryTest::ZEROS, HistoryTest::INTEGERS, HistoryTest::ZEROS,
                                      HistoryTest::NONE, HistoryTest::NONE}));
  EXPECT_EQ(analyser.analyse_history(images[4].view()).record.jpeg_grid, std::nullopt);
  // A view no image can have fails as in analyse.
  const HistoryResult bad = analyser.analyse_history(ImageView{nullptr, 8, 8, 24, 3});
  EXPECT_EQ(bad.failure, Failure::BAD_VIEW);
  EXPECT_EQ(bad.message, analyser.analyse(ImageView{nullptr, 8, 8, 24, 3}).message);
}

TEST(History, VotesOfARectangleGatherAtTheGrid) {
  const Pixels decoded =
      jpeg_round_trip(make_picture(Picture::PHOTO, 160, 120, 10), 60, Sampling::S420);
  HistoryWorkspace ws;
  std::vector<std::uint8_t> votes(80 * 64);
  history_votes(decoded.view(), 40, 32, 80, 64, ws, votes.data(), 80);
  const VoteTally tally = tally_votes(votes.data(), 80, 0, 0, 80, 64);
  EXPECT_EQ(tally.pixels, (80 - 14) * (64 - 14));
  const auto best = std::max_element(tally.votes.begin(), tally.votes.end()) - tally.votes.begin();
  EXPECT_EQ(best, 0);
  EXPECT_EQ(votes[0], UNCOVERED);
  EXPECT_EQ(votes[7 * 80 + 6], UNCOVERED);
}

// --- IJG quality ------------------------------------------------------------------------------

TEST(IjgTable, KnownTablesAndClamps) {
  const QuantSteps q50 = ijg_table(50, false);
  EXPECT_EQ(q50[0], 16);
  EXPECT_EQ(q50[63], 99);
  const QuantSteps q75 = ijg_table(75, false);
  const QuantSteps q75_row = {8, 6, 5, 8, 12, 20, 26, 31};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(q75[i], q75_row[i]) << i;
  const QuantSteps c90 = ijg_table(90, true);
  EXPECT_EQ(c90[0], 3);    // (17 * 20 + 50) / 100
  EXPECT_EQ(c90[63], 20);  // (99 * 20 + 50) / 100
  for (std::uint16_t s : ijg_table(100, false)) EXPECT_EQ(s, 1);
  for (std::uint16_t s : ijg_table(1, true)) EXPECT_EQ(s, 255);
  EXPECT_EQ(ijg_table(0, false), ijg_table(1, false));
  EXPECT_EQ(ijg_table(101, true), ijg_table(100, true));
}

TEST(IjgQuality, EveryQualityIsFoundFromItsOwnTable) {
  for (int q = MIN_QUALITY; q <= MAX_QUALITY; ++q) {
    const QualityEstimate e = estimate_ijg_quality(ijg_table(q, false));
    ASSERT_TRUE(e.quality.has_value()) << q;
    EXPECT_EQ(*e.quality, q);
    EXPECT_EQ(e.low, q);
    EXPECT_EQ(e.high, q);
    EXPECT_TRUE(e.confident) << q;
    EXPECT_EQ(e.determined, DCT_COEFFICIENTS);
    EXPECT_EQ(e.disagreeing, 0);
  }
}

// The high frequencies are undetermined in most decodes and a few steps come out wrong:
// the quality survives both, and the range widens where the few known steps allow several Q.
TEST(IjgQuality, PartialAndNoisySteps) {
  for (int q = MIN_QUALITY; q <= MAX_QUALITY; ++q) {
    QuantSteps steps = ijg_table(q, false);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (i % 8 + i / 8 > 4) steps[i] = 0;  // only the 15 lowest frequencies known
    }
    steps[1] = static_cast<std::uint16_t>(steps[1] + 1);  // two wrong steps
    steps[8] = static_cast<std::uint16_t>(steps[8] * 2);
    const QualityEstimate e = estimate_ijg_quality(steps);
    ASSERT_TRUE(e.quality.has_value()) << q;
    EXPECT_LE(e.low, q);
    EXPECT_GE(e.high, q);
    EXPECT_EQ(e.determined, 15);
    EXPECT_LE(e.disagreeing, 2);
    EXPECT_TRUE(e.confident) << q;
  }
}

// Luma steps that 74 and 75 share cannot tell those qualities apart; the chrominance table the
// same quality scaled does.
TEST(IjgQuality, ChromaTellsQualitiesTheLumaCannot) {
  const QuantSteps q74 = ijg_table(74, false), q75 = ijg_table(75, false);
  QuantSteps shared{};
  for (std::size_t i = 0; i < shared.size(); ++i) {
    if (q74[i] == q75[i]) shared[i] = q74[i];
  }
  const QualityEstimate fit = estimate_ijg_quality(shared);
  ASSERT_TRUE(fit.quality.has_value());
  ASSERT_LE(fit.low, 74);
  ASSERT_GE(fit.high, 75);
  QuantSteps two_chroma{};  // two chroma steps of 74's table, 51 and 14 (75's: 50 and 13)
  two_chroma[4] = ijg_table(74, true)[4];
  two_chroma[10] = ijg_table(74, true)[10];
  const QuantSteps q80 = ijg_table(80, false);
  struct Case {
    const char* name;
    const QuantSteps& fitted;
    const QualityEstimate estimate;
    QuantSteps chroma;
    std::optional<int> quality;
  };
  const Case cases[] = {
      {"the chroma of 74", shared, fit, ijg_table(74, true), 74},
      {"the chroma of 75", shared, fit, ijg_table(75, true), 75},
      {"two chroma steps of 74", shared, fit, two_chroma, 74},
      {"no chroma step", shared, fit, QuantSteps{}, fit.quality},
      {"the chroma of a quality outside the range", shared, fit, ijg_table(90, true), fit.quality},
      {"a range of one quality", q80, estimate_ijg_quality(q80), ijg_table(81, true), 80},
      {"no quality", QuantSteps{}, QualityEstimate{}, ijg_table(80, true), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quality_the_chroma_tells(c.fitted, c.estimate, c.chroma), c.quality) << c.name;
  }
}

// The confidence the tight steps weigh: four or more of them that only one quality's table
// fits decide it either way; fewer leave it to the fit, which must also name one quality.
TEST(IjgQuality, ConfidenceWeighedAgainstTheTightSteps) {
  const QuantSteps q80 = ijg_table(80, false);
  QuantSteps three{};  // the DC and two steps of q80: too few to single out a table
  three[0] = q80[0];
  three[1] = q80[1];
  three[8] = q80[8];
  QuantSteps no_table = three;  // a step of 250 at (1, 0) is no quality's
  no_table[1] = 250;
  QuantSteps dc{};  // one step that many tables share
  dc[0] = q80[0];
  const QualityEstimate fit = estimate_ijg_quality(q80);
  ASSERT_TRUE(fit.confident);
  QualityEstimate unconfident = fit;
  unconfident.confident = false;
  QualityEstimate other = estimate_ijg_quality(ijg_table(75, false));
  ASSERT_TRUE(other.confident);
  QualityEstimate wide = fit;  // a fit whose range holds two qualities
  wide.low = 79;
  struct Case {
    const char* name;
    const QualityEstimate& estimate;
    QuantSteps tight;
    bool confident;
  };
  const Case cases[] = {
      {"the tight steps single out the fit's quality", unconfident, q80, true},
      {"... another quality", other, q80, false},
      {"too few tight steps for an unconfident fit", unconfident, three, false},
      {"... a confident fit, but they fit several tables", fit, three, false},
      {"... a confident fit, and they fit no table", fit, no_table, true},
      {"no tight steps, confident fit", fit, QuantSteps{}, true},
      {"no tight steps, fit of two qualities", wide, QuantSteps{}, false},
      {"a tight step that several tables share", fit, dc, false},
  };
  for (const Case& c : cases) {
    const QualityEstimate e = with_weighed_confidence(c.estimate, c.tight);
    EXPECT_EQ(e.confident, c.confident) << c.name;
    EXPECT_EQ(e.quality, c.estimate.quality) << c.name;
    EXPECT_EQ(e.low, c.estimate.low) << c.name;
    EXPECT_EQ(e.high, c.estimate.high) << c.name;
  }
}

// A quantizer leaves nothing between the decoder's noise and half its step: a step whose
// dead zone holds as many coefficients as its multiples is content, not a quantizer.
TEST(QuantizationSteps, StepWithACrowdedDeadZoneIsNotReported) {
  struct Case {
    const char* what;
    double inside;  // the magnitude of the coefficients below half the step
    int inside_count;
    int reported;
  };
  const Case cases[] = {
      {"as many at 48 as at 144", 48.0, 200, 0},
      {"a third as many at 48", 48.0, 70, 144},
      {"as many at 2, the decoder's rounding", 2.0, 200, 144},
  };
  StepSearchScratch scratch;
  for (const Case& c : cases) {
    Random rng{11};
    std::vector<float> values;
    const auto add = [&](double magnitude) {
      const double m = magnitude + (rng.uniform() - 0.5) * 0.6;
      values.push_back(static_cast<float>(rng.below(2) ? m : -m));
    };
    for (int i = 0; i < 200; ++i) add(144.0);
    for (int i = 0; i < c.inside_count; ++i) add(c.inside);
    const FrequencyStep step = estimate_step(values.data(), values.size(), false, 20, scratch);
    EXPECT_EQ(step.fitted, 144) << c.what;
    EXPECT_EQ(step.step, c.reported) << c.what;
  }
}

TEST(IjgQuality, OnlyStepsTheFitSupportsAreReported) {
  for (int q : {10, 50, 75, 97}) {
    QuantSteps steps = ijg_table(q, false);
    for (std::size_t i = 40; i < steps.size(); ++i) steps[i] = 0;  // undetermined stay 0
    steps[1] = static_cast<std::uint16_t>(steps[1] * 2);           // misread: twice the step
    steps[9] = static_cast<std::uint16_t>(steps[9] + 1);           // misread: a unit off
    const QuantSteps reported = steps_the_fit_supports(steps, estimate_ijg_quality(steps));
    const QuantSteps table = ijg_table(q, false);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const bool kept = i < 40 && i != 1 && i != 9;
      EXPECT_EQ(reported[i], kept ? table[i] : 0) << "q " << q << ", frequency " << i;
    }
  }
  // A quality that is not confident vouches for no step when only 3 agree with its table.
  QuantSteps few{};
  const QuantSteps q60 = ijg_table(60, false);
  for (std::size_t i : {0, 1, 8}) few[i] = q60[i];
  const QualityEstimate few_fit = estimate_ijg_quality(few);
  ASSERT_TRUE(few_fit.quality.has_value());
  ASSERT_FALSE(few_fit.confident);
  EXPECT_EQ(steps_the_fit_supports(few, few_fit), QuantSteps{});
}

TEST(IjgQuality, StepsTheFitCannotVouchForAreNotReported) {
  const auto low_frequencies = [](const QuantSteps& table, auto factor) {
    QuantSteps steps{};
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (i % 8 + i / 8 <= 3) steps[i] = static_cast<std::uint16_t>(table[i] * factor(i));
    }
    return steps;
  };
  // A picture saved at quality 62 after a coarser save: each step two or three times the
  // file's, which no IJG table fits; the pixels cannot tell that table from these steps.
  const QuantSteps q62 = ijg_table(62, false);
  const QuantSteps twice = low_frequencies(q62, [](std::size_t i) { return i % 3 == 0 ? 3 : 2; });
  ASSERT_FALSE(estimate_ijg_quality(twice).quality.has_value());
  EXPECT_EQ(steps_the_fit_supports(twice, estimate_ijg_quality(twice)), QuantSteps{});

  // From blocks with clipped channels: only with a confident quality.
  const QuantSteps q80 = low_frequencies(ijg_table(80, false), [](std::size_t) { return 1; });
  const QualityEstimate confident = estimate_ijg_quality(q80);
  ASSERT_TRUE(confident.confident);
  EXPECT_EQ(steps_the_fit_supports(q80, confident, true), q80);
  QuantSteps three{};
  for (std::size_t i : {0, 1, 8, 9, 16}) three[i] = q80[i];
  const QualityEstimate unconfident = estimate_ijg_quality(three);
  ASSERT_TRUE(unconfident.quality.has_value());
  ASSERT_FALSE(unconfident.confident);
  EXPECT_EQ(steps_the_fit_supports(three, unconfident), three);
  EXPECT_EQ(steps_the_fit_supports(three, unconfident, true), QuantSteps{});
}

TEST(IjgQuality, StepsOfOtherTablesReportedWhereTheyAreConsistent) {
  // ffmpeg's mjpeg luminance table at -q:v 3: no IJG quality fits it.
  const QuantSteps ffmpeg = {8, 6,  7,  8,  9,  10, 10, 12, 6,  6,  8,  9,  10, 10, 12, 13,
                             7, 8,  9,  10, 10, 12, 12, 14, 8,  8,  9,  10, 10, 12, 13, 15,
                             8, 9,  10, 10, 12, 13, 15, 18, 9,  10, 10, 12, 13, 15, 18, 21,
                             9, 10, 10, 12, 14, 17, 21, 25, 10, 10, 13, 14, 17, 21, 25, 31};
  ASSERT_FALSE(estimate_ijg_quality(ffmpeg).quality.has_value());
  const auto with = [](QuantSteps s, std::size_t i, std::uint16_t v) {
    s[i] = v;
    return s;
  };
  const auto diagonal = [](const QuantSteps& s, std::size_t count, std::size_t first = 0) {
    QuantSteps kept{};  // (first, 0), (first + 1, 1), ...
    for (std::size_t k = 0; k < count; ++k) kept[first + 9 * k] = s[first + 9 * k];
    return kept;
  };
  // A smooth table of neither family: IJG's quality 75 less fine by a unit everywhere.
  QuantSteps other = ijg_table(75, false);
  for (std::uint16_t& step : other) ++step;
  struct Case {
    const char* what;
    QuantSteps steps;
    QuantSteps reported;
  };
  const Case cases[] = {
      {"a whole table of another encoder", ffmpeg, ffmpeg},
      {"a step read twice too large", with(ffmpeg, 9, 12), with(ffmpeg, 9, 0)},
      {"a step read as a third", with(ffmpeg, 2, 2), with(ffmpeg, 2, 0)},
      {"six steps", diagonal(ffmpeg, 6), diagonal(ffmpeg, 6)},
      {"four steps of ffmpeg's family, which its table vouches for", diagonal(ffmpeg, 4, 2),
       diagonal(ffmpeg, 4, 2)},
      {"three steps of it", diagonal(ffmpeg, 3, 2), QuantSteps{}},
      {"a single-level step read a unit high, within 1.5 of the nearest IJG table",
       with(with(ffmpeg, 40, 10), 56, 11), with(with(ffmpeg, 40, 0), 56, 0)},
      {"three steps off ffmpeg's table: no longer its family",
       with(with(with(ffmpeg, 9, 7), 18, 10), 27, 11),
       with(with(with(ffmpeg, 9, 7), 18, 10), 27, 11)},
      {"six steps of another table", diagonal(other, 6, 1), diagonal(other, 6, 1)},
      {"five steps of another table", diagonal(other, 5, 1), QuantSteps{}},
      {"scattered steps", {3, 120, 2, 96, 40, 52}, QuantSteps{}},
  };
  for (const Case& c : cases) {
    const QualityEstimate fit = estimate_ijg_quality(c.steps);
    ASSERT_FALSE(fit.quality.has_value()) << c.what;
    EXPECT_EQ(steps_the_fit_supports(c.steps, fit), c.reported) << c.what;
  }
  // Without an IJG quality only the steps whose coefficients sit tightly count; with one, its
  // table vouches for them all.
  const QuantSteps loose_dc = with(ffmpeg, 0, 0);
  EXPECT_EQ(steps_the_fit_supports(ffmpeg, estimate_ijg_quality(ffmpeg), false, &loose_dc),
            loose_dc);
  const QuantSteps q80 = ijg_table(80, false);
  const QuantSteps none{};
  EXPECT_EQ(steps_the_fit_supports(q80, estimate_ijg_quality(q80), false, &none), q80);
}

TEST(IjgQuality, UnconfidentQualityWithManyStepsOffVouchesForNone) {
  // Five steps of quality 40's table and five misread ones (a picture saved twice shows such
  // a mix): the fit is not confident and a third of the steps are off.
  const QuantSteps q40 = ijg_table(40, false);
  QuantSteps mixed{};
  for (std::size_t i : {0, 1, 2, 8, 9}) mixed[i] = q40[i];
  const QuantSteps kept = mixed;
  for (std::size_t i : {3, 10, 16, 17, 24}) mixed[i] = static_cast<std::uint16_t>(q40[i] * 3);
  const QualityEstimate fit = estimate_ijg_quality(mixed);
  ASSERT_TRUE(fit.quality.has_value());
  ASSERT_FALSE(fit.confident);
  EXPECT_EQ(steps_the_fit_supports(mixed, fit), QuantSteps{});
  // With only two off, the five that agree are reported.
  QuantSteps fewer_off = kept;
  for (std::size_t i : {3, 10}) fewer_off[i] = static_cast<std::uint16_t>(q40[i] * 3);
  const QualityEstimate fewer_fit = estimate_ijg_quality(fewer_off);
  ASSERT_TRUE(fewer_fit.quality.has_value());
  EXPECT_EQ(steps_the_fit_supports(fewer_off, fewer_fit), kept);
}

TEST(IjgQuality, NearestQualityOfAnyTable) {
  for (int q : {5, 30, 50, 75, 90, 97, 100}) {
    EXPECT_EQ(ijg_quality_equivalent(ijg_table(q, false)), q) << q;
  }
  struct Case {
    const char* what;
    QuantSteps steps;
    int low, high;  // the nearest quality lies in low..high
  };
  const auto scaled = [](int q, int numerator, int denominator, std::size_t known) {
    QuantSteps s = ijg_table(q, false);
    for (std::size_t i = 0; i < s.size(); ++i) {
      s[i] =
          i < known ? static_cast<std::uint16_t>(std::max(1, s[i] * numerator / denominator)) : 0;
    }
    return s;
  };
  // A table shaped otherwise than IJG's: the low frequencies (u + v <= 4) of one quality,
  // the others far finer, as ffmpeg's are.
  const auto flatter_above = [](QuantSteps s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (i % 8 + i / 8 > 4) s[i] = static_cast<std::uint16_t>(std::max(1, s[i] / 3));
    }
    return s;
  };
  const Case cases[] = {
      {"q 50's table times 1.1, rounded down (scale 110 % or a little less: quality 45 to 47)",
       scaled(50, 11, 10, 64), 45, 47},
      {"q 80's table halved (scale 20 %: quality 90)", scaled(80, 1, 2, 64), 89, 91},
      {"q 50's table, 10 steps known, times 2 (scale 200 %: quality 25)", scaled(50, 2, 1, 10), 24,
       26},
      {"q 50's low frequencies (q 51's too), the others a third: the low frequencies decide",
       flatter_above(ijg_table(50, false)), 50, 51},
  };
  for (const Case& c : cases) {
    const std::optional<int> q = ijg_quality_equivalent(c.steps);
    ASSERT_TRUE(q.has_value()) << c.what;
    EXPECT_GE(*q, c.low) << c.what;
    EXPECT_LE(*q, c.high) << c.what;
  }
  EXPECT_FALSE(ijg_quality_equivalent(scaled(50, 1, 1, 2)).has_value());  // two steps: none
  EXPECT_FALSE(ijg_quality_equivalent(QuantSteps{}).has_value());
}

TEST(IjgQuality, TooFewStepsOrNoFittingTable) {
  QuantSteps two{};
  two[0] = 8;
  two[1] = 6;
  const QualityEstimate few = estimate_ijg_quality(two);
  EXPECT_FALSE(few.quality.has_value());
  EXPECT_EQ(few.determined, 2);
  EXPECT_FALSE(few.confident);

  QuantSteps three = two;  // three steps of the q 75 table: a quality, not a confident one
  three[2] = 5;
  const QualityEstimate some = estimate_ijg_quality(three);
  ASSERT_TRUE(some.quality.has_value());
  EXPECT_LE(some.low, 75);
  EXPECT_GE(some.high, 75);
  EXPECT_FALSE(some.confident);

  // Growing along the diagonal instead of the rows: no IJG table fits.
  QuantSteps foreign{};
  for (std::size_t i = 0; i < foreign.size(); ++i) {
    foreign[i] = static_cast<std::uint16_t>(3 + 7 * (i % 8) * (i / 8));
  }
  const QualityEstimate none = estimate_ijg_quality(foreign);
  EXPECT_FALSE(none.quality.has_value());
  EXPECT_EQ(none.low, 0);
  EXPECT_EQ(none.high, 0);
  EXPECT_FALSE(none.confident);
  EXPECT_EQ(none.determined, DCT_COEFFICIENTS);
}

// --- an earlier grid ----------------------------------------------------------------------

struct EarlierCase {
  Picture picture;
  std::int32_t width, height;
  int first_quality;  // 0: never compressed before
  int second_quality;
  Sampling sampling;
};

// The decode of a second compression at `second_quality` of `picture`, first compressed at
// `first_quality` (when not 0) and cropped by (3, 5), as a JPEG file holds it.
Pixels recompressed(const EarlierCase& c, std::uint64_t seed) {
  Pixels image = make_picture(c.picture, c.width + 3, c.height + 5, seed);
  if (c.first_quality != 0) image = jpeg_round_trip(image, c.first_quality, Sampling::S420);
  return jpeg_round_trip(crop(image, 3, 5), c.second_quality, c.sampling);
}

GridDecision earlier_grid_of(const Pixels& decoded, HistoryWorkspace& ws) {
  return earlier_grid_test(analyse_history(decoded.view(), ws), 0, 0);
}

// A history whose own grid is at (0, 0), with `per_origin` votes on every origin, many
// more on the file's own, and `extra` more on one other origin.
History history_with_votes(std::int64_t per_origin, std::size_t origin, std::int64_t extra) {
  History h;
  h.grid = true;
  h.votes.votes.fill(per_origin);
  h.votes.votes[0] += 100 * per_origin;
  h.votes.votes[origin] += extra;
  return h;
}

// The rules on hand-made votes: a surplus off the file's grid lines is found there; the same
// surplus in line with the file's grid is not looked at; too few votes cannot tell; a
// history that did not see the file's own grid cannot tell either.
TEST(EarlierGrid, RulesOnVotes) {
  const GridDecision off_line = earlier_grid_test(history_with_votes(640, 8 * 3 + 5, 6400), 0, 0);
  EXPECT_TRUE(off_line.decidable);
  EXPECT_TRUE(off_line.found);
  EXPECT_EQ(off_line.origin_x, 5);
  EXPECT_EQ(off_line.origin_y, 3);
  EXPECT_LT(off_line.log10_nfa, -10.0);
  EXPECT_FALSE(earlier_grid_test(history_with_votes(640, 8 * 3 + 0, 6400), 0, 0).found);
  EXPECT_FALSE(earlier_grid_test(history_with_votes(640, 8 * 0 + 5, 6400), 0, 0).found);
  const GridDecision even = earlier_grid_test(history_with_votes(640, 0, 0), 0, 0);
  EXPECT_TRUE(even.decidable);
  EXPECT_FALSE(even.found);
  EXPECT_GT(even.log10_nfa, 0.0);
  EXPECT_FALSE(earlier_grid_test(history_with_votes(10, 8 * 3 + 5, 100), 0, 0).decidable);
  History unseen = history_with_votes(640, 8 * 3 + 5, 6400);
  unseen.grid = false;
  EXPECT_FALSE(earlier_grid_test(unseen, 0, 0).decidable);
  History elsewhere = history_with_votes(640, 8 * 3 + 5, 6400);
  elsewhere.grid_x = 5;
  EXPECT_FALSE(earlier_grid_test(elsewhere, 0, 0).decidable);
  // The file's own origin other than (0, 0): the lines move with it.
  History moved = history_with_votes(640, 8 * 3 + 5, 6400);
  moved.votes.votes[8 * 2 + 1] += 100 * 640;
  moved.grid_x = 1;
  moved.grid_y = 2;
  EXPECT_TRUE(earlier_grid_test(moved, 1, 2).found);
  EXPECT_FALSE(earlier_grid_test(moved, 5, 2).found);
}

// A picture compressed, cropped by (3, 5) and compressed again: the first grid's blocks now
// start at column 5 and row 3.
TEST(EarlierGrid, CropBetweenTwoCompressionsIsFoundAtItsOrigin) {
  const EarlierCase cases[] = {{Picture::NOISE, 256, 256, 50, 85, Sampling::S420},
                               {Picture::NOISE, 256, 256, 60, 90, Sampling::S420},
                               {Picture::NOISE, 256, 256, 75, 90, Sampling::S444},
                               {Picture::NOISE, 128, 128, 60, 90, Sampling::S420},
                               {Picture::SMOOTH, 256, 256, 60, 95, Sampling::S420},
                               {Picture::SMOOTH, 256, 256, 85, 95, Sampling::GREY}};
  HistoryWorkspace ws;
  for (const EarlierCase& c : cases) {
    const Pixels decoded = recompressed(c, 1);
    ASSERT_FALSE(decoded.bytes.empty());
    const GridDecision d = earlier_grid_of(decoded, ws);
    ASSERT_TRUE(d.found) << c.first_quality << " " << c.second_quality << " " << d.log10_nfa;
    EXPECT_EQ(d.origin_x, 5);
    EXPECT_EQ(d.origin_y, 3);
  }
}

// Pictures saved as JPEG once, at several qualities, show no earlier grid; nor do the
// never-compressed pictures themselves (they show no grid of their own to begin with).
TEST(EarlierGrid, SingleCompressionsShowNone) {
  HistoryWorkspace ws;
  for (const Picture picture :
       {Picture::PHOTO, Picture::SMOOTH, Picture::GRADIENT, Picture::NOISE}) {
    for (const std::uint64_t seed : {1, 2}) {
      const Pixels original = make_picture(picture, 256, 256, seed);
      const GridDecision raw = earlier_grid_of(original, ws);
      EXPECT_FALSE(raw.found) << static_cast<int>(picture);
      for (const int quality : {50, 75, 90, 95}) {
        const GridDecision d =
            earlier_grid_of(jpeg_round_trip(original, quality, Sampling::S420), ws);
        EXPECT_FALSE(d.found) << static_cast<int>(picture) << " q" << quality << " " << d.log10_nfa;
        if (d.decidable) {
          EXPECT_GT(d.log10_nfa, -1.0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace ombrel
