/*
 * Turns two tests for an earlier JPEG save into one finding type. For a file, quantized luma
 * coefficients become histograms, judged together with an estimate from the decoded pixels. For
 * decoded pixels, the analysed history's grid decides whether the test runs at all. Both use the
 * caller's scratch, so concurrent calls need one each.
 */
#include "library/jpeg_double.hpp"

#include <algorithm>

#include "input/jpeg_input.hpp"

namespace ombrel {

namespace {

DoubleCompressionFinding finding_of(const DoubleCompression& d) {
  return DoubleCompressionFinding{d.found, d.primary_quality, d.primary};
}

}  // namespace

DoubleCompressionFinding jpeg_double_compression(std::span<const std::uint8_t> file,
                                                 const ImageView& decoded,
                                                 DoubleCompressionScratch& scratch) {
  DoubleCompressionFinding out;
  const JpegLumaCoefficients c = read_luma_coefficients(file);
  if (!c.error.empty() || decoded.pixels == nullptr) return out;
  // Clears the counts an earlier call left in the scratch.
  scratch.histograms = {};
  count_coefficients(c.blocks, scratch.histograms);
  estimate_unquantized(decoded, scratch.estimate);
  QuantSteps steps{};
  std::copy(c.steps.begin(), c.steps.end(), steps.begin());
  return finding_of(detect_double_quantization(scratch.histograms, steps, scratch.estimate));
}

DoubleCompressionFinding decoded_double_compression(const ImageView& image, const History& history,
                                                    DoubleCompressionScratch& scratch) {
  // Two levels: an unset grid leaves is_double empty, while a set one holding false or nothing
  // gives a definite false.
  if (!history.grid) return {};
  if (!*history.grid) return DoubleCompressionFinding{false, std::nullopt, {}};
  return finding_of(decoded_double_quantization(image, history, scratch));
}

}  // namespace ombrel
