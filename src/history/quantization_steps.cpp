// Quantization steps from the coefficients of the blocks on the grid: block selection,
// the clustering statistics (compiled for every SIMD target) and the search over steps.
#include <algorithm>
#include <cmath>

// foreach_target.h compiles this file once per SIMD target; the order of these matters.
// clang-format off
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "history/quantization_steps.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>
// clang-format on

#include "history/quantization_steps.hpp"

HWY_BEFORE_NAMESPACE();
namespace ombrel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

HWY_NOINLINE ClusterSums cluster_sums_simd(const float* values, std::size_t count, float q) {
  const hn::ScalableTag<float> d;
  const std::size_t lanes = hn::Lanes(d);
  const auto step = hn::Set(d, q);
  const auto inverse = hn::Set(d, 1.0f / q);
  const auto two_pi = hn::Set(d, 6.28318530717958647692f);
  const auto cap = hn::Set(d, 4.0f);
  auto cosine = hn::Zero(d);
  auto residual = hn::Zero(d);
  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    const auto t = hn::Mul(hn::LoadU(d, values + i), inverse);
    const auto f = hn::Sub(t, hn::Round(t));  // -1/2..1/2 of a step from the nearest multiple
    cosine = hn::Add(cosine, hn::Cos(d, hn::Mul(two_pi, f)));
    const auto r = hn::Mul(f, step);
    residual = hn::Add(residual, hn::Min(hn::Mul(r, r), cap));
  }
  ClusterSums sums{hn::GetLane(hn::SumOfLanes(d, cosine)),
                   hn::GetLane(hn::SumOfLanes(d, residual))};
  for (; i < count; ++i) {
    const float t = values[i] / q;
    const float f = t - std::nearbyint(t);
    sums.cosine += std::cos(6.28318530717958647692 * f);
    const float r = f * q;
    sums.residual += std::min(r * r, 4.0f);
  }
  return sums;
}

}  // namespace HWY_NAMESPACE
}  // namespace ombrel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "history/dct.hpp"
#include "history/exact_luma.hpp"

namespace ombrel {

HWY_EXPORT(cluster_sums_simd);

ClusterSums cluster_sums(const float* values, std::size_t count, float q) {
  return HWY_DYNAMIC_DISPATCH(cluster_sums_simd)(values, count, q);
}

ClusterSums cluster_sums_reference(const float* values, std::size_t count, float q) {
  ClusterSums sums;
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(values[i]) / q;
    const double f = t - std::nearbyint(t);
    sums.cosine += std::cos(2.0 * 3.14159265358979323846 * f);
    const double r = f * q;
    sums.residual += std::min(r * r, 4.0);
  }
  return sums;
}

namespace {

// A step q is accepted when the coefficients cluster at its multiples: the mean cosine,
// scaled by sqrt(2 n) (about a standard normal variable when they do not), is at least
// MIN_COSINE_SCORE, and the mean capped squared distance is at most MAX_MEAN_RESIDUAL.
constexpr double MIN_COSINE_SCORE = 4.0;
constexpr double MAX_MEAN_RESIDUAL = 1.0;

// Candidates are screened on SCREEN_SIZE coefficients spread over the blocks first: a step
// whose full mean residual is at most 1 has a screened mean above SCREEN_MAX_RESIDUAL (six
// standard deviations above, since each term lies in 0..4) practically never.
constexpr std::size_t SCREEN_SIZE = 64;
constexpr double SCREEN_MAX_RESIDUAL = 2.5;

bool accepted(const float* values, std::size_t count, float q) {
  const ClusterSums sums = cluster_sums(values, count, q);
  const double n = static_cast<double>(count);
  return sums.cosine / n * std::sqrt(2.0 * n) >= MIN_COSINE_SCORE &&
         sums.residual <= MAX_MEAN_RESIDUAL * n;
}

}  // namespace

std::uint16_t estimate_step(const std::vector<float>& values, std::vector<float>& sample) {
  const std::size_t n = values.size();
  if (n == 0) return 0;
  float largest = 0.0f;
  for (float v : values) largest = std::max(largest, std::abs(v));
  const std::size_t screened = std::min(n, SCREEN_SIZE);
  sample.resize(screened);
  for (std::size_t i = 0; i < screened; ++i) sample[i] = values[i * n / screened];
  const auto top = static_cast<int>(std::min(2.0f * largest + 1.0f, 65535.0f));
  for (int q = top; q >= 2; --q) {
    const auto step = static_cast<float>(q);
    if (screened < n) {
      const ClusterSums screen = cluster_sums(sample.data(), screened, step);
      if (screen.residual > SCREEN_MAX_RESIDUAL * static_cast<double>(screened)) continue;
    }
    if (accepted(values.data(), n, step)) return static_cast<std::uint16_t>(q);
  }
  return accepted(values.data(), n, 1.0f) ? 1 : 0;
}

