// The step search over the sorted magnitudes of one frequency's coefficients, with its
// clustering sums compiled for every SIMD target.
#include <algorithm>
#include <cmath>

// foreach_target.h compiles this file once per SIMD target; the order of these matters.
// clang-format off
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "history/frequency_step.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>
// clang-format on

#include "history/frequency_step.hpp"

HWY_BEFORE_NAMESPACE();
namespace ombrel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

HWY_NOINLINE ClusterSums cluster_sums_simd(const float* values, const float* weights,
                                           std::size_t count, float q) {
  const hn::ScalableTag<float> d;
  const std::size_t lanes = hn::Lanes(d);
  const auto step = hn::Set(d, q);
  const auto inverse = hn::Set(d, 1.0f / q);
  const auto two_pi = hn::Set(d, 6.28318530717958647692f);
  const auto cap = hn::Set(d, 4.0f);
  auto cosine = hn::Zero(d);
  auto residual = hn::Zero(d);
  const auto add = [&](const float* v, const float* w) {
    const auto t = hn::Mul(hn::LoadU(d, v), inverse);
    const auto f = hn::Sub(t, hn::Round(t));  // -1/2..1/2 of a step from the nearest multiple
    cosine = hn::MulAdd(hn::LoadU(d, w), hn::Cos(d, hn::Mul(two_pi, f)), cosine);
    const auto r = hn::Mul(f, step);
    residual = hn::MulAdd(hn::LoadU(d, w), hn::Min(hn::Mul(r, r), cap), residual);
  };
  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) add(values + i, weights + i);
  if (i < count) {
    // The last values with weight-0 padding, one more vector.
    HWY_ALIGN float tail_values[hn::MaxLanes(d)] = {};
    HWY_ALIGN float tail_weights[hn::MaxLanes(d)] = {};
    std::copy(values + i, values + count, tail_values);
    std::copy(weights + i, weights + count, tail_weights);
    add(tail_values, tail_weights);
  }
  return ClusterSums{hn::GetLane(hn::SumOfLanes(d, cosine)),
                     hn::GetLane(hn::SumOfLanes(d, residual))};
}

}  // namespace HWY_NAMESPACE
}  // namespace ombrel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ombrel {

HWY_EXPORT(cluster_sums_simd);

ClusterSums cluster_sums(const float* values, const float* weights, std::size_t count, float q) {
  return HWY_DYNAMIC_DISPATCH(cluster_sums_simd)(values, weights, count, q);
}

ClusterSums cluster_sums_reference(const float* values, const float* weights, std::size_t count,
                                   float q) {
  ClusterSums sums;
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(values[i]) / q;
    const double f = t - std::nearbyint(t);
    sums.cosine += weights[i] * std::cos(2.0 * 3.14159265358979323846 * f);
    const double r = f * q;
    sums.residual += weights[i] * std::min(r * r, 4.0);
  }
  return sums;
}

