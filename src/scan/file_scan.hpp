// The analysis of one file of a scan, whatever its format, into one record.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "colour/round_trip_map.hpp"
#include "history/history.hpp"
#include "input/jpeg_input.hpp"
#include "input/png_input.hpp"
#include "library/analyse.hpp"
#include "library/load.hpp"
#include "scan/grid_maps.hpp"
#include "scan/records.hpp"

namespace ombrel::scan {

// The working storage of one worker thread, reused from file to file.
struct ScanWorkspace {
  bool with_history = false;  // --history: the history analysis after the detector's
  HistoryWorkspace history;
  RegionScan regions;               // with the history: its regions
  const MapOutput* maps = nullptr;  // --map: where the maps go, and
  std::string map_name;             // the name of the current input's map
  Workspace analysis;
  PngScratch png;
  JpegScratch jpeg;
  FileBuffer file;  // the file's bytes; its block grows to the largest file seen
};

// Decides the format by the file's first bytes, decodes and analyses it, and fills the
// record's format, size and analysis, or its error. The path is left as it is.
void scan_image_bytes(std::span<const std::uint8_t> file, const ColourModel& model,
                      ScanWorkspace& workspace, ScanRecord& record);

// Loads the file at `path` (regular files only, so a FIFO never blocks) and scans it. Never
// throws: whatever goes wrong becomes the record's error.
ScanRecord scan_file(const std::string& path, const ColourModel& model, ScanWorkspace& workspace);

}  // namespace ombrel::scan
