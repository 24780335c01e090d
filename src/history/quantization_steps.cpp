// Quantization steps from the coefficients of the blocks on the grid: which blocks, which
// of their coefficients, then the step search of every frequency.
#include "history/quantization_steps.hpp"

#include <algorithm>
#include <cmath>

#include "history/dct.hpp"
#include "history/exact_luma.hpp"

namespace ombrel {

namespace {

// A frequency needs this many coefficients, and this share of the blocks.
constexpr std::size_t MIN_VALUES = 20;
// This share takes over from MIN_VALUES above 4000 blocks: 4000 give 20, 10000 give 50.
constexpr double MIN_VALUES_SHARE = 0.005;
constexpr std::uint8_t FLAT_KEY = 2 * 63;  // all 63 AC coefficients zero (key >= this)

// A step's coefficients sit tightly at its multiples when their mean cosine (frequency_step.hpp)
// is at least this: the DC, whose values are not spread around zero, needs more. Without an IJG
// table to vouch for them, looser steps are not reported (ijg_quality.hpp). On the calibration
// splits of bench/history-wild, without an IJG quality: of 186 DC steps reported, the 11 wrong
// ones (guetzli's 1 read as 2, 3 as 6, ffmpeg's 8 as 4 or 40) had a mean cosine of 0.1 to 0.7 in
// 9 cases, the 175 right ones in 6; of AC steps below 0.4, 21 wrong and 30 right.
constexpr float MIN_TIGHT_DC_COSINE = 0.7f;
constexpr float MIN_TIGHT_AC_COSINE = 0.4f;

struct BlockKind {
  bool flat, clipped, inexact;
};

// The flags of all 64 pixels are ORed, so a single clipped or inexact pixel marks the whole block.
// The caller must keep the block inside the area, as no bounds are checked here.
BlockKind block_kind(const AreaPlanes& area, std::size_t x, std::size_t y) {
  std::uint8_t flags = 0;
  for (std::size_t r = 0; r < BLOCK_SIZE; ++r) {
    const std::uint8_t* row = area.flags + (y + r) * area.stride + x;
    for (std::size_t c = 0; c < BLOCK_SIZE; ++c) flags |= row[c];
  }
  return BlockKind{area.key[y * area.stride + x] >= FLAT_KEY, (flags & PIXEL_CLIPPED) != 0,
                   (flags & PIXEL_INEXACT) != 0};
}

bool selected(const BlockKind& kind, BlockSelection selection) {
  if (kind.flat) return false;
  switch (selection) {
    case BlockSelection::EXACT:
      return !kind.clipped && !kind.inexact;
    case BlockSelection::UNCLIPPED:
      return !kind.clipped;
    case BlockSelection::ANY:
      return true;
  }
  return false;
}

}  // namespace

StepEstimate estimate_steps(const AreaPlanes& area, std::int32_t origin_x, std::int32_t origin_y,
                            StepScratch& scratch) {
  StepEstimate estimate;
  const auto w = static_cast<std::size_t>(area.width);
  const auto h = static_cast<std::size_t>(area.height);
  const auto ox = static_cast<std::size_t>(origin_x);
  const auto oy = static_cast<std::size_t>(origin_y);
  // Each block's kind once; then the first selection with enough blocks.
  std::array<std::size_t, 3> counts{};
  scratch.blocks.clear();
  // Blocks cut by the right or bottom edge are left out: with ox = 3 and w = 20 the corners are 3
  // and 11, since 19 + 8 exceeds 20.
  for (std::size_t y = oy; y + BLOCK_SIZE <= h; y += BLOCK_SIZE) {
    for (std::size_t x = ox; x + BLOCK_SIZE <= w; x += BLOCK_SIZE) {
      const BlockKind kind = block_kind(area, x, y);
      if (kind.flat) continue;
      // The counts are nested: a laxer selection also takes in every block of the stricter ones.
      // These conditions must match those of selected().
      ++counts[2];
      if (!kind.clipped) ++counts[1];
      if (!kind.clipped && !kind.inexact) ++counts[0];
      // The corner shifted up, the kind in the two low bits.
      scratch.blocks.push_back(static_cast<std::uint32_t>((y * w + x) << 2) |
                               (kind.clipped ? 2u : 0u) | (kind.inexact ? 1u : 0u));
    }
  }
  // ANY has no minimum of its own, so it is also the result when few or no blocks were found.
  estimate.selection = counts[0] >= MIN_SELECTED_BLOCKS   ? BlockSelection::EXACT
                       : counts[1] >= MIN_SELECTED_BLOCKS ? BlockSelection::UNCLIPPED
                                                          : BlockSelection::ANY;
  const float min_ac =
      estimate.selection == BlockSelection::EXACT ? MIN_AC_MAGNITUDE : MIN_AC_MAGNITUDE_INEXACT;
  // The scratch is reused between calls; without this, coefficients of an earlier area would mix
  // in.
  for (auto& v : scratch.values) v.clear();
  float coefficients[BLOCK_PIXELS];
  for (std::uint32_t entry : scratch.blocks) {
    const std::size_t corner = entry >> 2;
    const std::size_t x = corner % w, y = corner / w;
    // Flat blocks were never stored, so flat is false here.
    const BlockKind kind{false, (entry & 2u) != 0, (entry & 1u) != 0};
    if (!selected(kind, estimate.selection)) continue;
    ++estimate.blocks;
    forward_dct_block(area.luma + y * area.stride + x, area.stride, coefficients);
    // DC is kept at any magnitude, so this list has one value per block read, while the AC lists
    // may be shorter.
    scratch.values[0].push_back(coefficients[0]);
    for (std::size_t f = 1; f < BLOCK_PIXELS; ++f) {
      if (std::abs(coefficients[f]) >= min_ac) scratch.values[f].push_back(coefficients[f]);
    }
  }
  steps_of_values(scratch, estimate);
  return estimate;
}

void steps_of_values(StepScratch& scratch, StepEstimate& estimate, bool dc_as_ac) {
  const auto needed =
      std::max(MIN_VALUES, static_cast<std::size_t>(std::ceil(MIN_VALUES_SHARE * estimate.blocks)));
  for (std::size_t f = 0; f < BLOCK_PIXELS; ++f) {
    const std::vector<float>& values = scratch.values[f];
    const FrequencyStep step =
        estimate_step(values.data(), values.size(), f == 0 && !dc_as_ac, needed, scratch.search);
    estimate.steps[f] = step.step;
    estimate.lenient[f] = step.lenient;
    estimate.fitted[f] = step.fitted;
    const float min_cosine = f == 0 && !dc_as_ac ? MIN_TIGHT_DC_COSINE : MIN_TIGHT_AC_COSINE;
    estimate.tight[f] = step.mean_cosine >= min_cosine ? step.step : 0;
  }
}

}  // namespace ombrel
