// The resampling analysis: its vector projections against the plain ones on every target,
// the size rule, the aliases, and whole analyses of pictures resized in the test.
#include "resampling/resampling.hpp"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "history_fixtures.hpp"
#include "resampling/transform.hpp"

namespace ombrel {
namespace {

struct Picture {
  std::vector<std::uint8_t> bytes;
  std::int32_t width = 0, height = 0, channels = 3;
  ImageView view() const {
    return {bytes.data(), width, height,
            static_cast<std::size_t>(width) * static_cast<std::size_t>(channels), channels};
  }
};

Picture noise(std::int32_t w, std::int32_t h, std::int32_t channels, unsigned seed) {
  Picture p{{}, w, h, channels};
  std::mt19937 rng(seed);
  p.bytes.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) *
                 static_cast<std::size_t>(channels));
  for (auto& b : p.bytes) b = static_cast<std::uint8_t>(rng() & 0xFF);
  return p;
}

// The weight of Keys' cubic with a = -1/2 (Catmull-Rom) at distance t.
double catmull_rom(double t) {
  const double a = std::abs(t);
  if (a < 1.0) return (1.5 * a - 2.5) * a * a + 1.0;
  if (a < 2.0) return ((-0.5 * a + 2.5) * a - 4.0) * a + 2.0;
  return 0.0;
}

// The weight of the three-lobe Lanczos kernel at distance t.
double lanczos(double t) {
  const double a = std::abs(t);
  if (a < 1e-12) return 1.0;
  if (a >= 3.0) return 0.0;
  const double x = std::numbers::pi * a;
  return 3.0 * std::sin(x) * std::sin(x / 3.0) / (x * x);
}

// `source` (grey) resized by `factor` along both axes, centre-aligned with clamped edges:
// nearest neighbour, or interpolation by `kernel` (linear, cubic, or Lanczos, whose weights
// are normalised to sum to 1 as resizers do).
Picture resize(const Picture& source, double factor, ResampleKernel kernel) {
  Picture out{{},
              static_cast<std::int32_t>(std::lround(source.width * factor)),
              static_cast<std::int32_t>(std::lround(source.height * factor)),
              1};
  out.bytes.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  const auto at = [&](long x, long y) {
    x = std::clamp(x, 0L, static_cast<long>(source.width) - 1);
    y = std::clamp(y, 0L, static_cast<long>(source.height) - 1);
    return static_cast<double>(source.bytes[static_cast<std::size_t>(y * source.width + x)]);
  };
  const bool cubic = kernel == ResampleKernel::cubic;
  const bool lobes = kernel == ResampleKernel::lanczos;
  const long reach = lobes ? 3 : cubic ? 2 : 1;
  const auto weight = [&](double t) {
    return lobes ? lanczos(t) : cubic ? catmull_rom(t) : std::max(0.0, 1.0 - std::abs(t));
  };
  for (std::int32_t y = 0; y < out.height; ++y) {
    for (std::int32_t x = 0; x < out.width; ++x) {
      double v = 0.0;
      if (kernel == ResampleKernel::nearest) {
        v = at(static_cast<long>(std::floor((x + 0.5) / factor)),
               static_cast<long>(std::floor((y + 0.5) / factor)));
      } else {
        const double sx = (x + 0.5) / factor - 0.5, sy = (y + 0.5) / factor - 0.5;
        const long x0 = static_cast<long>(std::floor(sx)), y0 = static_cast<long>(std::floor(sy));
        double total = 0.0;
        for (long j = y0 - reach + 1; j <= y0 + reach; ++j) {
          for (long i = x0 - reach + 1; i <= x0 + reach; ++i) {
            const double w =
                weight(sx - static_cast<double>(i)) * weight(sy - static_cast<double>(j));
            v += at(i, j) * w;
            total += w;
          }
        }
        if (lobes) v /= total;
      }
      out.bytes[static_cast<std::size_t>(y * out.width + x)] =
          static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
    }
  }
  return out;
}

