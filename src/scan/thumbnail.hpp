// The report's thumbnail of an image: at most THUMBNAIL_SIDE pixels a side, each pixel the
// mean of samples of the source pixels it covers, written as a JPEG file.
#pragma once

#include <cstdint>
#include <memory>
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

// libjpeg's compressor, created once per worker and kept from thumbnail to thumbnail.
struct ThumbnailEncoder;
struct ThumbnailEncoderDeleter {
  void operator()(ThumbnailEncoder* encoder) const;
};

// A thumbnail's pixels (grey or R, G, B, rows packed), its JPEG file's bytes and the buffers
// that make them, reused from image to image: a worker allocates nothing per thumbnail once
// its buffers have grown to the largest.
struct Thumbnail {
  ThumbnailSize size;
  std::int32_t channels = 3;
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint16_t> row_sums;  // one output row's sums of its sampled source rows
  // The sampled source columns (or rows) of every output column (or row), the same count each.
  std::vector<std::int32_t> column_samples;
  std::vector<std::int32_t> row_samples;
  std::vector<unsigned char> jpeg;  // the JPEG file, its first jpeg_size bytes
  std::size_t jpeg_size = 0;
  std::unique_ptr<ThumbnailEncoder, ThumbnailEncoderDeleter> encoder;
};

// Makes the thumbnail of `image`. Each side of a box is sampled at a fixed few evenly spaced
// pixels, so a large image costs no more than a small one.
void make_thumbnail(const ImageView& image, Thumbnail& thumbnail);

// Encodes the thumbnail as a JPEG file into its `jpeg` bytes. False when libjpeg fails.
bool encode_thumbnail_jpeg(Thumbnail& thumbnail);

}  // namespace ombrel::scan
