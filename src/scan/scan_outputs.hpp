// What ombrel-scan writes of each image beside its record, on the worker that analysed it:
// with --map (or --report and --history) its grid map, with --report its thumbnail.
#pragma once

#include "ombrel/scan_engine.hpp"
#include "scan/grid_maps.hpp"
#include "scan/report.hpp"

namespace ombrel::scan {

// The settings of a scan with the history or not, whose workers write each image's grid map
// into `maps` (with the history) and its thumbnail into `report`; with neither, none.
ScanSettings scan_settings(bool history, const MapOutput* maps, const ReportOutput* report);

}  // namespace ombrel::scan