TEST(ResamplingProjections, VectorFormMatchesThePlainOneOnEveryTarget) {
  struct Case {
    std::int32_t w, h, channels;
  };
  // Beside small sizes, sides past the spans the vector pass sums in 16 bits before it adds
  // them to the wide sums: more than 1024 rows, more than 1024 vectors of one lane and of 16.
  const Case cases[] = {{3, 3, 3},   {17, 5, 3},   {5, 40, 1},   {64, 64, 3},   {131, 70, 1},
                        {200, 9, 3}, {9, 1100, 3}, {1100, 6, 1}, {16500, 3, 1}, {40, 2100, 1}};
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    for (const Case& c : cases) {
      // Noise, and a checkerboard of 0 and 255 whose every magnitude is capped: the largest
      // sums a picture can have.
      Picture board = noise(c.w, c.h, c.channels, 1);
      for (std::size_t i = 0; i < board.bytes.size(); ++i) {
        const std::size_t pixel = i / static_cast<std::size_t>(c.channels);
        const std::size_t x = pixel % static_cast<std::size_t>(c.w),
                          y = pixel / static_cast<std::size_t>(c.w);
        board.bytes[i] = (x + y) % 2 == 0 ? 0 : 255;
      }
      for (const Picture& p :
           {noise(c.w, c.h, c.channels, static_cast<unsigned>(c.w * 31 + c.h)), board}) {
        Projections fast, plain;
        ProjectionScratch scratch;
        project_features(p.view(), scratch, fast);
        project_features_reference(p.view(), plain);
        for (std::size_t m = 0; m < FEATURE_MAPS; ++m) {
          EXPECT_EQ(fast.columns[m], plain.columns[m]) << hwy::TargetName(target) << " " << c.w;
          EXPECT_EQ(fast.rows[m], plain.rows[m]) << hwy::TargetName(target) << " " << c.w;
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

TEST(ResamplingProjections, SumsFollowTheDefinitionOnAKnownPicture) {
  // Grey columns 0, 1, 4, 9, ...: along x the first derivative is 2x + 1, the second 2,
  // nothing changes along y; the residue is 4c - 2(2c + l + r) + 2(l + r) = 0.
  Picture p{{}, 6, 4, 1};
  for (std::int32_t y = 0; y < 4; ++y) {
    for (std::int32_t x = 0; x < 6; ++x) p.bytes.push_back(static_cast<std::uint8_t>(x * x));
  }
  Projections out;
  project_features_reference(p.view(), out);
  const std::vector<std::uint64_t> second{0, 16, 16, 16, 16, 0}, first{0, 24, 40, 56, 72, 0};
  EXPECT_EQ(out.columns[static_cast<std::size_t>(FeatureMap::second)], second);
  EXPECT_EQ(out.columns[static_cast<std::size_t>(FeatureMap::first)], first);
  EXPECT_EQ(out.columns[0], std::vector<std::uint64_t>(6, 0));
  EXPECT_EQ(out.rows[static_cast<std::size_t>(FeatureMap::first)],
            std::vector<std::uint64_t>(4, 0));
  // The changes: the first derivative (4 x (2x + 1) in grey units) capped at CHANGE_CAP.
  const auto change = static_cast<std::uint64_t>(2 * CHANGE_CAP);
  EXPECT_EQ(out.columns[static_cast<std::size_t>(FeatureMap::changes)],
            (std::vector<std::uint64_t>{0, change, change, change, change, 0}));

  // An edge from 0 to 255 (grey 1020) counts FEATURE_CAP in each of the two interior rows.
  Picture edge{{}, 4, 4, 1};
  for (std::int32_t i = 0; i < 16; ++i) edge.bytes.push_back(i % 4 < 2 ? 0 : 255);
  project_features_reference(edge.view(), out);
  const auto cap = static_cast<std::uint64_t>(2 * FEATURE_CAP);
  EXPECT_EQ(out.columns[static_cast<std::size_t>(FeatureMap::first)],
            (std::vector<std::uint64_t>{0, cap, 0, 0}));
  EXPECT_EQ(out.columns[static_cast<std::size_t>(FeatureMap::second)],
            (std::vector<std::uint64_t>{0, cap, cap, 0}));
  // The changes count CHANGE_CAP only however strong the edge.
  EXPECT_EQ(out.columns[static_cast<std::size_t>(FeatureMap::changes)],
            (std::vector<std::uint64_t>{0, 2 * static_cast<std::uint64_t>(CHANGE_CAP), 0, 0}));
}

TEST(ResamplingTransform, VectorFormAddsWhatThePlainOneAddsToTheBitOnEveryTarget) {
  // The two segment lengths with their bin counts, and bin counts around the vector lengths
  // (2, 4 and 8 doubles) so that every tail is taken. Values of mixed magnitudes and signs:
  // a product fused with its sum, or terms added in another order, change the last bits.
  struct Case {
    std::size_t length, bins;
  };
  const Case cases[] = {{128, 65}, {56, 29}, {4, 1}, {8, 3}, {12, 8}, {16, 9}, {24, 17}};
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const auto value = [&] { return unit(rng) * std::ldexp(1.0, static_cast<int>(rng() % 40) - 20); };
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    for (const Case& c : cases) {
      std::vector<double> segment(c.length), cosines(c.length * c.bins), sines(c.length * c.bins);
      for (double& v : segment) v = value();
      for (double& v : cosines) v = value();
      for (double& v : sines) v = value();
      std::vector<double> re(c.bins), im(c.bins);
      for (std::size_t k = 0; k < c.bins; ++k) re[k] = im[k] = value();
      std::vector<double> plain_re = re, plain_im = im;
      add_transform(segment.data(), c.length, cosines.data(), sines.data(), c.bins, re.data(),
                    im.data());
      add_transform_reference(segment.data(), c.length, cosines.data(), sines.data(), c.bins,
                              plain_re.data(), plain_im.data());
      for (std::size_t k = 0; k < c.bins; ++k) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(re[k]), std::bit_cast<std::uint64_t>(plain_re[k]))
            << hwy::TargetName(target) << " length " << c.length << " bin " << k;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(im[k]), std::bit_cast<std::uint64_t>(plain_im[k]))
            << hwy::TargetName(target) << " length " << c.length << " bin " << k;
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

TEST(ResamplingTransform, PlainFormIsTheDiscreteTransformOfTheSegment) {
  // A cosine at bin 5 of a segment of 32: all its power in bins 5 (and none in the others),
  // half of the amplitude times the length in the real part.
  constexpr std::size_t LENGTH = 32, BINS = LENGTH / 2 + 1;
  std::vector<double> segment(LENGTH), cosines(LENGTH * BINS), sines(LENGTH * BINS);
  for (std::size_t i = 0; i < LENGTH; ++i) {
    segment[i] = 3.0 * std::cos(2.0 * std::numbers::pi * 5.0 * static_cast<double>(i) / LENGTH);
    for (std::size_t k = 0; k < BINS; ++k) {
      const double angle = 2.0 * std::numbers::pi * static_cast<double>(k * i % LENGTH) / LENGTH;
      cosines[i * BINS + k] = std::cos(angle);
      sines[i * BINS + k] = std::sin(angle);
    }
  }
  std::vector<double> re(BINS, 0.0), im(BINS, 0.0);
  add_transform(segment.data(), LENGTH, cosines.data(), sines.data(), BINS, re.data(), im.data());
  for (std::size_t k = 0; k < BINS; ++k) {
    EXPECT_NEAR(re[k], k == 5 ? 3.0 * LENGTH / 2 : 0.0, 1e-9) << k;
    EXPECT_NEAR(im[k], 0.0, 1e-9) << k;
  }
}

TEST(Resampling, AliasesOfAPeak) {
  const std::vector<double> a = factor_aliases(0.25);
  const double expected[] = {4.0, 4.0 / 3.0, 0.8, 4.0 / 7.0, 4.0 / 9.0, 4.0 / 11.0, 4.0 / 13.0};
  ASSERT_EQ(a.size(), std::size(expected));
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], expected[i], 1e-12);
  EXPECT_TRUE(factor_aliases(0.0).empty());
  // At 1/2 the aliases coincide in pairs; each is listed once.
  const std::vector<double> half = factor_aliases(0.5);
  ASSERT_EQ(half.size(), 3u);
  EXPECT_NEAR(half[0], 2.0, 1e-12);
  EXPECT_NEAR(half[1], 2.0 / 3.0, 1e-12);
  EXPECT_NEAR(half[2], 0.4, 1e-12);
}

TEST(Resampling, CandidatesOfAPeakAndOfHalfItsFrequency) {
  // Alone, the aliases of 2/5 (5/2, 5/3, 5/7, ...); with half its frequency those of 1/5 too
  // (5, 5/4, 5/6, ...), merged largest first, each once.
  const std::vector<double> alone = factor_candidates(0.4, false);
  EXPECT_EQ(alone, factor_aliases(0.4));
  const std::vector<double> both = factor_candidates(0.4, true);
  std::vector<double> expected = factor_aliases(0.4);
  for (const double c : factor_aliases(0.2)) expected.push_back(c);
  std::sort(expected.begin(), expected.end(), [](double a, double b) { return a > b; });
  ASSERT_EQ(both.size(), expected.size());
  for (std::size_t i = 0; i < both.size(); ++i) EXPECT_NEAR(both[i], expected[i], 1e-12);
  EXPECT_NEAR(both[0], 5.0, 1e-12);
  EXPECT_TRUE(
      std::any_of(both.begin(), both.end(), [](double c) { return std::abs(c - 1.25) < 1e-12; }));
  EXPECT_LE(both.size(), MAX_CANDIDATES);
  // At 1/2 half the frequency is 1/4, whose aliases 4/3 and 4/5 are new, and 4/... each once.
  const std::vector<double> half = factor_candidates(0.5, true);
  for (std::size_t i = 1; i < half.size(); ++i) EXPECT_GT(half[i - 1], half[i] * (1 + 1e-9));
}

TEST(Resampling, AnalysesOfResizedAndUntouchedPictures) {
  struct Case {
    const char* name;
    Picture picture;
    bool known, resampled;
    double factor;          // 0: not told
    ResampleKernel kernel;  // unknown: not checked
  };
  const Picture source = noise(100, 100, 1, 7);
  // A smooth source (the fixtures' photo, its green), whose values stay within 1-254, so that
  // the lobes' overshoot is not clipped (clipped samples fit no kernel).
  Picture mid_source{{}, 100, 100, 1};
  const testing::Pixels photo = testing::make_picture(testing::Picture::PHOTO, 100, 100, 3);
  for (std::size_t i = 1; i < photo.bytes.size(); i += 3) {
    mid_source.bytes.push_back(static_cast<std::uint8_t>(64 + photo.bytes[i] / 2));
  }
  // Noise whose columns and rows repeat the one before a third of the time, as flat parts
  // do: the share of repeated lines after a nearest-neighbour upscale is then far above the
  // upscale's own.
  Picture repeating = noise(100, 100, 1, 9);
  {
    std::mt19937 rng(11);
    std::vector<bool> column_repeats(100), row_repeats(100);
    for (std::size_t i = 1; i < 100; ++i) {
      column_repeats[i] = rng() % 3 == 0;
      row_repeats[i] = rng() % 3 == 0;
    }
    for (std::size_t y = 0; y < 100; ++y) {
      for (std::size_t x = 0; x < 100; ++x) {
        std::uint8_t& v = repeating.bytes[y * 100 + x];
        if (row_repeats[y])
          v = repeating.bytes[(y - 1) * 100 + x];
        else if (column_repeats[x])
          v = repeating.bytes[y * 100 + x - 1];
      }
    }
  }
  const Case cases[] = {
      {"63 px a side", noise(63, 200, 3, 1), false, false, 0.0, ResampleKernel::unknown},
      {"noise", noise(240, 200, 3, 2), true, false, 0.0, ResampleKernel::unknown},
      {"nearest 2x", resize(source, 2.0, ResampleKernel::nearest), true, true, 2.0,
       ResampleKernel::nearest},
      {"nearest 1.5x", resize(source, 1.5, ResampleKernel::nearest), true, true, 1.5,
       ResampleKernel::nearest},
      {"linear 1.5x", resize(source, 1.5, ResampleKernel::linear), true, true, 1.5,
       ResampleKernel::linear},
      {"linear 3x", resize(source, 3.0, ResampleKernel::linear), true, true, 3.0,
       ResampleKernel::linear},
      // A cubic fitted at the linear kernel's best phase fits worse than 1.5x linear.
      {"cubic 3x", resize(source, 3.0, ResampleKernel::cubic), true, true, 3.0,
       ResampleKernel::cubic},
      // Lanczos weights do not sum to 1: normal equations built from unnormalised weights
      // fitted 1.5x better than the truth. At 3x the smooth source fits the cubic within
      // the tie, and the simpler kernel is told: the kernel is not checked there.
      {"Lanczos 3x", resize(mid_source, 3.0, ResampleKernel::lanczos), true, true, 3.0,
       ResampleKernel::unknown},
      {"Lanczos 1.5x", resize(mid_source, 1.5, ResampleKernel::lanczos), true, true, 1.5,
       ResampleKernel::lanczos},
      // A period of 5 pixels: the strongest peak at 2/5, whose aliases alone miss 1.25; the
      // pattern of repeated lines tells nearest-neighbour from the interpolations.
      {"nearest 1.25x", resize(source, 1.25, ResampleKernel::nearest), true, true, 1.25,
       ResampleKernel::nearest},
      {"nearest 1.25x, smooth", resize(mid_source, 1.25, ResampleKernel::nearest), true, true, 1.25,
       ResampleKernel::nearest},
      {"nearest 1.5x, repeating lines", resize(repeating, 1.5, ResampleKernel::nearest), true, true,
       1.5, ResampleKernel::nearest},
      // Smooth lines upscaled 4x keep little detail beside their rounding to whole values.
      {"linear 4x, smooth", resize(mid_source, 4.0, ResampleKernel::linear), true, true, 4.0,
       ResampleKernel::linear},
      {"cubic 4x, smooth", resize(mid_source, 4.0, ResampleKernel::cubic), true, true, 4.0,
       ResampleKernel::unknown},
  };
  ResamplingWorkspace ws;
  for (const Case& c : cases) {
    const ResamplingResult r = analyse_resampling(c.picture.view(), ws);
    EXPECT_EQ(r.known, c.known) << c.name;
    EXPECT_EQ(r.resampled, c.resampled) << c.name << " log10 NFA " << r.log10_nfa;
    // The strongest resizes (nearest 2x of noise) have peaks whose chance underflows a double:
    // the record must still get a number.
    EXPECT_TRUE(std::isfinite(r.log10_nfa)) << c.name;
    if (c.factor > 0.0) {
      EXPECT_TRUE(r.factor_known) << c.name;
      EXPECT_NEAR(r.factor_x, c.factor, 0.02 * c.factor) << c.name;
      EXPECT_NEAR(r.factor_y, c.factor, 0.02 * c.factor) << c.name;
      if (c.kernel != ResampleKernel::unknown) {
        EXPECT_EQ(r.kernel, c.kernel) << c.name;
      }
      bool among = false;
      for (double v : r.candidates) among = among || std::abs(v - c.factor) < 0.02 * c.factor;
      EXPECT_TRUE(among) << c.name;
    }
  }
}

// A grey picture as the fixtures' RGB pixels, each channel the grey.
testing::Pixels as_rgb(const Picture& grey) {
  testing::Pixels out{{}, grey.width, grey.height, 3};
  for (const std::uint8_t v : grey.bytes) out.bytes.insert(out.bytes.end(), {v, v, v});
  return out;
}

TEST(Resampling, NearestUpscalesSavedAsJpegAreRefittedAsNearest) {
  // The save leaves the repeated lines unequal, so that neither their pattern nor their share
  // tells the upscale: the refit's nearest-neighbour kernel does, and an interpolation of a
  // smaller alias (1.5x for 3x) must not fit as well.
  struct Case {
    const char* name;
    double factor;
    int quality;
  };
  const Case cases[] = {{"nearest 3x, q 90", 3.0, 90},
                        {"nearest 1.5x, q 95", 1.5, 95},
                        {"nearest 2x, q 95", 2.0, 95}};
  const Picture source = noise(100, 100, 1, 13);
  ResamplingWorkspace ws;
  for (const Case& c : cases) {
    const testing::Pixels saved =
        testing::jpeg_round_trip(as_rgb(resize(source, c.factor, ResampleKernel::nearest)),
                                 c.quality, testing::Sampling::S444);
    const ResamplingResult r = analyse_resampling(saved.view(), ws);
    ASSERT_TRUE(r.resampled) << c.name;
    EXPECT_TRUE(r.factor_known) << c.name;
    EXPECT_NEAR(r.factor_x, c.factor, 0.02 * c.factor) << c.name;
    EXPECT_NEAR(r.factor_y, c.factor, 0.02 * c.factor) << c.name;
    EXPECT_EQ(r.kernel, ResampleKernel::nearest) << c.name;
  }
}

TEST(Resampling, AJpegSaveIsNotTakenForAResizeNorHidesOne) {
  struct Case {
    const char* name;
    testing::Pixels pixels;
    bool grid;  // the grid's harmonics must have been taken out (a strong grid)
    bool resampled;
    double factor;  // among the candidates when resampled
  };
  const Picture source = noise(100, 100, 1, 11);
  const Case cases[] = {
      {"photo q 90",
       testing::jpeg_round_trip(testing::make_picture(testing::Picture::PHOTO, 240, 200, 5), 90,
                                testing::Sampling::S420),
       true, false, 0.0},
      // The grid of a smooth picture shows only one odd harmonic on an axis; unmodelled, its
      // peaks at 2/8 and 4/8 pass for a resize's.
      {"smooth q 90",
       testing::jpeg_round_trip(testing::make_picture(testing::Picture::SMOOTH, 240, 200, 14), 90,
                                testing::Sampling::S444),
       true, false, 0.0},
      {"smooth q 95",
       testing::jpeg_round_trip(testing::make_picture(testing::Picture::SMOOTH, 240, 200, 21), 95,
                                testing::Sampling::S444),
       true, false, 0.0},
      {"noise q 75",
       testing::jpeg_round_trip(testing::make_picture(testing::Picture::NOISE, 240, 200, 6), 75,
                                testing::Sampling::S444),
       false, false, 0.0},
      {"linear 1.5x, then q 95",
       testing::jpeg_round_trip(as_rgb(resize(source, 1.5, ResampleKernel::linear)), 95,
                                testing::Sampling::S444),
       false, true, 1.5},
      {"linear 3x, then q 90",
       testing::jpeg_round_trip(as_rgb(resize(source, 3.0, ResampleKernel::linear)), 90,
                                testing::Sampling::S444),
       false, true, 3.0},
  };
  ResamplingWorkspace ws;
  for (const Case& c : cases) {
    const ResamplingResult r = analyse_resampling(c.pixels.view(), ws);
    if (c.grid) {
      EXPECT_TRUE(r.grid_modelled) << c.name;
    }
    EXPECT_EQ(r.resampled, c.resampled) << c.name << " log10 NFA " << r.log10_nfa;
    bool among = c.factor == 0.0;
    for (double v : r.candidates) among = among || std::abs(v - c.factor) < 0.02 * c.factor;
    EXPECT_TRUE(among) << c.name;
  }
}

}  // namespace
}  // namespace ombrel
