// jpeg_double_compression on files that cjpeg saved once or twice (the first save decoded by
// djpeg, then saved again on the same grid): told apart, with the earlier quality and steps.
#include "library/jpeg_double.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

TEST(JpegDouble, FilesSavedTwiceAreToldFromFilesSavedOnce) {
  if (CJPEG.empty() || DJPEG.empty()) GTEST_SKIP() << "cjpeg or djpeg is not installed";
  struct Case {
    const char* name;
    std::vector<std::string> first;  // empty: saved once
    std::vector<std::string> second;
    int primary;  // the first save's quality; 0 when saved once or not expected to be found
  };
  const Case cases[] = {
      {"once at 75", {}, {"-quality", "75"}, 0},
      {"once at 95, 4:4:4", {}, {"-quality", "95", "-sample", "1x1"}, 0},
      {"once at 50, progressive", {}, {"-quality", "50", "-progressive"}, 0},
      {"once at 80, grey", {}, {"-quality", "80", "-grayscale"}, 0},
      {"50 then 80", {"-quality", "50"}, {"-quality", "80"}, 50},
      {"60 then 90, 4:4:4",
       {"-quality", "60", "-sample", "1x1"},
       {"-quality", "90", "-sample", "1x1"},
       60},
      {"40 then 70, progressive", {"-quality", "40"}, {"-quality", "70", "-progressive"}, 40},
      {"70 then 95, grey", {"-quality", "70", "-grayscale"}, {"-quality", "95", "-grayscale"}, 70},
      // An earlier save at a higher quality leaves no gaps the test looks for.
      {"90 then 70", {"-quality", "90"}, {"-quality", "70"}, 0},
  };
  const std::string photo = example_photo();
  ASSERT_FALSE(photo.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input =
        c.first.empty() ? photo : run_tool(DJPEG, {"-pnm"}, run_tool(CJPEG, c.first, photo));
    const std::string file = run_tool(CJPEG, c.second, input);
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
    // The steps given are the earlier table's, at a few of the low frequencies (the photo is
    // small: a few hundred blocks leave most frequencies' periods to chance).
    constexpr int MIN_STEPS_SHOWN = 2;
    const QuantSteps table = ijg_table(c.primary, false);
    int shown = 0;
    for (std::size_t f = 0; f < table.size(); ++f) {
      if (d.primary_luma_steps[f] == 0) continue;
      ++shown;
      EXPECT_EQ(d.primary_luma_steps[f], table[f]) << "frequency " << f;
    }
    EXPECT_GE(shown, MIN_STEPS_SHOWN);
  }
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
