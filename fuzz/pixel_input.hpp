// The input layout of the targets that analyse arbitrary pixels: the first byte gives the width
// (1 to 256), the low bit of the second whether the pixels are grey, and the rest are the
// pixels, as many whole rows as there are bytes for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/types.hpp"

namespace ombrel::fuzzing {

// The image of an input, or nothing when it holds no whole row.
inline std::optional<ImageView> pixels_of(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return std::nullopt;
  const std::int32_t width = data[0] + 1;
  const std::int32_t channels = (data[1] & 1) != 0 ? 1 : 3;
  const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  const auto height = static_cast<std::int32_t>((size - 2) / stride);
  if (height == 0) return std::nullopt;
  return ImageView{data + 2, width, height, stride, channels};
}

}  // namespace ombrel::fuzzing
