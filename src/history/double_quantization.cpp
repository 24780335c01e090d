// The test of double quantization: for each frequency examined, the likelihood of its histogram
// under a single quantization with the file's step b against that under a quantization with
// an earlier step a then b, for every a, both simulated on the values estimated off the grid.
#include "history/double_quantization.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "history/dct.hpp"
#include "history/exact_luma.hpp"

namespace ombrel {

namespace {

// Earlier steps tried: 1 to this, the IJG luma steps at the frequencies examined from
// quality 45 up (at the 14 lowest of them from quality 25 up); larger ones are not tried,
// and a table's step above this counts for nothing in the fit of the primary quality.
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
// integers and by clipping: modelled as half of each value at m a - DQ_NOISE / 2 and half at
// m a + DQ_NOISE / 2 (a DCT coefficient of uniform rounding errors has a standard deviation
// of 0.29; this allows for clipping too).
constexpr std::int32_t DQ_NOISE = 1;
// Some values keep little trace of the earlier quantization: those of blocks whose colours
// were clipped between the two (a saturated colour), and the errors of the encoder's integer
// transform. A double quantization is modelled as this share of singly quantized values and
// the rest doubly, so that a few values in an empty bin do not rule it out.
constexpr double SINGLE_SHARE = 0.05;
// The shares tried per frequency, the likeliest kept. Pictures with saturated colours or
// clipped noise keep the period only in part (a render saved at 55 then 79 had its odd bins
// at 40 % of the even ones where a double quantization leaves them empty): there 0.05 made
// the period look less likely than a smooth histogram, and a fifth explains it. Larger
// shares (a half) called single saves double on the calibration splits of
// bench/splice-accuracy.
constexpr std::array<double, 2> SHARES_TRIED = {SINGLE_SHARE, 0.2};
// The estimate's blocks lie this many pixels off the grid across and down.
constexpr std::int32_t OFF_GRID = 4;
// A double quantization is reported when the summed log10 likelihood ratio, less the log10
// of the steps tried at each frequency, exceeds this. The ratio would bound the chance of a
// single save passing if the estimate off the grid matched the coefficients' distribution;
// it does not always (a render's flat colours and pixel-sharp edges give histograms of their
// own): single saves of the calibration splits of bench/splice-accuracy reached 65 (two
// renders more, 108 and 625, whose steps no table fits: MIN_TABLE_SHARE), pictures saved
// twice 120 and more (most of them thousands).
constexpr double MIN_LOG10_RATIO = 100.0;
// The same for a decode's values, read back through the rounding of the decode: on both
// calibration splits decodes saved once reached 160 (q 80, steps read too small); of the
// decodes saved twice that passed 100 one was below 200 (117), the others 369 and more.
constexpr double MIN_LOG10_RATIO_DECODED = 200.0;
// The earlier steps of a picture saved twice by one encoder follow one of its tables: the
// best IJG table's summed ratio (primary_quality_of) held more than a fifth of the sum over
// the best step of each frequency (0.24 the least, most above 0.8) in every picture saved
// twice of the calibration splits whose earlier steps a table fits at all. The best steps
// of a single save that passes the sum are scattered, no table gathers them (a render saved
// once at q 80: 625, of which the best table 12). A finding needs at least this share at
// one table, unless the sum passes MIN_LOG10_RATIO_UNFITTED: noisy crater fields saved
// twice fit no table at the low frequencies (their clipped values hide the period there)
// and some reach thousands from the high ones.
constexpr double MIN_TABLE_SHARE = 0.2;
constexpr double MIN_LOG10_RATIO_UNFITTED = 1000.0;
// Sums of log10 likelihood ratios at most this far below the largest are taken as about
// equal when the primary quality is chosen.
constexpr double NEAR_SUM = 1.0;

// In a decode an earlier step a that puts the values of the first multiples of a on the
// same bins as a multiple k b does (round(m a / b) = m k for m = 1 to this) tells nothing
// that a step read too small would not: most values are at the first multiples.
constexpr int AGREEING_MULTIPLES = 2;

bool like_a_multiple(int a, int b) {
  if (a % b == 0) return true;
  const int k = (2 * a + b) / (2 * b);  // round(a / b), half away from zero
  if (k < 2) return false;
  for (int m = 2; m <= AGREEING_MULTIPLES; ++m) {
    if ((2 * m * a + b) / (2 * b) != m * k) return false;
  }
  return true;
}

// Per frequency examined, the log10 likelihood ratio of each earlier step tried over a
// single quantization (0 where not tried).
using GainTable = std::array<std::array<double, MAX_PRIMARY_STEP + 1>, FREQUENCIES_EXAMINED>;

// floor(n / d) for d > 0.
constexpr std::int32_t floor_div(std::int32_t n, std::int32_t d) {
  return n >= 0 ? n / d : -((-n + d - 1) / d);
}

// The bins -DQ_RANGE + 1 .. DQ_RANGE - 1 but 0 of the estimated values quantized with `a`
// (1: as they are), then with `b`, as probabilities: each value at m a -+ DQ_NOISE / 2,
// half its weight at each, plus one half count in every bin so that no bin
// is impossible. The values rounding to m a are those from m a - floor(a / 2) up to the next
// cell; the counts are kept doubled, in whole numbers.
void bin_probabilities(const std::array<std::uint32_t, ESTIMATE_SPAN>& below, int a, int b,
                       std::array<double, DQ_BINS>& p) {
  std::array<std::uint32_t, DQ_BINS> c;
  c.fill(1);
  const std::int32_t twice_b = 2 * b;
  const auto bin = [&](std::int32_t twice_y, std::uint32_t n) {
    const std::int32_t k = floor_div(twice_y + b, twice_b);
    if (k > -DQ_RANGE && k < DQ_RANGE) c[static_cast<std::size_t>(k + DQ_RANGE)] += n;
  };
  const auto at = [&](std::int32_t x) {
    return below[static_cast<std::size_t>(std::clamp(x, -ESTIMATE_LIMIT, ESTIMATE_LIMIT + 1) +
                                          ESTIMATE_LIMIT)];
  };
  // Cells beyond these quantize to the clamped end bins, which the test leaves out.
  const std::int32_t cells = DQ_RANGE * b / a + 1;
  const std::int32_t half = a / 2;
  for (std::int32_t m = -cells; m <= cells; ++m) {
    const std::int32_t from = m * a - half;
    const std::uint32_t n = at(from + a) - at(from);
    if (n == 0) continue;
    bin(2 * m * a - DQ_NOISE, n);
    bin(2 * m * a + DQ_NOISE, n);
  }
  c[0] = c[DQ_BINS - 1] = c[DQ_RANGE] = 0;
  std::uint64_t sum = 0;
  for (const std::uint32_t v : c) sum += v;
  const double scale = 1.0 / static_cast<double>(sum);
  for (std::size_t i = 0; i < DQ_BINS; ++i) p[i] = static_cast<double>(c[i]) * scale;
}

// The largest log likelihood of the histogram over the shares of singly quantized values
// tried (SHARES_TRIED), in one pass over the bins.
double best_mixture_log_likelihood(const std::array<std::uint32_t, DQ_BINS>& counts,
                                   const std::array<double, DQ_BINS>& p,
                                   const std::array<double, DQ_BINS>& single) {
  std::array<double, SHARES_TRIED.size()> ll{};
  for (int k = -DQ_RANGE + 1; k < DQ_RANGE; ++k) {
    const auto i = static_cast<std::size_t>(k + DQ_RANGE);
    if (k == 0 || counts[i] == 0) continue;
    const auto n = static_cast<double>(counts[i]);
    for (std::size_t s = 0; s < SHARES_TRIED.size(); ++s) {
      ll[s] += n * std::log((1.0 - SHARES_TRIED[s]) * p[i] + SHARES_TRIED[s] * single[i]);
    }
  }
  return *std::max_element(ll.begin(), ll.end());
}

double log_likelihood(const std::array<std::uint32_t, DQ_BINS>& counts,
                      const std::array<double, DQ_BINS>& p,
                      const std::array<double, DQ_BINS>& single, double share) {
  double ll = 0.0;
  for (int k = -DQ_RANGE + 1; k < DQ_RANGE; ++k) {
    const auto i = static_cast<std::size_t>(k + DQ_RANGE);
    if (k == 0 || counts[i] == 0) continue;
    const double q = (1.0 - share) * p[i] + share * single[i];
    ll += static_cast<double>(counts[i]) * std::log(q);
  }
  return ll;
}

// The IJG quality whose luma table explains the histograms best together: the largest sum,
// over the frequencies examined, of the log10 likelihood ratio at the table's step (0 where
// the table's step was not tried), at least one frequency gaining. One table for all
// frequencies rather than a step per frequency: a frequency whose histogram fits a
// neighbouring step about as well no longer moves the quality. Among sums within
// NEAR_SUM of the largest (tables with the same steps where they were tried, or differing
// only where the evidence is thin), the usual setting (a multiple of 10, then of 5), then
// the largest sum. `fit` is set to the largest sum (0 when none gains).
std::optional<int> primary_quality_of(const GainTable& gains, const QuantSteps& steps,
                                      double& fit) {
  std::array<double, MAX_QUALITY + 1> sums{};
  double most = 0.0;
  for (int q = MIN_QUALITY; q <= MAX_QUALITY; ++q) {
    const QuantSteps table = ijg_table(q, false);
    double& sum = sums[static_cast<std::size_t>(q)];
    for (std::size_t i = 0; i < LOW_FREQUENCIES.size(); ++i) {
      const auto f = static_cast<std::size_t>(LOW_FREQUENCIES[i]);
      if (steps[f] == 0 || table[f] > MAX_PRIMARY_STEP) continue;
      sum += gains[i][table[f]];
    }
    most = std::max(most, sum);
  }
  fit = most;
  if (most <= 0.0) return std::nullopt;
  std::optional<int> best;
  int best_rank = 0;
  for (int q = MIN_QUALITY; q <= MAX_QUALITY; ++q) {
    const double sum = sums[static_cast<std::size_t>(q)];
    if (sum < most - NEAR_SUM) continue;
    const int rank = q % 10 == 0 ? 3 : q % 5 == 0 ? 2 : 1;
    if (!best || rank > best_rank ||
        (rank == best_rank && sum > sums[static_cast<std::size_t>(*best)])) {
      best = q;
      best_rank = rank;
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

void estimate_unquantized(const ImageView& image, UnquantizedEstimate& out) {
  start_estimate(out);
  std::array<float, DCT_COEFFICIENTS> luma{};
  std::array<float, DCT_COEFFICIENTS> c{};
  const auto channels = static_cast<std::size_t>(image.channels);
  for (std::int32_t y = OFF_GRID; y + BLOCK_SIZE <= image.height; y += BLOCK_SIZE) {
    for (std::int32_t x = OFF_GRID; x + BLOCK_SIZE <= image.width; x += BLOCK_SIZE) {
      for (std::int32_t r = 0; r < BLOCK_SIZE; ++r) {
        const std::uint8_t* row = image.pixels + static_cast<std::size_t>(y + r) * image.stride +
                                  static_cast<std::size_t>(x) * channels;
        float* to = luma.data() + static_cast<std::size_t>(r * BLOCK_SIZE);
        for (std::size_t i = 0; i < static_cast<std::size_t>(BLOCK_SIZE); ++i) {
          const std::uint8_t* p = row + i * channels;
          to[i] = (channels == 1 ? static_cast<float>(p[0])
                                 : WEIGHT_R * p[0] + WEIGHT_G * p[1] + WEIGHT_B * p[2]) -
                  LUMA_CENTRE;
        }
      }
      forward_dct_block(luma.data(), BLOCK_SIZE, c.data());
      count_estimate_block(c, out);
    }
  }
  finish_estimate(out);
}

void start_estimate(UnquantizedEstimate& out) {
  out.tally.assign(ESTIMATE_SPAN * FREQUENCIES_EXAMINED, 0);
}

void count_estimate_block(const std::array<float, DCT_COEFFICIENTS>& c, UnquantizedEstimate& out) {
  // Counted one place up, so that the running sum below gives the values below x.
  for (std::size_t i = 0; i < FREQUENCIES_EXAMINED; ++i) {
    const float f = c[static_cast<std::size_t>(LOW_FREQUENCIES[i])];
    const auto v = static_cast<std::int32_t>(f + (f < 0.0f ? -0.5f : 0.5f));
    const auto at = static_cast<std::size_t>(std::clamp(v, -ESTIMATE_LIMIT, ESTIMATE_LIMIT) +
                                             ESTIMATE_LIMIT + 1);
    ++out.tally[at * FREQUENCIES_EXAMINED + i];
  }
}

void finish_estimate(UnquantizedEstimate& out) {
  out.below.resize(FREQUENCIES_EXAMINED);
  for (std::size_t i = 0; i < FREQUENCIES_EXAMINED; ++i) {
    std::uint32_t sum = 0;
    for (std::size_t k = 0; k < ESTIMATE_SPAN; ++k) {
      sum += out.tally[k * FREQUENCIES_EXAMINED + i];
      out.below[i][k] = sum;
    }
  }
}

DoubleCompression detect_double_quantization(const CoefficientHistograms& h,
                                             const QuantSteps& steps,
                                             const UnquantizedEstimate& estimate,
                                             DoubleQuantizationSource source) {
  const bool decoded = source == DoubleQuantizationSource::DECODED_PIXELS;
  DoubleCompression out;
  std::array<double, DQ_BINS> p{}, single{};
  GainTable gains{};
  const double per_frequency_tests = std::log10(static_cast<double>(MAX_PRIMARY_STEP));
  int used = 0;
  double total = 0.0;
  QuantSteps tried{};
  for (std::size_t i = 0; i < LOW_FREQUENCIES.size(); ++i) {
    const auto f = static_cast<std::size_t>(LOW_FREQUENCIES[i]);
    const int b = steps[f];
    const auto& counts = h.counts[f];
    if (b <= 0 || estimate.below.size() != FREQUENCIES_EXAMINED) continue;
    const auto& below = estimate.below[i];
    if (below[ESTIMATE_SPAN - 1] == 0) continue;
    std::uint32_t nonzero = 0;
    for (int k = -DQ_RANGE + 1; k < DQ_RANGE; ++k) {
      if (k != 0) nonzero += counts[static_cast<std::size_t>(k + DQ_RANGE)];
    }
    if (nonzero < MIN_NONZERO) continue;
    ++used;
    tried[f] = 1;
    bin_probabilities(below, 1, b, single);
    const double single_ll = log_likelihood(counts, single, single, 0.0);
    double best_gain = 0.0;
    int best_a = 0;
    const int least = static_cast<int>(std::ceil(MIN_STEP_RATIO * b));
    // A decode's steps are read from its pixels, and one read too small (b for a multiple
    // k b, where the rounding of the decode hid the multiples of k b) shows as a double
    // quantization with the earlier step k b, or one near it (like_a_multiple, not tried).
    // In a decode the multiples of b are therefore the rival of every earlier step, not
    // the single quantization.
    double multiple_gain = 0.0;
    if (decoded) {
      for (int a = 2 * b; a <= MAX_PRIMARY_STEP; a += b) {
        bin_probabilities(below, a, b, p);
        multiple_gain =
            std::max(multiple_gain,
                     (best_mixture_log_likelihood(counts, p, single) - single_ll) / std::log(10.0));
      }
    }
    for (int a = std::max(least, b + 1); a <= MAX_PRIMARY_STEP; ++a) {
      if (decoded && like_a_multiple(a, b)) continue;
      bin_probabilities(below, a, b, p);
      const double gain =
          (best_mixture_log_likelihood(counts, p, single) - single_ll) / std::log(10.0) -
          multiple_gain;
      gains[i][static_cast<std::size_t>(a)] = gain;
      if (gain > best_gain) {
        best_gain = gain;
        best_a = a;
      }
    }
    if (best_gain - per_frequency_tests > 0.0) {
      total += best_gain - per_frequency_tests;
      out.primary[f] = static_cast<std::uint16_t>(best_a);
    }
  }
  if (used == 0) return out;
  out.log10_ratio = total;
  double fit = 0.0;
  const std::optional<int> quality = primary_quality_of(gains, tried, fit);
  out.found = total > (decoded ? MIN_LOG10_RATIO_DECODED : MIN_LOG10_RATIO) &&
              (fit >= MIN_TABLE_SHARE * total || total > MIN_LOG10_RATIO_UNFITTED);
  if (!*out.found) {
    out.primary = {};
    return out;
  }
  out.primary_quality = quality;
  if (out.primary_quality) {
    // The quality's steps where they explain the histogram better than a single
    // quantization by as much as a frequency must gain to count.
    const QuantSteps table = ijg_table(*out.primary_quality, false);
    for (std::size_t i = 0; i < LOW_FREQUENCIES.size(); ++i) {
      const auto f = static_cast<std::size_t>(LOW_FREQUENCIES[i]);
      const bool shows =
          tried[f] != 0 && table[f] <= MAX_PRIMARY_STEP && gains[i][table[f]] > per_frequency_tests;
      out.primary[f] = shows ? table[f] : std::uint16_t{0};
    }
  }
  return out;
}

}  // namespace ombrel
