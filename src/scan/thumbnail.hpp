// The report's thumbnail of an image: at most THUMBNAIL_SIDE pixels a side, each pixel the
// mean of samples of the source pixels it covers, written as a PNG.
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

// Fills `pixels` (reused from image to image) with the thumbnail of `image`, in its channels
// (grey or R, G, B), rows packed. A box wider than SAMPLES_PER_BOX_SIDE pixels is sampled at
// that many columns (and rows), so a large image costs no more than a small one.
ThumbnailSize make_thumbnail(const ImageView& image, std::vector<std::uint8_t>& pixels);

// Writes the thumbnail as PNG to `out` (left open). False when libpng or the stream fails.
bool write_thumbnail_png(const std::vector<std::uint8_t>& pixels, ThumbnailSize size,
                         std::int32_t channels, std::FILE* out);

}  // namespace ombrel::scan
