// The quantization step of every DCT frequency, read from how the coefficients of the
// blocks on the found grid cluster at multiples of a step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "history/frequency_step.hpp"
#include "history/ijg_quality.hpp"

namespace ombrel {

// Which blocks the steps were read from: the first kind that has enough blocks.
enum class BlockSelection : std::uint8_t {
  EXACT,      // exact luma, no channel at 0 or 255, not flat
  UNCLIPPED,  // no channel at 0 or 255, not flat (some luma inexact)
  ANY,        // not flat
};

struct StepEstimate {
  QuantSteps steps{};       // 0 where undetermined
  QuantSteps lenient{};     // counting noise-level coefficients too (frequency_step.hpp)
  QuantSteps fitted{};      // before the levels' test, for the quality fit (frequency_step.hpp)
  QuantSteps tight{};       // `steps` whose coefficients sit tightly at their multiples, else 0
  std::int32_t blocks = 0;  // blocks the steps were read from
  BlockSelection selection = BlockSelection::EXACT;
};

struct StepScratch {
  std::array<std::vector<float>, 64> values;  // per frequency, the coefficients kept
  std::vector<std::uint32_t> blocks;  // non-flat blocks: corner (y * w + x) << 2, clipped, inexact
  StepSearchScratch search;
};

// The planes of one analysed area: luma less 128 and pixel flags (exact_luma.hpp), window
// keys (window_counts.hpp), `width` x `height`, rows `stride` apart in each.
struct AreaPlanes {
  const float* luma = nullptr;
  const std::uint8_t* flags = nullptr;
  const std::uint8_t* key = nullptr;
  std::size_t stride = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Below this many blocks of a selection the next, laxer one is taken.
inline constexpr std::size_t MIN_SELECTED_BLOCKS = 32;
// AC coefficients nearer zero than this say nothing about the step (they were zeroed, or
// are rounding noise); in blocks with inexact samples the noise is larger.
inline constexpr float MIN_AC_MAGNITUDE = 1.0f;
inline constexpr float MIN_AC_MAGNITUDE_INEXACT = 2.0f;

// The 64 steps (and lenient steps) of `estimate` from the coefficients `scratch.values` holds,
// gathered from estimate.blocks blocks: DC all, AC from the least magnitude up. With
// `dc_as_ac` the DC is searched as an AC frequency is (its values from the least magnitude
// up, each step tested on those from half of it): for the chroma, whose DC is near zero in
// most blocks of most pictures, and zeros fit every step.
void steps_of_values(StepScratch& scratch, StepEstimate& estimate, bool dc_as_ac = false);

// Tiles the area with blocks whose corners lie at (origin_x, origin_y) modulo 8 and
// estimates the 64 steps from their coefficients.
StepEstimate estimate_steps(const AreaPlanes& area, std::int32_t origin_x, std::int32_t origin_y,
                            StepScratch& scratch);

}  // namespace ombrel
