// Fuzz target: the scan of one file from its bytes, PNG decoding first of all, then the
// analysis of whatever it decodes to.
#include <cstddef>
#include <cstdint>
#include <span>

#include "colour/round_trip_map.hpp"
#include "scan/file_scan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One workspace for every input, as a worker reuses its own from file to file.
  static ombrel::scan::ScanWorkspace workspace;
  ombrel::scan::ScanRecord record;
  ombrel::scan::scan_image_bytes(std::span<const std::uint8_t>(data, size), ombrel::colour_model(),
                                 workspace, record);
  return 0;
}
