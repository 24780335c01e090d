// ombrel.grid_map: the vote map of an image and the regions whose history differs, as NumPy
// arrays and plain dicts.
#pragma once

#include <pybind11/pybind11.h>

#include "base/types.hpp"
#include "scan/file_scan.hpp"

namespace ombrel::python {

// The dict of an image's vote map and regions; the workspace's history and region parts are
// used and kept. Called without the GIL for the analysis, with it for the dict.
pybind11::dict grid_map_of(const ImageView& rgb, scan::ScanWorkspace& workspace);

}  // namespace ombrel::python
