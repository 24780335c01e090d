// Grid evidence: in each direction the largest of 1.0 and six contrast ratios.
#include "grid/grid_evidence.hpp"

#include "grid/phase_contrast.hpp"

namespace ombrel {

namespace {

struct DirectionResult {
  double ratio = 1.0;
  bool trough_win = false;
  std::int32_t shift = 0;
};

// Peak measurements first, then trough ones; a ratio must beat the running value strictly.
DirectionResult measure_direction(const std::array<std::vector<std::uint32_t>, CHANNELS>& profiles,
                                  const PhaseHistogram& peak, const PhaseHistogram& trough) {
  const std::int32_t peak_phase = dominant_phase(peak);
  const std::int32_t trough_phase = dominant_phase(trough);
  DirectionResult d;
  for (const auto& p : profiles) {
    const auto m = measure_phase_contrast(p, peak_phase, ContrastForm::PEAK);
    if (m.contrast_ratio && *m.contrast_ratio > d.ratio) d.ratio = *m.contrast_ratio;
  }
  for (const auto& p : profiles) {
    const auto m = measure_phase_contrast(p, trough_phase, ContrastForm::TROUGH);
    if (m.contrast_ratio && *m.contrast_ratio > d.ratio) {
      d.ratio = *m.contrast_ratio;
      d.trough_win = true;
    }
  }
  d.shift = d.trough_win ? trough_phase : peak_phase;
  return d;
}

}  // namespace

GridEvidence compute_grid_evidence(const DifferenceProfiles& profiles,
                                   const PhaseHistograms& histograms) {
  const DirectionResult h =
      measure_direction(profiles.column, histograms.column_peak, histograms.column_trough);
  const DirectionResult v =
      measure_direction(profiles.row, histograms.row_peak, histograms.row_trough);
  GridEvidence e;
  e.horizontal_ratio = h.ratio;
  e.vertical_ratio = v.ratio;
  e.grid_score = h.ratio > v.ratio ? h.ratio : v.ratio;
  e.smoothing_flags = (h.trough_win ? SMOOTHING_HORIZONTAL : 0) | (v.trough_win ? SMOOTHING_VERTICAL : 0);
  e.shift_x = h.shift;
  e.shift_y = v.shift;
  return e;
}

}  // namespace ombrel
