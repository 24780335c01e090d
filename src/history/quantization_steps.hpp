// The quantization step of every DCT frequency, read from how the coefficients of the
// blocks on the found grid cluster at multiples of a step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "history/ijg_quality.hpp"

namespace ombrel {

// Which blocks the steps were read from: the first kind that has enough blocks.
enum class BlockSelection : std::uint8_t {
  EXACT,      // exact luma, no channel at 0 or 255, not flat
  UNCLIPPED,  // no channel at 0 or 255, not flat (some luma inexact)
  ANY,        // not flat
};

struct StepEstimate {
  QuantSteps steps{};       // 0 where undetermined
  std::int32_t blocks = 0;  // blocks the steps were read from
  BlockSelection selection = BlockSelection::EXACT;
};

struct StepScratch {
  std::array<std::vector<float>, 64> values;  // per frequency, the coefficients kept
  std::vector<std::uint32_t> blocks;          // corners of the selected blocks, y * w + x
  std::vector<float> sample;
};

// The planes of one analysed area: luma less 128 and pixel flags (exact_luma.hpp), window
// keys (window_counts.hpp), `width` x `height`, rows `stride` apart in each.
struct AreaPlanes {
  const float* luma = nullptr;
  const std::uint8_t* flags = nullptr;
  const std::uint8_t* key = nullptr;
  std::size_t stride = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Tiles the area with blocks whose corners lie at (origin_x, origin_y) modulo 8 and
// estimates the 64 steps from their coefficients.
StepEstimate estimate_steps(const AreaPlanes& area, std::int32_t origin_x, std::int32_t origin_y,
                            StepScratch& scratch);

// The step of one frequency from its coefficients: the largest q >= 2 at whose multiples
// they cluster, else 1 if they cluster at the integers, else 0. Reorders nothing; `sample`
// is scratch.
std::uint16_t estimate_step(const std::vector<float>& values, std::vector<float>& sample);

// The two sums the acceptance of a step rests on, over values c:
//   sum cos(2 pi c / q) and sum min(r^2, 4), r the distance from c to the nearest multiple
//   of q. Vectorised; the scalar form is the reference.
struct ClusterSums {
  double cosine = 0.0;
  double residual = 0.0;
};
ClusterSums cluster_sums(const float* values, std::size_t count, float q);
ClusterSums cluster_sums_reference(const float* values, std::size_t count, float q);

}  // namespace ombrel
