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

constexpr std::int32_t MAX_EXTENDED_STEP = 32767;

// Fits whose log distances differ by less than this are the same fit.
constexpr double DISTANCE_TIE = 1e-9;

constexpr std::int32_t scale_percent(int quality) {
  return quality < 50 ? 5000 / quality : 200 - 2 * quality;
}

QuantSteps scaled_table(int quality, bool chroma, std::int32_t max_step) {
  const int q = std::clamp(quality, MIN_QUALITY, MAX_QUALITY);
  const QuantSteps& base = chroma ? CHROMINANCE_BASE : LUMINANCE_BASE;
  const std::int32_t scale = scale_percent(q);
  QuantSteps table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::int32_t step = (base[i] * scale + 50) / 100;
    table[i] = static_cast<std::uint16_t>(std::clamp(step, std::int32_t{1}, max_step));
  }
  return table;
}

QuantSteps extended_ijg_table(int quality) {
  return scaled_table(quality, false, MAX_EXTENDED_STEP);
}

double log_distance(std::uint16_t table, std::uint16_t step) {
  return std::abs(std::log(static_cast<double>(table)) - std::log(static_cast<double>(step)));
}

struct Fit {
  int disagreeing;
  double distance;
  int hinted = 0;  // hints, where a step is undetermined, that the table matches
};

// Between settings whose tables fit equally well, people choose multiples of 10, then of
// 5; among equals, the one nearest the middle of the tie, then the lower.
int usualness(int q) {
  return q % 10 == 0 ? 2 : (q % 5 == 0 ? 1 : 0);
}

bool more_usual(int q, int than, int twice_middle) {
  if (usualness(q) != usualness(than)) return usualness(q) > usualness(than);
  return std::abs(2 * q - twice_middle) < std::abs(2 * than - twice_middle);
}

}  // namespace

QuantSteps ijg_table(int quality, bool chroma) {
  return scaled_table(quality, chroma, MAX_BASELINE_STEP);
}

QualityEstimate estimate_ijg_quality(const QuantSteps& luma) {
  return estimate_ijg_quality(luma, QuantSteps{});
}

QualityEstimate estimate_ijg_quality(const QuantSteps& luma, const QuantSteps& hints) {
  QualityEstimate estimate;
  estimate.determined = static_cast<int>(
      std::count_if(luma.begin(), luma.end(), [](std::uint16_t s) { return s != 0; }));
  if (estimate.determined < MIN_DETERMINED_FOR_QUALITY) return estimate;

  // For every Q: how many determined steps its table misses, and how far off it is in log
  // scale (the tie-break). Below quality 24 the IJG encoder, unless told to stay baseline,
  // keeps steps above 255 (up to 32767): a step matches either form.
  std::array<Fit, MAX_QUALITY + 1> fits{};
  Fit best{std::numeric_limits<int>::max(), std::numeric_limits<double>::infinity()};
  for (int q = MIN_QUALITY; q <= MAX_QUALITY; ++q) {
    const QuantSteps baseline = ijg_table(q, false);
    const QuantSteps extended = extended_ijg_table(q);
    Fit fit{0, 0.0};
    for (std::size_t i = 0; i < luma.size(); ++i) {
      if (luma[i] == 0) {
        fit.hinted += hints[i] != 0 && (hints[i] == baseline[i] || hints[i] == extended[i]);
        continue;
      }
      if (luma[i] != baseline[i] && luma[i] != extended[i]) ++fit.disagreeing;
      fit.distance +=
          std::min(log_distance(baseline[i], luma[i]), log_distance(extended[i], luma[i]));
    }
    fits[static_cast<std::size_t>(q)] = fit;
    if (fit.disagreeing < best.disagreeing ||
        (fit.disagreeing == best.disagreeing && fit.distance < best.distance - DISTANCE_TIE)) {
      best = fit;
    }
  }

  estimate.disagreeing = best.disagreeing;
  if (best.disagreeing * NO_FIT_DISAGREEING_DENOMINATOR >
      estimate.determined * NO_FIT_DISAGREEING_NUMERATOR) {
    return estimate;
  }
  // The range: every Q that misses as few steps. The estimate: among the Q that fit exactly
  // as well (their tables agree wherever a step is known), the one that matches the most
  // hints, then the most usual setting.
  estimate.low = MAX_QUALITY;
  estimate.high = MIN_QUALITY;
  int tied_low = MAX_QUALITY, tied_high = MIN_QUALITY;
  for (int q = MIN_QUALITY; q <= MAX_QUALITY; ++q) {
    const Fit& fit = fits[static_cast<std::size_t>(q)];
    if (fit.disagreeing != best.disagreeing) continue;
    estimate.low = std::min(estimate.low, q);
    estimate.high = std::max(estimate.high, q);
    if (fit.distance <= best.distance + DISTANCE_TIE) {
      tied_low = std::min(tied_low, q);
      tied_high = std::max(tied_high, q);
    }
  }
  int chosen = 0;
  for (int q = tied_low; q <= tied_high; ++q) {
    const Fit& fit = fits[static_cast<std::size_t>(q)];
    if (fit.disagreeing != best.disagreeing || fit.distance > best.distance + DISTANCE_TIE)
      continue;
    const int hinted = fit.hinted,
              chosen_hinted = chosen == 0 ? -1 : fits[static_cast<std::size_t>(chosen)].hinted;
    if (hinted != chosen_hinted) {
      if (hinted > chosen_hinted) chosen = q;
    } else if (more_usual(q, chosen, tied_low + tied_high)) {
      chosen = q;
    }
  }
  estimate.quality = chosen;
  estimate.confident = best.disagreeing <= MAX_DISAGREEING_FOR_CONFIDENCE &&
                       estimate.determined >= MIN_DETERMINED_FOR_CONFIDENCE;
  return estimate;
}

