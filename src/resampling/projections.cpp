// The projections of the feature maps: one pass over the pixels, three grey rows at a time,
// compiled for every SIMD target and chosen at run time.
// foreach_target.h compiles this file once per SIMD target; the order of these matters.
// clang-format off
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "resampling/projections.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
// clang-format on

#include "resampling/projections.hpp"

#ifndef OMBREL_RESAMPLING_PROJECTIONS_ONCE
#define OMBREL_RESAMPLING_PROJECTIONS_ONCE
namespace ombrel {
namespace {

// Grey rows are this many values longer than the picture, so that the last vector of a row,
// which reads one past its lanes, stays inside the row (the widest target has 16 lanes).
constexpr std::size_t GREY_PADDING = 32;

// Row y of the picture as grey values R + 2 G + B (four times the value of a grey picture).
void grey_row(const ImageView& view, std::size_t y, std::int32_t* out) {
  const std::uint8_t* p = view.pixels + y * view.stride;
  const auto w = static_cast<std::size_t>(view.width);
  if (view.channels == 1) {
    for (std::size_t x = 0; x < w; ++x) out[x] = 4 * p[x];
  } else {
    for (std::size_t x = 0; x < w; ++x) out[x] = p[3 * x] + 2 * p[3 * x + 1] + p[3 * x + 2];
  }
}

void clear_projections(std::size_t w, std::size_t h, Projections& out) {
  for (std::size_t m = 0; m < FEATURE_MAPS; ++m) {
    out.columns[m].assign(w, 0);
    out.rows[m].assign(h, 0);
  }
}

}  // namespace
}  // namespace ombrel
#endif  // OMBREL_RESAMPLING_PROJECTIONS_ONCE

HWY_BEFORE_NAMESPACE();
namespace ombrel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One interior row: its three maps added to the column sums, their row sums returned.
HWY_NOINLINE void project_row(const std::int32_t* up, const std::int32_t* centre,
                              const std::int32_t* down, std::size_t width,
                              std::uint32_t* column_sums, std::size_t column_stride,
                              std::uint64_t* row_sums) {
  const hn::ScalableTag<std::int32_t> d;
  const std::size_t lanes = hn::Lanes(d);
  auto residue_row = hn::Zero(d), second_row = hn::Zero(d), first_row = hn::Zero(d);
  auto changes_row = hn::Zero(d);
  const auto two = hn::Set(d, 2), four = hn::Set(d, 4), cap = hn::Set(d, FEATURE_CAP);
  const auto change_cap = hn::Set(d, CHANGE_CAP);
  std::uint32_t* residue_columns = column_sums;
  std::uint32_t* second_columns = column_sums + column_stride;
  std::uint32_t* first_columns = column_sums + 2 * column_stride;
  std::uint32_t* changes_columns = column_sums + 3 * column_stride;
  for (std::size_t x = 1; x + 1 < width; x += lanes) {
    const auto keep = hn::FirstN(d, width - 1 - x);
    const auto c0 = hn::LoadU(d, centre + x), cl = hn::LoadU(d, centre + x - 1);
    const auto cr = hn::LoadU(d, centre + x + 1);
    const auto u0 = hn::LoadU(d, up + x), d0 = hn::LoadU(d, down + x);
    const auto corners = hn::Add(hn::Add(hn::LoadU(d, up + x - 1), hn::LoadU(d, up + x + 1)),
                                 hn::Add(hn::LoadU(d, down + x - 1), hn::LoadU(d, down + x + 1)));
    const auto cross = hn::Add(hn::Add(cl, cr), hn::Add(u0, d0));
    // Magnitudes capped, so that a few strong edges do not drown the weak periodic traces
    // of the textured parts; lanes past the interior count nothing.
    const auto magnitude = [&](hn::Vec<decltype(d)> v) {
      return hn::IfThenElseZero(keep, hn::Min(cap, hn::Abs(v)));
    };
    const auto residue =
        magnitude(hn::Add(hn::Sub(hn::Mul(four, c0), hn::Mul(two, cross)), corners));
    const auto second_x = magnitude(hn::Sub(hn::Add(cl, cr), hn::Mul(two, c0)));
    const auto second_y = magnitude(hn::Sub(hn::Add(u0, d0), hn::Mul(two, c0)));
    const auto first_x = magnitude(hn::Sub(cr, c0));
    const auto first_y = magnitude(hn::Sub(d0, c0));
    // The first derivative's magnitudes are capped at FEATURE_CAP already.
    const auto changes_x = hn::Min(change_cap, first_x);
    const auto changes_y = hn::Min(change_cap, first_y);
    residue_row = hn::Add(residue_row, residue);
    second_row = hn::Add(second_row, second_y);
    first_row = hn::Add(first_row, first_y);
    changes_row = hn::Add(changes_row, changes_y);
    const hn::RebindToUnsigned<decltype(d)> du;
    hn::StoreU(hn::Add(hn::LoadU(du, residue_columns + x), hn::BitCast(du, residue)), du,
               residue_columns + x);
    hn::StoreU(hn::Add(hn::LoadU(du, second_columns + x), hn::BitCast(du, second_x)), du,
               second_columns + x);
    hn::StoreU(hn::Add(hn::LoadU(du, first_columns + x), hn::BitCast(du, first_x)), du,
               first_columns + x);
    hn::StoreU(hn::Add(hn::LoadU(du, changes_columns + x), hn::BitCast(du, changes_x)), du,
               changes_columns + x);
  }
  // Each row sum is below 2^31 (8160 per pixel, at most 2^16 pixels), so the signed
  // reduction of SumOfLanes is exact.
  row_sums[0] = static_cast<std::uint64_t>(hn::GetLane(hn::SumOfLanes(d, residue_row)));
  row_sums[1] = static_cast<std::uint64_t>(hn::GetLane(hn::SumOfLanes(d, second_row)));
  row_sums[2] = static_cast<std::uint64_t>(hn::GetLane(hn::SumOfLanes(d, first_row)));
  row_sums[3] = static_cast<std::uint64_t>(hn::GetLane(hn::SumOfLanes(d, changes_row)));
}

