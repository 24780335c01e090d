// Thumbnails: box means over sampled pixels, and their PNG.
#include "scan/thumbnail.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>

namespace ombrel::scan {

namespace {

// Samples per box side at most: a box of 4 x 4 samples is a fair mean for a thumbnail, and a
// 65535-pixel side costs the same as a 1024-pixel one.
constexpr std::int64_t SAMPLES_PER_BOX_SIDE = 4;
// Thumbnails are written often and looked at small: the fastest deflate level and the SUB
// filter (photographs compress by about a third with it) keep their cost low.
constexpr int THUMBNAIL_COMPRESSION_LEVEL = 1;

// Where box `i` of `count` over `length` source pixels starts.
std::int64_t box_start(std::int64_t i, std::int64_t count, std::int64_t length) {
  return i * length / count;
}

void raise_error(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void ignore_warning(png_structp, png_const_charp) {}

// Arms its own longjmp frame and holds only trivially destructible values.
bool encode(png_structp png, png_infop info, const std::uint8_t* pixels, ThumbnailSize size,
            std::int32_t channels, std::FILE* out) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, out);
  png_set_IHDR(png, info, static_cast<png_uint_32>(size.width),
               static_cast<png_uint_32>(size.height), 8,
               channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, THUMBNAIL_COMPRESSION_LEVEL);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  const std::size_t stride =
      static_cast<std::size_t>(size.width) * static_cast<std::size_t>(channels);
  for (std::int32_t y = 0; y < size.height; ++y) {
    png_write_row(png, pixels + static_cast<std::size_t>(y) * stride);
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

ThumbnailSize thumbnail_size(std::int32_t width, std::int32_t height) {
  const std::int32_t longer = std::max(width, height);
  if (longer <= THUMBNAIL_SIDE) return {width, height};
  const auto scaled = [longer](std::int32_t side) {
    return std::max<std::int32_t>(
        1, static_cast<std::int32_t>(std::int64_t{side} * THUMBNAIL_SIDE / longer));
  };
  return {scaled(width), scaled(height)};
}

ThumbnailSize make_thumbnail(const ImageView& image, std::vector<std::uint8_t>& pixels) {
  const ThumbnailSize size = thumbnail_size(image.width, image.height);
  const std::int32_t channels = image.channels;
  const std::size_t c = static_cast<std::size_t>(channels);
  pixels.resize(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * c);
  std::uint8_t* out = pixels.data();
  for (std::int32_t ty = 0; ty < size.height; ++ty) {
    const std::int64_t y0 = box_start(ty, size.height, image.height);
    const std::int64_t y1 = std::max(y0 + 1, box_start(ty + 1, size.height, image.height));
    const std::int64_t y_step = std::max<std::int64_t>(1, (y1 - y0) / SAMPLES_PER_BOX_SIDE);
    for (std::int32_t tx = 0; tx < size.width; ++tx) {
      const std::int64_t x0 = box_start(tx, size.width, image.width);
      const std::int64_t x1 = std::max(x0 + 1, box_start(tx + 1, size.width, image.width));
      const std::int64_t x_step = std::max<std::int64_t>(1, (x1 - x0) / SAMPLES_PER_BOX_SIDE);
      std::uint32_t sums[3] = {0, 0, 0};
      std::uint32_t samples = 0;
      for (std::int64_t y = y0; y < y1; y += y_step) {
        const std::uint8_t* row = image.pixels + static_cast<std::size_t>(y) * image.stride;
        for (std::int64_t x = x0; x < x1; x += x_step) {
          const std::uint8_t* p = row + static_cast<std::size_t>(x) * c;
          for (std::size_t k = 0; k < c; ++k) sums[k] += p[k];
          ++samples;
        }
      }
      // Rounded to the nearest integer.
      for (std::size_t k = 0; k < c; ++k) {
        *out++ = static_cast<std::uint8_t>((sums[k] + samples / 2) / samples);
      }
    }
  }
  return size;
}

bool write_thumbnail_png(const std::vector<std::uint8_t>& pixels, ThumbnailSize size,
                         std::int32_t channels, std::FILE* out) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, raise_error, ignore_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  const bool written = info != nullptr && encode(png, info, pixels.data(), size, channels, out);
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  return written;
}

}  // namespace ombrel::scan
