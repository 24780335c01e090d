// The resampling analysis: periodograms of the projected feature maps, the test of a peak
// common to both axes, and the factor told from the peak's aliases by a least-squares refit.
#include "resampling/resampling.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "resampling/transform.hpp"

namespace ombrel {
namespace {

// Segments of the projections whose periodograms are averaged (half overlapping): long
// segments where the picture allows, so that the bins at k/8 are exact in both lengths.
constexpr std::size_t LONG_SEGMENT = 128;
constexpr std::size_t SHORT_SEGMENT = 56;
// Bins below this one hold the content's slow changes, not a resize's period.
constexpr std::size_t FIRST_BIN = 3;
// Peaks are sought from this frequency on (cycles per pixel): below it the content's slow
// changes make peaks of their own, and only factors near 1 (within 4 %) or above 25 put
// theirs there.
constexpr double MIN_FREQUENCY = 0.04;
// The weight of the evidence at twice a peak's frequency, added to the peak's own.
constexpr double HARMONIC_WEIGHT = 0.5;
// The running median that normalises a periodogram spans this many bins either side.
constexpr std::size_t MEDIAN_REACH = 6;
// A peak on one axis matches the other's within this many bins.
constexpr std::size_t MATCH_REACH = 1;
// The calibrated threshold: the nominal count of false alarms (one test per bin, map and
// neighbour) is far too low, since bins and maps are not independent. On the never-resized
// pictures of the calibration split the second lowest is at -1.0 (1 of 110 lower, at -7.4),
// but 110 pictures set a 1 % level only roughly: JPEG decodes of smooth pictures reach -1.7,
// so the level keeps a wide margin.
constexpr double LOG10_NFA_THRESHOLD = -2.5;
// A JPEG grid is taken to be present when each axis's periodogram, in some map, stands out
// by this much at 1/8 or at 3/8. Either odd harmonic suffices: a decode at a high quality
// often shows only one of them on an axis, and its unmodelled peaks at 2/8 and 4/8 were the
// false alarms; upscales put peaks at an odd eighth only for factors of 8/n with n odd.
constexpr double GRID_PEAK = 4.0;
// Bins within this reach of a multiple of 1/8 are masked where a grid was modelled.
constexpr std::size_t GRID_MASK_REACH = 1;
constexpr std::size_t GRID_PERIOD = 8;

// The peak frequency is refined on the whole profile in steps of this fraction of a bin.
constexpr std::size_t REFINE_STEPS = 16;

// Duplicated columns (or rows): a nearest-neighbour upscale by s repeats 1 - 1/s of them.
// At least this share must repeat, and the candidate must lie within NEAREST_TOLERANCE of
// the share's factor.
constexpr double NEAREST_MIN_SHARE = 0.04;
constexpr double NEAREST_TOLERANCE = 0.03;
// Before the share, the pattern: a nearest-neighbour upscale by c repeats exactly the lines
// whose source (x + 1/2) / c + phase is that of the next, so every line that differs from the
// next must lie where the source changes. The phase is tried in NEAREST_PHASES steps of an
// input pixel and the factor within NEAREST_FACTOR_STEPS steps of NEAREST_FACTOR_STEP (relative)
// either side of the candidate, since the peak gives it only to a few parts in 10^4. Flat content
// repeats lines of its own, so a pattern counts only where lines that change as often as these
// do would fall on none of its repeated ones with a chance below 10^-NEAREST_LOG10_MARGIN over
// all the patterns tried.
constexpr std::size_t NEAREST_PHASES = 64;
constexpr std::size_t NEAREST_FACTOR_STEPS = 4;
constexpr double NEAREST_FACTOR_STEP = 1e-4;
constexpr double NEAREST_LOG10_MARGIN = 2.0;
// The peak's frequency is taken for the second harmonic of a period twice as long too (its
// aliases added to the candidates) where the bin of half its frequency stands out by this much
// on both axes, in the peak's map: a nearest-neighbour 1.25x upscale, whose period of 5 pixels
// puts its strongest peak at 2/5, was refitted among the aliases of 2/5 alone.
constexpr double HALF_FREQUENCY_PEAK = 3.0;

// The refit: FIT_LINES rows (and columns) of FIT_LENGTH samples are fitted as an upscale of
// a shorter line, for each upscale candidate, kernel and FIT_PHASES phases of the grid.
constexpr std::size_t FIT_LINES = 4;
constexpr std::size_t FIT_LENGTH = 96;
constexpr std::size_t FIT_MARGIN = 4;  // samples left out at the window's edges
constexpr std::size_t FIT_PHASES = 8;
constexpr double PHASE_PRECISION = 0.01;  // of an input pixel
// The other kernels' best phases lie within this share of a coarse step of the linear
// kernel's (the wrong kernel's fit shifts its best phase a little).
constexpr double KERNEL_PHASE_REACH = 0.25;
// The chosen fit's residue variance must be below this share of the lines' detail (their
// mean squared first difference); fits within FIT_TIE of the best count as equal.
constexpr double FIT_MAX_ERROR = 0.08;
constexpr double FIT_TIE = 2.0;
// The residue variance a right fit keeps however smooth the lines, and which the chosen fit may
// always reach: resizers round each channel to whole values, and a two-pass resize rounds twice
// (1/12 each), so that a line of grey values R + 2 G + B over 4 keeps 6/16 of 2/12 and a grey
// picture's 2/12. Without it, 3x and 4x upscales of smooth pictures (little detail per line)
// were left without a factor.
constexpr double FIT_ROUNDING_VARIANCE_COLOUR = 1.0 / 16.0;
constexpr double FIT_ROUNDING_VARIANCE_GREY = 1.0 / 6.0;
// Small ridge that keeps the normal equations of a fit positive definite.
constexpr double FIT_RIDGE = 1e-6;

double kernel_weight(ResampleKernel kernel, double t) {
  const double a = std::abs(t);
  switch (kernel) {
    case ResampleKernel::nearest:  // the sample within half a pixel (the upper one at a tie)
      return t >= -0.5 && t < 0.5 ? 1.0 : 0.0;
    case ResampleKernel::linear:
      return a < 1.0 ? 1.0 - a : 0.0;
    case ResampleKernel::cubic: {  // Keys' cubic with a = -1/2 (Catmull-Rom)
      if (a < 1.0) return (1.5 * a - 2.5) * a * a + 1.0;
      if (a < 2.0) return ((-0.5 * a + 2.5) * a - 4.0) * a + 2.0;
      return 0.0;
    }
    case ResampleKernel::lanczos: {  // three lobes
      if (a < 1e-12) return 1.0;
      if (a >= 3.0) return 0.0;
      const double x = std::numbers::pi * a;
      return 3.0 * std::sin(x) * std::sin(x / 3.0) / (x * x);
    }
    default:
      return 0.0;
  }
}

// The six Lanczos weights of the samples at distances frac + 2, frac + 1, ..., frac - 3
// (0 <= frac < 1) from two sines and a cosine instead of twelve sines: sin(pi (t - j)) is
// (-1)^j sin(pi t), and sin((pi t - pi j) / 3) follows from sin(pi t / 3) and cos(pi t / 3).
void lanczos_weights(double frac, double* weights) {
  const double t0 = frac + 2.0;
  const double sine = std::sin(std::numbers::pi * frac);  // sin(pi t0): t0 - frac is even
  const double third = std::numbers::pi * t0 / 3.0;
  const double s3 = std::sin(third), c3 = std::cos(third);
  // cos(j pi / 3) and sin(j pi / 3).
  constexpr double HALF_ROOT3 = 0.86602540378443864676;
  constexpr double COSINES[6] = {1.0, 0.5, -0.5, -1.0, -0.5, 0.5};
  constexpr double SINES[6] = {0.0, HALF_ROOT3, HALF_ROOT3, 0.0, -HALF_ROOT3, -HALF_ROOT3};
  for (std::size_t j = 0; j < 6; ++j) {
    const double t = t0 - static_cast<double>(j);
    const double a = std::abs(t);
    if (a < 1e-12) {
      weights[j] = 1.0;
    } else if (a >= 3.0) {
      weights[j] = 0.0;
    } else {
      const double sine_third = s3 * COSINES[j] - c3 * SINES[j];
      const double sign = j % 2 == 0 ? 1.0 : -1.0;
      const double x = std::numbers::pi * t;
      weights[j] = 3.0 * sign * sine * sine_third / (x * x);
    }
  }
}

std::size_t kernel_support(ResampleKernel kernel) {
  switch (kernel) {
    case ResampleKernel::nearest:
    case ResampleKernel::linear:
      return 1;
    case ResampleKernel::cubic:
      return 2;
    default:
      return 3;
  }
}

// The averaged periodogram of `p` (bins 0 .. length / 2), in `power`.
void periodogram(const std::vector<double>& p, std::size_t length, ResamplingWorkspace& ws,
                 std::vector<double>& power) {
  const std::size_t bins = length / 2 + 1;
  // A table for each of the two segment lengths, kept: a scan of pictures of mixed sizes would
  // otherwise compute one again at every change of length.
  const std::size_t table = length == LONG_SEGMENT ? 0 : 1;
  std::vector<double>& cosines = ws.cosines[table];
  std::vector<double>& sines = ws.sines[table];
  if (cosines.size() != bins * length) {
    cosines.resize(bins * length);
    sines.resize(bins * length);
    for (std::size_t k = 0; k < bins; ++k) {
      for (std::size_t i = 0; i < length; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                 static_cast<double>(length));
        const double angle = 2.0 * std::numbers::pi * static_cast<double>(k * i % length) /
                             static_cast<double>(length);
        cosines[i * bins + k] = hann * std::cos(angle);
        sines[i * bins + k] = hann * std::sin(angle);
      }
    }
  }
  power.assign(bins, 0.0);
  ws.segment.resize(length);
  std::size_t count = 0;
  for (std::size_t start = 0; start + length <= p.size(); start += length / 2) {
    double mean = 0.0;
    for (std::size_t i = 0; i < length; ++i) mean += p[start + i];
    mean /= static_cast<double>(length);
    for (std::size_t i = 0; i < length; ++i) ws.segment[i] = p[start + i] - mean;
    ws.real.assign(bins, 0.0);
    ws.imaginary.assign(bins, 0.0);
    double* re = ws.real.data();
    double* im = ws.imaginary.data();
    add_transform(ws.segment.data(), length, cosines.data(), sines.data(), bins, re, im);
    for (std::size_t k = 0; k < bins; ++k) power[k] += re[k] * re[k] + im[k] * im[k];
    ++count;
  }
  for (double& v : power) v /= static_cast<double>(count);
}

// The periodogram divided by its running median, bins FIRST_BIN .. length / 2.
void normalise(const std::vector<double>& power, ResamplingWorkspace& ws,
               std::vector<double>& out) {
  const std::size_t bins = power.size();
  out.assign(bins, 0.0);
  for (std::size_t k = FIRST_BIN; k < bins; ++k) {
    const std::size_t lo = k >= FIRST_BIN + MEDIAN_REACH ? k - MEDIAN_REACH : FIRST_BIN;
    const std::size_t hi = std::min(bins, k + MEDIAN_REACH + 1);
    ws.sorted.assign(power.begin() + static_cast<std::ptrdiff_t>(lo),
                     power.begin() + static_cast<std::ptrdiff_t>(hi));
    const auto middle = ws.sorted.begin() + static_cast<std::ptrdiff_t>(ws.sorted.size() / 2);
    std::nth_element(ws.sorted.begin(), middle, ws.sorted.end());
    out[k] = *middle > 0.0 ? power[k] / *middle : 0.0;
  }
}

// The interior of a projection as doubles, with the mean of each phase modulo 8 taken out
// when `model_grid` (which removes exactly the grid's harmonics k/8).
void profile_of(const std::vector<std::uint64_t>& sums, bool model_grid, std::vector<double>& p) {
  p.assign(sums.begin() + 1, sums.end() - 1);
  if (!model_grid) return;
  double phase_sum[GRID_PERIOD] = {}, phase_count[GRID_PERIOD] = {}, total = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    phase_sum[(i + 1) % GRID_PERIOD] += p[i];
    phase_count[(i + 1) % GRID_PERIOD] += 1.0;
    total += p[i];
  }
  const double mean = total / static_cast<double>(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    const std::size_t phase = (i + 1) % GRID_PERIOD;
    p[i] -= phase_sum[phase] / phase_count[phase] - mean;
  }
}

