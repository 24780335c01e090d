// The IJG quantization tables for a quality setting, and the quality whose table best fits a
// set of estimated luminance steps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace ombrel {

inline constexpr int DCT_COEFFICIENTS = 64;
inline constexpr int MIN_QUALITY = 1;
inline constexpr int MAX_QUALITY = 100;

// One step per DCT frequency, row-major frequency order (index 8 v + u for vertical frequency
// v and horizontal frequency u); 0 marks a step that could not be determined.
using QuantSteps = std::array<std::uint16_t, DCT_COEFFICIENTS>;

// The table the IJG encoder uses at `quality` (clamped to 1..100) for luminance, or for
// chrominance when `chroma`: the standard base tables scaled by 5000 / Q below 50 and
// 200 - 2 Q from 50 on, rounded in integer arithmetic and clamped to 1..255 (baseline).
QuantSteps ijg_table(int quality, bool chroma);

// `quality` is the best fitting Q, or empty when fewer than 3 steps are determined or when
// no table fits (see ijg_quality.cpp). [low, high] spans every Q that disagrees with as few
// determined steps as the best one (both 0 without a quality); `determined` counts the
// non-zero steps and `disagreeing` those that differ from the best Q's table. An estimate is
// confident when at least 10 steps are determined and at most 2 of them disagree. A step
// also matches the table the encoder keeps below quality 24 when not forced to baseline
// (steps up to 32767). Among settings whose tables agree wherever a step is known, the
// estimate is the usual one (a multiple of 10, then of 5, then the middle of the tie).
struct QualityEstimate {
  std::optional<int> quality;
  int low = 0;
  int high = 0;
  bool confident = false;
  int determined = 0;
  int disagreeing = 0;
};

QualityEstimate estimate_ijg_quality(const QuantSteps& luma);

// The same, with `hints`: less reliable steps for some of the frequencies `luma` leaves
// undetermined. They only choose among the qualities that fit `luma` exactly as well: the
// one whose table matches the most hints comes before the usual setting.
QualityEstimate estimate_ijg_quality(const QuantSteps& luma, const QuantSteps& hints);

// Among the qualities of `estimate`'s range whose luminance tables disagree with as few of
// the `fitted` steps as its quality's (the luma cannot tell them apart), the one whose
// chrominance table agrees with the most non-zero `chroma` steps, when exactly one does;
// else `estimate`'s quality. IJG's encoder and those built on it scale both tables by the
// same quality, and neighbouring qualities' chrominance tables differ where the luma's known
// steps do not (74 and 75 share the luma's steps up to (4, 0) but not the chroma's 14 and 13
// at (2, 1)). Empty without a quality.
std::optional<int> quality_the_chroma_tells(const QuantSteps& fitted,
                                            const QualityEstimate& estimate,
                                            const QuantSteps& chroma);

// `estimate` with its confidence weighed again against `tight` steps (those whose
// coefficients sit tightly at their multiples, quantization_steps.hpp), which the fit's
// lenient and fitted steps do not wait for. When at least 4 tight steps are known and exactly
// one quality's table agrees with every one of them, the pixels single out that quality: the
// estimate is confident when it is that quality, and not otherwise. Else an estimate stays
// confident only when its range holds one quality and the tight steps (if any) do not agree
// with several qualities' tables entirely (neighbouring tables share most steps: a fit of 74 and
// 75 alike is the usual setting's guess, not the evidence's). The quality, range and steps
// are left as they are.
QualityEstimate with_weighed_confidence(QualityEstimate estimate, const QuantSteps& tight);

// The IJG quality whose luminance table is nearest to the non-zero `steps`, for tables that
// are not IJG's (ffmpeg's, guetzli's, a camera's), so that every image can be sorted by one
// number. Nearness is the sum of |ln(step) - ln(table step)| over the non-zero steps of the
// 15 lowest frequencies (u + v <= 4), or over all non-zero steps when fewer than 3 of those
// are known; the table step is the baseline one or, below quality 24, the one above 255
// where that is nearer (a step twice the table's is as far as one half of it). Among equally
// near qualities, the highest. The low frequencies are those a decode's pixels determine
// best, so a JPEG file and its decode get the same number although other encoders' tables
// are shaped otherwise than IJG's (flatter towards the high frequencies: over all 64 steps
// ffmpeg's tables are nearest to a quality 20 to 40 above what their low frequencies say).
// Empty with fewer than 3 non-zero steps. For an IJG table's steps it is their quality.
std::optional<int> ijg_quality_equivalent(const QuantSteps& steps);

// The steps worth reporting as facts: `steps` less those that differ from the table of
// `estimate`'s quality. A quality rests on most determined steps agreeing with its table (at
// least half of them, at least 3); a step that differs is either misread or from a table
// that is not IJG's, and the evidence cannot tell which. A quality that is not confident
// vouches for none when fewer than 4 steps agree with its table or more than a third of the
// determined ones disagree. Without a quality (another encoder's table, or steps too few or
// too scattered for any IJG table) the `tight_steps` are weighed where given (those whose
// coefficients sit tightly at their multiples, quantization_steps.hpp), else `steps`: where a
// table of ffmpeg's mjpeg encoder (the MPEG intra matrix scaled) fits them with at least 4
// agreeing and at most 2 off, the ones that agree; otherwise the steps within a
// factor 1.5 of the table nearest to them (ijg_quality_equivalent's; at frequencies with
// u + v > 4 down to a fifth of it, other tables being flatter there), when at least 6 are;
// else none. Other encoders' tables are smooth like IJG's, a misread step (a multiple or a
// divisor of the true one) stands out of them; and none when every one of them is a multiple
// of one IJG table's steps, some of them larger (a picture saved twice, the first table's
// coarser steps showing through the second's). Steps read `from_clipped_blocks` (blocks with
// a channel at 0 or 255, taken when too few others are left) only with a confident quality.
QuantSteps steps_the_fit_supports(const QuantSteps& steps, const QualityEstimate& estimate,
                                  bool from_clipped_blocks = false,
                                  const QuantSteps* tight_steps = nullptr);

}  // namespace ombrel
