// jpeg_double_compression on files that cjpeg saved once or twice (the first save decoded by
// djpeg, then saved again on the same grid), and decoded_double_compression on their decodes:
// told apart, with the earlier quality and steps.
#include "library/jpeg_double.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "history/history.hpp"
#include "history/ijg_quality.hpp"
#include "input/jpeg_input.hpp"
#include "jpeg_fixtures.hpp"

namespace ombrel::testing {
namespace {

const std::string CJPEG = OMBREL_CJPEG;
const std::string DJPEG = OMBREL_DJPEG;

// The example photo, a PPM file: the test needs the coefficient statistics of a real scene
// (the synthetic gradients of photo_samples have histograms of their own).
std::string example_photo() {
  std::ifstream f(std::filesystem::path(OMBREL_EXAMPLES_DIR) / "original.ppm", std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

DoubleCompressionFinding finding_of(const std::string& file) {
  JpegScratch scratch;
  DoubleCompressionScratch test_scratch;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()),
                                            file.size());
  const JpegResult decoded = decode_jpeg(bytes, scratch);
  EXPECT_TRUE(decoded.error.empty()) << decoded.error;
  const ImageView& view = decoded.grey.pixels != nullptr ? decoded.grey : decoded.rgb;
  return jpeg_double_compression(bytes, view, test_scratch);
}

struct SaveCase {
  const char* name;
  std::vector<std::string> first;  // empty: saved once
  std::vector<std::string> second;
  int primary;  // the first save's quality; 0 when saved once or not expected to be found
  // Whether a decode shows it too: not when the earlier steps are about twice the later
  // ones (40 then 70), whose values fall where a single save at the earlier steps puts them.
  bool decode_shows = true;
};

const SaveCase SAVE_CASES[] = {
    {"once at 75", {}, {"-quality", "75"}, 0},
    {"once at 95, 4:4:4", {}, {"-quality", "95", "-sample", "1x1"}, 0},
    {"once at 50, progressive", {}, {"-quality", "50", "-progressive"}, 0},
    {"once at 80, grey", {}, {"-quality", "80", "-grayscale"}, 0},
    {"50 then 80", {"-quality", "50"}, {"-quality", "80"}, 50},
    {"60 then 90, 4:4:4",
     {"-quality", "60", "-sample", "1x1"},
     {"-quality", "90", "-sample", "1x1"},
     60},
    {"40 then 70, progressive", {"-quality", "40"}, {"-quality", "70", "-progressive"}, 40, false},
    {"70 then 95, grey", {"-quality", "70", "-grayscale"}, {"-quality", "95", "-grayscale"}, 70},
    // An earlier save at a higher quality leaves no gaps the test looks for.
    {"90 then 70", {"-quality", "90"}, {"-quality", "70"}, 0},
};

std::string saved(const SaveCase& c, const std::string& photo) {
  const std::string input =
      c.first.empty() ? photo : run_tool(DJPEG, {"-pnm"}, run_tool(CJPEG, c.first, photo));
  return run_tool(CJPEG, c.second, input);
}

// The steps given are the earlier table's, at a few of the low frequencies (the photo is
// small: a few hundred blocks leave most frequencies' periods to chance).
void expect_earlier_steps(const DoubleCompressionFinding& d, int quality) {
  constexpr int MIN_STEPS_SHOWN = 2;
  const QuantSteps table = ijg_table(quality, false);
  int shown = 0;
  for (std::size_t f = 0; f < table.size(); ++f) {
    if (d.primary_luma_steps[f] == 0) continue;
    ++shown;
    EXPECT_EQ(d.primary_luma_steps[f], table[f]) << "frequency " << f;
  }
  EXPECT_GE(shown, MIN_STEPS_SHOWN);
}

TEST(JpegDouble, FilesSavedTwiceAreToldFromFilesSavedOnce) {
  if (CJPEG.empty() || DJPEG.empty()) GTEST_SKIP() << "cjpeg or djpeg is not installed";
  const std::string photo = example_photo();
  ASSERT_FALSE(photo.empty());
  for (const SaveCase& c : SAVE_CASES) {
    SCOPED_TRACE(c.name);
    const std::string file = saved(c, photo);
    ASSERT_FALSE(file.empty());
    const DoubleCompressionFinding d = finding_of(file);
    ASSERT_TRUE(d.is_double.has_value());
    EXPECT_EQ(*d.is_double, c.primary != 0);
    if (c.primary == 0) {
      EXPECT_FALSE(d.primary_quality.has_value());
      EXPECT_EQ(d.primary_luma_steps, QuantSteps{});
      continue;
    }
    EXPECT_EQ(d.primary_quality, c.primary);
    expect_earlier_steps(d, c.primary);
  }
}

// The decode of `ppm` (djpeg's PPM or PGM) cropped by (dx, dy), analysed as a picture of
// unknown history.
DoubleCompressionFinding decode_finding_of(const std::string& ppm, int dx = 0, int dy = 0) {
  const Netpbm image = parse_netpbm(ppm);
  const auto channels = static_cast<std::size_t>(image.channels);
  const ImageView view{reinterpret_cast<const std::uint8_t*>(image.samples.data()) +
                           (static_cast<std::size_t>(dy) * static_cast<std::size_t>(image.width) +
                            static_cast<std::size_t>(dx)) *
                               channels,
                       image.width - dx, image.height - dy,
                       static_cast<std::size_t>(image.width) * channels, image.channels};
  HistoryWorkspace workspace;
  const History history = analyse_history(view, workspace);
  DoubleCompressionScratch scratch;
  return decoded_double_compression(view, history, scratch);
}

// The photo four times, two across and two down: a decode's values are read through its
// rounding, and the test needs more blocks than the photo's 768 to see the period there.
std::string tiled_photo() {
  const Netpbm p = parse_netpbm(example_photo());
  const auto row = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.channels);
  Netpbm out{2 * p.width, 2 * p.height, p.channels, {}};
  for (int tile = 0; tile < 2; ++tile) {
    for (std::size_t y = 0; y < static_cast<std::size_t>(p.height); ++y) {
      const std::string line = p.samples.substr(y * row, row);
      out.samples += line + line;
    }
  }
  return as_ppm(out);
}

// The same saves, decoded: the test reads the last save's steps from the pixels on the grid
// the history found, there or after a crop that moves the grid.
TEST(JpegDouble, DecodesSavedTwiceAreToldFromDecodesSavedOnce) {
  if (CJPEG.empty() || DJPEG.empty()) GTEST_SKIP() << "cjpeg or djpeg is not installed";
  const std::string photo = tiled_photo();
  ASSERT_FALSE(photo.empty());
  for (const SaveCase& c : SAVE_CASES) {
    const std::string decode = run_tool(DJPEG, {"-pnm"}, saved(c, photo));
    for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{3, 5}}) {
      SCOPED_TRACE(std::string(c.name) + ", cropped by " + std::to_string(dx) + ", " +
                   std::to_string(dy));
      const DoubleCompressionFinding d = decode_finding_of(decode, dx, dy);
      ASSERT_TRUE(d.is_double.has_value());
      if (c.primary != 0 && !c.decode_shows) continue;
      EXPECT_EQ(*d.is_double, c.primary != 0);
      if (c.primary == 0) {
        EXPECT_FALSE(d.primary_quality.has_value());
        EXPECT_EQ(d.primary_luma_steps, QuantSteps{});
        continue;
      }
      // Read through the decode's rounding, the larger steps that tell neighbouring
      // qualities apart show less often than in a file.
      constexpr int QUALITY_TOLERANCE = 3;
      ASSERT_TRUE(d.primary_quality.has_value());
      EXPECT_LE(std::abs(*d.primary_quality - c.primary), QUALITY_TOLERANCE);
      constexpr int MIN_STEPS_RIGHT = 2;
      const QuantSteps table = ijg_table(c.primary, false);
      int right = 0;
      for (std::size_t f = 0; f < table.size(); ++f) right += d.primary_luma_steps[f] == table[f];
      EXPECT_GE(right, MIN_STEPS_RIGHT);
    }
  }
  // A picture never compressed shows no grid, let alone two saves.
  const DoubleCompressionFinding never = decode_finding_of(photo);
  EXPECT_EQ(never.is_double, false);
}

