// The in-place test and the row-by-row conversion of samples to 8-bit RGB.
#include "library/sample_rows.hpp"

#include <cstddef>
#include <cstring>

#include "input/png_input.hpp"

namespace ombrel {

namespace {

constexpr std::int64_t RGB_BYTES = 3;

struct Sample8 {
  static std::uint8_t read(const std::uint8_t* p) { return *p; }
};

// The same scaling as 16-bit PNG samples get, so an array and the PNG of its samples give one
// record. A NumPy view need not be aligned, hence the copy.
struct Sample16 {
  static std::uint8_t read(const std::uint8_t* p) {
    std::uint16_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return scale_16_to_8(v);
  }
};

// 16-bit samples that hold 8-bit values (checked to be at most 255 before), taken as they are.
struct Sample16Narrow {
  static std::uint8_t read(const std::uint8_t* p) {
    std::uint16_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return static_cast<std::uint8_t>(v);
  }
};

// One row of `width` pixels from `src` (first sample of the row) to packed RGB at `dst`. Grey
// rows are expanded the way the PNG decoder expands grey images: R = G = B.
template <typename Sample, bool GREY>
void convert_row(const std::uint8_t* src, std::ptrdiff_t pixel_stride,
                 std::ptrdiff_t channel_stride, std::size_t width, std::uint8_t* dst) {
  // Positions are computed from the index, never stepped past the last pixel: with negative
  // strides a pointer one step beyond would lie outside the array.
  for (std::size_t x = 0; x < width; ++x, dst += RGB_BYTES) {
    const std::uint8_t* p = src + static_cast<std::ptrdiff_t>(x) * pixel_stride;
    if constexpr (GREY) {
      const std::uint8_t v = Sample::read(p);
      dst[0] = v;
      dst[1] = v;
      dst[2] = v;
    } else {
      dst[0] = Sample::read(p);
      dst[1] = Sample::read(p + channel_stride);
      dst[2] = Sample::read(p + 2 * channel_stride);
    }
  }
}

template <typename Sample, bool GREY>
void convert_rows(const SampleView& a, std::int64_t first, std::int64_t count, std::uint8_t* out) {
  const auto width = static_cast<std::size_t>(a.width);
  const auto row_bytes = static_cast<std::size_t>(RGB_BYTES * a.width);
  for (std::int64_t y = first; y < first + count; ++y, out += row_bytes) {
    convert_row<Sample, GREY>(a.data + y * a.row_stride, a.pixel_stride, a.channel_stride, width,
                              out);
  }
}

void convert_any_rows(const SampleView& a, std::int64_t first, std::int64_t count,
                      std::uint8_t* out) {
  const bool grey = a.channels == 1;
  if (a.sample_bytes == 1) {
    grey ? convert_rows<Sample8, true>(a, first, count, out)
         : convert_rows<Sample8, false>(a, first, count, out);
  } else if (a.narrow) {
    grey ? convert_rows<Sample16Narrow, true>(a, first, count, out)
         : convert_rows<Sample16Narrow, false>(a, first, count, out);
  } else {
    grey ? convert_rows<Sample16, true>(a, first, count, out)
         : convert_rows<Sample16, false>(a, first, count, out);
  }
}

void make_rows(const void* layout, std::int32_t first, std::int32_t count, std::uint8_t* out) {
  convert_any_rows(*static_cast<const SampleView*>(layout), first, count, out);
}

}  // namespace

Failure check_samples(const SampleView& a) {
  const bool layout = (a.channels == 1 || a.channels == 3) &&
                      (a.sample_bytes == 1 || a.sample_bytes == 2) && a.width >= 0 && a.height >= 0;
  if (!layout) return Failure::BAD_VIEW;
  if (a.width > MAX_DIMENSION || a.height > MAX_DIMENSION) return Failure::TOO_LARGE;
  if (a.data == nullptr && a.width > 0 && a.height > 0) return Failure::BAD_VIEW;
  return Failure::NONE;
}

bool reads_in_place(const SampleView& a) {
  if (a.sample_bytes != 1 || a.channels != 3) return false;
  // The stride of a dimension of length one is never followed, and NumPy may set it to
  // anything.
  const bool pixels_packed = a.width <= 1 || a.pixel_stride == RGB_BYTES;
  const bool rows_follow = a.height <= 1 || a.row_stride >= RGB_BYTES * a.width;
  return a.channel_stride == 1 && pixels_packed && rows_follow;
}

ImageView rgb_view(const SampleView& a, std::vector<std::uint8_t>& scratch) {
  const auto row_bytes = static_cast<std::size_t>(RGB_BYTES * a.width);
  if (reads_in_place(a)) {
    const std::size_t stride = a.height <= 1 ? row_bytes : static_cast<std::size_t>(a.row_stride);
    return ImageView{a.data, a.width, a.height, stride};
  }
  scratch.resize(row_bytes * static_cast<std::size_t>(a.height));
  convert_any_rows(a, 0, a.height, scratch.data());
  return ImageView{scratch.data(), a.width, a.height, row_bytes};
}

RowSource sample_rows(const SampleView& a) {
  if (reads_in_place(a)) {
    std::vector<std::uint8_t> unused;
    return rows_in_memory(rgb_view(a, unused));
  }
  return rows_made_by(make_rows, &a, a.width, a.height);
}

}  // namespace ombrel