namespace {

// Magnitudes are binned at 1/16: a distance to a multiple moves by 1/32 at most.
constexpr float BINS_PER_UNIT = 16.0f;
// An orthonormal coefficient of 8-bit pixels less 128 is at most 8 x 128 = 1024 in magnitude.
constexpr std::uint32_t MAX_BIN = 1u << 15;

// A step q is accepted when the coefficients cluster at its multiples: the mean cosine,
// scaled by sqrt(2 n) (about a standard normal variable when they do not), is at least
// MIN_COSINE_SCORE, and the mean capped squared distance is at most MAX_MEAN_RESIDUAL.
constexpr double MIN_COSINE_SCORE = 4.0;
constexpr double MAX_MEAN_RESIDUAL = 1.0;

// Candidates are screened on an evenly spaced sample of the sorted magnitudes first. With
// m sampled values at or above q/2, a step whose full mean residual is at most 1 shows a
// sampled mean above 1 + SCREEN_MARGIN / sqrt(m) practically never: each term lies in 0..4,
// so the margin is six standard deviations. Below SCREEN_MIN_SAMPLE values the screen
// cannot reject and the full sums are taken (on few coefficients, then).
constexpr std::size_t SAMPLE_SIZE = 256;
constexpr std::size_t COARSE_STRIDE = 4;
constexpr std::size_t SCREEN_MIN_SAMPLE = 32;
constexpr double SCREEN_MARGIN = 12.0;

// When the coefficients of a frequency sit at one multiple only (+-q, as at the high
// frequencies), q + 1 leaves them one unit off, a mean residual of about 1, and can pass.
// So a step moves down by one while the next smaller step is accepted too and at least
// halves the mean residual: a true step's residual is the rounding noise, well below 1.
constexpr double REFINE_RESIDUAL_RATIO = 0.5;

// A step q is tested on the coefficients from (q - 1) / 2 up: the quantizer zeroes anything
// below q / 2, and half a unit less keeps whole the clusters at the multiples of a smaller
// step q / 2, which must count against q.
float half_step_floor(int q) {
  return 0.5f * static_cast<float>(q - 1);
}

// The coefficients of a frequency that the quantizer zeroed entirely still show the
// decoder's rounding, at magnitudes up to about 2 and often near whole numbers or even
// ones (a smooth block's rounding is a staircase). So a step needs its coefficients, in
// number, beyond that too: one or two clusters at +-1 and +-2 tell no step.
constexpr float NOISE_MAGNITUDE = 2.5f;

struct Sorted {
  const StepSearchScratch& s;
  bool dc;
  // The first distinct magnitude a step q is tested on.
  std::size_t first(int q) const {
    if (dc) return 0;
    const float floor = half_step_floor(q);
    return static_cast<std::size_t>(std::lower_bound(s.values.begin(), s.values.end(), floor) -
                                    s.values.begin());
  }
  double count_from(std::size_t i) const {
    return static_cast<double>(s.cumulative.back() - s.cumulative[i]);
  }
};

struct Acceptance {
  bool accepted = false;
  double mean_residual = 0.0;
  double mean_cosine = 0.0;
};

Acceptance test_step(const Sorted& sorted, int q) {
  const std::size_t i = sorted.first(q);
  const double n = sorted.count_from(i);
  if (n <= 0.0) return {};
  const ClusterSums sums = cluster_sums(sorted.s.values.data() + i, sorted.s.weights.data() + i,
                                        sorted.s.values.size() - i, static_cast<float>(q));
  return Acceptance{sums.cosine / n * std::sqrt(2.0 * n) >= MIN_COSINE_SCORE &&
                        sums.residual <= MAX_MEAN_RESIDUAL * n,
                    sums.residual / n, sums.cosine / n};
}

// True when the sampled magnitudes from (q - 1) / 2 up already rule q out.
bool screened_out(const std::vector<float>& sample, const float* ones, bool dc, int q) {
  const auto first =
      dc ? sample.begin() : std::lower_bound(sample.begin(), sample.end(), half_step_floor(q));
  const auto m = static_cast<std::size_t>(sample.end() - first);
  if (m < SCREEN_MIN_SAMPLE) return false;
  const float* start = sample.data() + (first - sample.begin());
  const ClusterSums sums = cluster_sums(start, ones, m, static_cast<float>(q));
  const double md = static_cast<double>(m);
  return sums.residual > (MAX_MEAN_RESIDUAL + SCREEN_MARGIN / std::sqrt(md)) * md;
}

// Screens on a quarter of the sample (every fourth), which rejects most candidates at a
// quarter of the cost, then on the whole.
bool screened_out(const Sorted& sorted, int q) {
  const float* ones = sorted.s.unit_weights.data();
  return screened_out(sorted.s.coarse_sample, ones, sorted.dc, q) ||
         screened_out(sorted.s.sample, ones, sorted.dc, q);
}

// Distinct magnitudes ascending with their counts, the running counts and the sample.
void sort_magnitudes(const float* coefficients, std::size_t count, StepSearchScratch& s) {
  std::uint32_t top = 0;
  if (s.histogram.size() < MAX_BIN + 1) s.histogram.assign(MAX_BIN + 1, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const float bin = std::nearbyint(std::abs(coefficients[i]) * BINS_PER_UNIT);
    const auto b = static_cast<std::uint32_t>(std::min(bin, static_cast<float>(MAX_BIN)));
    ++s.histogram[b];
    top = std::max(top, b);
  }
  s.values.clear();
  s.weights.clear();
  s.cumulative.clear();
  float below = 0.0f;
  for (std::uint32_t b = 0; b <= top; ++b) {
    if (s.histogram[b] == 0) continue;
    s.values.push_back(static_cast<float>(b) / BINS_PER_UNIT);
    s.weights.push_back(static_cast<float>(s.histogram[b]));
    s.cumulative.push_back(below);
    below += static_cast<float>(s.histogram[b]);
    s.histogram[b] = 0;
  }
  s.cumulative.push_back(below);
  s.sample.clear();
  s.unit_weights.assign(SAMPLE_SIZE, 1.0f);
  const std::size_t size = std::min(count, SAMPLE_SIZE);
  std::size_t entry = 0;
  for (std::size_t k = 0; k < size; ++k) {
    const auto target = static_cast<float>((static_cast<double>(k) + 0.5) *
                                           static_cast<double>(count) / static_cast<double>(size));
    while (s.cumulative[entry + 1] <= target) ++entry;
    s.sample.push_back(s.values[entry]);
  }
  s.coarse_sample.clear();
  for (std::size_t k = 0; k < s.sample.size(); k += COARSE_STRIDE) {
    s.coarse_sample.push_back(s.sample[k]);
  }
}

}  // namespace

