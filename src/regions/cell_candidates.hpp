// Candidate regions on a vote map: connected groups of cells that share a label, and the
// rectangle search that grows or shrinks each to its most significant box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "regions/vote_cells.hpp"

namespace ombrel {

// A rectangle of cells: columns c0..c1-1, rows r0..r1-1.
struct CellBox {
  std::int32_t c0 = 0, r0 = 0, c1 = 0, r1 = 0;
};

// A summed-area table over the cells of a map: any rectangle's total in four look-ups.
// Totals are sums of at most 65535^2 pixels and fit 32 bits unsigned.
struct CellSums {
  std::int32_t columns = 0;
  std::vector<std::uint32_t> sums;  // (rows + 1) x (columns + 1), row 0 and column 0 zero
  std::uint32_t total(const CellBox& box) const;
};

// Sums `value(cell, i)` of every cell of the map, i the cell's index, into `out`.
template <typename Value>
void build_sums(const VoteMap& map, Value value, CellSums& out) {
  out.columns = map.columns;
  const auto width = static_cast<std::size_t>(map.columns) + 1;
  out.sums.assign(width * (static_cast<std::size_t>(map.rows) + 1), 0);
  for (std::size_t r = 0; r < static_cast<std::size_t>(map.rows); ++r) {
    const VoteCell* cells = map.cells.data() + r * (width - 1);
    const std::uint32_t* above = out.sums.data() + r * width;
    std::uint32_t* row = out.sums.data() + (r + 1) * width;
    std::uint32_t running = 0;
    for (std::size_t c = 0; c + 1 < width; ++c) {
      running += value(cells[c], r * (width - 1) + c);
      row[c + 1] = above[c + 1] + running;
    }
  }
}

inline constexpr std::uint8_t NO_LABEL = 255;

struct Candidate {
  CellBox box;  // the bounding box of its cells
  std::uint8_t label = NO_LABEL;
  std::uint32_t weight = 0;  // the sum of its cells' origin_votes
};

struct CandidateScratch {
  std::vector<std::uint8_t> label, core;  // [cell]: a label, or NO_LABEL
  std::vector<std::int32_t> parent;       // union-find over the cells
  std::vector<std::int32_t> component;    // a root cell's candidate
};

// The candidates of the labels in `scratch.label` (one per cell): the cells that have at
// least CORE_MIN_ALIKE of the nine around them (themselves included) with their label, so
// that scattered cells alike by chance start nothing, joined with their neighbours
// (diagonals too) of the same label.
inline constexpr int CORE_MIN_ALIKE = 4;
std::vector<Candidate> candidate_components(const VoteMap& map, CandidateScratch& scratch);

bool inside_map(const VoteMap& map, const CellBox& box);

// Moves one side of the box in or out by a cell at a time, whichever lowers `nfa(box)`
// most, until none does: the box ends at a rectangle that no single step improves.
// Returns its value.
template <typename Nfa>
double refine_box(const VoteMap& map, Nfa nfa, CellBox& box) {
  double best = nfa(box);
  const std::int32_t max_steps = 2 * (map.columns + map.rows);
  for (std::int32_t step = 0; step < max_steps; ++step) {
    CellBox chosen = box;
    double chosen_nfa = best;
    for (int side = 0; side < 4; ++side) {
      for (const std::int32_t delta : {-1, 1}) {
        CellBox b = box;
        std::int32_t& edge = side == 0 ? b.c0 : side == 1 ? b.r0 : side == 2 ? b.c1 : b.r1;
        edge += delta;
        if (!inside_map(map, b)) continue;
        const double v = nfa(b);
        if (v < chosen_nfa) {
          chosen_nfa = v;
          chosen = b;
        }
      }
    }
    if (chosen_nfa >= best) break;
    best = chosen_nfa;
    box = chosen;
  }
  return best;
}

}  // namespace ombrel
