// Decoding a WebP file, held whole in memory, to 8-bit RGB pixels: the image of a still file,
// the first frame of an animation.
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

// "RIFF", a 4-byte size, "WEBP".
bool has_webp_signature(std::span<const std::uint8_t> file);

// Storage a decoder reuses from one file to the next.
struct WebpScratch {
  std::vector<std::uint8_t> pixels;  // rows of 3 x width bytes, back to back
};

struct WebpResult {
  Failure failure = Failure::NONE;
  std::string error;   // the failure line without its line feed; empty after a decode
  ImageView rgb;       // into the scratch's pixels, valid until its next decode
  bool lossy = false;  // the decoded image's bitstream is VP8 (lossy), not VP8L (lossless)
};

// Lossy and lossless images come out as the RGB that libwebp decodes them to, alpha dropped
// (a lossy image's colours as its decoder's default upsampling gives them). Of an animation,
// the first frame is decoded on its own, at its own size. A damaged or truncated bitstream is
// an error, never a partly decoded picture.
//
// Memory is bounded before anything is decoded: a header claiming more pixels than its
// compression could plausibly code in the file's bytes is refused, and the RGB rows are sized
// exactly (libwebp decodes straight into them).
WebpResult decode_webp(std::span<const std::uint8_t> file, WebpScratch& scratch);

// The most a decode of `file` allocates beyond the file itself (libwebp's working memory and the
// RGB rows), from its headers alone, and the image's size then (0 x 0 for one that will be
// refused).
DecodeNeed webp_decode_need(std::span<const std::uint8_t> file);

}  // namespace ombrel