namespace {

// The search from the largest candidate down, counting as evidence the coefficients from
// `floor_index` up beside those a step's own floor leaves.
std::uint16_t search_steps(const Sorted& sorted, int top, double needed, std::size_t floor_index) {
  const auto enough = [&](int q) {
    return sorted.count_from(std::max(sorted.first(q), floor_index)) >= needed;
  };
  for (int q = top; q >= 2; --q) {
    if (!enough(q)) continue;
    if (screened_out(sorted, q)) continue;
    Acceptance a = test_step(sorted, q);
    if (!a.accepted) continue;
    while (q > 2 && enough(q - 1)) {
      const Acceptance lower = test_step(sorted, q - 1);
      if (!lower.accepted || lower.mean_residual > REFINE_RESIDUAL_RATIO * a.mean_residual) break;
      --q;
      a = lower;
    }
    return static_cast<std::uint16_t>(q);
  }
  return enough(1) && test_step(sorted, 1).accepted ? 1 : 0;
}

}  // namespace

namespace {

// A step is a fact only when the evidence rules out its neighbours and the divisors that
// its multiples would fit as well. Coefficients seen at one level only (the high
// frequencies, whose quantized values are 0 or +-1) fit q - 1 or q + 1 nearly as well as q
// once an inexact inverse transform moves them by a unit: a step whose neighbour is
// accepted too is left undetermined. Coefficients that sit at even multiples of the true
// step alone make twice that step fit: natural content has a magnitude density that falls
// away from zero, so under the true step q the first level (magnitudes q / 2 to 3 q / 2)
// holds about as many coefficients as the second (3 q / 2 to 5 q / 2) or more, and a step
// whose first level holds less than MIN_FIRST_TO_SECOND of its second, or fewer than
// MIN_FIRST_LEVEL, is content (repeated panels and glyphs, few blocks) rather than a
// quantizer. (A density flat over the first levels, as at low frequencies of high
// qualities, gives first and second levels of about the same count.) The DC is not spread
// around zero, so only its neighbours are tested.
constexpr double MIN_FIRST_LEVEL = 4.0;
constexpr double MIN_FIRST_TO_SECOND = 0.5;
// A quantizer with step q leaves nothing between the decoder's rounding noise and q / 2: it
// zeroed all of that. When that dead zone holds at least MAX_DEAD_ZONE_SHARE as many
// coefficients as the magnitudes from q / 2 up, the clusters at the multiples of q are
// content, not the quantizer (half the coefficients sat at 48 where 144 was read, at 25 where
// 75 was). (Calibration splits of bench/history-wild: 8 of 58 pictures with a wrong step lost
// it; 9 of 47000 right steps were lost.)
constexpr double MAX_DEAD_ZONE_SHARE = 0.5;

double count_between(const StepSearchScratch& s, float low, float high) {
  const auto at = [&](float v) {
    return static_cast<std::size_t>(std::lower_bound(s.values.begin(), s.values.end(), v) -
                                    s.values.begin());
  };
  return static_cast<double>(s.cumulative[at(high)] - s.cumulative[at(low)]);
}

bool determined(const Sorted& sorted, std::uint16_t step) {
  const int q = step;
  if (test_step(sorted, q + 1).accepted || (q > 2 && test_step(sorted, q - 1).accepted)) {
    return false;
  }
  if (sorted.dc) return true;
  const auto level = static_cast<float>(q);
  const double first = count_between(sorted.s, 0.5f * level, 1.5f * level);
  const double second = count_between(sorted.s, 1.5f * level, 2.5f * level);
  if (first < MIN_FIRST_LEVEL || first < MIN_FIRST_TO_SECOND * second) return false;
  const float dead_zone_top = half_step_floor(q);
  if (dead_zone_top <= NOISE_MAGNITUDE) return true;
  const double dead = count_between(sorted.s, NOISE_MAGNITUDE, dead_zone_top);
  return dead < MAX_DEAD_ZONE_SHARE * sorted.count_from(sorted.first(q));
}

}  // namespace

FrequencyStep estimate_step(const float* coefficients, std::size_t count, bool dc,
                            std::size_t min_values, StepSearchScratch& scratch) {
  if (count == 0 || count < min_values) return {};
  sort_magnitudes(coefficients, count, scratch);
  const Sorted sorted{scratch, dc};
  const float largest = scratch.values.back();
  const auto top = static_cast<int>(std::min(2.0f * largest + 1.0f, 65535.0f));
  const auto needed = static_cast<double>(std::max<std::size_t>(min_values, 1));
  const std::size_t beyond_noise = static_cast<std::size_t>(
      std::lower_bound(scratch.values.begin(), scratch.values.end(), NOISE_MAGNITUDE) -
      scratch.values.begin());
  FrequencyStep step;
  step.fitted = search_steps(sorted, top, needed, beyond_noise);
  step.step = step.fitted < 2 || determined(sorted, step.fitted) ? step.fitted : 0;
  step.lenient = beyond_noise == 0 ? step.fitted : search_steps(sorted, top, needed, 0);
  if (step.step >= 2) {
    step.mean_cosine = static_cast<float>(test_step(sorted, step.step).mean_cosine);
  }
  return step;
}

}  // namespace ombrel
#endif  // HWY_ONCE
