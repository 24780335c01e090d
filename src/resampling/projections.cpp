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

#include <algorithm>

#ifndef OMBREL_RESAMPLING_PROJECTIONS_ONCE
#define OMBREL_RESAMPLING_PROJECTIONS_ONCE
namespace ombrel {
namespace {

// Grey rows are this many values longer than the picture, so that the last vector of a row,
// which reads one past its lanes, stays inside the row (the widest target has 32 lanes of 16
// bits).
constexpr std::size_t GREY_PADDING = 64;
// The vector pass keeps its sums in 16 bits: a grey value is at most 1020 and every map's value
// lies within +-8160 before its magnitude is capped at FEATURE_CAP (48), so a column's sums of
// at most this many rows (49152) and a lane's row sums over at most this many vectors of a row
// stay below 2^16; they are then added to the wide sums.
constexpr std::size_t NARROW_SPAN = 1024;
static_assert(NARROW_SPAN * FEATURE_CAP < 65536 && 8 * 1020 < 32768);

// Row y of the picture as grey values R + 2 G + B (four times the value of a grey picture).
void grey_row(const ImageView& view, std::size_t y, std::int16_t* out) {
  const std::uint8_t* p = view.pixels + y * view.stride;
  const auto w = static_cast<std::size_t>(view.width);
  if (view.channels == 1) {
    for (std::size_t x = 0; x < w; ++x) out[x] = static_cast<std::int16_t>(4 * p[x]);
  } else {
    for (std::size_t x = 0; x < w; ++x) {
      out[x] = static_cast<std::int16_t>(p[3 * x] + 2 * p[3 * x + 1] + p[3 * x + 2]);
    }
  }
}

void clear_projections(std::size_t w, std::size_t h, Projections& out) {
  for (std::size_t m = 0; m < FEATURE_MAPS; ++m) {
    out.columns[m].assign(w, 0);
    out.rows[m].assign(h, 0);
  }
}

// The narrow column sums added to the wide ones, and cleared.
void flush_columns(std::size_t w, std::size_t stride, std::vector<std::uint16_t>& narrow,
                   Projections& out) {
  for (std::size_t m = 0; m < FEATURE_MAPS; ++m) {
    for (std::size_t x = 1; x + 1 < w; ++x) out.columns[m][x] += narrow[m * stride + x];
  }
  std::fill(narrow.begin(), narrow.end(), std::uint16_t{0});
}

}  // namespace
}  // namespace ombrel
#endif  // OMBREL_RESAMPLING_PROJECTIONS_ONCE

