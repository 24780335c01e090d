// The region analysis's sequence: map the votes, then search the map.
#include "regions/grid_regions.hpp"

namespace ombrel {

std::uint8_t main_origin(const HistoryRecord& history) {
  if (!history.grid.value_or(false)) return NO_VOTE;
  return static_cast<std::uint8_t>(history.grid_y * 8 + history.grid_x);
}

void analyse_regions(const ImageView& image, const HistoryRecord& history, MapCoverage coverage,
                     bool history_ran, HistoryWorkspace& history_ws, RegionWorkspace& ws,
                     RegionRecord& record) {
  map_votes(image, main_origin(history), coverage, history_ran, history_ws, ws.votes, record.map);
  record.regions = find_grid_regions(record.map, ws.search);
}

}  // namespace ombrel