bool near_grid_harmonic(std::size_t k, std::size_t length) {
  const std::size_t step = length / GRID_PERIOD;
  const std::size_t r = k % step;
  return r <= GRID_MASK_REACH || step - r <= GRID_MASK_REACH;
}

// The frequency of the strongest component of `p` within half a bin of `bin`.
double refine_frequency(const std::vector<double>& p, std::size_t bin, std::size_t length) {
  double mean = 0.0;
  for (double v : p) mean += v;
  mean /= static_cast<double>(p.size());
  const double centre = static_cast<double>(bin) / static_cast<double>(length);
  const double step = 1.0 / static_cast<double>(length * REFINE_STEPS);
  double best = centre, best_power = -1.0;
  for (std::size_t j = 0; j <= 2 * REFINE_STEPS; ++j) {
    const double f = centre + (static_cast<double>(j) - static_cast<double>(REFINE_STEPS)) * step;
    if (f <= 0.0 || f > 0.5) continue;
    // The component by a rotating phasor: one complex product per sample.
    const double dc = std::cos(2.0 * std::numbers::pi * f),
                 ds = std::sin(2.0 * std::numbers::pi * f);
    double c = 1.0, s = 0.0, re = 0.0, im = 0.0;
    for (double v : p) {
      re += (v - mean) * c;
      im += (v - mean) * s;
      const double nc = c * dc - s * ds;
      s = s * dc + c * ds;
      c = nc;
    }
    const double power = re * re + im * im;
    if (power > best_power) {
      best_power = power;
      best = f;
    }
  }
  return best;
}

