// Random RGB images of their own for the tests of the fast forms: 8 x 8 blocks at an offset of
// their own (so that the grid evidence and the shifts are not all neutral), noise, greys, and
// a flat patch of one colour (so that the census removes a frequent colour).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/types.hpp"

namespace ombrel::testing {

struct RgbImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::size_t stride = 0;
  std::vector<std::uint8_t> bytes;

  RgbImage(std::int32_t w, std::int32_t h, std::size_t padding = 0)
      : width(w),
        height(h),
        stride(3 * static_cast<std::size_t>(w) + padding),
        bytes(stride * static_cast<std::size_t>(h) + 1, 0) {}
  std::uint8_t* pixel(std::int32_t x, std::int32_t y) {
    return bytes.data() + static_cast<std::size_t>(y) * stride + 3 * static_cast<std::size_t>(x);
  }
  // `colour` is an index (R << 16) | (G << 8) | B, as the colour map counts colours.
  void set(std::int32_t x, std::int32_t y, std::uint32_t colour) {
    std::uint8_t* p = pixel(x, y);
    p[0] = static_cast<std::uint8_t>(colour >> 16);
    p[1] = static_cast<std::uint8_t>(colour >> 8);
    p[2] = static_cast<std::uint8_t>(colour);
  }
  ImageView view() const { return ImageView{bytes.data(), width, height, stride}; }
};

inline RgbImage random_blocky_image(std::int32_t w, std::int32_t h, std::mt19937& rng,
                                    std::size_t padding = 0) {
  RgbImage im(w, h, padding);
  const auto ox = static_cast<std::int32_t>(rng() % 8);
  const auto oy = static_cast<std::int32_t>(rng() % 8);
  const auto noise = 1u + rng() % 16;
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      std::uint8_t* p = im.pixel(x, y);
      const auto bx = static_cast<std::uint32_t>((x + 8 - ox) / 8);
      const auto by = static_cast<std::uint32_t>((y + 8 - oy) / 8);
      const std::uint32_t base = (bx * 2654435761u) ^ (by * 40503u);
      if (x < w / 4 && y < h / 4) {
        p[0] = 30, p[1] = 140, p[2] = 220;  // the flat patch
      } else if (rng() % 16 == 0) {
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(rng());  // a grey
      } else {
        for (std::size_t c = 0; c < 3; ++c) {
          p[c] = static_cast<std::uint8_t>(((base >> (8 * c)) & 127u) + 40u + rng() % noise);
        }
      }
    }
  }
  return im;
}

// `im` as a PPM file's bytes: the header, then its rows without their padding.
inline std::string ppm_of(const RgbImage& im) {
  std::string s = "P6\n" + std::to_string(im.width) + " " + std::to_string(im.height) + "\n255\n";
  for (std::int32_t y = 0; y < im.height; ++y) {
    const auto* row =
        reinterpret_cast<const char*>(im.bytes.data() + static_cast<std::size_t>(y) * im.stride);
    s.append(row, 3 * static_cast<std::size_t>(im.width));
  }
  return s;
}

}  // namespace ombrel::testing
