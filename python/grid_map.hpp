// ombrel.grid_map: the vote map of an image and the regions whose history differs, as NumPy
// arrays and plain dicts.
#pragma once

#include <pybind11/pybind11.h>

#include "ombrel/file_analysis.hpp"

namespace ombrel::python {

// The dict of an image's vote map and regions, made from the library's (with the GIL).
pybind11::dict grid_map_dict(const VoteMapRecord& map);

}  // namespace ombrel::python
