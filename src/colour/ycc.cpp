// Conversion of RGB pixels to YCbCr, row by row or a whole image at once.
#include "colour/ycc.hpp"

namespace ombrel {

void convert_row_to_ycc(const PackedYccTables& p, const std::uint8_t* rgb, std::size_t width,
                        std::uint8_t* out) {
  for (std::size_t i = 0; i < 3 * width; i += 3) {
    const std::uint8_t r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
    // Y gathers in the low 32 bits and Cb in the high 32. For black the two sums are 32768 and
    // 8421375, which shift down to 0 and 128.
    const std::uint64_t y_cb = p.r_y_cb[r] + p.g_y_cb[g] + p.b_y_cb[b];
    const std::int32_t cr = p.r_cr[r] + p.g_cr[g] + p.b_cr[b];
    out[i] = static_cast<std::uint8_t>(y_cb >> SCALE_BITS);
    out[i + 1] = static_cast<std::uint8_t>(y_cb >> (32 + SCALE_BITS));
    out[i + 2] = static_cast<std::uint8_t>(cr >> SCALE_BITS);
  }
}

void convert_to_ycc(const YccTables& t, const ImageView& rgb, std::uint8_t* out) {
  const PackedYccTables packed = pack_ycc_tables(t);
  // A negative width would become a huge size_t, so it counts as an empty row.
  const auto w = static_cast<std::size_t>(rgb.width > 0 ? rgb.width : 0);
  for (std::int32_t y = 0; y < rgb.height; ++y) {
    // Both images share this offset, so any padding after a row stays unwritten in out.
    const std::size_t offset = static_cast<std::size_t>(y) * rgb.stride;
    convert_row_to_ycc(packed, rgb.pixels + offset, w, out + offset);
  }
}

}  // namespace ombrel
