// Combines twelve phase contrast measurements into the grid score, smoothing and shifts.
#pragma once

#include <array>
#include <optional>

#include "base/types.hpp"

namespace ombrel {

// What one direction's six ratios (a missing one is a measurement without a ratio) give:
// the largest of 1.0 and the ratios, whether a trough ratio won, and the phase of the grid.
struct DirectionEvidence {
  double ratio = 1.0;
  bool trough_win = false;
  std::int32_t shift = 0;
};

DirectionEvidence combine_direction(
    const std::array<std::optional<double>, CHANNELS>& peak_ratios,
    const std::array<std::optional<double>, CHANNELS>& trough_ratios, std::int32_t peak_phase,
    std::int32_t trough_phase);

// `profiles` are the trimmed profiles, `histograms` those filled before trimming.
GridEvidence compute_grid_evidence(const DifferenceProfiles& profiles,
                                   const PhaseHistograms& histograms);

}  // namespace ombrel
