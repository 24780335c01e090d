// The region analysis's sequence: map the votes, then search the map.
#include "regions/grid_regions.hpp"

#include <algorithm>

namespace ombrel {

// The value packs both offsets into 0..63: grid_x 3 and grid_y 5 give 43, which the region search
// unpacks with % 8 and / 8. A history whose grid is unset counts as having none.
std::uint8_t main_origin(const History& history) {
  if (!history.grid.value_or(false)) return NO_VOTE;
  return static_cast<std::uint8_t>(history.grid_y * 8 + history.grid_x);
}

void analyse_regions(const ImageView& image, const History& history, MapCoverage coverage,
                     bool history_ran, HistoryWorkspace& history_ws, RegionWorkspace& ws,
                     RegionRecord& record, const TileThreads& threads) {
  map_votes(image, main_origin(history), coverage, history_ran, history_ws, ws.votes, record.map,
            threads);
  record.regions = find_grid_regions(record.map, ws.search);
  // The marks are indices into record.regions plus one, so the regions must keep the order the
  // search returned; sorting them afterwards would make the marks point at the wrong ones.
  mark_region_cells(record.map, record.regions, ws.search, record.cells);
}

namespace {

template <typename Vector>
std::size_t bytes_of(const Vector& v) {
  // Capacity rather than size, since a reused buffer keeps its memory after a smaller image.
  return v.capacity() * sizeof(typename Vector::value_type);
}

std::size_t bytes_of(const CellSums& sums) {
  return bytes_of(sums.sums);
}

}  // namespace

std::size_t region_bytes_needed(std::uint64_t width, std::uint64_t height, MapCoverage coverage) {
  const bool whole = coverage == MapCoverage::WHOLE_IMAGE;
  const std::uint64_t w = whole ? width : std::min<std::uint64_t>(width, MAX_AREA_SIDE);
  const std::uint64_t h = whole ? height : std::min<std::uint64_t>(height, MAX_AREA_SIDE);
  // Rounded up, because a partly covered cell at the right or bottom edge still takes a full
  // entry: a side of CELL_SIDE + 1 pixels needs two.
  const std::uint64_t cells = ((w + CELL_SIDE - 1) / CELL_SIDE) * ((h + CELL_SIDE - 1) / CELL_SIDE);
  const bool tiled = whole && (width > MAX_AREA_SIDE || height > MAX_AREA_SIDE);
  const std::uint64_t tile = tiled ? std::uint64_t{MAX_AREA_SIDE} * MAX_AREA_SIDE : 0;
  return static_cast<std::size_t>(REGION_BYTES_PER_CELL * cells + tile);
}

// The buffers are listed by hand, so one added to a scratch struct must be added here too. The
// HistoryWorkspace given to analyse_regions is not counted.
std::size_t region_workspace_bytes(const RegionWorkspace& ws, const RegionRecord& record) {
  const RegionScratch& s = ws.search;
  const CandidateScratch& c = s.candidates;
  std::size_t workers = 0;  // the threads' after the first
  for (const TileWorker& w : ws.votes.workers) {
    workers += history_workspace_bytes(w.history) + bytes_of(w.votes);
  }
  return workers + bytes_of(ws.votes.votes) + bytes_of(ws.votes.tiles) +
         bytes_of(record.map.cells) + bytes_of(record.regions) + bytes_of(s.covered) +
         bytes_of(s.voting) + bytes_of(s.origin_votes) + bytes_of(s.main_votes) +
         bytes_of(s.taken) + bytes_of(s.shows) + bytes_of(record.cells) + bytes_of(c.label) +
         bytes_of(c.core) + bytes_of(c.parent) + bytes_of(c.component);
}

}  // namespace ombrel
