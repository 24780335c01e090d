// One measurement: does one phase of a trimmed profile stand apart from the others?
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/types.hpp"

namespace ombrel {

enum class ContrastForm { PEAK, TROUGH };

struct PhaseStats {
  std::array<std::uint32_t, PHASES> count{};
  std::array<double, PHASES> sum{};  // partial sums are integers below 2^45: exact
  std::array<double, PHASES> mean{};
};

struct PhaseContrast {
  PhaseStats stats;
  double average = 0.0;  // unweighted mean of the eight phase means
  // |average - mean| truncated toward zero; 64-bit so that means beyond 2^31 stay exact.
  std::int64_t other_deviation = 0;
  std::int64_t chosen_deviation = 0;
  bool significant = false;
  std::optional<double> contrast_ratio;
};

// The lowest phase holding the largest positive counter; phase 0 when none is positive.
std::int32_t dominant_phase(const PhaseHistogram& histogram);

// Measures entries 1..size-1 of `profile` (EXCLUDED entries skipped) at `phase`.
PhaseContrast measure_phase_contrast(std::span<const std::uint32_t> profile, std::int32_t phase,
                                     ContrastForm form);

// The chosen phase must deviate from the average at least 1.08 times as much as every other
// phase. With the factor held as the double just above 1.08 and integer deviations, that is
// exactly 25 * chosen > 27 * other, or both zero.
bool passes_significance(std::int64_t chosen_deviation, std::int64_t other_deviation);

}  // namespace ombrel
