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

// The samples of an image in any layout an array library gives them (a NumPy array of shape
// (height, width, channels), for instance): 8- or 16-bit, RGB or grey, with a stride in bytes
// for each dimension, which may be negative or zero. 16-bit samples are in native byte order and
// are scaled to 8 bits as a 16-bit PNG's are (v * 255 / 65535, rounded), unless `narrow` says
// that they hold 8-bit values (at most 255, checked by the caller), which are taken as they are.
struct SampleView {
  const std::uint8_t* data = nullptr;  // sample (0, 0, 0)
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t channels = 3;      // 3 (R, G, B) or 1 (grey)
  std::int32_t sample_bytes = 1;  // 1 or 2
  bool narrow = false;
  std::int64_t row_stride = 0;
  std::int64_t pixel_stride = 0;
  std::int64_t channel_stride = 0;  // not read for grey samples
};

}  // namespace ombrel
