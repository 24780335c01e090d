// IJG quality tables and the matching of estimated steps against them.
#include "history/ijg_quality.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace ombrel {
namespace {

// The example tables of the JPEG standard (its annex K), row-major frequency order, which
// the IJG encoder scales for every quality.
constexpr QuantSteps LUMINANCE_BASE = {16, 11, 10, 16, 24,  40,  51,  61,   //
                                       12, 12, 14, 19, 26,  58,  60,  55,   //
                                       14, 13, 16, 24, 40,  57,  69,  56,   //
                                       14, 17, 22, 29, 51,  87,  80,  62,   //
                                       18, 22, 37, 56, 68,  109, 103, 77,   //
                                       24, 35, 55, 64, 81,  104, 113, 92,   //
                                       49, 64, 78, 87, 103, 121, 120, 101,  //
                                       72, 92, 95, 98, 112, 100, 103, 99};
constexpr QuantSteps CHROMINANCE_BASE = {17, 18, 24, 47, 99, 99, 99, 99,  //
                                         18, 21, 26, 66, 99, 99, 99, 99,  //
                                         24, 26, 56, 99, 99, 99, 99, 99,  //
                                         47, 66, 99, 99, 99, 99, 99, 99,  //
                                         99, 99, 99, 99, 99, 99, 99, 99,  //
                                         99, 99, 99, 99, 99, 99, 99, 99,  //
                                         99, 99, 99, 99, 99, 99, 99, 99,  //
                                         99, 99, 99, 99, 99, 99, 99, 99};

constexpr std::int32_t MAX_BASELINE_STEP = 255;

// An estimate needs this many determined steps to be worth matching at all, and this many
// (with at most MAX_DISAGREEING_FOR_CONFIDENCE of them off the table) to be confident.
constexpr int MIN_DETERMINED_FOR_QUALITY = 3;
constexpr int MIN_DETERMINED_FOR_CONFIDENCE = 10;
constexpr int MAX_DISAGREEING_FOR_CONFIDENCE = 2;

// No IJG table fits when even the best one disagrees with more than half of the determined
// steps: the image was saved with some other table (a camera's, another encoder's), and a
// quality number would mislead.
constexpr int NO_FIT_DISAGREEING_NUMERATOR = 1;
constexpr int NO_FIT_DISAGREEING_DENOMINATOR = 2;

constexpr std::int32_t scale_percent(int quality) {
  return quality < 50 ? 5000 / quality : 200 - 2 * quality;
}

}  // namespace

QuantSteps ijg_table(int quality, bool chroma) {
  const int q = std::clamp(quality, MIN_QUALITY, MAX_QUALITY);
  const QuantSteps& base = chroma ? CHROMINANCE_BASE : LUMINANCE_BASE;
  const std::int32_t scale = scale_percent(q);
  QuantSteps table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::int32_t step = (base[i] * scale + 50) / 100;
    table[i] = static_cast<std::uint16_t>(std::clamp(step, std::int32_t{1}, MAX_BASELINE_STEP));
  }
  return table;
}

QualityEstimate estimate_ijg_quality(const QuantSteps& luma) {
  QualityEstimate estimate;
  estimate.determined = static_cast<int>(
      std::count_if(luma.begin(), luma.end(), [](std::uint16_t s) { return s != 0; }));
  if (estimate.determined < MIN_DETERMINED_FOR_QUALITY) return estimate;

  // For every Q: how many determined steps its table misses, and how far off it is in
  // log scale (the tie-break). Among full ties the lowest Q wins.
  int best_quality = 0;
  int best_disagreeing = std::numeric_limits<int>::max();
  double best_distance = std::numeric_limits<double>::infinity();
  std::array<int, MAX_QUALITY + 1> disagreeing_at{};
  for (int q = MIN_QUALITY; q <= MAX_QUALITY; ++q) {
    const QuantSteps table = ijg_table(q, false);
    int disagreeing = 0;
    double distance = 0.0;
    for (std::size_t i = 0; i < luma.size(); ++i) {
      if (luma[i] == 0) continue;
      if (luma[i] != table[i]) ++disagreeing;
      distance += std::abs(std::log(static_cast<double>(table[i])) -
                           std::log(static_cast<double>(luma[i])));
    }
    disagreeing_at[static_cast<std::size_t>(q)] = disagreeing;
    if (disagreeing < best_disagreeing ||
        (disagreeing == best_disagreeing && distance < best_distance)) {
      best_quality = q;
      best_disagreeing = disagreeing;
      best_distance = distance;
    }
  }

  estimate.disagreeing = best_disagreeing;
  if (best_disagreeing * NO_FIT_DISAGREEING_DENOMINATOR >
      estimate.determined * NO_FIT_DISAGREEING_NUMERATOR) {
    return estimate;
  }
  estimate.low = MAX_QUALITY;
  estimate.high = MIN_QUALITY;
  for (int q = MIN_QUALITY; q <= MAX_QUALITY; ++q) {
    if (disagreeing_at[static_cast<std::size_t>(q)] != best_disagreeing) continue;
    estimate.low = std::min(estimate.low, q);
    estimate.high = std::max(estimate.high, q);
  }
  estimate.quality = best_quality;
  estimate.confident = best_disagreeing <= MAX_DISAGREEING_FOR_CONFIDENCE &&
                       estimate.determined >= MIN_DETERMINED_FOR_CONFIDENCE;
  return estimate;
}

}  // namespace ombrel
