// Decoding a PNG file, held whole in memory, to 8-bit RGB pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/types.hpp"
#include "input/decode_need.hpp"
#include "ombrel/failure.hpp"

namespace ombrel {

// The eight bytes every PNG file starts with.
bool has_png_signature(std::span<const std::uint8_t> file);

// The 8-bit value of a 16-bit sample, v * 255 / 65535 rounded to the nearest integer (no
// sample lies half-way), which is what the decoder's 16-bit scaling yields: 8-bit output from
// 16-bit samples that come from elsewhere, an array for instance, uses this to match the
// decoder exactly.
constexpr std::uint8_t scale_16_to_8(std::uint16_t v) {
  return static_cast<std::uint8_t>((std::uint32_t{v} + 128u) / 257u);
}

// Storage a decoder reuses from one file to the next, so that a worker allocates only when an
// image is larger than every one before it.
struct PngScratch {
  std::vector<std::uint8_t> pixels;  // rows of 3 x width bytes, back to back
  std::vector<std::uint8_t*> rows;   // one pointer per row into `pixels`
  std::size_t library_peak = 0;      // the most libpng held at once during the last decode
};

struct PngResult {
  Failure failure = Failure::NONE;
  std::string error;  // the failure line without its line feed; empty after a decode
  ImageView rgb;      // into the scratch's pixels, valid until its next decode
};

// Every colour type and bit depth, interlaced or not, comes out as 8-bit RGB: palettes and
// greys expanded, 16-bit samples scaled with rounding, alpha (and tRNS) dropped. Corrupt data
// yields libpng's message; nothing is printed.
//
// Memory is bounded by what the file can hold: a chunk longer than the bytes left is refused
// before anything is allocated for it, ancillary chunks are skipped unstored, and the RGB rows
// are allocated only for an image whose data the file's IDAT chunks can inflate to. libpng's
// own allocations stay within png_decode_memory's allowance, the rows are sized exactly.
PngResult decode_png(std::span<const std::uint8_t> file, PngScratch& scratch);

// The most a decode of `file` allocates beyond the file itself (libpng's allowance, and the RGB
// rows with their pointers when the header passes the size checks), and the image's size then
// (0 x 0 for a header that will be refused).
DecodeNeed png_decode_need(std::span<const std::uint8_t> file);

}  // namespace ombrel
