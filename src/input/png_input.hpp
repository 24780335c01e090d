// Decoding a PNG file, held whole in memory, to 8-bit RGB pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/types.hpp"

namespace ombrel {

// The eight bytes every PNG file starts with.
bool has_png_signature(std::span<const std::uint8_t> file);

// Storage a decoder reuses from one file to the next, so that a worker allocates only when an
// image is larger than every one before it.
struct PngScratch {
  std::vector<std::uint8_t> pixels;  // rows of 3 x width bytes, back to back
  std::vector<std::uint8_t*> rows;   // one pointer per row into `pixels`
};

struct PngResult {
  std::string error;  // the failure line without its line feed; empty after a decode
  ImageView rgb;      // into the scratch's pixels, valid until its next decode
};

// Every colour type and bit depth, interlaced or not, comes out as 8-bit RGB: palettes and
// greys expanded, 16-bit samples scaled with rounding, alpha (and tRNS) dropped. Corrupt data
// yields libpng's message; nothing is printed.
PngResult decode_png(std::span<const std::uint8_t> file, PngScratch& scratch);

}  // namespace ombrel
