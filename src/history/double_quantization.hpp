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
#include "ombrel/image_view.hpp"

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

// The frequencies examined, the 27 lowest in zigzag order after DC (row-major indices, u + v
// at most 6): they hold the most coefficients away from zero, where the period of the double
// quantization shows. The higher of them also tell neighbouring qualities apart, whose
// tables differ only in their larger steps; on the calibration split of
// bench/splice-accuracy the 14 lowest found 25 of 30 files saved twice, these 29.
inline constexpr std::size_t FREQUENCIES_EXAMINED = 27;
inline constexpr std::array<int, FREQUENCIES_EXAMINED> LOW_FREQUENCIES = {
    1, 8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,
    5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6};

// The estimated values are whole numbers within +-ESTIMATE_LIMIT (the transform of 8-bit
// samples stays within 8 x 128 = 1024; larger ones are clamped).
inline constexpr std::int32_t ESTIMATE_LIMIT = 1024;
inline constexpr std::size_t ESTIMATE_SPAN = 2 * ESTIMATE_LIMIT + 2;

// What the coefficients were before any quantization, estimated from the decoded luma: the
// transform of blocks 4 pixels off the grid, where no quantization shaped them (as Lukas and
// Fridrich do), per frequency of LOW_FREQUENCIES, rounded to whole numbers and kept as
// cumulative counts: below[i][x + ESTIMATE_LIMIT] values of frequency i are below x, so that
// a simulation counts a cell of the earlier step by one subtraction.
struct UnquantizedEstimate {
  std::vector<std::array<std::uint32_t, ESTIMATE_SPAN>> below;
  // The counts while blocks are added, value by value with the frequencies side by side
  // (tally[(x + ESTIMATE_LIMIT + 1) * FREQUENCIES_EXAMINED + i]): a block's 27 values then
  // land in lines of their own, where 27 rows of `below`, whose starts lie about 8 KiB
  // apart, would share a few cache sets and evict each other.
  std::vector<std::uint32_t> tally;
};

// The estimate from a decode (1 channel: its grey levels are the luma; 3: RGB, the luma
// their weighted sum) whose blocks start at (0, 0).
void estimate_unquantized(const ImageView& image, UnquantizedEstimate& out);

// The same in steps, for other blocks: start_estimate clears `out`, count_estimate_block
// counts the transform `c` of one block (row-major frequency order) into it, and once every
// block is counted finish_estimate makes the cumulative counts.
void start_estimate(UnquantizedEstimate& out);
void count_estimate_block(const std::array<float, DCT_COEFFICIENTS>& c, UnquantizedEstimate& out);
void finish_estimate(UnquantizedEstimate& out);

struct DoubleCompression {
  // True or false, or empty when too few coefficients vary to tell.
  std::optional<bool> found;
  QuantSteps primary{};                // with found: the earlier steps, 0 where undetermined
  std::optional<int> primary_quality;  // with found: the IJG quality of the earlier steps
  // log10 of the likelihood ratio of the best double quantization over the single one,
  // summed over the frequencies examined, each less the log10 of the steps tried.
  double log10_ratio = 0.0;
};

// Where the quantized values come from: a JPEG file's coefficients, exact, with the file's
// own steps; or a decode's transform on its grid divided by the steps read from it,
// to within the rounding of the decode.
enum class DoubleQuantizationSource : std::uint8_t { FILE_COEFFICIENTS, DECODED_PIXELS };

// The decision on the histograms of the values quantized with `steps` (0: frequency unused),
// against quantizations of `estimate` simulated once with `steps` and twice.
DoubleCompression detect_double_quantization(
    const CoefficientHistograms& h, const QuantSteps& steps, const UnquantizedEstimate& estimate,
    DoubleQuantizationSource source = DoubleQuantizationSource::FILE_COEFFICIENTS);

}  // namespace ombrel
