// Combines twelve phase contrast measurements into the grid score, smoothing and shifts.
#pragma once

#include "ombrel/types.hpp"

namespace ombrel {

// `profiles` are the trimmed profiles, `histograms` those filled before trimming.
GridEvidence compute_grid_evidence(const DifferenceProfiles& profiles,
                                   const PhaseHistograms& histograms);

}  // namespace ombrel
