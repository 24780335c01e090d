// A read-only view of an 8-bit image held by its owner: the form in which every analysis takes
// its pixels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ombrel {

// Width and height above this are refused: every table of the analysis is sized for sides of at
// most 65535.
inline constexpr std::int32_t MAX_DIMENSION = 65535;

// Rows of `width` pixels, `stride` bytes apart (at least channels x width), the first pixel at
// `pixels`. Three channels are R, G, B in that order; one channel is grey. Offsets are 64-bit:
// a legal image can be 12.9 GB.
struct ImageView {
  const std::uint8_t* pixels = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::size_t stride = 0;
  std::int32_t channels = 3;
};

}  // namespace ombrel
