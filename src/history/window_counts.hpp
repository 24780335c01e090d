// Per-window statistics of the luma for the grid tests: for every position of an 8 x 8
// window, how many of its AC coefficients are zero, and how many lie near an integer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ombrel {

// An AC coefficient counts as zero below this magnitude. Just under one half: coefficients
// (0, 4), (4, 0) and (4, 4) of integer pixels are multiples of 1/8 and can be exactly 1/2,
// which must count the same in every arithmetic.
inline constexpr float ZERO_MAGNITUDE = 0.499f;
// An AC coefficient counts as near an integer within this distance of one.
inline constexpr float NEAR_INTEGER_DISTANCE = 0.2f;

// Planes of this many extra floats (or bytes) past the last used column let the kernels
// run whole vectors to the end of a row.
inline constexpr std::size_t ROW_PADDING = 64;
std::size_t padded_stride(std::int32_t width);

// The outputs, one byte per window position (x, y), 0 <= x <= width - 8, 0 <= y <= height - 8,
// at row y, column x:
//   key = 2 x (AC coefficients of magnitude below ZERO_MAGNITUDE), plus 1 when the window is
//         constant along each of its rows or along each of its columns (then it has at least
//         56 zeros wherever the blocks lie, and must not decide a vote);
//   near_integer = AC coefficients within NEAR_INTEGER_DISTANCE of an integer.
// A null plane is not computed: the near-integer counts cost nearly as much as the keys and
// are needed only where the zero test finds no grid.
struct WindowCountPlanes {
  std::uint8_t* key = nullptr;
  std::uint8_t* near_integer = nullptr;
  std::size_t stride = 0;  // at least padded_stride(width)
};

// Rows of the one-dimensional transforms: a ring of eight luma rows, each transformed at
// every horizontal position. Sized by count_windows; reused from image to image.
struct WindowScratch {
  std::vector<float> rows;  // [ring row][horizontal frequency][position]
};

// `luma` holds `height` rows of `width` samples (luma less 128), `luma_stride` floats apart,
// each row readable (any values) up to padded_stride(width) floats. Needs width and height
// of at least 8. Vectorised; dispatches to the best instruction set of the machine.
void count_windows(const float* luma, std::size_t luma_stride, std::int32_t width,
                   std::int32_t height, WindowScratch& scratch, const WindowCountPlanes& out);

// The same counts straight from the definition (a double-precision transform per window).
void count_windows_reference(const float* luma, std::size_t luma_stride, std::int32_t width,
                             std::int32_t height, const WindowCountPlanes& out);

}  // namespace ombrel
