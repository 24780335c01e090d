// Decoding the primary image of a HEIF or AVIF file, held whole in memory, to 8-bit RGB pixels.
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

enum class HeifKind { NONE, HEIF, AVIF };

// By the file type box that starts the file: its major brand one of HEIF's image brands (heic,
// heix, heim, heis, hevc, hevx, mif1, msf1: HEIF) or AVIF's (avif, avis); NONE for anything
// else. A file of the general brands mif1 or msf1 that lists avif among its compatible brands
// is AVIF, when enough of the file is given to tell.
HeifKind heif_kind(std::span<const std::uint8_t> file);

// Storage a decoder reuses from one file to the next.
struct HeifScratch {
  std::vector<std::uint8_t> pixels;  // rows of 3 x width bytes, back to back
  std::vector<std::uint8_t> scale;   // the 8-bit value of each sample of a 10- or 12-bit image
};

struct HeifResult {
  Failure failure = Failure::NONE;
  std::string error;  // the failure line without its line feed; empty after a decode
  ImageView rgb;      // into the scratch's pixels, valid until its next decode
  HeifKind kind = HeifKind::NONE;
};

// The primary image as libheif decodes it (HEVC through libde265, AV1 through dav1d or libaom,
// as Debian's libheif is built), converted to RGB by libheif, alpha dropped, samples of more
// than 8 bits scaled to v * 255 / max with rounding. The coded pixels are taken: rotation,
// mirroring and cropping properties are not applied. Strict decoding: what the codec would
// conceal (damaged or missing data) is an error.
//
// Memory is bounded before anything is decoded: a primary image larger than 65535 on a side,
// or claiming more than 65536 pixels a byte of the file, is refused.
HeifResult decode_heif(std::span<const std::uint8_t> file, HeifScratch& scratch);

// The most a decode of `file` allocates beyond the file itself (libheif's and the codec's
// planes and the RGB rows), from its boxes alone, and the image's size then (0 x 0 for one that
// will be refused).
DecodeNeed heif_decode_need(std::span<const std::uint8_t> file);

}  // namespace ombrel