// Grey (R + 2 G + B) / 4 of `count` samples from (x, y) in steps of (dx, dy).
void line_of(const ImageView& view, std::size_t x, std::size_t y, std::size_t dx, std::size_t dy,
             std::size_t count, std::vector<double>& out) {
  out.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = view.pixels + (y + i * dy) * view.stride +
                            (x + i * dx) * static_cast<std::size_t>(view.channels);
    out[i] = view.channels == 1 ? p[0] : 0.25 * (p[0] + 2.0 * p[1] + p[2]);
  }
}

// The share of interior lines whose first derivative is zero all along (columns equal to
// the next one over the interior rows, or rows equal to the next one): the projection of the
// first derivative counts them for nothing.
double duplicated_share(const std::vector<std::uint64_t>& first_derivative) {
  std::size_t duplicated = 0;
  for (std::size_t i = 1; i + 1 < first_derivative.size(); ++i) {
    if (first_derivative[i] == 0) ++duplicated;
  }
  return static_cast<double>(duplicated) / static_cast<double>(first_derivative.size() - 2);
}

// Whether the first derivative's projection `first_derivative` (entry i: line i against line
// i + 1) is that of a nearest-neighbour upscale by `factor` (within NEAREST_FACTOR_STEPS steps),
// at some phase: every line that differs from the next lies where the source changes, and the
// pattern repeats enough lines for that to be no chance (see NEAREST_LOG10_MARGIN).
bool nearest_pattern_fits(const std::vector<std::uint64_t>& first_derivative, double factor,
                          std::size_t candidates, ResamplingWorkspace& ws) {
  const std::size_t n = first_derivative.size();
  ws.changes.clear();
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (first_derivative[i] != 0) ws.changes.push_back(i);
  }
  const double boundaries = static_cast<double>(n - 2);
  const double changing = static_cast<double>(ws.changes.size()) / boundaries;
  // No line changes (a flat axis) or all do: nothing to tell.
  if (ws.changes.empty() || changing >= 1.0) return false;
  // A repeated line of the pattern escapes lines that change this often with this chance each.
  const double log10_escape = -std::log10(1.0 - changing);
  const double trials =
      static_cast<double>(candidates * (2 * NEAREST_FACTOR_STEPS + 1) * NEAREST_PHASES);
  const double needed = (std::log10(trials) + NEAREST_LOG10_MARGIN) / log10_escape;
  for (std::size_t j = 0; j <= 2 * NEAREST_FACTOR_STEPS; ++j) {
    const double step = static_cast<double>(j) - static_cast<double>(NEAREST_FACTOR_STEPS);
    const double c = factor * (1.0 + step * NEAREST_FACTOR_STEP);
    for (std::size_t ph = 0; ph < NEAREST_PHASES; ++ph) {
      const double phase = static_cast<double>(ph) / static_cast<double>(NEAREST_PHASES);
      const auto source = [&](std::size_t x) {
        return std::floor((static_cast<double>(x) + 0.5) / c + phase);
      };
      // The lines the pattern repeats: all but those where the source changes (by at most one
      // input line, the factor being above 1).
      const double repeated = boundaries - (source(n - 1) - source(1));
      if (repeated < needed) continue;
      bool fits = true;
      for (const std::size_t i : ws.changes) {
        if (source(i + 1) == source(i)) {
          fits = false;
          break;
        }
      }
      if (fits) return true;
    }
  }
  return false;
}

