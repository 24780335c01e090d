// The vote map's cells into three NumPy arrays, the regions into dicts and the cells they
// hold into a fourth array.
#include "grid_map.hpp"

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "regions/grid_regions.hpp"

namespace ombrel::python {

namespace py = pybind11;

py::dict grid_map_of(const ImageView& rgb, scan::ScanWorkspace& ws) {
  History history;
  {
    py::gil_scoped_release released;
    history = analyse_history(rgb, ws.history);
    analyse_regions(rgb, history, MapCoverage::WHOLE_IMAGE, true, ws.history, ws.regions.workspace,
                    ws.regions.record);
  }
  const VoteMap& map = ws.regions.record.map;
  const auto rows = static_cast<py::ssize_t>(map.rows);
  const auto columns = static_cast<py::ssize_t>(map.columns);
  py::array_t<std::uint8_t> votes({rows, columns}), counts({rows, columns}),
      voting({rows, columns});
  std::uint8_t* v = votes.mutable_data();
  std::uint8_t* k = counts.mutable_data();
  std::uint8_t* n = voting.mutable_data();
  for (std::size_t i = 0; i < map.cells.size(); ++i) {
    v[i] = cell_vote(map.cells[i]);
    k[i] = map.cells[i].origin_votes;
    n[i] = map.cells[i].voting;
  }
  py::array_t<std::uint16_t> region_cells({rows, columns});
  std::uint16_t* rc = region_cells.mutable_data();
  const std::vector<std::uint16_t>& marked = ws.regions.record.cells;
  for (std::size_t i = 0; i < map.cells.size(); ++i) rc[i] = i < marked.size() ? marked[i] : 0;
  py::list regions;
  for (const GridRegion& r : ws.regions.record.regions) {
    py::dict region;
    region["x"] = r.x;
    region["y"] = r.y;
    region["width"] = r.width;
    region["height"] = r.height;
    region["grid_x"] = r.has_grid ? py::object(py::int_(r.grid_x)) : py::object(py::none());
    region["grid_y"] = r.has_grid ? py::object(py::int_(r.grid_y)) : py::object(py::none());
    region["log10_nfa"] = r.log10_nfa;
    regions.append(region);
  }
  py::dict out;
  out["votes"] = votes;
  out["vote_counts"] = counts;
  out["voting"] = voting;
  out["main_grid"] = history.grid.value_or(false)
                         ? py::object(py::make_tuple(history.grid_x, history.grid_y))
                         : py::object(py::none());
  out["regions"] = regions;
  out["region_cells"] = region_cells;
  return out;
}

}  // namespace ombrel::python
