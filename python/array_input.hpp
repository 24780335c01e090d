// NumPy-style arrays (any strides, 8- or 16-bit samples, RGB or grey) as the 8-bit RGB view
// the analysis reads.
#pragma once

#include <cstdint>
#include <vector>

#include "base/types.hpp"
#include "library/rows.hpp"

namespace ombrel::python {

// Where the samples of an array of shape (height, width, channels) lie. Strides are in bytes
// and may be negative or zero, as NumPy views allow; 16-bit samples are in native byte order.
struct ArrayLayout {
  const std::uint8_t* data = nullptr;  // sample (0, 0, 0)
  std::int64_t height = 0;
  std::int64_t width = 0;
  std::int32_t channels = 3;      // 3 (R, G, B) or 1 (grey)
  std::int32_t sample_bytes = 1;  // 1 (uint8) or 2 (uint16)
  bool narrow = false;            // 16-bit samples holding 8-bit values (bits=8)
  std::int64_t row_stride = 0;
  std::int64_t pixel_stride = 0;
  std::int64_t channel_stride = 0;
};

// The converted image of an array that cannot be read in place; one per thread, reused, so it
// grows to the largest such image and then allocates no more.
struct ArrayScratch {
  std::vector<std::uint8_t> rgb;
};

// True when the analysis can read the array's own memory: 8-bit RGB whose three samples of a
// pixel are adjacent, pixels adjacent along a row, and rows one after another at a stride of at
// least a row's bytes.
bool reads_in_place(const ArrayLayout& array);

// The array as the analysis's 8-bit RGB view: the array's own memory when it reads in place,
// else a copy made row by row into `scratch`, with grey samples repeated into R, G and B and
// 16-bit samples scaled as the PNG decoder scales them. The view is valid while the array and
// the scratch are. Height and width must be at most MAX_DIMENSION. Throws std::bad_alloc when
// the scratch cannot grow.
ImageView rgb_view(const ArrayLayout& array, ArrayScratch& scratch);

// The array's rows for an analysis a band at a time: its own memory when it reads in place,
// else made band by band as rgb_view converts them, so that no copy of the whole image is
// made (a broadcast view of a few bytes may stand for a 12.9 GB image). The source refers to
// `array`, which must outlive it.
RowSource array_rows(const ArrayLayout& array);

}  // namespace ombrel::python
