// Fuzz target: the scan of one file from its bytes, the PNM family's header rules and decoding
// first of all, then the analysis of whatever it decodes to; the memory it took must stay
// within what the file can hold. Every sample of a PNM file is stored as it is, at least one
// byte each, so a file of n bytes decodes to at most n pixels.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/build_forms.hpp"
#include "colour/round_trip_map.hpp"
#include "fuzz_target.hpp"
#include "input/pnm_input.hpp"
#include "scan/file_scan.hpp"
#include "scan/workspace_memory.hpp"

namespace {

// The census's group tables and the small buffers of a scan (and, in the straightforward
// forms, the census's counter for every colour).
constexpr std::size_t FIXED_BOUND =
    (std::size_t{3} << 20) + (ombrel::STRAIGHTFORWARD_FORMS ? sizeof(std::uint32_t) << 24 : 0);
// A decoded pixel: 3 bytes of RGB, 2 of census (and the straightforward forms' YCbCr copy).
constexpr std::size_t BYTES_PER_PIXEL = ombrel::STRAIGHTFORWARD_FORMS ? 5 + 3 : 5;
// The profiles' words for each row and column of an image of at most 65535 x 65535, and the
// scale table of a maxval up to 65535.
constexpr std::size_t SIDE_BOUND = 2 * 64 * 65536 + 65536;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  ombrel::scan::ScanWorkspace workspace;
  ombrel::scan::ScanRecord record;
  ombrel::scan::scan_image_bytes(file, ombrel::colour_model(), workspace, record);
  if (!ombrel::is_pnm_decoder_input(file)) return 0;
  ombrel::fuzzing::require(ombrel::scan::workspace_bytes(workspace) <=
                               FIXED_BOUND + BYTES_PER_PIXEL * size + SIDE_BOUND,
                           "the scan of a PNM file held more than the file can decode to");
  ombrel::fuzzing::require(record.error.empty() || record.error.find('\n') == std::string::npos,
                           "a PNM failure line holds a line feed");
  return 0;
}