namespace {

// At least this many tight steps single out a quality. On the calibration splits of
// bench/history-wild (1816 decodes, crops and pictures saved twice of IJG tables), tight
// steps that agree with exactly one quality's table were that quality in 1071 of 1071
// pictures from 4 steps on, 1086 of 1090 from 3 and 1095 of 1102 from 2.
constexpr int MIN_SINGLING_STEPS = 4;

// The qualities whose tables (baseline or extended) agree with every non-zero step; the last
// of them in `one`.
int qualities_agreeing_with_every_step(const QuantSteps& steps, int& one) {
  int count = 0;
  for (int q = MIN_QUALITY; q <= MAX_QUALITY; ++q) {
    const QuantSteps baseline = ijg_table(q, false);
    const QuantSteps extended = extended_ijg_table(q);
    bool every = true;
    for (std::size_t i = 0; i < steps.size() && every; ++i) {
      every = steps[i] == 0 || steps[i] == baseline[i] || steps[i] == extended[i];
    }
    if (every) {
      ++count;
      one = q;
    }
  }
  return count;
}

}  // namespace

QualityEstimate with_weighed_confidence(QualityEstimate estimate, const QuantSteps& tight) {
  const auto known =
      std::count_if(tight.begin(), tight.end(), [](std::uint16_t s) { return s != 0; });
  int one = 0;
  const int agreeing = qualities_agreeing_with_every_step(tight, one);
  if (known >= MIN_SINGLING_STEPS && agreeing == 1) {
    estimate.confident = estimate.quality == one;
  } else {
    estimate.confident =
        estimate.confident && estimate.low == estimate.high && (known == 0 || agreeing <= 1);
  }
  return estimate;
}

std::optional<int> quality_the_chroma_tells(const QuantSteps& fitted,
                                            const QualityEstimate& estimate,
                                            const QuantSteps& chroma) {
  if (!estimate.quality || estimate.low == estimate.high) return estimate.quality;
  int chosen = *estimate.quality, most = -1, with_most = 0;
  for (int q = estimate.low; q <= estimate.high; ++q) {
    const QuantSteps baseline = ijg_table(q, false);
    const QuantSteps extended = extended_ijg_table(q);
    int disagreeing = 0;
    for (std::size_t i = 0; i < fitted.size(); ++i) {
      disagreeing += fitted[i] != 0 && fitted[i] != baseline[i] && fitted[i] != extended[i];
    }
    if (disagreeing != estimate.disagreeing) continue;
    const QuantSteps table = ijg_table(q, true);
    int agreeing = 0;
    for (std::size_t i = 0; i < chroma.size(); ++i)
      agreeing += chroma[i] != 0 && chroma[i] == table[i];
    if (agreeing > most) {
      most = agreeing;
      with_most = 1;
      chosen = q;
    } else if (agreeing == most) {
      ++with_most;
    }
  }
  return with_most == 1 ? chosen : *estimate.quality;
}