// fit_error for the nearest-neighbour kernel: each sample is one sample of the shorter line
// (the one within half a pixel, the upper at a tie), so the least-squares line is the mean of
// each run of samples that share one, and the residue their spread about it. The same sums as
// the banded equations below, without their ridge.
double nearest_fit_error(const std::vector<std::vector<double>>& lines, double factor,
                         double phase) {
  const std::size_t samples = lines[0].size();
  const double last = phase + static_cast<double>(samples - 1) / factor;
  const double freedoms = std::ceil(last) - std::floor(phase) + 1.0;
  const double per_freedom = std::max(1.0, static_cast<double>(samples) - freedoms);
  const auto source = [&](std::size_t i) {
    const double x = phase + static_cast<double>(i) / factor;
    return std::floor(x + 0.5);
  };
  double sum = 0.0;
  for (const std::vector<double>& line : lines) {
    double error = 0.0;
    for (std::size_t start = 0; start < samples;) {
      const double s = source(start);
      std::size_t end = start + 1;
      while (end < samples && source(end) == s) ++end;
      double mean = 0.0;
      for (std::size_t i = start; i < end; ++i) mean += line[i];
      mean /= static_cast<double>(end - start);
      for (std::size_t i = start; i < end; ++i) error += (line[i] - mean) * (line[i] - mean);
      start = end;
    }
    sum += error / per_freedom;
  }
  return sum;
}

