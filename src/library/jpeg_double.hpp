// Whether a JPEG file was saved twice, from the histograms of its quantized luma
// coefficients (read with libjpeg, not decoded) and its decode.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "history/double_quantization.hpp"
#include "ombrel/image_view.hpp"

namespace ombrel {

// Whether a JPEG file was saved twice on the same grid, the second time at a higher quality:
// `is_double` empty when too few of its luma coefficients vary to tell (or the file cannot be
// read), `primary_quality` the IJG quality of the earlier save where one table fits, and
// `primary_luma_steps` its luma steps where the histograms show them, 0 elsewhere (all 0
// unless double). An earlier save at the same or a higher quality is not found.
struct DoubleCompressionFinding {
  std::optional<bool> is_double;
  std::optional<int> primary_quality;
  QuantSteps primary_luma_steps{};
};

// What jpeg_double_compression keeps between calls, so that it allocates little.
struct DoubleCompressionScratch {
  CoefficientHistograms histograms;
  UnquantizedEstimate estimate;
};

// The finding for the JPEG `file` from its quantized luma coefficients (read, not decoded)
// and `decoded`, the file's decode (decode_jpeg's grey view for a grey file, else its RGB).
DoubleCompressionFinding jpeg_double_compression(std::span<const std::uint8_t> file,
                                                 const ImageView& decoded,
                                                 DoubleCompressionScratch& scratch);

}  // namespace ombrel
