// Which image format a file holds, told by its first bytes: one rule for the scan's walk, which
// skips what is not an image, and for every decode, the scan's and the public readers'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ombrel/record.hpp"

namespace ombrel {

// Enough leading bytes to tell every format apart (WebP's RIFF header is the longest).
inline constexpr std::size_t SNIFF_BYTES = 12;

// PPM for the binary PPM magic "P6", PGM for "P5", PAM for "P7", PNG for the PNG signature,
// TIFF for a TIFF's or BigTIFF's byte-order mark and version, WEBP for a RIFF header of WEBP,
// HEIF and AVIF for a file type box of their brands (heif_kind: a general brand's file is HEIF
// here, and its record says AVIF when its compatible brands do), JPEG
// for a start-of-image marker followed by another marker (FF D8 FF), NONE for anything else, an
// empty file included.
ImageFormat sniff_format(std::span<const std::uint8_t> first_bytes);

}  // namespace ombrel
