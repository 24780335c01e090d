// The resampling analysis: whether a picture was resized, by what factor and with which
// kernel, told from the periodic traces interpolation leaves in its pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ombrel/image_view.hpp"
#include "resampling/projections.hpp"

namespace ombrel {

// Below this many pixels a side the answer is unknown: small crops of never-resized pictures
// show peaks as strong as a resize's.
inline constexpr std::int32_t MIN_RESAMPLING_SIDE = 64;
// A centred window of at most this many pixels a side is analysed.
inline constexpr std::int32_t RESAMPLING_WINDOW = 1024;

enum class ResampleKernel : std::uint8_t { unknown, nearest, linear, cubic, lanczos };

struct ResamplingResult {
  bool known = false;  // false below MIN_RESAMPLING_SIDE: resampled is then unknown
  bool resampled = false;
  double log10_nfa = 0.0;  // of the strongest peak common to both axes (0 when unknown)
  double frequency = 0.0;  // that peak, in cycles per pixel (0 to 1/2)
  FeatureMap map = FeatureMap::residue;
  bool grid_modelled = false;  // a JPEG grid's peaks were taken out of the projections
  // The factors the peak allows (its aliases, and those of half its frequency where the
  // projections show that too), largest first; empty when not resampled.
  std::vector<double> candidates;
  bool factor_known = false;  // the refit told the aliases apart
  double factor_x = 0.0, factor_y = 0.0;
  ResampleKernel kernel = ResampleKernel::unknown;
};

// What an analysis writes, kept from image to image.
struct ResamplingWorkspace {
  ProjectionScratch scratch;
  Projections projections;
  // [position][bin], for segments of the long length [0] and of the short one [1]
  std::vector<double> cosines[2], sines[2];
  std::vector<double> real, imaginary;  // a segment's transform, by bin
  std::vector<double> profile, segment, power[2], normalised[2][FEATURE_MAPS], sorted;
  std::vector<double> normal, coefficients, weights;
  std::vector<std::size_t> bases;          // each fitted sample's first unknown
  std::vector<std::size_t> changes;        // the lines that differ from the next one
  std::vector<std::vector<double>> lines;  // the refit's rows or columns
};

// What an analysis of a width x height picture needs at most, and what `workspace` holds.
std::size_t resampling_bytes_needed(std::uint64_t width, std::uint64_t height);
std::size_t resampling_workspace_bytes(const ResamplingWorkspace& workspace);

// `view`: 1 or 3 channels, any size.
ResamplingResult analyse_resampling(const ImageView& view, ResamplingWorkspace& workspace);

// The factors whose resampling leaves a peak at `frequency` (cycles per pixel, 0 to 1/2):
// 1/(n + f) and 1/(n - f) for n = 0 .. ALIAS_ORDERS, within MIN_FACTOR .. MAX_FACTOR,
// largest first: at most MAX_ALIASES of them.
inline constexpr double MIN_FACTOR = 0.3;
inline constexpr double MAX_FACTOR = 8.0;
inline constexpr std::size_t ALIAS_ORDERS = 4;
inline constexpr std::size_t MAX_ALIASES = 2 * ALIAS_ORDERS + 1;
std::vector<double> factor_aliases(double frequency);

// The factors a peak at `frequency` allows: its aliases, and when `half` (the peak may be the
// second harmonic of a period twice as long) those of frequency / 2 too; largest first, each
// once: at most MAX_CANDIDATES.
inline constexpr std::size_t MAX_CANDIDATES = 2 * MAX_ALIASES;
std::vector<double> factor_candidates(double frequency, bool half);

}  // namespace ombrel