// The residues of `lines` (all of one length) fitted as `kernel` resampling by `factor` at
// `phase` of shorter lines: the least-squares lines by banded normal equations (Cholesky),
// the sum over the lines of their squared errors per degree of freedom. The normal matrix
// depends on the factor, kernel and phase alone, so it is built and factored once for all
// the lines; only the right-hand sides are a line's.
double fit_error(const std::vector<std::vector<double>>& lines, double factor,
                 ResampleKernel kernel, double phase, ResamplingWorkspace& ws) {
  if (kernel == ResampleKernel::nearest) return nearest_fit_error(lines, factor, phase);
  const std::size_t samples = lines[0].size();
  const std::size_t support = kernel_support(kernel);
  const double first = phase, last = phase + static_cast<double>(samples - 1) / factor;
  const std::size_t unknowns = static_cast<std::size_t>(std::ceil(last)) + 2 * support + 1;
  // The shorter line's samples that the fitted samples reach: the fit's degrees of freedom.
  const double freedoms = std::ceil(last) - std::floor(first) + 1.0;
  const std::size_t band = 2 * support + 1;  // half width of the normal matrix, diagonal included
  ws.normal.assign(unknowns * band, 0.0);
  // Each sample's normalised weights and first unknown, kept for the right-hand sides and the
  // residues below (a Lanczos weight needs two sines).
  const std::size_t taps = 2 * support;
  ws.weights.resize(samples * taps);
  ws.bases.resize(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    const double x = first + static_cast<double>(i) / factor + static_cast<double>(support);
    const auto base = static_cast<std::size_t>(std::floor(x)) + 1 - support;
    ws.bases[i] = base;
    double* weights = ws.weights.data() + i * taps;
    double total = 0.0;
    if (kernel == ResampleKernel::lanczos) {
      lanczos_weights(x - std::floor(x), weights);
    } else {
      for (std::size_t j = 0; j < taps; ++j) {
        weights[j] = kernel_weight(kernel, x - static_cast<double>(base + j));
      }
    }
    for (std::size_t j = 0; j < taps; ++j) total += weights[j];
    // All weights normalised before any product: a Lanczos kernel's weights do not sum to 1,
    // and a product with a later weight still unnormalised made its fits (and so its factor)
    // worse than a smaller candidate's.
    for (std::size_t j = 0; j < taps; ++j) weights[j] /= total;
    for (std::size_t j = 0; j < taps; ++j) {
      for (std::size_t k = j; k < taps; ++k) {
        ws.normal[(base + j) * band + (k - j)] += weights[j] * weights[k];
      }
    }
  }
  // Cholesky of the banded matrix: L stored over the same band (row r, offset to column r+o).
  std::vector<double>& a = ws.normal;
  for (std::size_t r = 0; r < unknowns; ++r) a[r * band] += FIT_RIDGE;
  for (std::size_t r = 0; r < unknowns; ++r) {
    double d = a[r * band];
    for (std::size_t o = 1; o < band && o <= r; ++o)
      d -= a[(r - o) * band + o] * a[(r - o) * band + o];
    d = std::sqrt(std::max(d, FIT_RIDGE));
    a[r * band] = d;
    for (std::size_t o = 1; o < band && r + o < unknowns; ++o) {
      double v = a[r * band + o];
      for (std::size_t q = 1; q + o < band && q <= r; ++q) {
        v -= a[(r - q) * band + q] * a[(r - q) * band + q + o];
      }
      a[r * band + o] = v / d;
    }
  }
  // The residue's variance per remaining degree of freedom, so that a larger candidate
  // (fewer unknowns) and a smaller one (which can mimic it) compare fairly.
  const double per_freedom = std::max(1.0, static_cast<double>(samples) - freedoms);
  double sum = 0.0;
  for (const std::vector<double>& line : lines) {
    ws.coefficients.assign(unknowns, 0.0);
    std::vector<double>& u = ws.coefficients;
    for (std::size_t i = 0; i < samples; ++i) {
      const double* weights = ws.weights.data() + i * taps;
      for (std::size_t j = 0; j < taps; ++j) u[ws.bases[i] + j] += weights[j] * line[i];
    }
    for (std::size_t r = 0; r < unknowns; ++r) {
      for (std::size_t o = 1; o < band && o <= r; ++o) u[r] -= a[(r - o) * band + o] * u[r - o];
      u[r] /= a[r * band];
    }
    for (std::size_t r = unknowns; r-- > 0;) {
      for (std::size_t o = 1; o < band && r + o < unknowns; ++o) u[r] -= a[r * band + o] * u[r + o];
      u[r] /= a[r * band];
    }
    double error = 0.0;
    for (std::size_t i = 0; i < samples; ++i) {
      const double* weights = ws.weights.data() + i * taps;
      double value = 0.0;
      for (std::size_t j = 0; j < taps; ++j) value += weights[j] * u[ws.bases[i] + j];
      const double e = value - line[i];
      error += e * e;
    }
    sum += error / per_freedom;
  }
  return sum;
}

struct Fit {
  double factor = 0.0;
  ResampleKernel kernel = ResampleKernel::unknown;
  bool known = false;
};

