// ombrel.grid_map: the vote map of an image and the regions whose history differs, as NumPy
// arrays and plain dicts.
#pragma once

#include <pybind11/pybind11.h>

#include "base/types.hpp"
#include "scan/file_scan.hpp"

namespace ombrel::python {

inline constexpr const char* GRID_MAP_DOC =
    "grid_map(array) -> dict\n"
    "\n"
    "The compression history's vote map of one image (an array as analyse() takes it) and\n"
    "the regions whose history differs from the rest, as ombrel-scan --history --map finds\n"
    "them over the whole image. The dict holds:\n"
    "\n"
    "  votes        uint8 array (rows, columns), one entry per 8 x 8 cell (cell (r, c) is\n"
    "               pixels 8 r..8 r + 7, 8 c..8 c + 7): the grid origin 8 y + x (0..63) that\n"
    "               at least three quarters of its pixels vote for, 254 when none has that\n"
    "               many, 255 when too few of its pixels saw all their windows (the edge)\n"
    "  vote_counts  uint8 array: the votes for the cell's leading origin, 0..64\n"
    "  voting       uint8 array: the pixels of the cell that voted at all, 0..64\n"
    "  main_grid    (x, y), the image's main grid (jpeg_grid_x, jpeg_grid_y), or None\n"
    "  regions      a list of dicts {x, y, width, height, grid_x, grid_y, log10_nfa}, the\n"
    "               scanner's jpeg_grid_regions: grid_x and grid_y None for a region\n"
    "               without a grid\n"
    "  region_cells uint16 array: the region each cell belongs to, as 1 + its index in\n"
    "               regions, 0 for none (the region's shape; its box holds it)\n"
    "\n"
    "A wrong dtype raises TypeError, a wrong shape ValueError, as analyse() does.\n";

// The dict of an image's vote map and regions; the workspace's history and region parts are
// used and kept. Called without the GIL for the analysis, with it for the dict.
pybind11::dict grid_map_of(const ImageView& rgb, scan::ScanWorkspace& workspace);

}  // namespace ombrel::python
