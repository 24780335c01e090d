// Image files held whole in memory, told apart by their first bytes and decoded to a view.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "input/png_input.hpp"
#include "ombrel/ombrel.hpp"

namespace ombrel {

// Whether this build decodes PNG (libpng was found when it was configured).
#if !defined(OMBREL_PNG_BUILT)
#define OMBREL_PNG_BUILT 0
#endif
inline constexpr bool PNG_BUILT = OMBREL_PNG_BUILT != 0;

// A decoded file: its view (into the file's bytes for a PPM, into the scratch for a PNG) or a
// failure with its message.
struct DecodedImage {
  Failure failure = Failure::NONE;
  std::string message;
  ImageFormat format = ImageFormat::NONE;
  ImageView view;
};

// A PPM by ombrel-detect's rules, the pixels left where they are in `file`.
DecodedImage decode_ppm_bytes(std::span<const std::uint8_t> file);

// A PNG brought to 8-bit RGB in `scratch`, or PNG_NOT_BUILT.
DecodedImage decode_png_bytes(std::span<const std::uint8_t> file, PngScratch& scratch);

// Either, by the first bytes; UNSUPPORTED_FORMAT for anything else.
DecodedImage decode_image_bytes(std::span<const std::uint8_t> file, PngScratch& scratch);

}  // namespace ombrel