// The factor along one axis (rows when `along_x`) among the candidates of `frequency`.
Fit fit_axis(const ImageView& view, bool along_x, double frequency, bool half,
             ResamplingWorkspace& ws) {
  Fit fit;
  const std::vector<double> candidates = factor_candidates(frequency, half);
  const auto first = static_cast<std::size_t>(FeatureMap::first);
  const std::vector<std::uint64_t>& first_derivative =
      along_x ? ws.projections.columns[first] : ws.projections.rows[first];
  for (const double c : candidates) {
    if (c > 1.0 && nearest_pattern_fits(first_derivative, c, candidates.size(), ws)) {
      return Fit{c, ResampleKernel::nearest, true};
    }
  }
  const double share = duplicated_share(first_derivative);
  if (share >= NEAREST_MIN_SHARE) {
    const double nearest = 1.0 / (1.0 - share);
    for (double c : candidates) {
      if (std::abs(c - nearest) <= NEAREST_TOLERANCE * nearest) {
        return Fit{c, ResampleKernel::nearest, true};
      }
    }
  }
  const auto along = static_cast<std::size_t>(along_x ? view.width : view.height);
  const auto across = static_cast<std::size_t>(along_x ? view.height : view.width);
  if (along < FIT_LENGTH + 2 * FIT_MARGIN) return fit;
  ws.lines.resize(FIT_LINES);
  std::vector<std::vector<double>>& lines = ws.lines;
  double detail = 0.0;
  for (std::size_t l = 0; l < FIT_LINES; ++l) {
    const std::size_t at = across * (2 * l + 1) / (2 * FIT_LINES);
    const std::size_t start = (along - FIT_LENGTH) / 2;
    if (along_x) {
      line_of(view, start, at, 1, 0, FIT_LENGTH, lines[l]);
    } else {
      line_of(view, at, start, 0, 1, FIT_LENGTH, lines[l]);
    }
    for (std::size_t i = 1; i < FIT_LENGTH; ++i) {
      detail += (lines[l][i] - lines[l][i - 1]) * (lines[l][i] - lines[l][i - 1]);
    }
  }
  if (detail <= 0.0) return fit;
  // Kernels from the simplest; a candidate or kernel that fits within FIT_TIE of the best is
  // preferred when it is larger (fewer unknowns) or simpler, since the smaller factors and
  // the longer kernels can mimic it.
  // Nearest-neighbour last: of fits equally good an interpolation is told. It is fitted for
  // the upscales whose repeated lines a JPEG save left inexact (a clean one is told by its
  // pattern above).
  constexpr ResampleKernel KERNELS[] = {ResampleKernel::linear, ResampleKernel::cubic,
                                        ResampleKernel::lanczos, ResampleKernel::nearest};
  constexpr std::size_t KERNEL_COUNT = std::size(KERNELS);
  double variance[MAX_CANDIDATES][KERNEL_COUNT];  // the best phase's, -1 where not fitted
  double best = -1.0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const double c = candidates[i];
    for (double& v : variance[i]) v = -1.0;
    if (c <= 1.0) continue;  // a downscale cannot be refitted: the shorter line is the output
    const auto error_at = [&](ResampleKernel kernel, double phase) {
      return fit_error(ws.lines, c, kernel, phase, ws);
    };
    // The phase: the linear kernel's (the cheapest) best of FIT_PHASES, refined by halving
    // steps; the cubic's refined from it by shorter steps, and Lanczos's from the cubic's,
    // since a kernel fitted at another kernel's phase can fit worse than a smaller candidate
    // (which has more unknowns) with the wrong kernel.
    double at = 0.0, lowest = -1.0;
    for (std::size_t ph = 0; ph < FIT_PHASES; ++ph) {
      const double phase = static_cast<double>(ph) / static_cast<double>(FIT_PHASES);
      const double error = error_at(ResampleKernel::linear, phase);
      if (lowest < 0.0 || error < lowest) {
        lowest = error;
        at = phase;
      }
    }
    for (std::size_t k = 0; k < KERNEL_COUNT; ++k) {
      // Nearest-neighbour's best phase lies anywhere against the others' (its error is a step
      // function of the phase): it has a search of its own, as coarse as the linear kernel's.
      const bool own_search = KERNELS[k] == ResampleKernel::nearest;
      if (own_search) {
        lowest = -1.0;
        for (std::size_t ph = 0; ph < FIT_PHASES; ++ph) {
          const double phase = static_cast<double>(ph) / static_cast<double>(FIT_PHASES);
          const double error = error_at(ResampleKernel::nearest, phase);
          if (lowest < 0.0 || error < lowest) {
            lowest = error;
            at = phase;
          }
        }
      } else if (k > 0) {
        lowest = error_at(KERNELS[k], at);
      }
      // Lanczos (the dearest: its weights need sines) is refined only where it can win, its
      // fit at the cubic's phase within FIT_TIE of the cubic's.
      const bool refine =
          KERNELS[k] != ResampleKernel::lanczos || lowest <= FIT_TIE * variance[i][k - 1];
      const double reach = !refine ? 0.0
                           : KERNELS[k] == ResampleKernel::linear || own_search
                               ? 0.5
                               : KERNEL_PHASE_REACH;
      for (double step = reach / static_cast<double>(FIT_PHASES); step > PHASE_PRECISION;
           step *= 0.5) {
        for (double next : {at - step, at + step}) {
          const double phase = next < 0.0 ? next + 1.0 : next;
          const double error = error_at(KERNELS[k], phase);
          if (error < lowest) {
            lowest = error;
            at = phase;
          }
        }
      }
      variance[i][k] = lowest;
    }
    for (const double v : variance[i]) {
      if (v >= 0.0 && (best < 0.0 || v < best)) best = v;
    }
  }
  if (best < 0.0) return fit;
  const double lines_detail = detail / static_cast<double>(FIT_LINES * (FIT_LENGTH - 1));
  const double rounding =
      view.channels == 1 ? FIT_ROUNDING_VARIANCE_GREY : FIT_ROUNDING_VARIANCE_COLOUR;
  const double max_error = std::max(FIT_MAX_ERROR * lines_detail, rounding) * FIT_LINES;
  // The candidate: the largest with a fit within FIT_TIE of the best. Fits within the noise of
  // rounding are all as good as exact, so the tie is counted from that level at least: a
  // smaller candidate whose extra unknowns fit the rounding (Pillow's 4x upscales of smooth
  // pictures, whose rounded lines step like a nearest-neighbour 1.33x upscale's) does not push
  // out the larger one.
  const double level = std::max(best, rounding * FIT_LINES);
  for (std::size_t i = 0; i < candidates.size() && !fit.known; ++i) {
    double lowest = -1.0;
    for (const double v : variance[i]) {
      if (v >= 0.0 && (lowest < 0.0 || v < lowest)) lowest = v;
    }
    if (lowest < 0.0 || lowest > FIT_TIE * level || lowest > max_error) continue;
    // The kernel: the simplest within FIT_TIE of the candidate's best, counted from that fit
    // alone (from the rounding's level, the simplest kernel would be told for every smooth
    // picture).
    for (std::size_t k = 0; k < KERNEL_COUNT && !fit.known; ++k) {
      const double v = variance[i][k];
      if (v >= 0.0 && v <= FIT_TIE * lowest && v <= max_error) {
        fit = Fit{candidates[i], KERNELS[k], true};
      }
    }
  }
  return fit;
}

}  // namespace

