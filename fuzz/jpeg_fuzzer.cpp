// Fuzz target: JPEG decoding of arbitrary bytes, the coding read from the file and the match
// of its tables against the IJG qualities. A decode either ends in one error line or gives a
// view that lies within the scratch, with no more pixels than the file's bytes can code.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_target.hpp"
#include "input/jpeg_input.hpp"
#include "library/jpeg_quality.hpp"

namespace {

using ombrel::fuzzing::require;

// Each component's blocks cover at least a sixteenth of the image (sampling factors are 1 to
// 4 across and down), and the decoder refuses more than 8 blocks per byte of file.
constexpr std::uint64_t MAX_PIXELS_PER_BYTE = 8 * 64 * 16;

void check_image(std::span<const std::uint8_t> file, const ombrel::JpegResult& r,
                 const ombrel::JpegScratch& scratch) {
  const ombrel::ImageView& v = r.rgb;
  require(v.width > 0 && v.width <= ombrel::MAX_DIMENSION, "width within 1..65535");
  require(v.height > 0 && v.height <= ombrel::MAX_DIMENSION, "height within 1..65535");
  require(v.channels == 3 && v.stride == 3 * static_cast<std::size_t>(v.width), "RGB rows");
  const std::size_t pixels = static_cast<std::size_t>(v.width) * static_cast<std::size_t>(v.height);
  require(pixels <= file.size() * MAX_PIXELS_PER_BYTE, "no more pixels than the bytes code");
  require(v.pixels == scratch.pixels.data() && scratch.pixels.size() >= 3 * pixels,
          "the view lies in the scratch");
  // Every byte is read, so that the sanitizers see a view reaching past what was written.
  const ombrel::ImageView& g = r.grey;
  require(g.pixels == nullptr || (g.channels == 1 && g.width == v.width && g.height == v.height),
          "a grey view matches the RGB one");
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = v.pixels + 3 * i;
    if (g.pixels != nullptr) {
      require(p[0] == g.pixels[i] && p[1] == g.pixels[i] && p[2] == g.pixels[i],
              "grey repeated in all three channels");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One scratch for every input, as a worker reuses its own from file to file.
  static ombrel::JpegScratch scratch;
  const std::span<const std::uint8_t> file(data, size);
  const ombrel::JpegResult r = ombrel::decode_jpeg(file, scratch);
  if (!r.error.empty()) {
    require(r.rgb.pixels == nullptr, "no view after an error");
    require(r.error.find('\n') == std::string::npos, "one error line");
    return 0;
  }
  check_image(file, r, scratch);
  if (const auto q = ombrel::file_ijg_quality(r.coding)) {
    require(r.coding.luma == ombrel::ijg_table(*q, false) ||
                r.coding.luma == ombrel::extended_ijg_table(*q, false),
            "a quality only for the IJG luma table");
  }
  return 0;
}