namespace {

// The frequencies the equivalent quality weighs first: u + v at most this.
constexpr std::size_t EQUIVALENT_MAX_FREQUENCY_SUM = 4;

bool low_frequency(std::size_t i) {
  return i % 8 + i / 8 <= EQUIVALENT_MAX_FREQUENCY_SUM;
}

}  // namespace

std::optional<int> ijg_quality_equivalent(const QuantSteps& steps) {
  QuantSteps low{};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (low_frequency(i)) low[i] = steps[i];
  }
  const auto known_of = [](const QuantSteps& s) {
    return std::count_if(s.begin(), s.end(), [](std::uint16_t v) { return v != 0; });
  };
  if (known_of(steps) < MIN_DETERMINED_FOR_QUALITY) return std::nullopt;
  const QuantSteps& first = known_of(low) >= MIN_DETERMINED_FOR_QUALITY ? low : steps;
  const auto distance = [](const QuantSteps& s, const QuantSteps& baseline,
                           const QuantSteps& extended) {
    double sum = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == 0) continue;
      sum += std::min(log_distance(baseline[i], s[i]), log_distance(extended[i], s[i]));
    }
    return sum;
  };
  // Nearest on the low frequencies; among qualities that tie there (neighbouring tables
  // share many low steps), nearest on all the steps; then the highest.
  int nearest = 0;
  double least = std::numeric_limits<double>::infinity(), least_all = least;
  for (int q = MIN_QUALITY; q <= MAX_QUALITY; ++q) {
    const QuantSteps baseline = ijg_table(q, false);
    const QuantSteps extended = extended_ijg_table(q);
    const double d = distance(first, baseline, extended);
    if (d > least + DISTANCE_TIE) continue;
    const double d_all = distance(steps, baseline, extended);
    if (d >= least - DISTANCE_TIE && d_all > least_all + DISTANCE_TIE) continue;
    if (d < least - DISTANCE_TIE) least_all = d_all;
    least = std::min(least, d);
    least_all = std::min(least_all, d_all);
    nearest = q;
  }
  return nearest;
}