// The tiled photo with its colours pushed `factor` times as far from their grey (the mean of
// the three), clipped: many blocks clip between two saves, and the period of the second
// save's histograms survives only in part.
std::string saturated(const std::string& ppm, int factor) {
  Netpbm p = parse_netpbm(ppm);
  for (std::size_t at = 0; at + 3 <= p.samples.size(); at += 3) {
    int sum = 0;
    for (std::size_t c = 0; c < 3; ++c) sum += static_cast<unsigned char>(p.samples[at + c]);
    const int grey = sum / 3;
    for (std::size_t c = 0; c < 3; ++c) {
      const int v = static_cast<unsigned char>(p.samples[at + c]);
      p.samples[at + c] = static_cast<char>(std::clamp(grey + (v - grey) * factor, 0, 255));
    }
  }
  return as_ppm(p);
}

// Where clipping leaves a good share of the values off the period, the earlier quality still
// comes from the table that explains the rest (with a twentieth of the values allowed off it,
// the larger steps of quality 87 had fitted better).
TEST(JpegDouble, SaturatedColoursKeepTheEarlierQuality) {
  if (CJPEG.empty() || DJPEG.empty()) GTEST_SKIP() << "cjpeg or djpeg is not installed";
  constexpr int FACTOR = 3;
  const SaveCase c{"60 then 90, saturated", {"-quality", "60"}, {"-quality", "90"}, 60};
  const DoubleCompressionFinding d = finding_of(saved(c, saturated(tiled_photo(), FACTOR)));
  ASSERT_TRUE(d.is_double.has_value());
  EXPECT_TRUE(*d.is_double);
  EXPECT_EQ(d.primary_quality, c.primary);
}

// Without varying coefficients there is nothing to tell from, and a file that cannot be read
// gives no answer either.
TEST(JpegDouble, NoAnswerWithoutCoefficientsToTellFrom) {
  if (CJPEG.empty() || DJPEG.empty()) GTEST_SKIP() << "cjpeg or djpeg is not installed";
  const std::string flat =
      as_ppm(Netpbm{320, 240, 3, std::string(std::size_t{320 * 240 * 3}, '\x80')});
  const std::string twice =
      run_tool(CJPEG, {"-quality", "90"},
               run_tool(DJPEG, {"-pnm"}, run_tool(CJPEG, {"-quality", "50"}, flat)));
  const DoubleCompressionFinding d = finding_of(twice);
  EXPECT_FALSE(d.is_double.has_value());
  EXPECT_FALSE(d.primary_quality.has_value());
  EXPECT_EQ(d.primary_luma_steps, QuantSteps{});

  const std::string photo = run_tool(CJPEG, {"-quality", "80"}, example_photo());
  JpegScratch scratch;
  const JpegResult decoded = decode_jpeg(
      std::span(reinterpret_cast<const std::uint8_t*>(photo.data()), photo.size()), scratch);
  DoubleCompressionScratch test_scratch;
  const std::string cut = photo.substr(0, 3);
  const DoubleCompressionFinding none = jpeg_double_compression(
      std::span(reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size()), decoded.rgb,
      test_scratch);
  EXPECT_FALSE(none.is_double.has_value());
}

}  // namespace
}  // namespace ombrel::testing
