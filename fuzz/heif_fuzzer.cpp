// Fuzz target: the scan of one file from its bytes, HEIF and AVIF decoding through libheif first of all,
// then the analysis of whatever it decodes to. The memory it kept must stay within what the
// decoder lets a file of its size claim: 65536 pixels a byte, at most 65535 x 65535.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/build_forms.hpp"
#include "colour/round_trip_map.hpp"
#include "fuzz_target.hpp"
#include "input/heif_input.hpp"
#include "scan/file_scan.hpp"
#include "scan/workspace_memory.hpp"

namespace {

constexpr std::size_t FIXED_BOUND =
    (std::size_t{3} << 20) + (ombrel::STRAIGHTFORWARD_FORMS ? sizeof(std::uint32_t) << 24 : 0);
constexpr std::uint64_t PIXELS_PER_BYTE = 65536;
constexpr std::uint64_t MAX_PIXELS = std::uint64_t{65535} * 65535;
// A decoded pixel: 3 bytes of RGB, 2 of census (and the straightforward forms' YCbCr copy).
constexpr std::size_t BYTES_PER_PIXEL = ombrel::STRAIGHTFORWARD_FORMS ? 5 + 3 : 5;
constexpr std::size_t SIDE_BOUND = 2 * 64 * 65536;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  ombrel::scan::ScanWorkspace workspace;
  ombrel::scan::ScanRecord record;
  ombrel::scan::scan_image_bytes(file, ombrel::colour_model(), workspace, record);
  if (ombrel::heif_kind(file) == ombrel::HeifKind::NONE) return 0;
  const auto pixels =
      static_cast<std::size_t>(std::min(MAX_PIXELS, PIXELS_PER_BYTE * std::uint64_t{size}));
  ombrel::fuzzing::require(ombrel::scan::workspace_bytes(workspace) <=
                               FIXED_BOUND + BYTES_PER_PIXEL * pixels + SIDE_BOUND + size,
                           "the scan of a HEIF file held more than the file may claim");
  ombrel::fuzzing::require(record.error.find('\n') == std::string::npos,
                           "a HEIF failure line holds a line feed");
  return 0;
}