// The periodogram's tables (a cosine and a sine per bin and position of each segment length)
// and the refit's lines, weights and normal equations; per side of the window, the projections
// (4 x 8 bytes), the grey rows and column sums (7 x 2 bytes) and the profiles (4 x 8 bytes).
constexpr std::size_t RESAMPLING_FIXED_BYTES =
    2 * ((LONG_SEGMENT / 2 + 1) * LONG_SEGMENT + (SHORT_SEGMENT / 2 + 1) * SHORT_SEGMENT) *
        sizeof(double) +
    (64 << 10);
constexpr std::size_t RESAMPLING_BYTES_PER_SIDE = 128;
// Aliases closer than this (relatively) are one.
constexpr double ALIAS_SAME = 1e-9;

std::size_t resampling_bytes_needed(std::uint64_t width, std::uint64_t height) {
  const auto window = static_cast<std::uint64_t>(RESAMPLING_WINDOW);
  return RESAMPLING_FIXED_BYTES +
         RESAMPLING_BYTES_PER_SIDE *
             static_cast<std::size_t>(std::min(width, window) + std::min(height, window));
}

std::size_t resampling_workspace_bytes(const ResamplingWorkspace& ws) {
  const auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  std::size_t total = bytes(ws.scratch.grey) + bytes(ws.scratch.column_sums) +
                      bytes(ws.cosines[0]) + bytes(ws.sines[0]) + bytes(ws.cosines[1]) +
                      bytes(ws.sines[1]) + bytes(ws.real) + bytes(ws.imaginary) +
                      bytes(ws.profile) + bytes(ws.segment) + bytes(ws.sorted) + bytes(ws.normal) +
                      bytes(ws.bases) + bytes(ws.changes) + bytes(ws.weights) +
                      bytes(ws.coefficients);
  for (std::size_t m = 0; m < FEATURE_MAPS; ++m) {
    total += bytes(ws.projections.columns[m]) + bytes(ws.projections.rows[m]);
  }
  for (std::size_t a = 0; a < 2; ++a) {
    total += bytes(ws.power[a]);
    for (const auto& n : ws.normalised[a]) total += bytes(n);
  }
  for (const auto& line : ws.lines) total += bytes(line);
  return total;
}

std::vector<double> factor_aliases(double frequency) {
  std::vector<double> out;
  if (frequency <= 0.0) return out;
  for (std::size_t n = 0; n <= ALIAS_ORDERS; ++n) {
    for (double sign : {-1.0, 1.0}) {
      const double d = static_cast<double>(n) + sign * frequency;
      if (d <= 0.0 || (n == 0 && sign < 0.0)) continue;
      const double s = 1.0 / d;
      if (s >= MIN_FACTOR && s <= MAX_FACTOR) out.push_back(s);
    }
  }
  std::sort(out.begin(), out.end(), [](double a, double b) { return a > b; });
  // At 1/2 the aliases coincide in pairs (1/(n + 1/2) = 1/(n + 1 - 1/2)): each counts once.
  out.erase(std::unique(out.begin(), out.end(),
                        [](double a, double b) { return a - b <= ALIAS_SAME * a; }),
            out.end());
  return out;
}

std::vector<double> factor_candidates(double frequency, bool half) {
  std::vector<double> out = factor_aliases(frequency);
  if (!half) return out;
  for (const double c : factor_aliases(0.5 * frequency)) out.push_back(c);
  std::sort(out.begin(), out.end(), [](double a, double b) { return a > b; });
  out.erase(std::unique(out.begin(), out.end(),
                        [](double a, double b) { return a - b <= ALIAS_SAME * a; }),
            out.end());
  return out;
}