namespace {

// Without an IJG quality, a step is kept only within this factor (in halves: 1.5) of the step
// of the table nearest to all of them (the equivalent quality's): the other encoders' tables
// lie within it of their nearest IJG table at the 15 lowest frequencies, while a misread step
// is most often twice or three times the true one, or a small divisor of it.
constexpr std::int32_t FOREIGN_MAX_STEP_RATIO_HALVES = 3;
// At the higher frequencies those tables are flatter than IJG's (ffmpeg's at -q:v 3 is nearest
// to quality 75, whose step at (u, v) = (1, 7) is 46 where ffmpeg's is 10): there a step may
// lie down to this factor (in halves: 5) below the IJG table's. Misread divisors there are
// smaller still (3 for 69); on the calibration split of bench/history-wild 3 kept 800 fewer
// right steps and no fewer wrong ones.
constexpr std::int32_t FOREIGN_MAX_HIGH_FREQUENCY_SHORTFALL_HALVES = 10;
// ... and only when at least this many steps agree so with one table: fewer are as likely
// content (a few repeated levels) as a quantizer.
constexpr int FOREIGN_MIN_CONSISTENT_STEPS = 6;
// A quality that is not confident vouches for its table's steps only when at least this many
// agree with it: one to three steps of a few repeated levels fit some table by chance.
constexpr int UNCONFIDENT_MIN_AGREEING_STEPS = 4;
// ... and only when at most a third of the determined steps disagree with it
// (UNCONFIDENT_MAX_DISAGREEING_DIVISOR: disagreeing x 3 <= determined). A picture saved twice,
// the second time on a finer table, shows the first save's coarser steps through it, and
// some lower quality fits many of them with as many off as the no-fit rule allows (30 for a
// file of 94, 40 for 68). On the calibration splits of bench/history-wild this took 10 of 41
// pictures with a wrong step off the list for 330 of 53000 right steps; at a quarter, 1 more
// for 530 more.
constexpr int UNCONFIDENT_MAX_DISAGREEING_DIVISOR = 3;

// ffmpeg's mjpeg encoder, the one of video pipelines, scales the MPEG intra matrix (below)
// by its quantizer s (-q:v, 1 to 31): step = floor(matrix x s / 8), the DC always 8. Its tables
// fit no IJG quality, so this second family of tables is fitted where none does: the scale
// whose table disagrees with the fewest steps (ties by log distance), and when at least
// MIN_FAMILY_AGREEING_STEPS agree and at most MAX_DISAGREEING_FOR_CONFIDENCE disagree, the
// steps it vouches for are those that agree. (Calibration splits of bench/history-wild: every
// one of 488 ffmpeg files has this table; 324 pictures were fitted so, 323 of them ffmpeg's
// last save, all right, and one a cjpeg save of an ffmpeg decode, wrongly. Pictures with a
// wrong step went from 31 to 17 of 2299, and right steps up by 400: single-level steps a unit
// off, which lay within the factor of 1.5 of the nearest IJG table, fall out.)
constexpr QuantSteps MPEG_INTRA_MATRIX = {8,  16, 19, 22, 26, 27, 29, 34,  //
                                          16, 16, 22, 24, 27, 29, 34, 37,  //
                                          19, 22, 26, 27, 29, 34, 34, 38,  //
                                          22, 22, 26, 27, 29, 34, 37, 40,  //
                                          22, 26, 27, 29, 32, 35, 40, 48,  //
                                          26, 27, 29, 32, 35, 40, 48, 58,  //
                                          26, 27, 29, 34, 38, 46, 56, 69,  //
                                          27, 29, 35, 38, 46, 56, 69, 83};
constexpr std::int32_t MPEG_MATRIX_DIVISOR = 8;
constexpr std::uint16_t MPEG_FAMILY_DC_STEP = 8;
constexpr int MIN_MPEG_SCALE = 1;
constexpr int MAX_MPEG_SCALE = 31;
constexpr int MIN_FAMILY_AGREEING_STEPS = 4;

QuantSteps mpeg_family_table(int scale) {
  QuantSteps table{};
  table[0] = MPEG_FAMILY_DC_STEP;
  for (std::size_t i = 1; i < table.size(); ++i) {
    const std::int32_t step = MPEG_INTRA_MATRIX[i] * scale / MPEG_MATRIX_DIVISOR;
    table[i] = static_cast<std::uint16_t>(std::clamp(step, std::int32_t{1}, MAX_BASELINE_STEP));
  }
  return table;
}

// The steps the nearest table of that family vouches for, or nothing when none fits.
std::optional<QuantSteps> mpeg_family_steps(const QuantSteps& steps) {
  int best_scale = 0, best_disagreeing = std::numeric_limits<int>::max(), best_agreeing = 0;
  double best_distance = std::numeric_limits<double>::infinity();
  for (int scale = MIN_MPEG_SCALE; scale <= MAX_MPEG_SCALE; ++scale) {
    const QuantSteps table = mpeg_family_table(scale);
    int agreeing = 0, disagreeing = 0;
    double distance = 0.0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (steps[i] == 0) continue;
      (steps[i] == table[i] ? agreeing : disagreeing) += 1;
      distance += log_distance(table[i], steps[i]);
    }
    if (disagreeing < best_disagreeing ||
        (disagreeing == best_disagreeing && distance < best_distance - DISTANCE_TIE)) {
      best_scale = scale;
      best_disagreeing = disagreeing;
      best_agreeing = agreeing;
      best_distance = distance;
    }
  }
  if (best_agreeing < MIN_FAMILY_AGREEING_STEPS ||
      best_disagreeing > MAX_DISAGREEING_FOR_CONFIDENCE) {
    return std::nullopt;
  }
  const QuantSteps table = mpeg_family_table(best_scale);
  QuantSteps supported = steps;
  for (std::size_t i = 0; i < supported.size(); ++i) {
    if (supported[i] != table[i]) supported[i] = 0;
  }
  return supported;
}

// Every step of a decode lies at a multiple of its file's step. A picture saved twice, the
// second time on a finer table, keeps its coefficients near the first table's multiples, and
// the second quantization moves them onto the nearest multiples of its own steps: what the
// search finds is then a multiple of the file's step (36 for 18, 24 for 6), frequency by
// frequency, and the set of them fits no table. When every step is a multiple of one IJG
// table's step (of at least MIN_DIVIDING_STEP: steps of 1 divide everything) and at least
// MIN_COARSER_MULTIPLES of them are larger than it, the pixels cannot tell that table from
// the one the steps spell: none is reported. (On the calibration split of bench/history-wild
// this caught 4 pictures saved twice, 77 wrong steps, and no right one.)
constexpr std::uint16_t MIN_DIVIDING_STEP = 2;
constexpr int MIN_COARSER_MULTIPLES = 2;

