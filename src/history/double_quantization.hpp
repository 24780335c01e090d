// Whether the coefficients of a JPEG file were quantized twice on the same grid, and with which
// earlier steps: a coefficient quantized with step a, then dequantized and quantized again with
// step b, takes the values round(m a / b) only, so that its histogram has empty or thin bins in
// a period that a / b sets, where a single quantization leaves a smooth histogram.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "history/ijg_quality.hpp"

namespace ombrel {

// The quantized values of one frequency counted from -DQ_RANGE to DQ_RANGE (larger ones
// clamped to the ends, which the test leaves out).
inline constexpr int DQ_RANGE = 48;
inline constexpr int DQ_BINS = 2 * DQ_RANGE + 1;

struct CoefficientHistograms {
  std::array<std::array<std::uint32_t, DQ_BINS>, DCT_COEFFICIENTS> counts{};
  std::uint32_t blocks = 0;
};

// Adds `blocks` (64 quantized values each, row-major frequency order) to `h`.
void count_coefficients(std::span<const std::int16_t> blocks, CoefficientHistograms& h);

// What the coefficients were before any quantization, estimated from the decoded luma: the
// transform of blocks 4 pixels off the grid, where no quantization shaped them (as Lukas and
// Fridrich do), per frequency.
struct UnquantizedEstimate {
  std::array<std::vector<float>, DCT_COEFFICIENTS> values;
};

// The estimate from a width x height luma plane (rows `stride` floats apart) whose blocks
// start at (0, 0).
void estimate_unquantized(const float* luma, std::size_t stride, std::int32_t width,
                          std::int32_t height, UnquantizedEstimate& out);

struct DoubleCompression {
  // True or false, or empty when too few coefficients vary to tell.
  std::optional<bool> found;
  QuantSteps primary{};                // with found: the earlier steps, 0 where undetermined
  std::optional<int> primary_quality;  // with found: the IJG quality of the earlier steps
  // log10 of the likelihood ratio of the best double quantization over the single one,
  // summed over the frequencies examined, each less the log10 of the steps tried.
  double log10_ratio = 0.0;
};

// The decision on the histograms of the values quantized with `steps` (0: frequency unused),
// against quantizations of `estimate` simulated once with `steps` and twice.
DoubleCompression detect_double_quantization(const CoefficientHistograms& h,
                                             const QuantSteps& steps,
                                             const UnquantizedEstimate& estimate);

}  // namespace ombrel
