// The table of green offsets behind the exact luma, and the conversion of pixel rows.
#include "history/exact_luma.hpp"

#include <algorithm>
#include <cstdlib>

#include "colour/ycc.hpp"

namespace ombrel {
namespace {

ExactLumaTable build_exact_luma_table() {
  ExactLumaTable table;
  std::fill(table.green_offset.begin(), table.green_offset.end(), NO_OFFSET);
  const YccTables& t = YCC_TABLES;
  for (std::size_t cb = 0; cb < 256; ++cb) {
    for (std::size_t cr = 0; cr < 256; ++cr) {
      // The same sums as ycc_to_rgb, before its range limit.
      const std::int32_t a_r = t.cr_to_r[cr];
      const std::int32_t a_g = (t.cb_to_g[cb] + t.cr_to_g[cr]) >> SCALE_BITS;
      const std::int32_t a_b = t.cb_to_b[cb];
      // Differences beyond -255..255 (up to about 315) need a channel outside 0..255.
      const std::int32_t red_green = a_r - a_g, blue_green = a_b - a_g;
      if (std::abs(red_green) > 255 || std::abs(blue_green) > 255) continue;
      const auto index =
          static_cast<std::size_t>((red_green + 255) * DIFFERENCE_RANGE + (blue_green + 255));
      table.green_offset[index] = static_cast<std::int16_t>(a_g);
    }
  }
  return table;
}

// The weights of the weighted-sum luma for colours no conversion produced.
constexpr float WEIGHT_R = 0.299f;
constexpr float WEIGHT_G = 0.587f;
constexpr float WEIGHT_B = 0.114f;
constexpr float LUMA_CENTRE = 128.0f;

}  // namespace

const ExactLumaTable& exact_luma_table() {
  static const ExactLumaTable table = build_exact_luma_table();
  return table;
}

void luma_row(const ExactLumaTable& table, const std::uint8_t* pixels, std::int32_t channels,
              std::size_t width, float* luma, std::uint8_t* flags) {
  if (channels == 1) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t v = pixels[x];
      luma[x] = static_cast<float>(v) - LUMA_CENTRE;
      flags[x] = (v == 0 || v == 255) ? PIXEL_CLIPPED : 0;
    }
    return;
  }
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint8_t* p = pixels + 3 * x;
    const int r = p[0], g = p[1], b = p[2];
    const int y = exact_luma(table, r, g, b);
    std::uint8_t f = (std::min({r, g, b}) == 0 || std::max({r, g, b}) == 255) ? PIXEL_CLIPPED : 0;
    if (y != INEXACT_LUMA) {
      luma[x] = static_cast<float>(y) - LUMA_CENTRE;
    } else {
      luma[x] = WEIGHT_R * static_cast<float>(r) + WEIGHT_G * static_cast<float>(g) +
                WEIGHT_B * static_cast<float>(b) - LUMA_CENTRE;
      f |= PIXEL_INEXACT;
    }
    flags[x] = f;
  }
}

}  // namespace ombrel
