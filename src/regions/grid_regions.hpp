// Where an image's compression history differs: its vote map and the regions found in it,
// after the history analysis has decided the image's main grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/types.hpp"
#include "history/history.hpp"
#include "regions/region_search.hpp"
#include "regions/vote_cells.hpp"

namespace ombrel {

struct RegionRecord {
  VoteMap map;
  std::vector<GridRegion> regions;  // most significant first
  // [cell of the map]: 0, or 1 + the index in `regions` of the region the cell belongs to.
  std::vector<std::uint16_t> cells;
};

// Everything the region analysis writes, reused from image to image (one per thread).
struct RegionWorkspace {
  VoteMapScratch votes;
  RegionScratch search;
};

// The main grid's origin 8 y + x of a history record, or NO_VOTE when it found none.
std::uint8_t main_origin(const History& history);

// The vote map and regions of `image` over `coverage`, whose history analysis is
// `history`. Pass `history_ran` true when analyse_history has just run on this image with
// `history_ws`, whose votes are then reused where they cover the area. The tiles of a map
// beyond that area are shared among `threads`; the record is the same on any number.
void analyse_regions(const ImageView& image, const History& history, MapCoverage coverage,
                     bool history_ran, HistoryWorkspace& history_ws, RegionWorkspace& workspace,
                     RegionRecord& record, const TileThreads& threads = {});

// What the region analysis holds, for a memory budget: for each cell of the area searched
// the cell and the search's tables (REGION_BYTES_PER_CELL, the worst case of candidates
// included), and, when the votes are counted tile by tile (the whole of an image larger
// than the history analysis's area), one tile's vote plane.
inline constexpr std::size_t REGION_BYTES_PER_CELL = 72;
std::size_t region_bytes_needed(std::uint64_t width, std::uint64_t height, MapCoverage coverage);

// The bytes the workspace and the record hold now (the capacity of their buffers).
std::size_t region_workspace_bytes(const RegionWorkspace& workspace, const RegionRecord& record);

}  // namespace ombrel
