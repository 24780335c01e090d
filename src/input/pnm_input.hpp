// Decoding the binary Netpbm family, held whole in memory, to 8-bit RGB pixels: PGM (P5), PPM
// (P6) of any maxval, and PAM (P7) of grey or RGB tuples, with or without alpha. The detector's
// own PPM (P6, maxval 255) is read by header_scan's rules instead; a P6 file is this decoder's
// only when its header, read by the format's rules, gives another maxval.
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

enum class PnmKind { NONE, PGM, PPM, PAM };

// The kind by the magic ("P5", "P6", "P7"); NONE for anything else.
PnmKind pnm_kind(std::span<const std::uint8_t> file);

// Whether a P6 file is this decoder's: its header, read by the format's rules from `start`
// (the file's first bytes; the detector's header window of them), parses and its maxval is not 255.
// A P6 file that is not, a damaged one included, is read by the detector's rules and gets their
// failure lines.
bool is_wide_ppm(std::span<const std::uint8_t> start);

// Whether `file` is one this decoder reads: P5, P7, or a P6 that is_wide_ppm.
bool is_pnm_decoder_input(std::span<const std::uint8_t> file);

// Storage a decoder reuses from one file to the next.
struct PnmScratch {
  std::vector<std::uint8_t> pixels;  // rows of 3 x width bytes, back to back
  std::vector<std::uint8_t> scale;   // the 8-bit value of each sample value 0..maxval
};

struct PnmResult {
  Failure failure = Failure::NONE;
  std::string error;  // the failure line without its line feed; empty after a decode
  ImageView rgb;      // into the scratch's pixels, valid until its next decode
  PnmKind kind = PnmKind::NONE;
};

// Samples of maxval other than 255 are scaled to v * 255 / maxval rounded to the nearest
// integer (for maxval 65535 the 16-bit PNG's scaling), greys repeated in all three channels,
// alpha dropped. The header must hold exactly what the format allows; the pixel bytes must all
// be present and no sample above maxval. Nothing is allocated before the header has passed
// the size checks and the file has been found to hold every pixel byte it claims.
PnmResult decode_pnm(std::span<const std::uint8_t> file, PnmScratch& scratch);

// The most a decode of `file` allocates (the RGB rows and the scale table), from its header
// alone, and the image's size then; 0 x 0 for a header that will be refused.
DecodeNeed pnm_decode_need(std::span<const std::uint8_t> file);

}  // namespace ombrel
