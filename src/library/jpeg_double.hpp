// Whether a picture was saved twice: a JPEG file from the histograms of its quantized luma
// coefficients (read with libjpeg, not decoded) and its decode, a decode from its pixels on
// the grid its history found.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "history/decoded_double.hpp"
#include "history/double_quantization.hpp"
#include "history/history.hpp"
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

// What the tests keep between calls, so that they allocate little.
using DoubleCompressionScratch = DecodedDoubleScratch;

// The finding for the JPEG `file` from its quantized luma coefficients (read, not decoded)
// and `decoded`, the file's decode (decode_jpeg's grey view for a grey file, else its RGB).
DoubleCompressionFinding jpeg_double_compression(std::span<const std::uint8_t> file,
                                                 const ImageView& decoded,
                                                 DoubleCompressionScratch& scratch);

// The finding for decoded pixels whose `history` was analysed: with a grid, from the values
// on it (the same fields, the earlier save at a lower quality); false where the history
// found no grid (no save shows, let alone two), empty where it cannot tell.
DoubleCompressionFinding decoded_double_compression(const ImageView& image, const History& history,
                                                    DoubleCompressionScratch& scratch);

}  // namespace ombrel
