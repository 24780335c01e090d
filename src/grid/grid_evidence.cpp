// Grid evidence: in each direction the largest of 1.0 and six contrast ratios.
#include "grid/grid_evidence.hpp"

#include "grid/phase_contrast.hpp"

namespace ombrel {

namespace {

using Ratios = std::array<std::optional<double>, CHANNELS>;

Ratios measure_channels(const std::array<std::vector<std::uint32_t>, CHANNELS>& profiles,
                        std::int32_t phase, ContrastForm form) {
  Ratios r;
  for (std::size_t c = 0; c < CHANNELS; ++c) {
    // A measurement may carry no ratio; the empty optional is kept, so combine_direction can tell
    // it from a real value.
    r[c] = measure_phase_contrast(profiles[c], phase, form).contrast_ratio;
  }
  return r;
}

// The three channels share one peak phase and one trough phase, each taken from its own histogram,
// so every ratio of a form speaks for the same grid position.
DirectionEvidence measure_direction(
    const std::array<std::vector<std::uint32_t>, CHANNELS>& profiles, const PhaseHistogram& peak,
    const PhaseHistogram& trough) {
  const std::int32_t peak_phase = dominant_phase(peak);
  const std::int32_t trough_phase = dominant_phase(trough);
  return combine_direction(measure_channels(profiles, peak_phase, ContrastForm::PEAK),
                           measure_channels(profiles, trough_phase, ContrastForm::TROUGH),
                           peak_phase, trough_phase);
}

}  // namespace

// Peak ratios first, then trough ones; a ratio must beat the running value strictly.
DirectionEvidence combine_direction(const Ratios& peak_ratios, const Ratios& trough_ratios,
                                    std::int32_t peak_phase, std::int32_t trough_phase) {
  DirectionEvidence d;
  for (const auto& r : peak_ratios) {
    if (r && *r > d.ratio) d.ratio = *r;
  }
  for (const auto& r : trough_ratios) {
    // The running value already holds the best peak ratio, so a tie stays with the peaks: peaks up
    // to 1.4 and a trough of 1.4 leave trough_win false, while a trough of 1.5 sets it.
    if (r && *r > d.ratio) {
      d.ratio = *r;
      d.trough_win = true;
    }
  }
  // With no ratio above 1.0 this is still the peak phase, so a shift alone does not show that a
  // grid was found.
  d.shift = d.trough_win ? trough_phase : peak_phase;
  return d;
}

GridEvidence compute_grid_evidence(const DifferenceProfiles& profiles,
                                   const PhaseHistograms& histograms) {
  const DirectionEvidence h =
      measure_direction(profiles.column, histograms.column_peak, histograms.column_trough);
  const DirectionEvidence v =
      measure_direction(profiles.row, histograms.row_peak, histograms.row_trough);
  GridEvidence e;
  e.horizontal_ratio = h.ratio;
  e.vertical_ratio = v.ratio;
  // Both ratios start from 1.0, so the score is never below it.
  e.grid_score = h.ratio > v.ratio ? h.ratio : v.ratio;
  e.smoothing = smoothing_of(h.trough_win, v.trough_win);
  e.shift_x = h.shift;
  e.shift_y = v.shift;
  return e;
}

}  // namespace ombrel
