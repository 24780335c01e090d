// The test of double quantization: for each low frequency, the likelihood of its histogram
// under a single quantization with the file's step b against that under a quantization with
// an earlier step a then b, for every a, both simulated on the values estimated off the grid.
#include "history/double_quantization.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "history/dct.hpp"

namespace ombrel {

namespace {

// The low frequencies examined, in zigzag order after DC (row-major indices): they hold the
// most coefficients away from zero, where the period of the double quantization shows.
constexpr std::array<int, 14> LOW_FREQUENCIES = {1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4};

// Earlier steps tried: 1 to this, the low frequencies' steps of the IJG tables from quality
// 25 up.
constexpr int MAX_PRIMARY_STEP = 64;
// Earlier steps are tried from this many times the file's own step up: an earlier
// compression at a clearly lower quality (quality 10 below the file's, at the low
// frequencies, gives steps 1.2 to 2 times the file's). Steps below the file's, or barely
// above, leave periodic bumps that the texture of some pictures shows as well: on the
// calibration split of bench/splice-accuracy they called single saves double.
constexpr double MIN_STEP_RATIO = 1.15;
// A frequency is used when at least this many of its values are non-zero within the range:
// fewer leave the period to chance.
constexpr std::uint32_t MIN_NONZERO = 400;
// Between the two quantizations the coefficients move by the rounding of the pixels to
// integers and by clipping: spread evenly over +-DQ_NOISE around m a (a DCT coefficient of
// uniform rounding errors has a standard deviation of 0.29; this allows for clipping too).
constexpr double DQ_NOISE = 1.0;
// Some values keep little trace of the earlier quantization: those of blocks whose colours
// were clipped between the two (a saturated colour), and the errors of the encoder's integer
// transform. A double quantization is modelled as this share of singly quantized values and
// the rest doubly, so that a few values in an empty bin do not rule it out.
constexpr double SINGLE_SHARE = 0.05;
// Without an exact fit, the primary quality is that of the IJG table holding the most
// earlier steps, at least this many.
constexpr int MIN_MATCHING_STEPS = 3;
// The estimate's blocks lie this many pixels off the grid across and down.
constexpr std::int32_t OFF_GRID = 4;
// A double quantization is reported when the summed log10 likelihood ratio, less the log10
// of the steps tried at each frequency, exceeds this. The ratio would bound the chance of a
// single save passing if the estimate off the grid matched the coefficients' distribution;
// it does not always (a render's flat colours and pixel-sharp edges give histograms of their
// own): single saves of the calibration split of bench/splice-accuracy reached 40, pictures
// saved twice 350 and more (most of them thousands).
constexpr double MIN_LOG10_RATIO = 100.0;

// The probabilities of the bins -DQ_RANGE + 1 .. DQ_RANGE - 1 but 0 (their sum 1) of the
// estimated values quantized with `a` (0: not at all), then with `b`: each value at m a
// -+ DQ_NOISE / 2, half its weight at each, plus one half count in every bin so that no bin
// is impossible.
void bin_probabilities(const std::vector<float>& values, int a, int b, std::vector<double>& p) {
  p.assign(DQ_BINS, 0.5);
  const double bb = b;
  const auto bin = [&](double y) {
    const int k = static_cast<int>(std::floor(y / bb + 0.5));
    if (k > -DQ_RANGE && k < DQ_RANGE) p[static_cast<std::size_t>(k + DQ_RANGE)] += 0.5;
  };
  for (const float x : values) {
    const double y = a == 0 ? x : std::floor(x / static_cast<double>(a) + 0.5) * a;
    bin(y - 0.5 * DQ_NOISE);
    bin(y + 0.5 * DQ_NOISE);
  }
  p[0] = p[DQ_BINS - 1] = p[DQ_RANGE] = 0.0;
  double sum = 0.0;
  for (double v : p) sum += v;
  for (double& v : p) v /= sum;
}

double log_likelihood(const std::array<std::uint32_t, DQ_BINS>& counts,
                      const std::vector<double>& p, const std::vector<double>& single,
                      double share) {
  double ll = 0.0;
  for (int k = -DQ_RANGE + 1; k < DQ_RANGE; ++k) {
    const auto i = static_cast<std::size_t>(k + DQ_RANGE);
    if (k == 0 || counts[i] == 0) continue;
    const double q = (1.0 - share) * p[i] + share * single[i];
    ll += static_cast<double>(counts[i]) * std::log(q);
  }
  return ll;
}

// The IJG quality of the earlier steps: the estimate that fits them all where there is one,
// else the quality whose luma table has the most of them, at least MIN_MATCHING_STEPS (an
// earlier step is sometimes taken for a neighbouring one that explains the histogram about
// as well, which rules out an exact fit), among ties the usual setting (a multiple of 10,
// then of 5, then the lowest).
std::optional<int> primary_quality_of(const QuantSteps& steps) {
  if (const QualityEstimate e = estimate_ijg_quality(steps); e.quality) return e.quality;
  std::array<int, MAX_QUALITY + 1> matches{};
  int most = MIN_MATCHING_STEPS;
  for (int q = MIN_QUALITY; q <= MAX_QUALITY; ++q) {
    const QuantSteps table = ijg_table(q, false);
    int& m = matches[static_cast<std::size_t>(q)];
    for (std::size_t f = 0; f < steps.size(); ++f) m += steps[f] != 0 && steps[f] == table[f];
    most = std::max(most, m);
  }
  std::optional<int> best;
  int best_rank = 0;
  for (int q = MIN_QUALITY; q <= MAX_QUALITY; ++q) {
    if (matches[static_cast<std::size_t>(q)] < most) continue;
    const int rank = q % 10 == 0 ? 3 : q % 5 == 0 ? 2 : 1;
    if (rank > best_rank) {
      best_rank = rank;
      best = q;
    }
  }
  return best;
}

}  // namespace

void count_coefficients(std::span<const std::int16_t> blocks, CoefficientHistograms& h) {
  for (std::size_t at = 0; at + DCT_COEFFICIENTS <= blocks.size(); at += DCT_COEFFICIENTS) {
    for (int f = 0; f < DCT_COEFFICIENTS; ++f) {
      const int v = std::clamp<int>(blocks[at + static_cast<std::size_t>(f)], -DQ_RANGE, DQ_RANGE);
      ++h.counts[static_cast<std::size_t>(f)][static_cast<std::size_t>(v + DQ_RANGE)];
    }
    ++h.blocks;
  }
}

void estimate_unquantized(const float* luma, std::size_t stride, std::int32_t width,
                          std::int32_t height, UnquantizedEstimate& out) {
  for (const int f : LOW_FREQUENCIES) out.values[static_cast<std::size_t>(f)].clear();
  std::array<float, DCT_COEFFICIENTS> c{};
  for (std::int32_t y = OFF_GRID; y + BLOCK_SIZE <= height; y += BLOCK_SIZE) {
    for (std::int32_t x = OFF_GRID; x + BLOCK_SIZE <= width; x += BLOCK_SIZE) {
      forward_dct_block(luma + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x),
                        stride, c.data());
      for (const int f : LOW_FREQUENCIES) {
        out.values[static_cast<std::size_t>(f)].push_back(c[static_cast<std::size_t>(f)]);
      }
    }
  }
}

