// The quantization step of one DCT frequency, from how its coefficients cluster at the
// multiples of a step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ombrel {

// Reused from frequency to frequency; `histogram` is left all zero after each use.
struct StepSearchScratch {
  std::vector<std::uint32_t> histogram;  // coefficients per 1/16 of magnitude
  std::vector<float> values;             // the distinct magnitudes, ascending
  std::vector<float> weights;            // how many coefficients have each
  std::vector<float> cumulative;         // coefficients below each, then the total
  std::vector<float> sample;             // an evenly spaced sample of the sorted magnitudes
  std::vector<float> coarse_sample;      // every fourth of it
  std::vector<float> unit_weights;       // the sample's weights, all 1
};

// The largest step q >= 2 at whose multiples the coefficients cluster, else 1 when they
// cluster at the integers, else 0 (undetermined). A step q is tested on the coefficients of
// magnitude (q - 1) / 2 and more (all of them for the DC, `dc`): the quantizer turns
// anything below q / 2 into 0, so a smaller coefficient of a frequency quantized with q is
// decoder noise. A step with fewer than `min_values` such coefficients, or fewer beyond the
// decoder's rounding noise (magnitude 2.5), is not tested.
//
// `lenient` is the same search counting the noise-level coefficients as evidence too: a
// step of 2 seen only at +-2 is as often a zeroed frequency's rounding as a true step (at
// qualities 96-99), so it may break ties between qualities but is never reported.
//
// `fitted` is the search's step before the test that the coefficients' levels determine it
// (frequency_step.cpp): the quality fit, which weighs many frequencies, uses it; `step` is 0
// where that test fails, and only `step` is reported.
//
// `mean_cosine` is how tightly the coefficients from half a step up sit at the multiples of
// `step` (the mean of cos(2 pi c / step), 1 when exactly on them; 1 for a step of 1 or 0).
struct FrequencyStep {
  std::uint16_t step = 0;
  std::uint16_t lenient = 0;
  std::uint16_t fitted = 0;
  float mean_cosine = 1.0f;
};
FrequencyStep estimate_step(const float* coefficients, std::size_t count, bool dc,
                            std::size_t min_values, StepSearchScratch& scratch);

// The sums a step's acceptance rests on, over magnitudes c with weights w:
//   sum w cos(2 pi c / q), sum w min(r^2, 4), r the distance of c to the nearest multiple of q.
// Vectorised; the scalar form is the reference.
struct ClusterSums {
  double cosine = 0.0;
  double residual = 0.0;
};
ClusterSums cluster_sums(const float* values, const float* weights, std::size_t count, float q);
ClusterSums cluster_sums_reference(const float* values, const float* weights, std::size_t count,
                                   float q);

}  // namespace ombrel
