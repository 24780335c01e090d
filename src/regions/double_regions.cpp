// Block-grained likelihood of a single against a double quantization, and its regions.
#include "regions/double_regions.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "history/dct.hpp"
#include "history/exact_luma.hpp"
#include "history/significance.hpp"

namespace ombrel {

namespace {

// A block's vote: no value of a frequency that shows the earlier step away from zero, or the
// law its values favour.
constexpr std::uint8_t BLOCK_SILENT = 0;
constexpr std::uint8_t BLOCK_DOUBLE = 1;
constexpr std::uint8_t BLOCK_SINGLE = 2;
// A block is marked for grouping when it votes single and so do at least this many of the
// 3 x 3 blocks around it (itself included), more than vote double there: a single block's
// vote rests on a few values.
constexpr int MIN_SINGLE_AROUND = 4;
// Below this many voting blocks the picture's share of single votes is left to chance.
constexpr std::size_t MIN_VOTING_BLOCKS = 200;
// The share of single votes the test assumes is at least this (a picture whose blocks
// nearly all fit the double law would make every stray single vote significant).
constexpr double MIN_SINGLE_SHARE = 0.05;
// A group that holds more than this share of the voting blocks is the picture itself, not a
// part of it.
constexpr double MAX_REGION_SHARE = 0.5;

struct FrequencyLaw {
  std::size_t f = 0;
  float step = 0.0f;
  std::array<float, DQ_BINS> log10_ratio{};  // per bin: log10 single law / double law
};

}  // namespace

std::vector<GridRegion> single_save_regions(const ImageView& image, const History& history,
                                            const DoubleCompression& found,
                                            const UnquantizedEstimate& estimate,
                                            DoubleRegionScratch& scratch) {
  std::vector<GridRegion> out;
  if (!found.found.value_or(false) || !history.grid.value_or(false) ||
      estimate.below.size() != FREQUENCIES_EXAMINED) {
    return out;
  }
  std::vector<FrequencyLaw> laws;
  std::array<double, DQ_BINS> single{}, twice{};
  for (std::size_t i = 0; i < FREQUENCIES_EXAMINED; ++i) {
    const auto f = static_cast<std::size_t>(LOW_FREQUENCIES[i]);
    const int a = found.primary[f];
    const int b = found.last[f];
    if (a == 0 || b == 0) continue;
    quantization_law(estimate.below[i], 1, b, single);
    quantization_law(estimate.below[i], a, b, twice);
    FrequencyLaw law;
    law.f = f;
    law.step = static_cast<float>(b);
    for (std::size_t k = 1; k + 1 < DQ_BINS; ++k) {
      if (k == DQ_RANGE || single[k] <= 0.0) continue;
      const double mixed = (1.0 - SINGLE_SHARE) * twice[k] + SINGLE_SHARE * single[k];
      law.log10_ratio[k] = static_cast<float>(std::log10(single[k] / mixed));
    }
    laws.push_back(law);
  }
  if (laws.empty()) return out;

  const HistoryArea area = history_area(image);
  const std::int32_t gx = history.grid_x, gy = history.grid_y;
  const std::int32_t across = (area.width - gx) / BLOCK_SIZE;
  const std::int32_t down = (area.height - gy) / BLOCK_SIZE;
  if (across <= 0 || down <= 0) return out;
  const auto width = static_cast<std::size_t>(area.width);
  scratch.luma.resize(width * BLOCK_SIZE);
  scratch.flags.resize(width * BLOCK_SIZE);
  const auto blocks = static_cast<std::size_t>(across) * static_cast<std::size_t>(down);
  scratch.votes.assign(blocks, BLOCK_SILENT);
  const ExactLumaTable& table = exact_luma_table();
  const auto channels = static_cast<std::size_t>(image.channels);
  std::array<float, DCT_COEFFICIENTS> c{};
  std::size_t singles = 0, voting = 0;
  for (std::int32_t by = 0; by < down; ++by) {
    for (std::int32_t r = 0; r < BLOCK_SIZE; ++r) {
      const std::uint8_t* row =
          image.pixels +
          static_cast<std::size_t>(area.y0 + gy + by * BLOCK_SIZE + r) * image.stride +
          static_cast<std::size_t>(area.x0) * channels;
      const std::size_t at = static_cast<std::size_t>(r) * width;
      luma_row(table, row, image.channels, width, scratch.luma.data() + at,
               scratch.flags.data() + at);
    }
    for (std::int32_t bx = 0; bx < across; ++bx) {
      forward_dct_block(scratch.luma.data() + static_cast<std::size_t>(gx + bx * BLOCK_SIZE), width,
                        c.data());
      float sum = 0.0f;
      bool heard = false;
      for (const FrequencyLaw& law : laws) {
        const long k = std::lround(c[law.f] / law.step);
        if (k == 0 || k <= -DQ_RANGE || k >= DQ_RANGE) continue;
        heard = true;
        sum += law.log10_ratio[static_cast<std::size_t>(k + DQ_RANGE)];
      }
      if (!heard) continue;
      const std::uint8_t vote = sum > 0.0f ? BLOCK_SINGLE : BLOCK_DOUBLE;
      scratch.votes[static_cast<std::size_t>(by) * static_cast<std::size_t>(across) +
                    static_cast<std::size_t>(bx)] = vote;
      ++voting;
      singles += vote == BLOCK_SINGLE;
    }
  }
  if (voting < MIN_VOTING_BLOCKS) return out;
  const double chance =
      std::max(MIN_SINGLE_SHARE, static_cast<double>(singles) / static_cast<double>(voting));

  const auto at = [&](std::int32_t x, std::int32_t y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(across) +
           static_cast<std::size_t>(x);
  };
  scratch.marked.assign(blocks, 0);
  for (std::int32_t y = 0; y < down; ++y) {
    for (std::int32_t x = 0; x < across; ++x) {
      if (scratch.votes[at(x, y)] != BLOCK_SINGLE) continue;
      int single_around = 0, double_around = 0;
      for (std::int32_t v = std::max(0, y - 1); v <= std::min(down - 1, y + 1); ++v) {
        for (std::int32_t u = std::max(0, x - 1); u <= std::min(across - 1, x + 1); ++u) {
          single_around += scratch.votes[at(u, v)] == BLOCK_SINGLE;
          double_around += scratch.votes[at(u, v)] == BLOCK_DOUBLE;
        }
      }
      if (single_around >= MIN_SINGLE_AROUND && single_around > double_around) {
        scratch.marked[at(x, y)] = 1;
      }
    }
  }
  // Groups of marked blocks, 8-connected; each tested over its bounding box.
  for (std::int32_t y0 = 0; y0 < down; ++y0) {
    for (std::int32_t x0 = 0; x0 < across; ++x0) {
      if (scratch.marked[at(x0, y0)] != 1) continue;
      std::int32_t left = x0, right = x0, top = y0, bottom = y0;
      scratch.stack.assign(1, static_cast<std::int32_t>(at(x0, y0)));
      scratch.marked[at(x0, y0)] = 2;
      while (!scratch.stack.empty()) {
        const std::int32_t cell = scratch.stack.back();
        scratch.stack.pop_back();
        const std::int32_t x = cell % across, y = cell / across;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        for (std::int32_t v = std::max(0, y - 1); v <= std::min(down - 1, y + 1); ++v) {
          for (std::int32_t u = std::max(0, x - 1); u <= std::min(across - 1, x + 1); ++u) {
            if (scratch.marked[at(u, v)] != 1) continue;
            scratch.marked[at(u, v)] = 2;
            scratch.stack.push_back(static_cast<std::int32_t>(at(u, v)));
          }
        }
      }
      double n = 0.0, k = 0.0;
      for (std::int32_t y = top; y <= bottom; ++y) {
        for (std::int32_t x = left; x <= right; ++x) {
          n += scratch.votes[at(x, y)] != BLOCK_SILENT;
          k += scratch.votes[at(x, y)] == BLOCK_SINGLE;
        }
      }
      if (n > MAX_REGION_SHARE * static_cast<double>(voting)) continue;
      // Rectangles of blocks in the area, as the grid regions count them.
      const double tests = std::log10(static_cast<double>(across) * (across + 1) / 2.0 *
                                      static_cast<double>(down) * (down + 1) / 2.0);
      const double log10_nfa = tests + log10_binomial_tail(n, k, chance);
      if (log10_nfa >= 0.0) continue;
      GridRegion g;
      g.x = area.x0 + gx + left * BLOCK_SIZE;
      g.y = area.y0 + gy + top * BLOCK_SIZE;
      g.width = (right - left + 1) * BLOCK_SIZE;
      g.height = (bottom - top + 1) * BLOCK_SIZE;
      g.has_grid = false;
      g.log10_nfa = log10_nfa;
      out.push_back(g);
    }
  }
  std::sort(out.begin(), out.end(),
            [](const GridRegion& p, const GridRegion& q) { return p.log10_nfa < q.log10_nfa; });
  return out;
}

}  // namespace ombrel
