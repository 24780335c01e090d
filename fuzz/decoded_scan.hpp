// The check the fuzz targets of the decoded formats share (PNM, TIFF, WebP, HEIF): the scan of
// one file from its bytes in a fresh workspace, then, for a file of the target's format, the
// memory the workspace kept within a bound worked out from the file apart from the decoder,
// and a failure line of one line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/build_forms.hpp"
#include "colour/round_trip_map.hpp"
#include "fuzz_target.hpp"
#include "library/file_scan.hpp"
#include "library/workspace_memory.hpp"

namespace ombrel::fuzzing {

// The census's group tables and the small buffers of a scan (and, in the straightforward
// forms, the census's counter for every colour).
inline constexpr std::size_t DECODED_FIXED_BOUND =
    (std::size_t{3} << 20) + (STRAIGHTFORWARD_FORMS ? sizeof(std::uint32_t) << 24 : 0);
// A decoded pixel: 3 bytes of RGB, 2 of census (and the straightforward forms' YCbCr copy).
inline constexpr std::size_t DECODED_BYTES_PER_PIXEL = STRAIGHTFORWARD_FORMS ? 5 + 3 : 5;
// The profiles' words for each row and column of an image of at most 65535 x 65535.
inline constexpr std::size_t DECODED_SIDE_BOUND = 2 * 64 * 65536;
inline constexpr std::uint64_t MAX_DECODED_PIXELS = std::uint64_t{65535} * 65535;

// What a scan may keep for a file that decodes to at most `pixels` pixels, with `extra` bytes
// of the decoder's own buffers beside them.
inline std::size_t decoded_bound(std::uint64_t pixels, std::size_t extra, std::size_t file_size) {
  const auto p = static_cast<std::size_t>(std::min(pixels, MAX_DECODED_PIXELS));
  return DECODED_FIXED_BOUND + DECODED_BYTES_PER_PIXEL * p + DECODED_SIDE_BOUND + extra + file_size;
}

// Scans `file`; for one `is_format` takes, the bound (a function of the file) must hold.
template <typename IsFormat, typename Bound>
void check_decoded_scan(std::span<const std::uint8_t> file, IsFormat is_format, Bound bound,
                        const char* held_too_much, const char* line_of_two) {
  ScanWorkspace workspace;
  ScanRecord record;
  scan_image_bytes(file, colour_model(), workspace, record);
  if (!is_format(file)) return;
  require(workspace_bytes(workspace) <= bound(file), held_too_much);
  require(record.error.find('\n') == std::string::npos, line_of_two);
}

}  // namespace ombrel::fuzzing
