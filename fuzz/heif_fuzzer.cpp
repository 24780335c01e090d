// Fuzz target: the scan of one file from its bytes, HEIF and AVIF decoding through libheif
// first of all, then the analysis of whatever it decodes to. The memory it kept must stay
// within what the decoder lets a file of its size claim: 65536 pixels a byte, at most 65535 x
// 65535, and the scale table of 16-bit samples.
#include "decoded_scan.hpp"
#include "input/heif_input.hpp"

namespace {

constexpr std::uint64_t PIXELS_PER_BYTE = 65536;
constexpr std::size_t SCALE_TABLE_BOUND = 65536;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ombrel::fuzzing::check_decoded_scan(
      std::span<const std::uint8_t>(data, size),
      [](std::span<const std::uint8_t> f) {
        return ombrel::heif_kind(f) != ombrel::HeifKind::NONE;
      },
      [](std::span<const std::uint8_t> f) {
        return ombrel::fuzzing::decoded_bound(PIXELS_PER_BYTE * f.size(), SCALE_TABLE_BOUND,
                                              f.size());
      },
      "the scan of a HEIF file held more than the file may claim",
      "a HEIF failure line holds a line feed");
  return 0;
}
