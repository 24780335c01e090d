// The straightforward analysis, stage by stage as the straightforward build runs it (the whole
// YCbCr image by the tables, the interleaved profile pass, the census by a counter per colour),
// and the comparison of two analyses field by field. The reference that every faster path of
// the tests must equal exactly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/types.hpp"
#include "colour/round_trip_map.hpp"
#include "colour/ycc.hpp"
#include "grid/difference_profiles.hpp"
#include "grid/grid_evidence.hpp"
#include "grid/phase_histograms.hpp"
#include "grid/trimming.hpp"
#include "verdict/colour_census.hpp"
#include "verdict/score.hpp"

namespace ombrel::testing {

struct ReferenceAnalysis {
  Analysis analysis;
  DifferenceProfiles profiles;  // trimmed, as an analysis leaves its workspace's
};

inline ReferenceAnalysis straightforward_analysis(const ImageView& rgb, ColourCensus& census) {
  ReferenceAnalysis r;
  const std::size_t rows = static_cast<std::size_t>(rgb.height > 0 ? rgb.height : 0);
  std::vector<std::uint8_t> ycc(rgb.stride * rows + 1);
  convert_to_ycc(YCC_TABLES, rgb, ycc.data());
  DifferenceProfiles p;
  accumulate_difference_profiles(ImageView{ycc.data(), rgb.width, rgb.height, rgb.stride}, p);
  const PhaseHistograms histograms = fill_phase_histograms(p);
  TrimSlots slots;
  trim_profiles(p, slots);
  r.profiles = p;
  Analysis& a = r.analysis;
  a.grid = compute_grid_evidence(p, histograms);
  a.colour =
      take_colour_census_by_full_walk(rgb, a.grid.shift_x, a.grid.shift_y, colour_model(), census);
  a.score = compute_score(a.grid.grid_score, a.colour);
  return r;
}

inline void expect_same_analysis(const Analysis& a, const Analysis& b, const std::string& what) {
  EXPECT_EQ(a.grid.grid_score, b.grid.grid_score) << what;
  EXPECT_EQ(a.grid.horizontal_ratio, b.grid.horizontal_ratio) << what;
  EXPECT_EQ(a.grid.vertical_ratio, b.grid.vertical_ratio) << what;
  EXPECT_EQ(a.grid.smoothing, b.grid.smoothing) << what;
  EXPECT_EQ(a.grid.shift_x, b.grid.shift_x) << what;
  EXPECT_EQ(a.grid.shift_y, b.grid.shift_y) << what;
  EXPECT_EQ(a.colour.colour_ratio, b.colour.colour_ratio) << what;
  EXPECT_EQ(a.colour.distinct_colours, b.colour.distinct_colours) << what;
  EXPECT_EQ(a.score, b.score) << what;
}

}  // namespace ombrel::testing
