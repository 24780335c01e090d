// Fuzz target: the scan of one file from its bytes, TIFF decoding through libtiff first of all,
// then the analysis of whatever it decodes to. The memory it kept must stay within what the
// file can expand to: no compression the decoder takes expands its data more than LZW, about
// 3640 times, and a sample takes at least one bit.
#include "decoded_scan.hpp"
#include "input/tiff_input.hpp"

namespace {

constexpr std::uint64_t MAX_EXPANSION = 3641;
// The block buffer holds at most a strip of the image (up to 8 bytes a pixel) or a tile of up
// to 1024 x 1024 such pixels.
constexpr std::size_t BLOCK_BYTES_PER_PIXEL = 8;
constexpr std::size_t TILE_BOUND = std::size_t{1024} * 1024 * 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ombrel::fuzzing::check_decoded_scan(
      std::span<const std::uint8_t>(data, size),
      [](std::span<const std::uint8_t> f) { return ombrel::has_tiff_signature(f); },
      [](std::span<const std::uint8_t> f) {
        const std::uint64_t pixels = std::min(ombrel::fuzzing::MAX_DECODED_PIXELS,
                                              8 * MAX_EXPANSION * std::uint64_t{f.size()});
        return ombrel::fuzzing::decoded_bound(
            pixels, BLOCK_BYTES_PER_PIXEL * static_cast<std::size_t>(pixels) + TILE_BOUND,
            f.size());
      },
      "the scan of a TIFF file held more than the file can decode to",
      "a TIFF failure line holds a line feed");
  return 0;
}
