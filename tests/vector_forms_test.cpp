// The vector forms of the hot loops (the row conversion, the steps of a plane, the census's
// sampling, the interleaving of a TIFF's planes) against their scalar references, and whole
// analyses against the straightforward one, on every instruction set that this processor has and
// the library was compiled for.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "analysis_reference.hpp"
#include "colour/ycc.hpp"
#include "grid/difference_profiles.hpp"
#include "input/plane_interleave.hpp"
#include "library/image_analysis.hpp"
#include "test_images.hpp"
#include "verdict/colour_census.hpp"

namespace ombrel::testing {
namespace {

// Widths around every vector length (16, 32 and 64 bytes) and its quarters, and the smallest.
const std::vector<std::size_t> ODD_WIDTHS = {0,  1,  2,  3,  4,  5,  7,  8,  9,  15, 16,  17,
                                             31, 32, 33, 47, 48, 49, 63, 64, 65, 95, 127, 129};

// Runs `check` once per instruction set, with the dispatch switched to it.
template <typename Check>
void for_each_target(Check&& check) {
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    const std::string name = hwy::TargetName(target);
    SCOPED_TRACE(name);
    EXPECT_EQ(vector_target_name(), name);
    check(name);
  }
  hwy::SetSupportedTargetsForTest(0);
}

TEST(VectorForms, EveryTargetIsRun) {
  std::vector<std::string> names;
  for_each_target([&](const std::string& name) { names.push_back(name); });
  EXPECT_FALSE(names.empty());
}

TEST(VectorForms, PlanarConversionMatchesTheTablesForEveryColour) {
  // One row of 65536 pixels per value of R: every colour once, converted whole and in pieces
  // of the odd widths, each starting at an odd pixel.
  constexpr std::size_t ROW = 65536;
  std::vector<std::uint8_t> rgb(3 * ROW), expected(3 * ROW), planes(3 * ROW);
  for_each_target([&](const std::string&) {
    std::size_t wrong = 0;
    for (std::uint32_t r = 0; r < 256; ++r) {
      for (std::size_t i = 0; i < ROW; ++i) {
        rgb[3 * i] = static_cast<std::uint8_t>(r);
        rgb[3 * i + 1] = static_cast<std::uint8_t>(i >> 8);
        rgb[3 * i + 2] = static_cast<std::uint8_t>(i);
      }
      convert_row_to_ycc(PACKED_YCC_TABLES, rgb.data(), ROW, expected.data());
      std::uint8_t* y = planes.data();
      convert_row_to_planar_ycc(rgb.data(), ROW, {y, y + ROW, y + 2 * ROW});
      for (std::size_t i = 0; i < ROW; ++i) {
        for (std::size_t c = 0; c < 3; ++c) wrong += planes[c * ROW + i] != expected[3 * i + c];
      }
    }
    EXPECT_EQ(wrong, 0u);
    std::size_t start = 1;
    for (const std::size_t w : ODD_WIDTHS) {
      std::fill(planes.begin(), planes.end(), 0);
      std::uint8_t* y = planes.data();
      convert_row_to_planar_ycc(rgb.data() + 3 * start, w, {y, y + ROW, y + 2 * ROW});
      for (std::size_t i = 0; i < w; ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
          ASSERT_EQ(planes[c * ROW + i], expected[3 * (start + i) + c]) << w << " at " << i;
        }
      }
      EXPECT_EQ(planes[w], 0) << "written past the width " << w;
      start += 2 * w + 1;
    }
  });
}

// Three planes of distinct samples interleaved at every odd width, from an odd start: every
// pixel equals the reference's, and nothing past the width is written.
TEST(VectorForms, PlaneInterleavingMatchesTheReference) {
  constexpr std::size_t ROW = 1024;
  constexpr std::uint8_t UNTOUCHED = 0xA5;
  std::vector<std::uint8_t> planes(3 * ROW);
  std::mt19937 random(7);
  for (std::uint8_t& v : planes) v = static_cast<std::uint8_t>(random());
  const std::uint8_t* red = planes.data();
  std::vector<std::uint8_t> expected(3 * ROW + 3), got(3 * ROW + 3);
  for_each_target([&](const std::string&) {
    for (const std::size_t w : ODD_WIDTHS) {
      const std::size_t start = w % 5 + 1;
      std::fill(expected.begin(), expected.end(), UNTOUCHED);
      std::fill(got.begin(), got.end(), UNTOUCHED);
      interleave_rgb_planes_reference(red + start, red + ROW + start, red + 2 * ROW + start, w,
                                      expected.data());
      interleave_rgb_planes(red + start, red + ROW + start, red + 2 * ROW + start, w, got.data());
      ASSERT_EQ(got, expected) << "width " << w;
      for (std::size_t x = 0; x < w; ++x) {
        ASSERT_EQ(expected[3 * x + 1], red[ROW + start + x]) << "width " << w << " at " << x;
      }
    }
  });
}

