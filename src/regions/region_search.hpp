// The search for regions of a vote map whose compression history differs from the rest of
// the image: rectangles of cells that vote for a grid other than the main one (or for any
// grid when the image has none), that alone show the main grid where the rest shows none,
// or that show no grid where the rest shows the main one. Each is kept when its number of
// false alarms is below one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "regions/cell_candidates.hpp"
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

struct RegionScratch {
  CandidateScratch candidates;
  CellSums covered, voting, origin_votes;
  CellSums main_votes;
  std::vector<std::uint8_t> taken;  // [cell]: inside a region kept already
  std::vector<std::uint8_t> shows;  // [cell of a region's rectangle]: shows its evidence
};

// log10 of the number of rectangles of cells of the map's area times the hypotheses tried
// on each: the 64 origins and "no grid".
double log10_region_tests(const VoteMap& map);

// The regions of `map` in increasing order of their number of false alarms; no two overlap.
std::vector<GridRegion> find_grid_regions(const VoteMap& map, RegionScratch& scratch);

// The shape of each region in cells: `cells` gets an entry per cell of the map, 0 outside
// every region, else 1 + the region's index in `regions` (the first MAX_MARKED_REGIONS
// regions; the boxes of the records hold them all). A region's cells are those of its
// rectangle that show its evidence (votes for its grid, or few for the main grid), with
// the holes and edges that their neighbours surround.
inline constexpr std::size_t MAX_MARKED_REGIONS = 65535;
void mark_region_cells(const VoteMap& map, const std::vector<GridRegion>& regions,
                       RegionScratch& scratch, std::vector<std::uint16_t>& cells);

// What a rectangle is tested for: that it votes for `origin`, another grid than the main
// one; that it alone shows the main grid; that it shows no grid where the rest shows the
// main one.
enum class RegionTest : std::uint8_t { OTHER_GRID, MAIN_GRID_ALONE, NO_GRID };

// The log10 number of false alarms of `box` under `test` as the search computes it (origin
// for OTHER_GRID only), 0 where the test does not apply or its conditions fail: to weigh a
// rectangle of one's own choosing, which the count of tests covers.
double log10_box_nfa(const VoteMap& map, const CellBox& box, RegionTest test, std::uint8_t origin,
                     RegionScratch& scratch);

}  // namespace ombrel
