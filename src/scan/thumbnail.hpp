// The report's thumbnail of an image: at most THUMBNAIL_SIDE pixels a side, each pixel the
// mean of samples of the source pixels it covers, written as a JPEG file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ombrel/image_view.hpp"

namespace ombrel::scan {

inline constexpr std::int32_t THUMBNAIL_SIDE = 256;

// The thumbnail's size: the image's own when it fits, else scaled so that its longer side is
// THUMBNAIL_SIDE (each side at least 1).
struct ThumbnailSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};
ThumbnailSize thumbnail_size(std::int32_t width, std::int32_t height);

// A thumbnail's pixels (grey or R, G, B, rows packed) and the buffers that make it, reused
// from image to image.
struct Thumbnail {
  ThumbnailSize size;
  std::int32_t channels = 3;
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint32_t> row_sums;  // one output row's sums of source rows, per sample
  std::vector<std::int32_t> columns;    // where each output column's box starts, and the end
};

// Makes the thumbnail of `image`. A box of more than SAMPLES_PER_BOX_SIDE rows (or columns)
// is sampled at that many, so a large image costs no more than a small one.
void make_thumbnail(const ImageView& image, Thumbnail& thumbnail);

// Writes the thumbnail as a JPEG file to `out` (left open). False when libjpeg or the stream
// fails.
bool write_thumbnail_jpeg(const Thumbnail& thumbnail, std::FILE* out);

}  // namespace ombrel::scan
