#include "library/jpeg_double.hpp"

#include <algorithm>

#include "input/jpeg_input.hpp"

namespace ombrel {

DoubleCompressionFinding jpeg_double_compression(std::span<const std::uint8_t> file,
                                                 const ImageView& decoded,
                                                 DoubleCompressionScratch& scratch) {
  DoubleCompressionFinding out;
  const JpegLumaCoefficients c = read_luma_coefficients(file);
  if (!c.error.empty() || decoded.pixels == nullptr) return out;
  scratch.histograms = {};
  count_coefficients(c.blocks, scratch.histograms);
  estimate_unquantized(decoded, scratch.estimate);
  QuantSteps steps{};
  std::copy(c.steps.begin(), c.steps.end(), steps.begin());
  const DoubleCompression d =
      detect_double_quantization(scratch.histograms, steps, scratch.estimate);
  out.is_double = d.found;
  out.primary_quality = d.primary_quality;
  out.primary_luma_steps = d.primary;
  return out;
}

}  // namespace ombrel
