// The feature maps of the resampling test, projected on the columns and on the rows: the
// first pass over the pixels, compiled for every SIMD target and chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ombrel/image_view.hpp"

namespace ombrel {

// The four maps, each of which sees resizing that another misses: a fixed linear
// predictor's residue, the second derivative, the first derivative (which alone sees a
// centre-aligned 2x upscale, whose second derivative and residue have no period) and the
// changes, the first derivative capped at CHANGE_CAP: nearly a count of the pixels that differ
// from the next, which an upscale's interpolated pixels set on a period even where strong edges
// saturate the other maps (renders of flat surfaces, line drawings).
enum class FeatureMap : std::uint8_t { residue, second, first, changes };
inline constexpr std::size_t FEATURE_MAPS = 4;

// For each map, `columns[x]` sums its magnitude (capped at FEATURE_CAP) down column x, `rows[y]`
// along row y, over the interior (the first and last row and column are left out: x and y from 1 to
// size - 2; the entries 0 and size - 1 stay zero). The residue is that of the predictor 4 p - 2
// (left + right + up + down) + (the four diagonal neighbours), the derivatives are taken along x
// for the column sums and along y for the row sums, forward for the first and the changes. The
// pixels are grey = R
// + 2 G + B (grey pictures: 4 x grey), so every sum is an integer. Each magnitude counts at most
// this much (in the grey units below): a few strong edges would otherwise drown the weak periodic
// traces of the textured parts.
inline constexpr std::int32_t FEATURE_CAP = 48;
inline constexpr std::int32_t CHANGE_CAP = 4;
struct Projections {
  std::vector<std::uint64_t> columns[FEATURE_MAPS];
  std::vector<std::uint64_t> rows[FEATURE_MAPS];
};

// Rows of grey values the vector pass keeps, three at a time, and its column sums of up to
// 1024 rows in 16 bits; reused from image to image.
struct ProjectionScratch {
  std::vector<std::int16_t> grey;  // [ring row][column], padded to whole vectors
  std::vector<std::uint16_t> column_sums;
};

// The projections of `view` (at least 3 x 3; 1 or 3 channels), of any size.
// Vectorised; dispatches to the best instruction set of the machine.
void project_features(const ImageView& view, ProjectionScratch& scratch, Projections& out);

// The same sums straight from the definition, pixel by pixel.
void project_features_reference(const ImageView& view, Projections& out);

}  // namespace ombrel
