// Phase histograms of the untrimmed profiles.
#include "grid/phase_histograms.hpp"

#include <cstddef>

namespace ombrel {

namespace {

// Adds the votes of every group of one profile. Entries 0..7 and the incomplete tail form
// no group: groups start at g = 8, 16, ... while g < n rounded down to a multiple of 8.
void vote(const std::vector<std::uint32_t>& p, PhaseHistogram& peak, PhaseHistogram& trough) {
  const std::size_t end = p.size() & ~std::size_t{7};
  for (std::size_t g = PHASES; g < end; g += PHASES) {
    std::size_t high = 0, low = 0;
    for (std::size_t k = 1; k < PHASES; ++k) {
      // Strict comparisons: among equal entries the lowest position wins.
      if (p[g + k] > p[g + high]) high = k;
      if (p[g + k] < p[g + low]) low = k;
    }
    if (p[g + high] != 0) ++peak[high];
    if (p[g + high] > p[g + low]) ++trough[low];
  }
}

}  // namespace

PhaseHistograms fill_phase_histograms(const DifferenceProfiles& profiles) {
  PhaseHistograms h;
  for (const auto& p : profiles.column) vote(p, h.column_peak, h.column_trough);
  for (const auto& p : profiles.row) vote(p, h.row_peak, h.row_trough);
  return h;
}

}  // namespace ombrel
