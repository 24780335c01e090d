// What a scan asks of the analysis of every file: set once from its options and passed down
// with each call, never kept in a worker's scratch memory.
#pragma once

#include <atomic>

#include "ombrel/file_analysis.hpp"

namespace ombrel::scan {

struct MapOutput;
struct ReportOutput;

struct ScanSettings {
  bool history = false;             // the compression history, and its regions, after the verdict
  const MapOutput* maps = nullptr;  // with the history: where each file's grid map goes
  // Set when the scan stops: a JPEG decode in progress is abandoned and its file not scanned
  // (none: never).
  const std::atomic<bool>* stop = nullptr;
  const ReportOutput* report = nullptr;  // --report: where each image's thumbnail goes
};

// What the library's analysis of each file is asked for: the regions over the whole image
// when they are drawn in a map.
inline FileSettings file_settings_of(const ScanSettings& s) {
  return FileSettings{
      .history = s.history,
      .regions = s.maps != nullptr ? RegionArea::WHOLE_IMAGE : RegionArea::HISTORY_AREA,
      .stop = s.stop};
}

}  // namespace ombrel::scan
