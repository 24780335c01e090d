// Phase contrast measurement and the choice of its phase.
#include "grid/phase_contrast.hpp"

#include <cmath>
#include <cstdlib>

namespace ombrel {

namespace {

// 1.08 as the integer ratio 27 / 25 of the significance rule.
constexpr std::int64_t SIGNIFICANCE_NUMERATOR = 27;
constexpr std::int64_t SIGNIFICANCE_DENOMINATOR = 25;
// One eighth is exact in binary, so multiplying by it equals dividing by the eight phases; it has
// to change together with PHASES.
constexpr double AVERAGE_WEIGHT = 0.125;

// Differences below one count as none: 10.9 against 10.0 gives 0.
std::int64_t deviation(double average, double mean) {
  return std::llabs(static_cast<std::int64_t>(average - mean));  // cast truncates toward zero
}

}  // namespace

std::int32_t dominant_phase(const PhaseHistogram& histogram) {
  std::int32_t best = 0;
  std::int32_t phase = 0;
  for (std::int32_t k = 0; k < PHASES; ++k) {
    if (histogram[static_cast<std::size_t>(k)] > best) {
      best = histogram[static_cast<std::size_t>(k)];
      phase = k;
    }
  }
  return phase;
}

// Equality fails: 27 against 25 compares 675 with 675, while 28 against 25 passes with 700.
bool passes_significance(std::int64_t chosen_deviation, std::int64_t other_deviation) {
  return SIGNIFICANCE_DENOMINATOR * chosen_deviation > SIGNIFICANCE_NUMERATOR * other_deviation ||
         (chosen_deviation == 0 && other_deviation == 0);
}

PhaseContrast measure_phase_contrast(std::span<const std::uint32_t> profile, std::int32_t phase,
                                     ContrastForm form) {
  PhaseContrast m;
  PhaseStats& s = m.stats;
  // Integer sums first: each phase holds at most 8192 entries below 2^32.
  std::array<std::uint64_t, PHASES> sums{};
  for (std::size_t i = 1; i < profile.size(); ++i) {
    const std::uint32_t v = profile[i];
    // The marker is the greatest 32-bit value, so adding it would swamp its phase's sum.
    if (v == EXCLUDED) continue;
    sums[i & 7] += v;
    ++s.count[i & 7];
  }
  for (std::size_t k = 0; k < PHASES; ++k) {
    if (s.count[k] == 0) return m;  // one empty phase makes the whole measurement neutral
    s.sum[k] = static_cast<double>(sums[k]);
    s.mean[k] = s.sum[k] / s.count[k];
  }
  double total = 0.0;
  for (double mean : s.mean) total += mean;
  m.average = total * AVERAGE_WEIGHT;

  // The mask keeps the index within 0..7.
  const auto chosen = static_cast<std::size_t>(phase & 7);
  for (std::size_t k = 0; k < PHASES; ++k) {
    if (k == chosen) continue;
    const std::int64_t d = deviation(m.average, s.mean[k]);
    // Passing against the largest of the other deviations means passing against each of them.
    if (d > m.other_deviation) m.other_deviation = d;
  }
  // The sign is lost here, so a significant phase may lie on the wrong side of the average for its
  // form; its ratio is then below 1.0 and cannot win in combine_direction.
  m.chosen_deviation = deviation(m.average, s.mean[chosen]);
  m.significant = passes_significance(m.chosen_deviation, m.other_deviation);
  if (!m.significant) return m;

  if (form == ContrastForm::PEAK) {
    // An all-zero profile reaches this point, as two zero deviations pass; it gets no ratio.
    if (m.average != 0.0) m.contrast_ratio = s.mean[chosen] / m.average;
  } else {
    if (s.mean[chosen] != 0.0) m.contrast_ratio = m.average / s.mean[chosen];
  }
  return m;
}

}  // namespace ombrel
