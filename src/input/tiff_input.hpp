// Decoding the first image of a TIFF file, held whole in memory, to 8-bit RGB pixels.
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

// The byte-order mark and version of a classic TIFF ("II*\0", "MM\0*") or a BigTIFF ("II+\0",
// "MM\0+").
bool has_tiff_signature(std::span<const std::uint8_t> file);

// Storage a decoder reuses from one file to the next.
struct TiffScratch {
  std::vector<std::uint8_t> pixels;       // rows of 3 x width bytes, back to back
  std::vector<std::uint8_t> block;        // one strip or tile as libtiff decodes it
  std::vector<std::uint8_t> jpeg_tables;  // a JPEG-compressed file's shared tables
};

struct TiffResult {
  Failure failure = Failure::NONE;
  std::string error;        // the failure line without its line feed; empty after a decode
  ImageView rgb;            // into the scratch's pixels, valid until its next decode
  std::uint32_t pages = 0;  // the images (directories) the file holds
  // A JPEG-compressed file's shared tables (JPEGTables, into the scratch; empty when each
  // stream has its own) and its first strip's or tile's JPEG stream (into the file's bytes):
  // what the file says of its JPEG coding.
  bool jpeg_compressed = false;
  std::span<const std::uint8_t> jpeg_tables;
  std::span<const std::uint8_t> jpeg_first_stream;
};

// The first image: grey (1, 2, 4, 8 or 16 bits, black or white as zero), palette (1 to 8 bits),
// RGB (8 or 16 bits) and JPEG-compressed YCbCr, in strips or tiles, contiguous or planar,
// uncompressed, LZW, Deflate, PackBits or JPEG, extra samples (alpha) dropped, 16-bit samples
// and colour maps scaled with rounding as a 16-bit PNG's. The pixels are as stored: the
// orientation tag is not applied. Other layouts (CMYK, floating point, other compressions)
// are UNSUPPORTED_FORMAT, their line "unsupported format: " and the reason. libtiff's warnings
// while the pixels are decoded are errors: they mean damaged data that it would fill in.
//
// Memory is bounded before any pixel is decoded: a header claiming more image data than the
// file could expand to with its compression is refused, libtiff's single allocations are
// capped, and the RGB rows and the block buffer (none when 8-bit RGB strips are decoded into the
// rows, three blocks for 8-bit RGB planes) are sized exactly.
TiffResult decode_tiff(std::span<const std::uint8_t> file, TiffScratch& scratch);

// The most a decode of `file` allocates beyond the file itself, from its first directory
// alone, and the image's size then (0 x 0 for one that will be refused).
DecodeNeed tiff_decode_need(std::span<const std::uint8_t> file);

}  // namespace ombrel