bool multiples_of_one_ijg_table(const QuantSteps& steps) {
  for (int q = MIN_QUALITY; q <= MAX_QUALITY; ++q) {
    const QuantSteps baseline = ijg_table(q, false);
    const QuantSteps extended = extended_ijg_table(q);
    bool every = true;
    int coarser = 0;
    for (std::size_t i = 0; i < steps.size() && every; ++i) {
      if (steps[i] == 0) continue;
      const auto divides = [&](std::uint16_t table) {
        return table >= MIN_DIVIDING_STEP && steps[i] % table == 0;
      };
      const bool by_baseline = divides(baseline[i]), by_extended = divides(extended[i]);
      every = by_baseline || by_extended;
      coarser += (by_baseline && steps[i] > baseline[i]) || (by_extended && steps[i] > extended[i]);
    }
    if (every && coarser >= MIN_COARSER_MULTIPLES) return true;
  }
  return false;
}

}  // namespace

QuantSteps steps_the_fit_supports(const QuantSteps& steps, const QualityEstimate& estimate,
                                  bool from_clipped_blocks, const QuantSteps* tight_steps) {
  // A block with a channel at 0 or 255 lost part of its coefficients to the clipping, which
  // pulls them off the quantizer's multiples (most often a unit below: 25 for 26, 4 for 5,
  // on saturated synthetic and small screen-like pictures): steps read from such blocks are
  // facts only where a confident quality vouches for them. (Calibration split of
  // bench/history-wild: 6 of the 15 pictures with a wrong step, 371 of 19047 right steps.)
  if (from_clipped_blocks && !estimate.confident) return QuantSteps{};
  QuantSteps supported = steps;
  if (estimate.quality) {
    const QuantSteps baseline = ijg_table(*estimate.quality, false);
    const QuantSteps extended = extended_ijg_table(*estimate.quality);
    int agreeing = 0;
    for (std::size_t i = 0; i < supported.size(); ++i) {
      if (supported[i] != baseline[i] && supported[i] != extended[i]) supported[i] = 0;
      agreeing += supported[i] != 0;
    }
    const bool vouches =
        estimate.confident ||
        (agreeing >= UNCONFIDENT_MIN_AGREEING_STEPS &&
         estimate.disagreeing * UNCONFIDENT_MAX_DISAGREEING_DIVISOR <= estimate.determined);
    return vouches ? supported : QuantSteps{};
  }
  // Without an IJG table to vouch for them, only steps whose coefficients sit tightly at
  // their multiples are weighed.
  if (tight_steps) supported = *tight_steps;
  if (const std::optional<QuantSteps> family = mpeg_family_steps(supported)) return *family;
  const std::optional<int> nearest = ijg_quality_equivalent(supported);
  if (!nearest) return QuantSteps{};
  const QuantSteps baseline = ijg_table(*nearest, false);
  const QuantSteps extended = extended_ijg_table(*nearest);
  int consistent = 0;
  for (std::size_t i = 0; i < supported.size(); ++i) {
    if (supported[i] == 0) continue;
    const std::uint16_t table =
        log_distance(baseline[i], supported[i]) <= log_distance(extended[i], supported[i])
            ? baseline[i]
            : extended[i];
    const std::int32_t twice_step = 2 * std::int32_t{supported[i]},
                       twice_table = 2 * std::int32_t{table};
    const std::int32_t shortfall_halves = low_frequency(i)
                                              ? FOREIGN_MAX_STEP_RATIO_HALVES
                                              : FOREIGN_MAX_HIGH_FREQUENCY_SHORTFALL_HALVES;
    if (twice_step > table * FOREIGN_MAX_STEP_RATIO_HALVES ||
        supported[i] * shortfall_halves < twice_table) {
      supported[i] = 0;
    } else {
      ++consistent;
    }
  }
  if (consistent < FOREIGN_MIN_CONSISTENT_STEPS) return QuantSteps{};
  return multiples_of_one_ijg_table(supported) ? QuantSteps{} : supported;
}

}  // namespace ombrel