namespace {

constexpr std::size_t MIN_SELECTED_BLOCKS = 32;
// AC coefficients nearer zero than this say nothing about the step (they were zeroed, or
// are rounding noise); in blocks with inexact luma the noise is larger.
constexpr float MIN_AC_MAGNITUDE = 1.0f;
constexpr float MIN_AC_MAGNITUDE_INEXACT = 2.0f;
// A frequency needs this many coefficients, and this share of the blocks.
constexpr std::size_t MIN_VALUES = 20;
constexpr double MIN_VALUES_SHARE = 0.005;
constexpr std::uint8_t FLAT_KEY = 2 * 63;  // all 63 AC coefficients zero (key >= this)

struct BlockKind {
  bool flat, clipped, inexact;
};

BlockKind block_kind(const AreaPlanes& area, std::size_t x, std::size_t y) {
  std::uint8_t flags = 0;
  for (std::size_t r = 0; r < BLOCK_SIZE; ++r) {
    const std::uint8_t* row = area.flags + (y + r) * area.stride + x;
    for (std::size_t c = 0; c < BLOCK_SIZE; ++c) flags |= row[c];
  }
  return BlockKind{area.key[y * area.stride + x] >= FLAT_KEY, (flags & PIXEL_CLIPPED) != 0,
                   (flags & PIXEL_INEXACT) != 0};
}

bool selected(const BlockKind& kind, BlockSelection selection) {
  if (kind.flat) return false;
  switch (selection) {
    case BlockSelection::EXACT:
      return !kind.clipped && !kind.inexact;
    case BlockSelection::UNCLIPPED:
      return !kind.clipped;
    case BlockSelection::ANY:
      return true;
  }
  return false;
}

}  // namespace

StepEstimate estimate_steps(const AreaPlanes& area, std::int32_t origin_x, std::int32_t origin_y,
                            StepScratch& scratch) {
  StepEstimate estimate;
  const auto w = static_cast<std::size_t>(area.width);
  const auto h = static_cast<std::size_t>(area.height);
  const auto ox = static_cast<std::size_t>(origin_x);
  const auto oy = static_cast<std::size_t>(origin_y);
  // Each block's kind once; then the first selection with enough blocks.
  std::array<std::size_t, 3> counts{};
  scratch.blocks.clear();
  for (std::size_t y = oy; y + BLOCK_SIZE <= h; y += BLOCK_SIZE) {
    for (std::size_t x = ox; x + BLOCK_SIZE <= w; x += BLOCK_SIZE) {
      const BlockKind kind = block_kind(area, x, y);
      if (kind.flat) continue;
      ++counts[2];
      if (!kind.clipped) ++counts[1];
      if (!kind.clipped && !kind.inexact) ++counts[0];
      scratch.blocks.push_back(static_cast<std::uint32_t>(y * w + x));
    }
  }
  estimate.selection = counts[0] >= MIN_SELECTED_BLOCKS   ? BlockSelection::EXACT
                       : counts[1] >= MIN_SELECTED_BLOCKS ? BlockSelection::UNCLIPPED
                                                          : BlockSelection::ANY;
  const float min_ac =
      estimate.selection == BlockSelection::EXACT ? MIN_AC_MAGNITUDE : MIN_AC_MAGNITUDE_INEXACT;
  for (auto& v : scratch.values) v.clear();
  float coefficients[BLOCK_PIXELS];
  for (std::uint32_t corner : scratch.blocks) {
    const std::size_t x = corner % w, y = corner / w;
    if (!selected(block_kind(area, x, y), estimate.selection)) continue;
    ++estimate.blocks;
    forward_dct_block(area.luma + y * area.stride + x, area.stride, coefficients);
    scratch.values[0].push_back(coefficients[0]);
    for (std::size_t f = 1; f < BLOCK_PIXELS; ++f) {
      if (std::abs(coefficients[f]) >= min_ac) scratch.values[f].push_back(coefficients[f]);
    }
  }
  const auto needed =
      std::max(MIN_VALUES, static_cast<std::size_t>(std::ceil(MIN_VALUES_SHARE * estimate.blocks)));
  for (std::size_t f = 0; f < BLOCK_PIXELS; ++f) {
    if (scratch.values[f].size() < needed) continue;
    estimate.steps[f] = estimate_step(scratch.values[f], scratch.sample);
  }
  return estimate;
}

}  // namespace ombrel
#endif  // HWY_ONCE
