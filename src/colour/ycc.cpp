// Conversion of a whole RGB image to YCbCr.
#include "colour/ycc.hpp"

namespace ombrel {

void convert_to_ycc(const YccTables& t, const ImageView& rgb, std::uint8_t* out) {
  const auto w = static_cast<std::size_t>(rgb.width > 0 ? rgb.width : 0);
  for (std::int32_t y = 0; y < rgb.height; ++y) {
    const std::uint8_t* src = rgb.pixels + static_cast<std::size_t>(y) * rgb.stride;
    std::uint8_t* dst = out + static_cast<std::size_t>(y) * rgb.stride;
    for (std::size_t x = 0; x < w; ++x) {
      const Ycc c = rgb_to_ycc(t, Rgb{src[3 * x], src[3 * x + 1], src[3 * x + 2]});
      dst[3 * x] = c.y;
      dst[3 * x + 1] = c.cb;
      dst[3 * x + 2] = c.cr;
    }
  }
}

}  // namespace ombrel
