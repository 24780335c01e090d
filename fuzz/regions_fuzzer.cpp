// Fuzz target: the regions and the grid map of arbitrary pixels. The input is laid out as the
// history target's: the first two bytes give the width (1 to 256) and whether the pixels are
// grey, the rest are the pixels, as many whole rows as there are bytes for. The regions must
// lie in the area searched and be significant, and the map must be written.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "fuzz_target.hpp"
#include "map/grid_map_picture.hpp"
#include "pixel_input.hpp"
#include "regions/grid_regions.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ombrel::fuzzing::require;
  // One set of workspaces for every input, as a worker reuses its own from file to file.
  static ombrel::HistoryWorkspace history_ws;
  static ombrel::RegionWorkspace region_ws;
  const std::optional<ombrel::ImageView> pixels = ombrel::fuzzing::pixels_of(data, size);
  if (!pixels) return 0;
  const ombrel::ImageView& view = *pixels;
  const ombrel::History history = ombrel::analyse_history(view, history_ws);
  ombrel::RegionRecord record;
  for (const auto coverage :
       {ombrel::MapCoverage::HISTORY_AREA, ombrel::MapCoverage::WHOLE_IMAGE}) {
    ombrel::analyse_regions(view, history, coverage, true, history_ws, region_ws, record);
    const ombrel::PixelArea& a = record.map.area;
    require(record.map.cells.size() == static_cast<std::size_t>(record.map.columns) *
                                           static_cast<std::size_t>(record.map.rows),
            "a cell for each place of the map");
    for (const ombrel::VoteCell& c : record.map.cells) {
      require(c.voting <= c.covered && c.origin_votes <= c.voting &&
                  c.second_votes <= c.origin_votes && c.main_votes <= c.voting,
              "cell counts nest");
    }
    for (const ombrel::GridRegion& r : record.regions) {
      require(r.width > 0 && r.height > 0 && r.x >= a.x && r.y >= a.y &&
                  r.x + r.width <= a.x + a.width && r.y + r.height <= a.y + a.height,
              "a region inside the area searched");
      require(r.log10_nfa < 0.0 && !std::isnan(r.log10_nfa), "a region is significant");
      require(!r.has_grid || (r.grid_x >= 0 && r.grid_x < 8 && r.grid_y >= 0 && r.grid_y < 8),
              "a region's origin in 0..7");
    }
  }
  char* png = nullptr;
  std::size_t png_size = 0;
  std::FILE* out = open_memstream(&png, &png_size);
  require(out != nullptr, "a stream to write to");
  const ombrel::Failure failure = ombrel::write_grid_map(view, history, record, out);
  std::fclose(out);
  require(failure == ombrel::Failure::NONE && png_size > 8, "the map is written");
  std::free(png);
  return 0;
}
