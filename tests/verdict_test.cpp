// The block-interior colour census, the score and the verdict line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "colour/round_trip_map.hpp"
#include "verdict/colour_census.hpp"
#include "verdict/score.hpp"

namespace ombrel {
namespace {

constexpr double FULL_RATIO = 16776960.0 / 4006682.0;  // every remaining sample reachable

// --- Score ---

TEST(Score, ColourStepsAndFallback) {
  struct Case {
    double grid, ratio;
    std::uint32_t distinct;
    double score;
  };
  const Case cases[] = {
      {1.2, 1.0, 0, 1.2},                               // neutral evidence: the grid score alone
      {1.0, 1.0, 0, 1.0},      {1.0, 3.0, 20000, 3.0},  // row 4 passes whatever the grid says
      {1.0, 3.9, 7179, 1.0},   // 3.9 is judged by row 2: 27998.1 is too few
      {1.0, 3.9, 7180, 3.9},   // 28002 passes
      {1.0, 3.0, 16384, 1.0},  // product exactly 49152: no pass
      {1.0, 3.0, 16385, 3.0},  {1.0, 2.0, 1000000, 1.0},  // 2.0 passes no row
      {1.05, 4.0, 6000, 4.2},                             // no row, but the fallback
      {1.04, 4.0, 6000, 1.04},  // the fallback needs a grid score above 1.04
      {1.05, 1.5, 0, 1.575},   {1.04, 1.5, 0, 1.04},
      {1.2, 1.1, 0, 1.2},  // the fallback needs a ratio above 1.1
      {1.0, 4.1, 0, 1.0},  // no colours pass no row
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(compute_score(c.grid, ColourEvidence{c.ratio, c.distinct}), c.score)
        << c.grid << " " << c.ratio << " " << c.distinct;
  }
}

TEST(Verdict, Lines) {
  struct Case {
    double score;
    Smoothing smoothing;
    std::int32_t sx, sy;
    const char* line;
  };
  const Case cases[] = {
      {1.2, Smoothing::NONE, 0, 0,
       " 1.200 ! YES, this looks like an Ombrel image, no smoothing.\n"},
      {1.15, Smoothing::BOTH, 0, 0,
       " 1.150 ! YES, this looks like an Ombrel image with smoothing.\n"},
      {1.5, Smoothing::VERTICAL, 0, 0, " 1.500 ! YES, this looks like an Ombrel image.\n"},
      {1.5, Smoothing::HORIZONTAL, 0, 0, " 1.500 ! YES, this looks like an Ombrel image.\n"},
      {1.5, Smoothing::NONE, 0, 5,
       " 1.500 ! YES, this looks like an Ombrel image, no smoothing, shifts: 0, 5.\n"},
      {1.5, Smoothing::BOTH, 7, 2,
       " 1.500 ! YES, this looks like an Ombrel image with smoothing, shifts: 7, 2.\n"},
      {1.5, Smoothing::HORIZONTAL, 4, 0,
       " 1.500 ! YES, this looks like an Ombrel image, shifts: 4, 0.\n"},
      {12.3456, Smoothing::NONE, 0, 0,
       "12.346 ! YES, this looks like an Ombrel image, no smoothing.\n"},
      {123.0, Smoothing::NONE, 0, 0,
       "123.000 ! YES, this looks like an Ombrel image, no smoothing.\n"},
      {1.1499, Smoothing::NONE, 3, 3, " 1.150   Maybe. Try better methods.\n"},
      {1.05, Smoothing::BOTH, 1, 1, " 1.050   Maybe. Try better methods.\n"},
      {1.0499, Smoothing::NONE, 0, 0, " 1.050   NO,  this doesn't look like an Ombrel image.\n"},
      {1.0, Smoothing::BOTH, 6, 6, " 1.000   NO,  this doesn't look like an Ombrel image.\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_verdict(c.score, c.smoothing, c.sx, c.sy), c.line);
}

// The score's digits are printf's "%6.3f", which the line was first written with: at the
// halfway points of the third decimal (where the binary value decides the rounding), at
// widths from one digit to many, negative, non-finite, and over random scores; and the shifts
// at the ends of their range.
TEST(Score, VerdictLineDigitsAsPrintf) {
  const auto printf_line = [](double score, std::int32_t sx, std::int32_t sy) {
    char number[400];
    std::snprintf(number, sizeof number, "%6.3f", score);
    std::string line = number;
    const std::string ours = format_verdict(score, Smoothing::VERTICAL, sx, sy);
    return std::pair{line, ours.substr(0, line.size())};
  };
  std::vector<double> scores = {0.0,    -0.0,    0.0005,  0.0015, 0.0025,    1.0005,
                                1.1495, 1.1505,  2.0625,  9.9995, 99.9995,   999.9995,
                                1e-300, -1.0005, -123.25, 1e15,   1.5e300,   1.7976931348623157e308,
                                1.15,   1.05,    0.125,   0.0625, 1234567.0, 4.0e-4};
  scores.push_back(std::numeric_limits<double>::infinity());
  scores.push_back(-std::numeric_limits<double>::infinity());
  scores.push_back(std::numeric_limits<double>::quiet_NaN());
  std::mt19937_64 random(2027);
  std::uniform_real_distribution<double> any(0.0, 20.0);
  for (int i = 0; i < 2000; ++i) scores.push_back(any(random));
  for (int i = 0; i < 2000; ++i) scores.push_back(std::round(any(random) * 2000.0) / 2000.0);
  for (const double score : scores) {
    const auto [expected, got] = printf_line(score, 0, 0);
    EXPECT_EQ(got, expected) << score;
  }
  EXPECT_EQ(format_verdict(2.0, Smoothing::VERTICAL, -2147483647 - 1, 2147483647),
            " 2.000 ! YES, this looks like an Ombrel image, shifts: -2147483648, 2147483647.\n");
  EXPECT_EQ(format_verdict(2.0, Smoothing::VERTICAL, -7, 0),
            " 2.000 ! YES, this looks like an Ombrel image, shifts: -7, 0.\n");
}

// --- Colour census ---

struct RgbImage {
  std::int32_t width, height;
  std::vector<std::uint8_t> bytes;
  ImageView view() const {
    return {bytes.data(), width, height, 3 * static_cast<std::size_t>(width)};
  }
  void set(int x, int y, std::uint32_t colour) {
    const std::size_t i = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(x));
    bytes[i] = static_cast<std::uint8_t>(colour >> 16);
    bytes[i + 1] = static_cast<std::uint8_t>(colour >> 8);
    bytes[i + 2] = static_cast<std::uint8_t>(colour);
  }
};

RgbImage filled(std::int32_t w, std::int32_t h, std::uint32_t colour) {
  RgbImage im{
      w, h,
      std::vector<std::uint8_t>(3 * static_cast<std::size_t>(w) * static_cast<std::size_t>(h))};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) im.set(x, y, colour);
  return im;
}

ColourEvidence census_of(const RgbImage& im, int sx = 0, int sy = 0) {
  ColourCensus census;
  return take_colour_census(im.view(), sx, sy, colour_model(), true, census);
}

const std::uint32_t REACHABLE = colour_index(200, 100, 50);
const std::uint32_t UNREACHABLE = colour_index(255, 0, 0);
const std::uint32_t GREY = colour_index(9, 9, 9);

TEST(ColourCensus, OneColourBlock) {
  const ColourEvidence in = census_of(filled(8, 8, REACHABLE));
  EXPECT_EQ(in.distinct_colours, 1u);
  EXPECT_DOUBLE_EQ(in.colour_ratio, FULL_RATIO);
  const ColourEvidence out = census_of(filled(8, 8, UNREACHABLE));
  EXPECT_EQ(out.distinct_colours, 1u);
  EXPECT_EQ(out.colour_ratio, 0.0);
}

TEST(ColourCensus, NeutralCases) {
  for (const auto& im : {filled(0, 8, REACHABLE), filled(8, 0, REACHABLE), filled(8, 8, GREY)}) {
    const ColourEvidence e = census_of(im);
    EXPECT_EQ(e.colour_ratio, 1.0);
    EXPECT_EQ(e.distinct_colours, 0u);
  }
  // Colourful outside the interior, grey inside: neutral.
  RgbImage ring = filled(8, 8, REACHABLE);
  for (int y = 2; y < 6; ++y)
    for (int x = 2; x < 6; ++x) ring.set(x, y, GREY);
  EXPECT_EQ(census_of(ring).distinct_colours, 0u);
  EXPECT_EQ(census_of(ring).colour_ratio, 1.0);
}

TEST(ColourCensus, SampledPhasesFollowTheShifts) {
  // Mark one pixel at a time unreachable on a grey image: it counts only where sampled.
  const int sampled_rows_shift3[] = {0, 5, 6, 7, 8, 13, 14, 15};
  for (int y = 0; y < 16; ++y) {
    RgbImage im = filled(16, 16, GREY);
    im.set(3, y, REACHABLE);  // column 3 is interior at shift_x 0
    const bool sampled = std::find(std::begin(sampled_rows_shift3), std::end(sampled_rows_shift3),
                                   y) != std::end(sampled_rows_shift3);
    EXPECT_EQ(census_of(im, 0, 3).distinct_colours, sampled ? 1u : 0u) << y;
    EXPECT_EQ(census_of(im, 3, 0).distinct_colours, 0u) << y;  // column 3 is phase 0 at shift_x 3
  }
  // With both shifts 0, an 8 x 8 image has its 16 samples at rows and columns 2..5.
  RgbImage im = filled(8, 8, GREY);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      im.set(
          x, y,
          colour_index(static_cast<std::uint32_t>(x * 30), static_cast<std::uint32_t>(y * 30), 7));
  EXPECT_EQ(census_of(im).distinct_colours, 16u);
}

// `count` distinct reachable colours, each used `uses` times, in the interior of wide image.
RgbImage distinct_samples(std::size_t count, int uses) {
  std::vector<std::uint32_t> colours;
  const ColourModel& m = colour_model();
  for (std::uint32_t c = 1; colours.size() < count; c += 97) {
    const bool grey = (c >> 16) == ((c >> 8) & 255) && ((c >> 8) & 255) == (c & 255);
    if (is_reachable(m.map, c) && !grey) colours.push_back(c);
  }
  const std::size_t samples = count * static_cast<std::size_t>(uses);
  const int blocks = static_cast<int>((samples + 15) / 16);
  RgbImage im = filled(8 * blocks, 8, GREY);
  std::size_t i = 0;
  for (int b = 0; b < blocks; ++b)
    for (int y = 2; y < 6; ++y)
      for (int x = 2; x < 6; ++x, ++i)
        if (i < samples) im.set(8 * b + x, y, colours[i / static_cast<std::size_t>(uses)]);
  return im;
}

TEST(ColourCensus, FrequentColoursAreRemoved) {
  struct Case {
    std::size_t colours;
    int uses;
    std::uint32_t distinct;  // after the removal
  };
  const Case cases[] = {
      {31, 1, 31},               // below 32 samples nothing is removed
      {32, 1, 0},                // 32..63 samples: threshold 1 removes every colour
      {63, 1, 0},  {64, 1, 64},  // threshold 2: colours seen once stay
      {40, 2, 0},                // 80 samples, threshold 2: colours seen twice go
  };
  for (const Case& c : cases) {
    const ColourEvidence e = census_of(distinct_samples(c.colours, c.uses));
    EXPECT_EQ(e.distinct_colours, c.distinct) << c.colours << " x " << c.uses;
    EXPECT_DOUBLE_EQ(e.colour_ratio, c.distinct == 0 ? 1.0 : FULL_RATIO);
  }
}

TEST(ColourCensus, ThresholdBoundary) {
  // 320 samples: threshold 10. A reachable colour 10 times goes; an unreachable one 9 times stays.
  RgbImage im = distinct_samples(320, 1);
  int placed = 0;
  for (int b = 0; placed < 19; ++b)
    for (int y = 2; y < 6 && placed < 19; ++y)
      for (int x = 2; x < 6 && placed < 19; ++x, ++placed)
        im.set(8 * b + x, y, placed < 10 ? colour_index(10, 20, 30) : UNREACHABLE);
  // Those 19 pixels replaced 19 of the 320 once-seen colours: 301 + 2 colours before the
  // removal, 301 + 1 after it, and 301 reachable of 310 remaining samples.
  const ColourEvidence e = census_of(im);
  EXPECT_EQ(e.distinct_colours, 302u);
  EXPECT_DOUBLE_EQ(e.colour_ratio, (301.0 * 16776960.0) / (4006682.0 * 310.0));
}

// A census by std::map, step by step as described.
ColourEvidence reference_census(const RgbImage& im, int sx, int sy) {
  std::map<std::uint32_t, std::int64_t> counts;
  std::int64_t samples = 0, in_map = 0;
  const ColourModel& m = colour_model();
  for (int y = 0; y < im.height; ++y) {
    if (!BLOCK_INTERIOR[static_cast<std::size_t>((y - sy) & 7)]) continue;
    for (int x = 0; x < im.width; ++x) {
      if (!BLOCK_INTERIOR[static_cast<std::size_t>((x - sx) & 7)]) continue;
      const std::uint8_t* p =
          &im.bytes[3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(im.width) +
                         static_cast<std::size_t>(x))];
      if (p[0] == p[1] && p[1] == p[2]) continue;
      const std::uint32_t c = colour_index(p[0], p[1], p[2]);
      ++samples;
      in_map += is_reachable(m.map, c) ? 1 : 0;
      ++counts[c];
    }
  }
  std::int64_t distinct = static_cast<std::int64_t>(counts.size());
  const std::int64_t threshold = samples / 32;
  if (threshold > 0) {
    for (const auto& [c, n] : counts) {
      if (n < threshold) continue;
      --distinct;
      samples -= n;
      if (is_reachable(m.map, c)) in_map -= n;
    }
  }
  if (samples == 0) return {};
  return {(static_cast<double>(in_map) * 16776960.0) / (4006682.0 * static_cast<double>(samples)),
          static_cast<std::uint32_t>(distinct)};
}

TEST(ColourCensus, AgreesWithAReferenceOnRandomImages) {
  std::mt19937 rng(5);
  ColourCensus census;  // one census reused: each run must leave the counters clear
  for (int round = 0; round < 200; ++round) {
    const int w = 1 + static_cast<int>(rng() % 60), h = 1 + static_cast<int>(rng() % 60);
    const std::uint32_t palette = 1 + rng() % (round % 2 ? 8 : 5000);
    RgbImage im = filled(w, h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint32_t k = static_cast<std::uint32_t>(rng()) % palette;
        im.set(
            x, y,
            k % 7 == 0 ? colour_index(k & 255, k & 255, k & 255) : (k * 2654435761u) & 0xFFFFFFu);
      }
    const int sx = static_cast<int>(rng() % 8), sy = static_cast<int>(rng() % 8);
    const ColourEvidence expected = reference_census(im, sx, sy);
    const ColourEvidence got =
        take_colour_census(im.view(), sx, sy, colour_model(), round % 2 == 0, census);
    ASSERT_EQ(got.distinct_colours, expected.distinct_colours) << round;
    ASSERT_EQ(got.colour_ratio, expected.colour_ratio) << round;
  }
}

}  // namespace
}  // namespace ombrel