HWY_BEFORE_NAMESPACE();
namespace ombrel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One interior row: its four maps added to the (narrow) column sums, their row sums returned.
HWY_NOINLINE void project_row(const std::int16_t* up, const std::int16_t* centre,
                              const std::int16_t* down, std::size_t width,
                              std::uint16_t* column_sums, std::size_t column_stride,
                              std::uint64_t* row_sums) {
  const hn::ScalableTag<std::int16_t> d;
  const hn::RebindToUnsigned<decltype(d)> du;
  const std::size_t lanes = hn::Lanes(d);
  const auto cap = hn::Set(d, FEATURE_CAP), change_cap = hn::Set(d, CHANGE_CAP);
  std::uint16_t* residue_columns = column_sums;
  std::uint16_t* second_columns = column_sums + column_stride;
  std::uint16_t* first_columns = column_sums + 2 * column_stride;
  std::uint16_t* changes_columns = column_sums + 3 * column_stride;
  for (std::size_t m = 0; m < FEATURE_MAPS; ++m) row_sums[m] = 0;
  // A lane's row sums over at most NARROW_SPAN vectors, then added to the wide sums.
  std::uint16_t narrow[FEATURE_MAPS][HWY_MAX_BYTES / sizeof(std::uint16_t)];
  for (std::size_t span = 1; span + 1 < width; span += NARROW_SPAN * lanes) {
    const std::size_t end = std::min(width - 1, span + NARROW_SPAN * lanes);
    auto residue_row = hn::Zero(du), second_row = hn::Zero(du), first_row = hn::Zero(du);
    auto changes_row = hn::Zero(du);
    for (std::size_t x = span; x < end; x += lanes) {
      const auto keep = hn::FirstN(d, end - x);
      const auto c0 = hn::LoadU(d, centre + x), cl = hn::LoadU(d, centre + x - 1);
      const auto cr = hn::LoadU(d, centre + x + 1);
      const auto u0 = hn::LoadU(d, up + x), d0 = hn::LoadU(d, down + x);
      const auto corners = hn::Add(hn::Add(hn::LoadU(d, up + x - 1), hn::LoadU(d, up + x + 1)),
                                   hn::Add(hn::LoadU(d, down + x - 1), hn::LoadU(d, down + x + 1)));
      const auto cross = hn::Add(hn::Add(cl, cr), hn::Add(u0, d0));
      // Magnitudes capped, so that a few strong edges do not drown the weak periodic traces
      // of the textured parts; lanes past the interior count nothing.
      const auto magnitude = [&](hn::Vec<decltype(d)> v) {
        return hn::BitCast(du, hn::IfThenElseZero(keep, hn::Min(cap, hn::Abs(v))));
      };
      const auto residue =
          magnitude(hn::Add(hn::Sub(hn::ShiftLeft<2>(c0), hn::ShiftLeft<1>(cross)), corners));
      const auto twice = hn::ShiftLeft<1>(c0);
      const auto second_x = magnitude(hn::Sub(hn::Add(cl, cr), twice));
      const auto second_y = magnitude(hn::Sub(hn::Add(u0, d0), twice));
      const auto first_x = magnitude(hn::Sub(cr, c0));
      const auto first_y = magnitude(hn::Sub(d0, c0));
      // The first derivative's magnitudes are capped at FEATURE_CAP already.
      const auto changes_x = hn::Min(hn::BitCast(du, change_cap), first_x);
      const auto changes_y = hn::Min(hn::BitCast(du, change_cap), first_y);
      residue_row = hn::Add(residue_row, residue);
      second_row = hn::Add(second_row, second_y);
      first_row = hn::Add(first_row, first_y);
      changes_row = hn::Add(changes_row, changes_y);
      hn::StoreU(hn::Add(hn::LoadU(du, residue_columns + x), residue), du, residue_columns + x);
      hn::StoreU(hn::Add(hn::LoadU(du, second_columns + x), second_x), du, second_columns + x);
      hn::StoreU(hn::Add(hn::LoadU(du, first_columns + x), first_x), du, first_columns + x);
      hn::StoreU(hn::Add(hn::LoadU(du, changes_columns + x), changes_x), du, changes_columns + x);
    }
    hn::StoreU(residue_row, du, narrow[0]);
    hn::StoreU(second_row, du, narrow[1]);
    hn::StoreU(first_row, du, narrow[2]);
    hn::StoreU(changes_row, du, narrow[3]);
    for (std::size_t m = 0; m < FEATURE_MAPS; ++m) {
      for (std::size_t i = 0; i < lanes; ++i) row_sums[m] += narrow[m][i];
    }
  }
}

void project_features_simd(const ImageView& view, ProjectionScratch& scratch, Projections& out) {
  const auto w = static_cast<std::size_t>(view.width);
  const auto h = static_cast<std::size_t>(view.height);
  clear_projections(w, h, out);
  const std::size_t stride = w + GREY_PADDING;
  scratch.grey.assign(3 * stride, 0);
  scratch.column_sums.assign(FEATURE_MAPS * stride, 0);
  std::int16_t* ring[3] = {scratch.grey.data(), scratch.grey.data() + stride,
                           scratch.grey.data() + 2 * stride};
  grey_row(view, 0, ring[0]);
  grey_row(view, 1, ring[1]);
  for (std::size_t y = 1; y + 1 < h; ++y) {
    grey_row(view, y + 1, ring[2]);
    std::uint64_t sums[FEATURE_MAPS];
    project_row(ring[0], ring[1], ring[2], w, scratch.column_sums.data(), stride, sums);
    for (std::size_t m = 0; m < FEATURE_MAPS; ++m) out.rows[m][y] = sums[m];
    if (y % NARROW_SPAN == 0) flush_columns(w, stride, scratch.column_sums, out);
    std::int16_t* oldest = ring[0];
    ring[0] = ring[1];
    ring[1] = ring[2];
    ring[2] = oldest;
  }
  flush_columns(w, stride, scratch.column_sums, out);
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
  std::vector<std::int16_t> grey(w * h);
  for (std::size_t y = 0; y < h; ++y) grey_row(view, y, grey.data() + y * w);
  const auto at = [&](std::size_t x, std::size_t y) { return std::int32_t{grey[y * w + x]}; };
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