void project_features_simd(const ImageView& view, ProjectionScratch& scratch, Projections& out) {
  const auto w = static_cast<std::size_t>(view.width);
  const auto h = static_cast<std::size_t>(view.height);
  clear_projections(w, h, out);
  const std::size_t stride = w + GREY_PADDING;
  scratch.grey.assign(3 * stride, 0);
  scratch.column_sums.assign(FEATURE_MAPS * stride, 0);
  std::int32_t* ring[3] = {scratch.grey.data(), scratch.grey.data() + stride,
                           scratch.grey.data() + 2 * stride};
  grey_row(view, 0, ring[0]);
  grey_row(view, 1, ring[1]);
  for (std::size_t y = 1; y + 1 < h; ++y) {
    grey_row(view, y + 1, ring[2]);
    std::uint64_t sums[FEATURE_MAPS];
    project_row(ring[0], ring[1], ring[2], w, scratch.column_sums.data(), stride, sums);
    for (std::size_t m = 0; m < FEATURE_MAPS; ++m) out.rows[m][y] = sums[m];
    std::int32_t* oldest = ring[0];
    ring[0] = ring[1];
    ring[1] = ring[2];
    ring[2] = oldest;
  }
  for (std::size_t m = 0; m < FEATURE_MAPS; ++m) {
    for (std::size_t x = 1; x + 1 < w; ++x) out.columns[m][x] = scratch.column_sums[m * stride + x];
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace ombrel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <algorithm>
#include <cstdlib>

namespace ombrel {

HWY_EXPORT(project_features_simd);

void project_features(const ImageView& view, ProjectionScratch& scratch, Projections& out) {
  if (view.width < 3 || view.height < 3) {
    clear_projections(static_cast<std::size_t>(view.width > 0 ? view.width : 0),
                      static_cast<std::size_t>(view.height > 0 ? view.height : 0), out);
    return;
  }
  HWY_DYNAMIC_DISPATCH(project_features_simd)(view, scratch, out);
}

void project_features_reference(const ImageView& view, Projections& out) {
  const auto w = static_cast<std::size_t>(view.width > 0 ? view.width : 0);
  const auto h = static_cast<std::size_t>(view.height > 0 ? view.height : 0);
  clear_projections(w, h, out);
  if (w < 3 || h < 3) return;
  std::vector<std::int32_t> grey(w * h);
  for (std::size_t y = 0; y < h; ++y) grey_row(view, y, grey.data() + y * w);
  const auto at = [&](std::size_t x, std::size_t y) { return grey[y * w + x]; };
  const auto capped = [](std::int32_t v, std::int32_t cap = FEATURE_CAP) {
    return static_cast<std::uint64_t>(std::min(std::abs(v), cap));
  };
  for (std::size_t y = 1; y + 1 < h; ++y) {
    for (std::size_t x = 1; x + 1 < w; ++x) {
      const std::int32_t c = at(x, y);
      const std::int32_t residue =
          4 * c - 2 * (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)) +
          at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1);
      const auto r = capped(residue);
      out.columns[0][x] += r;
      out.rows[0][y] += r;
      out.columns[1][x] += capped(at(x - 1, y) + at(x + 1, y) - 2 * c);
      out.rows[1][y] += capped(at(x, y - 1) + at(x, y + 1) - 2 * c);
      out.columns[2][x] += capped(at(x + 1, y) - c);
      out.rows[2][y] += capped(at(x, y + 1) - c);
      out.columns[3][x] += capped(at(x + 1, y) - c, CHANGE_CAP);
      out.rows[3][y] += capped(at(x, y + 1) - c, CHANGE_CAP);
    }
  }
}

}  // namespace ombrel
#endif  // HWY_ONCE
