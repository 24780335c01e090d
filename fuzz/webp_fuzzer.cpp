// Fuzz target: the scan of one file from its bytes, WebP decoding through libwebp first of all,
// then the analysis of whatever it decodes to. The memory it kept must stay within what the
// decoder lets a file of its size claim: 65536 pixels a byte, at most 65535 x 65535.
#include "decoded_scan.hpp"
#include "input/webp_input.hpp"

namespace {

constexpr std::uint64_t PIXELS_PER_BYTE = 65536;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ombrel::fuzzing::check_decoded_scan(
      std::span<const std::uint8_t>(data, size),
      [](std::span<const std::uint8_t> f) { return ombrel::has_webp_signature(f); },
      [](std::span<const std::uint8_t> f) {
        return ombrel::fuzzing::decoded_bound(PIXELS_PER_BYTE * f.size(), 0, f.size());
      },
      "the scan of a WebP file held more than the file may claim",
      "a WebP failure line holds a line feed");
  return 0;
}
