// The chroma subsampling a decoded image shows: whether its full-resolution chroma planes were
// made from planes of half the width, or half the height, or both.
#pragma once

#include <array>
#include <cstdint>

#include "history/exact_chroma.hpp"
#include "ombrel/record.hpp"

namespace ombrel {

// How the decoder brought a halved plane back to full size: each sample repeated (libjpeg's
// merged upsampling, djpeg -nosmooth), or the triangle filter (its default "fancy" one).
enum class Upsampling : std::uint8_t { REPLICATED, TRIANGLE };
inline constexpr std::size_t UPSAMPLINGS = 2;

// A sign test along one direction: within every block, sample pairs (or windows of four) that
// straddle a boundary of the halved plane's cells against the same a sample further on.
struct HalvingTest {
  std::int64_t wins = 0;        // the in-cell statistic smaller
  std::int64_t losses = 0;      // the shifted one smaller
  std::int64_t clean_wins = 0;  // wins before the first loss
  double log10_nfa = 0.0;       // with the number of tests
  bool found = false;
};

struct DirectionEvidence {
  std::array<HalvingTest, UPSAMPLINGS> tests;  // indexed by Upsampling
  bool halved = false;
  Upsampling upsampling = Upsampling::REPLICATED;  // with halved: the more significant
  bool refuted = false;  // both tests lost enough trials to rule out a halving
};

struct SubsamplingDecision {
  Subsampling subsampling = Subsampling::UNKNOWN;
  DirectionEvidence horizontal, vertical;
};

// The test on the chroma of the area, its blocks at (grid_x, grid_y) modulo 8: a halved
// plane's cells pair columns (rows) from the grid's origin, so their phase is that of the
// grid. 4:4:4 when neither direction can have been halved by either upsampling, UNKNOWN when
// the chroma cannot tell (grey, flat, too few exact pixels, or a decoder that upsampled
// otherwise and left a halving unproven).
SubsamplingDecision subsampling_test(const ChromaArea& area, std::int32_t grid_x,
                                     std::int32_t grid_y);

}  // namespace ombrel