ResamplingResult analyse_resampling(const ImageView& full, ResamplingWorkspace& ws) {
  ResamplingResult result;
  if (full.width < MIN_RESAMPLING_SIDE || full.height < MIN_RESAMPLING_SIDE) return result;
  result.known = true;
  ImageView view = full;
  view.width = std::min(full.width, RESAMPLING_WINDOW);
  view.height = std::min(full.height, RESAMPLING_WINDOW);
  view.pixels = full.pixels +
                static_cast<std::size_t>((full.height - view.height) / 2) * full.stride +
                static_cast<std::size_t>((full.width - view.width) / 2) *
                    static_cast<std::size_t>(full.channels);
  project_features(view, ws.scratch, ws.projections);
  const std::size_t interior = static_cast<std::size_t>(std::min(view.width, view.height)) - 2;
  const std::size_t length = interior >= LONG_SEGMENT ? LONG_SEGMENT : SHORT_SEGMENT;
  const std::size_t bins = length / 2 + 1;
  const std::size_t first_bin = std::max(
      FIRST_BIN, static_cast<std::size_t>(std::ceil(MIN_FREQUENCY * static_cast<double>(length))));

  // The periodograms of every map on both axes; where a JPEG grid shows (every axis has, in
  // some map, a peak at 1/8 or 3/8), again
  // with the grid's harmonics taken out of the projections.
  const auto spectra = [&](bool model_grid) {
    for (std::size_t m = 0; m < FEATURE_MAPS; ++m) {
      for (std::size_t axis = 0; axis < 2; ++axis) {
        profile_of(axis == 0 ? ws.projections.columns[m] : ws.projections.rows[m], model_grid,
                   ws.profile);
        periodogram(ws.profile, length, ws, ws.power[axis]);
        normalise(ws.power[axis], ws, ws.normalised[axis][m]);
      }
    }
  };
  spectra(false);
  bool grid = true;
  for (std::size_t axis = 0; axis < 2; ++axis) {
    bool shows = false;
    for (std::size_t m = 0; m < FEATURE_MAPS; ++m) {
      const std::vector<double>& n = ws.normalised[axis][m];
      shows = shows || std::max(n[length / 8], n[3 * length / 8]) >= GRID_PEAK;
    }
    grid = grid && shows;
  }
  result.grid_modelled = grid;
  if (grid) spectra(true);

  // A bin's evidence on one axis: its normalised power (on the y axis the best within
  // MATCH_REACH), plus HARMONIC_WEIGHT times that of the bin of twice its frequency (folded
  // at 1/2), where an interpolation's period puts its second harmonic; masked bins count 0.
  const auto readable = [&](std::size_t k) {
    return k >= first_bin && k < bins && !(grid && near_grid_harmonic(k, length));
  };
  const auto harmonic = [&](std::size_t k) { return 2 * k <= length / 2 ? 2 * k : length - 2 * k; };
  double best = 0.0;
  std::size_t best_bin = 0, best_map = 0;
  for (std::size_t m = 0; m < FEATURE_MAPS; ++m) {
    const std::vector<double>& nx = ws.normalised[0][m];
    const std::vector<double>& ny = ws.normalised[1][m];
    const auto power_x = [&](std::size_t k) { return readable(k) ? nx[k] : 0.0; };
    const auto power_y = [&](std::size_t k) {
      double v = 0.0;
      for (std::size_t j = k - MATCH_REACH; j <= k + MATCH_REACH; ++j) {
        if (readable(j)) v = std::max(v, ny[j]);
      }
      return v;
    };
    for (std::size_t k = first_bin; k < bins; ++k) {
      if (!readable(k)) continue;
      const std::size_t h = harmonic(k);
      const double score = std::min(power_x(k) + HARMONIC_WEIGHT * power_x(h),
                                    power_y(k) + HARMONIC_WEIGHT * power_y(h));
      if (score > best) {
        best = score;
        best_bin = k;
        best_map = m;
      }
    }
  }
  // Each normalised bin exceeds t with chance 2^-t when the periodogram is exponential, so
  // X + w Y (X and Y independent such bins) exceeds t with chance
  // 2^-t (1 - w 2^(-t (1 / w - 1))) / (1 - w), taken in logarithms since 2^-t underflows
  // for the strongest resizes; both axes must, at one of the bins tried, in one of the maps.
  const double tests =
      static_cast<double>(FEATURE_MAPS * (bins - first_bin) * (2 * MATCH_REACH + 1));
  const double log10_tail =
      -best * std::log10(2.0) +
      std::log10((1.0 - HARMONIC_WEIGHT * std::exp2(-best * (1.0 / HARMONIC_WEIGHT - 1.0))) /
                 (1.0 - HARMONIC_WEIGHT));
  result.log10_nfa = std::log10(tests) + 2.0 * log10_tail;
  result.resampled = best_bin != 0 && result.log10_nfa < LOG10_NFA_THRESHOLD;
  if (!result.resampled) return result;
  result.map = static_cast<FeatureMap>(best_map);

  // Half the peak's bin (either neighbour when the bin is odd) standing out on both axes.
  const std::size_t half_bin = (best_bin + 1) / 2;
  const auto half_shows = [&](const std::vector<double>& n) {
    return std::max(n[half_bin], n[best_bin / 2]) >= HALF_FREQUENCY_PEAK;
  };
  const bool half = half_bin >= FIRST_BIN && half_shows(ws.normalised[0][best_map]) &&
                    half_shows(ws.normalised[1][best_map]);
  profile_of(ws.projections.columns[best_map], grid, ws.profile);
  const double fx = refine_frequency(ws.profile, best_bin, length);
  profile_of(ws.projections.rows[best_map], grid, ws.profile);
  const double fy = refine_frequency(ws.profile, best_bin, length);
  result.frequency = 0.5 * (fx + fy);
  result.candidates = factor_candidates(result.frequency, half);
  const Fit x = fit_axis(view, true, fx, half, ws);
  const Fit y = fit_axis(view, false, fy, half, ws);
  result.factor_known = x.known && y.known;
  if (result.factor_known) {
    result.factor_x = x.factor;
    result.factor_y = y.factor;
    result.kernel = x.kernel;
  }
  return result;
}

}  // namespace ombrel