DoubleCompression detect_double_quantization(const CoefficientHistograms& h,
                                             const QuantSteps& steps,
                                             const UnquantizedEstimate& estimate) {
  DoubleCompression out;
  std::vector<double> p, single;
  const double per_frequency_tests = std::log10(static_cast<double>(MAX_PRIMARY_STEP));
  int used = 0;
  double total = 0.0;
  for (const int f : LOW_FREQUENCIES) {
    const int b = steps[static_cast<std::size_t>(f)];
    const auto& counts = h.counts[static_cast<std::size_t>(f)];
    const std::vector<float>& values = estimate.values[static_cast<std::size_t>(f)];
    if (b <= 0 || values.empty()) continue;
    std::uint32_t nonzero = 0;
    for (int k = -DQ_RANGE + 1; k < DQ_RANGE; ++k) {
      if (k != 0) nonzero += counts[static_cast<std::size_t>(k + DQ_RANGE)];
    }
    if (nonzero < MIN_NONZERO) continue;
    ++used;
    bin_probabilities(values, 0, b, single);
    const double single_ll = log_likelihood(counts, single, single, 0.0);
    double best_ll = single_ll;
    int best_a = b;
    const int least = static_cast<int>(std::ceil(MIN_STEP_RATIO * b));
    for (int a = std::max(least, b + 1); a <= MAX_PRIMARY_STEP; ++a) {
      bin_probabilities(values, a, b, p);
      const double ll = log_likelihood(counts, p, single, SINGLE_SHARE);
      if (ll > best_ll) {
        best_ll = ll;
        best_a = a;
      }
    }
    const double gain = (best_ll - single_ll) / std::log(10.0) - per_frequency_tests;
    if (gain > 0.0) {
      total += gain;
      out.primary[static_cast<std::size_t>(f)] = static_cast<std::uint16_t>(best_a);
    }
  }
  if (used == 0) return out;
  out.log10_ratio = total;
  out.found = total > MIN_LOG10_RATIO;
  if (*out.found) {
    out.primary_quality = primary_quality_of(out.primary);
  } else {
    out.primary = {};
  }
  return out;
}

}  // namespace ombrel
