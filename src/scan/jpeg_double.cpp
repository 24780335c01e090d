/*
 * Tells whether a picture was JPEG-compressed twice, from a JPEG file's luminance coefficients or
 * from the pixels and the history already found. Either way the full result stays in the caller's
 * scratch and a short finding taken from it is returned.
 */
#include "scan/jpeg_double.hpp"

#include <algorithm>

#include "input/jpeg_input.hpp"

namespace ombrel::scan {

namespace {

DoubleCompressionFinding finding_of(const DoubleCompression& d) {
  return DoubleCompressionFinding{d.found, d.primary_quality, d.primary};
}

}  // namespace

DoubleCompressionFinding jpeg_double_compression(std::span<const std::uint8_t> file,
                                                 const ImageView& decoded,
                                                 DoubleCompressionScratch& scratch) {
  DoubleCompressionFinding out;
  // Cleared before any early return, so that a file that cannot be judged does not show the
  // previous file's result.
  scratch.result = {};
  const JpegLumaCoefficients c = read_luma_coefficients(file);
  if (!c.error.empty() || decoded.pixels == nullptr) return out;
  scratch.histograms = {};
  count_coefficients(c.blocks, scratch.histograms);
  estimate_unquantized(decoded, scratch.estimate);
  QuantSteps steps{};
  std::copy(c.steps.begin(), c.steps.end(), steps.begin());
  scratch.result = detect_double_quantization(scratch.histograms, steps, scratch.estimate);
  return finding_of(scratch.result);
}

DoubleCompressionFinding decoded_double_compression(const ImageView& image, const History& history,
                                                    DoubleCompressionScratch& scratch) {
  scratch.result = {};
  if (!history.grid) return {};
  // A definite no: without a grid, double compression is reported as not found, while an undecided
  // grid above gives an empty finding.
  if (!*history.grid) return DoubleCompressionFinding{false, std::nullopt, {}};
  scratch.result = decoded_double_quantization(image, history, scratch);
  return finding_of(scratch.result);
}

}  // namespace ombrel::scan
