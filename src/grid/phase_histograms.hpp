// Votes, group by group of eight profile entries, on the phase of the largest and smallest.
#pragma once

#include "base/types.hpp"

namespace ombrel {

// Counts the peak and trough phases of every complete group 8..15, 16..23, ... of the
// untrimmed profiles. The histograms are overwritten.
PhaseHistograms fill_phase_histograms(const DifferenceProfiles& profiles);

}  // namespace ombrel