TEST(VectorForms, PlaneStepsMatchTheDefinition) {
  std::mt19937 rng(17);
  for_each_target([&](const std::string&) {
    for (const std::size_t w : ODD_WIDTHS) {
      for (int round = 0; round < 3; ++round) {
        std::vector<std::uint8_t> plane(w + 1), upper(w + 1);
        for (std::size_t x = 0; x < w; ++x) {
          plane[x] = static_cast<std::uint8_t>(rng());
          upper[x] = static_cast<std::uint8_t>(round == 2 ? 255 - plane[x] : rng());
        }
        std::vector<std::uint32_t> columns(w + 1, 7), expected(w + 1, 7);
        std::uint32_t row = 0;
        for (std::size_t x = 0; x < w; ++x) {
          const int up = plane[x] - upper[x];
          row += static_cast<std::uint32_t>(up * up);
          if (x > 0) {
            const int left = plane[x] - plane[x - 1];
            expected[x] += static_cast<std::uint32_t>(left * left);
          }
        }
        EXPECT_EQ(add_plane_steps(plane.data(), upper.data(), w, columns.data()), row) << w;
        EXPECT_EQ(add_plane_steps(plane.data(), nullptr, w, columns.data()), 0u) << w;
        for (std::size_t x = 1; x < w; ++x) expected[x] += expected[x] - 7;  // added twice
        EXPECT_EQ(columns, expected) << w;
      }
    }
    // The largest row sum, 65535 steps of 255: no lane wraps.
    std::vector<std::uint8_t> zeros(65535, 0), full(65535, 255);
    std::vector<std::uint32_t> columns(65535, 0);
    EXPECT_EQ(add_plane_steps(full.data(), zeros.data(), 65535, columns.data()),
              65535u * 255u * 255u);
  });
}

TEST(VectorForms, BlockStepsMatchTheDefinition) {
  // Blocks of 1 to 9 rows of odd widths, rows a stride apart with bytes between them, with
  // and without a row above: every column sum and every row sum as the definition gives it.
  std::mt19937 rng(19);
  for_each_target([&](const std::string&) {
    for (const std::size_t w : ODD_WIDTHS) {
      for (std::size_t rows = 1; rows <= 9; rows += 2) {
        const std::size_t stride = w + 5;
        std::vector<std::uint8_t> bytes((rows + 1) * stride);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() % 3 == 0 ? 255 : rng());
        const std::uint8_t* upper = bytes.data();
        const std::uint8_t* plane = bytes.data() + stride;
        for (const bool with_upper : {true, false}) {
          std::vector<std::uint32_t> columns(w + 1, 3), expected(w + 1, 3);
          std::vector<std::uint32_t> sums(rows, 99), expected_sums(rows, 0);
          for (std::size_t r = 0; r < rows; ++r) {
            const std::uint8_t* row = plane + r * stride;
            const std::uint8_t* above = r == 0 ? (with_upper ? upper : nullptr) : row - stride;
            for (std::size_t x = 0; x < w; ++x) {
              if (x > 0)
                expected[x] +=
                    static_cast<std::uint32_t>((row[x] - row[x - 1]) * (row[x] - row[x - 1]));
              if (above != nullptr)
                expected_sums[r] +=
                    static_cast<std::uint32_t>((row[x] - above[x]) * (row[x] - above[x]));
            }
          }
          add_plane_block_steps(plane, stride, rows, with_upper ? upper : nullptr, w,
                                columns.data(), sums.data());
          EXPECT_EQ(columns, expected) << w << " x " << rows;
          EXPECT_EQ(sums, expected_sums) << w << " x " << rows;
        }
      }
    }
  });
}

// The census's sample of one row by its definition, in column order.
std::vector<std::uint32_t> row_samples_by_definition(const std::uint8_t* rgb, std::size_t w,
                                                     std::int32_t shift_x) {
  std::vector<std::uint32_t> out;
  for (std::size_t x = 0; x < w; ++x) {
    const std::uint8_t* p = rgb + 3 * x;
    if (!is_block_interior(static_cast<std::int64_t>(x), shift_x)) continue;
    if (p[0] == p[1] && p[1] == p[2]) continue;
    out.push_back(colour_index(p[0], p[1], p[2]));
  }
  return out;
}

TEST(VectorForms, RowSamplesMatchTheDefinition) {
  std::mt19937 rng(23);
  for_each_target([&](const std::string&) {
    for (const std::size_t w : ODD_WIDTHS) {
      for (std::int32_t shift = -3; shift <= 10; ++shift) {
        std::vector<std::uint8_t> row(3 * w + 1);
        for (std::size_t x = 0; x < w; ++x) {
          const std::uint8_t v = static_cast<std::uint8_t>(rng());
          const bool grey = rng() % 3 == 0;
          for (std::size_t c = 0; c < 3; ++c) {
            row[3 * x + c] = grey ? v : static_cast<std::uint8_t>(rng());
          }
        }
        std::vector<std::uint32_t> out(w + CENSUS_ROW_SLACK);
        out.resize(collect_row_samples(row.data(), w, shift, out.data()));
        EXPECT_EQ(out, row_samples_by_definition(row.data(), w, shift)) << w << " " << shift;
      }
    }
  });
}

TEST(VectorForms, AnalysesEqualTheStraightforwardOne) {
  std::mt19937 rng(29);
  ColourCensus reference_census;
  const std::vector<std::pair<std::int32_t, std::int32_t>> sizes = {
      {0, 0}, {0, 9}, {9, 0},  {1, 1},   {7, 7},   {8, 8},    {9, 9},    {1, 9},
      {9, 1}, {8, 7}, {17, 9}, {33, 31}, {65, 23}, {127, 65}, {203, 117}};
  for_each_target([&](const std::string& target) {
    Workspace ws;  // reused across sizes and paths
    for (const auto& [w, h] : sizes) {
      const RgbImage im = random_blocky_image(w, h, rng, static_cast<std::size_t>(w % 4));
      const Analysis expected = straightforward_analysis(im.view(), reference_census).analysis;
      const std::string what = target + " " + std::to_string(w) + " x " + std::to_string(h);
      expect_same_analysis(analyse_image(im.view(), colour_model(), ws), expected, what);
      Analysis threaded;
      ASSERT_EQ(analyse_rows(rows_in_memory(im.view()), colour_model(), ws, 3, threaded),
                Failure::NONE);
      expect_same_analysis(threaded, expected, what + ", 3 threads");
    }
  });
}

}  // namespace
}  // namespace ombrel::testing
