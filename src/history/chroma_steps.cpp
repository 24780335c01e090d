// The coded chroma plane sample by sample from the taps of the full-resolution one, its
// blocks, their coefficients and the step search.
#include "history/chroma_steps.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "history/dct.hpp"
#include "history/exact_luma.hpp"
#include "history/window_counts.hpp"

namespace ombrel {
namespace {

constexpr float CHROMA_CENTRE = 128.0f;
constexpr std::int32_t HALF_BLOCK = 4;

// The triangle filter makes full-resolution samples 2i and 2i + 1 of (3 a_i + a_(i-1)) / 4 and
// (3 a_i + a_(i+1)) / 4; these taps on samples 2i - 1 .. 2i + 2 give a_i back exactly, but for
// the filter's rounding.
constexpr std::array<float, 4> TRIANGLE_INVERSE = {-0.25f, 0.75f, 0.75f, -0.25f};

// One direction of the coded plane: its samples, and where each reads the area.
struct Axis {
  bool halved = false;
  Upsampling upsampling = Upsampling::REPLICATED;
  std::int32_t phase = 0;   // halved: the first column (row) of the first whole cell
  std::int32_t length = 0;  // of the area
  std::int32_t first = 0;   // the first coded sample whose taps lie in the area
  std::int32_t end = 0;     // past the last
};

Axis axis_of(const DirectionEvidence& d, std::int32_t grid, std::int32_t length) {
  Axis a{d.halved, d.upsampling, grid % 2, length, 0, length};
  if (!a.halved) return a;
  const std::int32_t cells = (length - a.phase) / 2;
  if (a.upsampling == Upsampling::REPLICATED) {
    a.end = cells;
  } else {
    // Taps phase + 2 i - 1 .. phase + 2 i + 2 inside 0 .. length - 1.
    a.first = a.phase == 0 ? 1 : 0;
    a.end = std::max(a.first, (length - 3 - a.phase) / 2 + 1);
  }
  return a;
}

struct Taps {
  std::int32_t start = 0;  // area column (row) of the first tap
  std::int32_t count = 1;
  const float* weights = nullptr;
};

constexpr float ONE = 1.0f;

Taps taps_of(const Axis& a, std::int32_t i) {
  if (!a.halved) return Taps{i, 1, &ONE};
  const std::int32_t base = a.phase + 2 * i;
  if (a.upsampling == Upsampling::REPLICATED) return Taps{base, 1, &ONE};
  return Taps{base - 1, 4, TRIANGLE_INVERSE.data()};
}

struct Planes {
  const ChromaArea& area;
  Axis x, y;
};

// Whether the repeated samples of the cell at area (px, py) all agree and are exact.
bool cell_agrees(const Planes& p, std::int32_t px, std::int32_t py) {
  const std::size_t s = p.area.stride;
  const std::size_t corner = static_cast<std::size_t>(py) * s + static_cast<std::size_t>(px);
  const bool wide = p.x.halved && p.x.upsampling == Upsampling::REPLICATED;
  const bool tall = p.y.halved && p.y.upsampling == Upsampling::REPLICATED;
  for (std::size_t dy = 0; dy <= (tall ? 1u : 0u); ++dy) {
    for (std::size_t dx = 0; dx <= (wide ? 1u : 0u); ++dx) {
      const std::size_t at = corner + dy * s + dx;
      if (p.area.flags[at] != 0 || p.area.cb[at] != p.area.cb[corner] ||
          p.area.cr[at] != p.area.cr[corner]) {
        return false;
      }
    }
  }
  return true;
}

// The 64 coded samples less 128 of both planes for the block at coded (bx, by); false when a
// tap is inexact or a cell's repeated samples disagree.
bool block_samples(const Planes& p, std::int32_t bx, std::int32_t by, float* cb, float* cr) {
  const std::size_t s = p.area.stride;
  std::array<Taps, BLOCK_SIZE> columns;
  for (std::int32_t c = 0; c < BLOCK_SIZE; ++c)
    columns[static_cast<std::size_t>(c)] = taps_of(p.x, bx + c);
  const bool repeated = (p.x.halved && p.x.upsampling == Upsampling::REPLICATED) ||
                        (p.y.halved && p.y.upsampling == Upsampling::REPLICATED);
  std::uint8_t flags = 0;
  bool agree = true;
  for (std::int32_t r = 0; r < BLOCK_SIZE; ++r) {
    const Taps ty = taps_of(p.y, by + r);
    for (std::int32_t c = 0; c < BLOCK_SIZE; ++c) {
      const Taps& tx = columns[static_cast<std::size_t>(c)];
      float vb = 0.0f, vr = 0.0f;
      for (std::int32_t a = 0; a < ty.count; ++a) {
        const std::size_t row = static_cast<std::size_t>(ty.start + a) * s;
        float rb = 0.0f, rr = 0.0f;
        for (std::int32_t b = 0; b < tx.count; ++b) {
          const std::size_t at = row + static_cast<std::size_t>(tx.start + b);
          rb += tx.weights[b] * static_cast<float>(p.area.cb[at]);
          rr += tx.weights[b] * static_cast<float>(p.area.cr[at]);
          flags |= p.area.flags[at];
        }
        vb += ty.weights[a] * rb;
        vr += ty.weights[a] * rr;
      }
      if (repeated) {
        agree = agree && cell_agrees(p, tx.count == 1 ? tx.start : tx.start + 1,
                                     ty.count == 1 ? ty.start : ty.start + 1);
      }
      cb[8 * r + c] = vb - CHROMA_CENTRE;
      cr[8 * r + c] = vr - CHROMA_CENTRE;
    }
  }
  return flags == 0 && agree;
}

bool constant(const float* v) {
  const auto [low, high] = std::minmax_element(v, v + BLOCK_PIXELS);
  return *high - *low < 0.5f;
}

template <typename Visit>
void each_block(const Planes& p, std::int32_t ox, std::int32_t oy, Visit&& visit,
                std::int32_t row_step = 1) {
  const auto start = [](const Axis& a, std::int32_t o) {
    std::int32_t b = o;
    while (b < a.first) b += BLOCK_SIZE;
    return b;
  };
  for (std::int32_t by = start(p.y, oy); by + BLOCK_SIZE <= p.y.end; by += BLOCK_SIZE * row_step) {
    for (std::int32_t bx = start(p.x, ox); bx + BLOCK_SIZE <= p.x.end; bx += BLOCK_SIZE) {
      visit(bx, by);
    }
  }
}

// The coded origin along one axis: the grid's for a full plane; for a halved one, the cell
// of the grid's origin, or that of the block boundary 8 pixels on.
std::array<std::int32_t, 2> origins_of(const Axis& a, std::int32_t grid) {
  if (!a.halved) return {grid, -1};
  const std::int32_t o = ((grid - a.phase) / 2) % BLOCK_SIZE;
  return {o, (o + HALF_BLOCK) % BLOCK_SIZE};
}

// The origins are told apart on every fourth row of blocks: the wrong one straddles the coded
// blocks' edges everywhere, so a quarter of them decide as surely at a quarter of the cost.
constexpr std::int32_t PHASE_ROW_STEP = 4;

// Zero AC coefficients per exact, non-constant block at a coded origin.
double zeros_per_block(const Planes& p, std::int32_t ox, std::int32_t oy) {
  std::int64_t zeros = 0, blocks = 0;
  float cb[BLOCK_PIXELS], cr[BLOCK_PIXELS], coefficients[BLOCK_PIXELS];
  each_block(
      p, ox, oy,
      [&](std::int32_t bx, std::int32_t by) {
        if (!block_samples(p, bx, by, cb, cr)) return;
        for (const float* plane : {cb, cr}) {
          if (constant(plane)) continue;
          forward_dct_block(plane, BLOCK_SIZE, coefficients);
          ++blocks;
          for (int f = 1; f < BLOCK_PIXELS; ++f)
            zeros += std::abs(coefficients[f]) < ZERO_MAGNITUDE;
        }
      },
      PHASE_ROW_STEP);
  return blocks == 0 ? 0.0 : static_cast<double>(zeros) / static_cast<double>(blocks);
}

}  // namespace

ChromaStepEstimate estimate_chroma_steps(const ChromaArea& area, const SubsamplingDecision& s,
                                         std::int32_t grid_x, std::int32_t grid_y,
                                         StepScratch& scratch) {
  ChromaStepEstimate result;
  if (s.subsampling == Subsampling::UNKNOWN) return result;
  const Planes p{area, axis_of(s.horizontal, grid_x, area.width),
                 axis_of(s.vertical, grid_y, area.height)};
  const auto xs = origins_of(p.x, grid_x), ys = origins_of(p.y, grid_y);
  double best = -1.0;
  for (const std::int32_t ox : xs) {
    for (const std::int32_t oy : ys) {
      if (ox < 0 || oy < 0) continue;
      const double zeros = (xs[1] < 0 && ys[1] < 0) ? 0.0 : zeros_per_block(p, ox, oy);
      if (zeros > best) {
        best = zeros;
        result.origin_x = ox;
        result.origin_y = oy;
      }
    }
  }
  // The blocks: exact ones when there are enough, else every non-constant one.
  StepEstimate& e = result.estimate;
  float cb[BLOCK_PIXELS], cr[BLOCK_PIXELS], coefficients[BLOCK_PIXELS];
  const auto gather = [&](bool exact_only) {
    const float min_ac = exact_only ? MIN_AC_MAGNITUDE : MIN_AC_MAGNITUDE_INEXACT;
    e.selection = exact_only ? BlockSelection::EXACT : BlockSelection::ANY;
    e.blocks = 0;
    for (auto& v : scratch.values) v.clear();
    each_block(p, result.origin_x, result.origin_y, [&](std::int32_t bx, std::int32_t by) {
      const bool exact = block_samples(p, bx, by, cb, cr);
      if (exact_only && !exact) return;
      for (const float* plane : {cb, cr}) {
        if (constant(plane)) continue;
        ++e.blocks;
        forward_dct_block(plane, BLOCK_SIZE, coefficients);
        scratch.values[0].push_back(coefficients[0]);
        for (std::size_t f = 1; f < BLOCK_PIXELS; ++f) {
          if (std::abs(coefficients[f]) >= min_ac) scratch.values[f].push_back(coefficients[f]);
        }
      }
    });
  };
  gather(true);
  if (static_cast<std::size_t>(e.blocks) < MIN_SELECTED_BLOCKS) gather(false);
  steps_of_values(scratch, e);
  return result;
}

}  // namespace ombrel
