// Fuzz target: the scan of one file from its bytes, PNG decoding first of all, then the
// analysis of whatever it decodes to; the memory it took must stay within what the file can
// really decode to.
#include <cstddef>
#include <cstdint>
#include <span>

#include "colour/round_trip_map.hpp"
#include "fuzz_target.hpp"
#include "library/file_scan.hpp"
#include "png_memory_bound.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  // A fresh workspace for every input, so that what it holds afterwards is this file's.
  ombrel::ScanWorkspace workspace;
  ombrel::ScanRecord record;
  ombrel::scan_image_bytes(file, ombrel::colour_model(), workspace, record);
  if (!ombrel::has_png_signature(file)) return 0;
  ombrel::fuzzing::require(
      ombrel::fuzzing::scan_memory_used(workspace) <= ombrel::fuzzing::scan_memory_bound(file),
      "the scan of a PNG file held more than the file can decode to");
  return 0;
}
