// What a scan asks of the analysis of every file: set once from its options and passed down
// with each call, never kept in a worker's scratch memory.
#pragma once

#include <atomic>
#include <cstddef>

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
  // The most threads the analysis of one large image starts (threads_for_image decides how
  // many): 1 for a scan's workers, which each analyse a file of their own; more for a caller
  // that analyses one file at a time, as the Python module's analyse_file.
  std::size_t image_threads = 1;
};

// What the library's analysis of each file is asked for: the regions over the whole image,
// with or without a map, so a paste off the centre of a large picture is found as one in
// its centre is.
inline FileSettings file_settings_of(const ScanSettings& s) {
  return FileSettings{
      .history = s.history,
      .regions = RegionArea::WHOLE_IMAGE,
      .stop = s.stop,
      .image_threads = s.image_threads};
}

}  // namespace ombrel::scan
