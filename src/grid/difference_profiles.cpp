// One pass over the YCbCr image: each pixel against its left and its upper neighbour.
#include "grid/difference_profiles.hpp"

namespace ombrel {

namespace {

// A difference of two bytes squared: at most 255^2, so a sum of 65535 terms stays below
// 2^32 and never wraps.
inline std::uint32_t squared_step(std::uint8_t a, std::uint8_t b) {
  const int d = static_cast<int>(a) - static_cast<int>(b);
  return static_cast<std::uint32_t>(d * d);
}

}  // namespace

void accumulate_difference_profiles(const ImageView& ycc, DifferenceProfiles& profiles) {
  const auto w = static_cast<std::size_t>(ycc.width > 0 ? ycc.width : 0);
  const auto h = static_cast<std::size_t>(ycc.height > 0 ? ycc.height : 0);
  for (auto& p : profiles.column) p.assign(w, 0);
  for (auto& p : profiles.row) p.assign(h, 0);
  if (w == 0 || h == 0) return;

  std::uint32_t* col_y = profiles.column[0].data();
  std::uint32_t* col_cb = profiles.column[1].data();
  std::uint32_t* col_cr = profiles.column[2].data();
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* cur = ycc.pixels + y * ycc.stride;
    if (y > 0) {
      const std::uint8_t* up = cur - ycc.stride;
      std::uint32_t sum_y = 0, sum_cb = 0, sum_cr = 0;
      for (std::size_t i = 0; i < 3 * w; i += 3) {
        sum_y += squared_step(cur[i], up[i]);
        sum_cb += squared_step(cur[i + 1], up[i + 1]);
        sum_cr += squared_step(cur[i + 2], up[i + 2]);
      }
      profiles.row[0][y] = sum_y;
      profiles.row[1][y] = sum_cb;
      profiles.row[2][y] = sum_cr;
    }
    for (std::size_t x = 1; x < w; ++x) {
      const std::uint8_t* px = cur + 3 * x;
      col_y[x] += squared_step(px[0], px[-3]);
      col_cb[x] += squared_step(px[1], px[-2]);
      col_cr[x] += squared_step(px[2], px[-1]);
    }
  }
}

}  // namespace ombrel
