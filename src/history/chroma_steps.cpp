// The coded chroma planes from the full-resolution ones, a direction at a time, then their
// blocks, their coefficients and the step search.
#include "history/chroma_steps.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "history/dct.hpp"
#include "history/window_counts.hpp"

namespace ombrel {
namespace {

constexpr float CHROMA_CENTRE = 128.0f;
constexpr std::int32_t HALF_BLOCK = 4;
// Each direction scales a sample by 4: the triangle filter's inverse below, and a plain or
// repeated sample times 4 to match.
constexpr std::int32_t AXIS_SCALE = 4;
constexpr float INVERSE_SCALE = 1.0f / static_cast<float>(AXIS_SCALE * AXIS_SCALE);
// Flags of a coded sample beside those of its taps (exact_luma.hpp): its taps leave the area,
// or the repeated samples of its cell differ.
constexpr std::uint8_t OUTSIDE = 0x80;
constexpr std::uint8_t PIXEL_DIFFERENT = 0x40;

// One direction of the coded plane: its samples, and where each reads the area. The triangle
// filter makes full-resolution samples 2i and 2i + 1 of (3 a_i + a_(i-1)) / 4 and
// (3 a_i + a_(i+1)) / 4, so that 3 (s_2i + s_(2i+1)) - s_(2i-1) - s_(2i+2) = 4 a_i but for the
// filter's rounding.
struct Axis {
  bool halved = false;
  Upsampling upsampling = Upsampling::REPLICATED;
  std::int32_t phase = 0;  // halved: the first column (row) of the first whole cell
  std::int32_t first = 0;  // the first coded sample whose taps lie in the area
  std::int32_t end = 0;    // past the last; also the coded plane's width (height)
};

Axis axis_of(const DirectionEvidence& d, std::int32_t grid, std::int32_t length) {
  Axis a{d.halved, d.upsampling, grid % 2, 0, length};
  if (!a.halved) return a;
  if (a.upsampling == Upsampling::REPLICATED) {
    a.end = (length - a.phase) / 2;
  } else {
    // Taps phase + 2 i - 1 .. phase + 2 i + 2 inside 0 .. length - 1.
    a.first = a.phase == 0 ? 1 : 0;
    a.end = std::max(a.first, (length - 3 - a.phase) / 2 + 1);
  }
  return a;
}

// Row `y` of the area through the horizontal direction, AXIS_SCALE times.
void horizontal_row(const ChromaArea& area, const Axis& x, std::int32_t y, std::int16_t* cb,
                    std::int16_t* cr, std::uint8_t* flags) {
  const std::size_t row = static_cast<std::size_t>(y) * area.stride;
  const std::uint8_t* b = area.cb + row;
  const std::uint8_t* r = area.cr + row;
  const std::uint8_t* f = area.flags + row;
  for (std::int32_t i = 0; i < x.first; ++i) flags[i] = OUTSIDE;
  if (!x.halved) {
    for (std::int32_t i = 0; i < x.end; ++i) {
      cb[i] = static_cast<std::int16_t>(AXIS_SCALE * b[i]);
      cr[i] = static_cast<std::int16_t>(AXIS_SCALE * r[i]);
      flags[i] = f[i];
    }
  } else if (x.upsampling == Upsampling::REPLICATED) {
    for (std::int32_t i = 0; i < x.end; ++i) {
      const auto k = static_cast<std::size_t>(x.phase + 2 * i);
      cb[i] = static_cast<std::int16_t>(AXIS_SCALE * b[k]);
      cr[i] = static_cast<std::int16_t>(AXIS_SCALE * r[k]);
      const bool differ = b[k] != b[k + 1] || r[k] != r[k + 1];
      flags[i] = static_cast<std::uint8_t>(f[k] | f[k + 1] | (differ ? PIXEL_DIFFERENT : 0));
    }
  } else {
    for (std::int32_t i = x.first; i < x.end; ++i) {
      const auto k = static_cast<std::size_t>(x.phase + 2 * i);
      cb[i] = static_cast<std::int16_t>(3 * (b[k] + b[k + 1]) - b[k - 1] - b[k + 2]);
      cr[i] = static_cast<std::int16_t>(3 * (r[k] + r[k + 1]) - r[k - 1] - r[k + 2]);
      flags[i] = static_cast<std::uint8_t>(f[k - 1] | f[k] | f[k + 1] | f[k + 2]);
    }
  }
}

struct Coded {
  const std::int16_t* cb;
  const std::int16_t* cr;
  const std::uint8_t* flags;
  std::size_t stride;
  Axis x, y;
};

// Both coded planes, both directions applied, into the scratch.
Coded build_coded(const ChromaArea& area, const Axis& x, const Axis& y, ChromaScratch& s) {
  const auto width = static_cast<std::size_t>(x.end);
  const std::size_t size = width * static_cast<std::size_t>(y.end);
  s.cb.resize(size);
  s.cr.resize(size);
  s.flags.resize(size);
  s.row_cb.resize(4 * width);
  s.row_cr.resize(4 * width);
  s.row_flags.resize(4 * width);
  // The horizontal pass of area row `row`, in slot row % 4 of the scratch rows: the triangle
  // filter's coded rows read four area rows, two of them shared with the next.
  std::array<std::int32_t, 4> held = {-1, -1, -1, -1};
  const auto area_row = [&](std::int32_t row) {
    const auto slot = static_cast<std::size_t>(row % 4);
    const std::size_t at = slot * width;
    if (held[slot] != row) {
      horizontal_row(area, x, row, s.row_cb.data() + at, s.row_cr.data() + at,
                     s.row_flags.data() + at);
      held[slot] = row;
    }
    return at;
  };
  for (std::int32_t j = 0; j < y.end; ++j) {
    const std::size_t out = static_cast<std::size_t>(j) * width;
    std::int16_t* cb = s.cb.data() + out;
    std::int16_t* cr = s.cr.data() + out;
    std::uint8_t* flags = s.flags.data() + out;
    if (j < y.first) {
      std::fill_n(flags, width, OUTSIDE);
      continue;
    }
    const std::int16_t* b = s.row_cb.data();
    const std::int16_t* r = s.row_cr.data();
    const std::uint8_t* f = s.row_flags.data();
    if (!y.halved) {
      const std::size_t a = area_row(j);
      for (std::size_t i = 0; i < width; ++i) {
        cb[i] = static_cast<std::int16_t>(AXIS_SCALE * b[a + i]);
        cr[i] = static_cast<std::int16_t>(AXIS_SCALE * r[a + i]);
        flags[i] = f[a + i];
      }
    } else if (y.upsampling == Upsampling::REPLICATED) {
      const std::size_t a = area_row(y.phase + 2 * j), n = area_row(y.phase + 2 * j + 1);
      for (std::size_t i = 0; i < width; ++i) {
        cb[i] = static_cast<std::int16_t>(AXIS_SCALE * b[a + i]);
        cr[i] = static_cast<std::int16_t>(AXIS_SCALE * r[a + i]);
        const bool differ = b[a + i] != b[n + i] || r[a + i] != r[n + i];
        flags[i] = static_cast<std::uint8_t>(f[a + i] | f[n + i] | (differ ? PIXEL_DIFFERENT : 0));
      }
    } else {
      const std::int32_t top = y.phase + 2 * j - 1;
      const std::size_t r0 = area_row(top), r1 = area_row(top + 1), r2 = area_row(top + 2),
                        r3 = area_row(top + 3);
      for (std::size_t i = 0; i < width; ++i) {
        cb[i] = static_cast<std::int16_t>(3 * (b[r1 + i] + b[r2 + i]) - b[r0 + i] - b[r3 + i]);
        cr[i] = static_cast<std::int16_t>(3 * (r[r1 + i] + r[r2 + i]) - r[r0 + i] - r[r3 + i]);
        flags[i] = static_cast<std::uint8_t>(f[r0 + i] | f[r1 + i] | f[r2 + i] | f[r3 + i]);
      }
    }
  }
  return Coded{s.cb.data(), s.cr.data(), s.flags.data(), width, x, y};
}

// The 64 samples less 128 of both planes for the block at coded (bx, by), and which of them
// are inexact (a sample inexact or a cell's repeated samples different) or constant (below
// half a unit apart: no AC coefficient to read).
struct BlockKind {
  bool exact = true;
  bool cb_constant = false, cr_constant = false;
};

BlockKind block_samples(const Coded& c, std::int32_t bx, std::int32_t by, float* cb, float* cr) {
  constexpr std::int32_t HALF_UNIT = AXIS_SCALE * AXIS_SCALE / 2;
  std::uint8_t flags = 0;
  std::int32_t low_b = INT16_MAX, high_b = INT16_MIN, low_r = INT16_MAX, high_r = INT16_MIN;
  for (std::size_t r = 0; r < BLOCK_SIZE; ++r) {
    const std::size_t row =
        (static_cast<std::size_t>(by) + r) * c.stride + static_cast<std::size_t>(bx);
    for (std::size_t k = 0; k < BLOCK_SIZE; ++k) {
      const std::int32_t vb = c.cb[row + k], vr = c.cr[row + k];
      low_b = std::min(low_b, vb);
      high_b = std::max(high_b, vb);
      low_r = std::min(low_r, vr);
      high_r = std::max(high_r, vr);
      cb[8 * r + k] = static_cast<float>(vb) * INVERSE_SCALE - CHROMA_CENTRE;
      cr[8 * r + k] = static_cast<float>(vr) * INVERSE_SCALE - CHROMA_CENTRE;
      flags |= c.flags[row + k];
    }
  }
  return BlockKind{flags == 0, high_b - low_b < HALF_UNIT, high_r - low_r < HALF_UNIT};
}

// Visits the blocks at coded origin (ox, oy) that lie in the coded planes, every
// `row_step`-th row of them.
template <typename Visit>
void each_block(const Coded& c, std::int32_t ox, std::int32_t oy, Visit&& visit,
                std::int32_t row_step = 1) {
  const auto start = [](const Axis& a, std::int32_t o) {
    std::int32_t b = o;
    while (b < a.first) b += BLOCK_SIZE;
    return b;
  };
  for (std::int32_t by = start(c.y, oy); by + BLOCK_SIZE <= c.y.end; by += BLOCK_SIZE * row_step) {
    for (std::int32_t bx = start(c.x, ox); bx + BLOCK_SIZE <= c.x.end; bx += BLOCK_SIZE) {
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
double zeros_per_block(const Coded& c, std::int32_t ox, std::int32_t oy) {
  std::int64_t zeros = 0, blocks = 0;
  float cb[BLOCK_PIXELS], cr[BLOCK_PIXELS], coefficients[BLOCK_PIXELS];
  each_block(
      c, ox, oy,
      [&](std::int32_t bx, std::int32_t by) {
        const BlockKind kind = block_samples(c, bx, by, cb, cr);
        if (!kind.exact) return;
        for (const float* plane : {cb, cr}) {
          if (plane == cb ? kind.cb_constant : kind.cr_constant) continue;
          forward_dct_block(plane, BLOCK_SIZE, coefficients);
          ++blocks;
          for (int f = 1; f < BLOCK_PIXELS; ++f) {
            zeros += std::abs(coefficients[f]) < ZERO_MAGNITUDE;
          }
        }
      },
      PHASE_ROW_STEP);
  return blocks == 0 ? 0.0 : static_cast<double>(zeros) / static_cast<double>(blocks);
}

}  // namespace

ChromaStepEstimate estimate_chroma_steps(const ChromaArea& area, const SubsamplingDecision& s,
                                         std::int32_t grid_x, std::int32_t grid_y,
                                         ChromaScratch& chroma, StepScratch& scratch) {
  ChromaStepEstimate result;
  if (s.subsampling == Subsampling::UNKNOWN) return result;
  const Axis x = axis_of(s.horizontal, grid_x, area.width);
  const Axis y = axis_of(s.vertical, grid_y, area.height);
  if (x.end - x.first < BLOCK_SIZE || y.end - y.first < BLOCK_SIZE) return result;
  const Coded c = build_coded(area, x, y, chroma);
  const auto xs = origins_of(x, grid_x), ys = origins_of(y, grid_y);
  double best = -1.0;
  for (const std::int32_t ox : xs) {
    for (const std::int32_t oy : ys) {
      if (ox < 0 || oy < 0) continue;
      const double zeros = (xs[1] < 0 && ys[1] < 0) ? 0.0 : zeros_per_block(c, ox, oy);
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
    each_block(c, result.origin_x, result.origin_y, [&](std::int32_t bx, std::int32_t by) {
      const BlockKind kind = block_samples(c, bx, by, cb, cr);
      if (exact_only && !kind.exact) return;
      for (const float* plane : {cb, cr}) {
        if (plane == cb ? kind.cb_constant : kind.cr_constant) continue;
        ++e.blocks;
        forward_dct_block(plane, BLOCK_SIZE, coefficients);
        for (std::size_t f = 0; f < BLOCK_PIXELS; ++f) {
          if (std::abs(coefficients[f]) >= min_ac) scratch.values[f].push_back(coefficients[f]);
        }
      }
    });
  };
  gather(true);
  if (static_cast<std::size_t>(e.blocks) < MIN_SELECTED_BLOCKS) gather(false);
  steps_of_values(scratch, e, true);
  return result;
}

}  // namespace ombrel
