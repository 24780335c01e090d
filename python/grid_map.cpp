// The vote map's cells into three NumPy arrays, the regions into dicts and the cells they
// hold into a fourth array.
#include "grid_map.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ombrel::python {

namespace py = pybind11;

namespace {

// Copies row-major cells into a new array that owns its memory: with 3 columns, cells[4] lands at
// [1, 1]. std::copy checks no bounds, so `cells` must hold at most rows * columns values.
template <typename T>
py::array_t<T> cell_array(const std::vector<T>& cells, py::ssize_t rows, py::ssize_t columns) {
  py::array_t<T> a({rows, columns});
  std::copy(cells.begin(), cells.end(), a.mutable_data());
  return a;
}

}  // namespace

// Everything is copied, since grid_map_array passes the thread's reused map, which a later call
// fills again while Python may still hold this dict.
py::dict grid_map_dict(const VoteMapRecord& map) {
  const auto rows = static_cast<py::ssize_t>(map.rows);
  const auto columns = static_cast<py::ssize_t>(map.columns);
  py::list regions;
  for (const GridRegionRecord& r : map.regions) {
    py::dict region;
    region["x"] = r.area.x;
    region["y"] = r.area.y;
    region["width"] = r.area.width;
    region["height"] = r.area.height;
    // Both branches are cast to py::object because the conditional needs one common type.
    region["grid_x"] = r.has_grid ? py::object(py::int_(r.grid_x)) : py::object(py::none());
    region["grid_y"] = r.has_grid ? py::object(py::int_(r.grid_y)) : py::object(py::none());
    region["log10_nfa"] = r.log10_nfa;
    regions.append(region);
  }
  py::dict out;
  out["votes"] = cell_array(map.votes, rows, columns);
  out["vote_counts"] = cell_array(map.vote_counts, rows, columns);
  out["voting"] = cell_array(map.voting, rows, columns);
  out["main_grid"] =
      map.has_grid ? py::object(py::make_tuple(map.grid_x, map.grid_y)) : py::object(py::none());
  out["regions"] = regions;
  // Shaped like the three vote arrays, so one [row, column] index fits all four.
  out["region_cells"] = cell_array(map.region_cells, rows, columns);
  return out;
}

}  // namespace ombrel::python
