// The search for regions of a vote map whose compression history differs from the rest of
// the image: rectangles of cells that vote for a grid other than the main one (or for any
// grid when the image has none), and, in an image with a main grid, rectangles that show no
// grid where the rest does. Each is kept when its number of false alarms is below one.
#pragma once

#include <cstdint>
#include <vector>

#include "regions/vote_cells.hpp"

namespace ombrel {

struct GridRegion {
  // Pixels: a rectangle of whole cells, clipped to the image.
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  // False for a region where no grid is found inside an image that has one (a lossless
  // paste): then grid_x and grid_y mean nothing.
  bool has_grid = false;
  std::int32_t grid_x = 0;  // the region's grid: column and row where blocks start, modulo 8
  std::int32_t grid_y = 0;
  double log10_nfa = 0.0;  // below 0
};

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

struct RegionScratch {
  CellSums covered, voting, main_votes, origin_votes;
  std::vector<std::int32_t> parent;       // union-find over the cells
  std::vector<std::int32_t> component;    // a root cell's component
  std::vector<std::uint8_t> label, core;  // the candidate label of each cell
  std::vector<std::uint8_t> taken;        // cells inside a region kept already
};

// log10 of the number of rectangles of cells of the map's area times the hypotheses tried
// on each: the 64 origins and "no grid".
double log10_region_tests(const VoteMap& map);

// The regions of `map` in increasing order of their number of false alarms; no two overlap.
std::vector<GridRegion> find_grid_regions(const VoteMap& map, RegionScratch& scratch);

}  // namespace ombrel
