// Image files held whole in memory, told apart by their first bytes and decoded to a view.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "input/heif_input.hpp"
#include "input/jpeg_input.hpp"
#include "input/png_input.hpp"
#include "input/pnm_input.hpp"
#include "input/tiff_input.hpp"
#include "input/webp_input.hpp"
#include "ombrel/ombrel.hpp"

namespace ombrel {

// Whether this build decodes PNG (libpng was found when it was configured).
#if !defined(OMBREL_PNG_BUILT)
#define OMBREL_PNG_BUILT 0
#endif
inline constexpr bool PNG_BUILT = OMBREL_PNG_BUILT != 0;

// What the decoders reuse from one file to the next.
struct DecodeScratch {
  PngScratch png;
  JpegScratch jpeg;
  PnmScratch pnm;
  TiffScratch tiff;
  WebpScratch webp;
  HeifScratch heif;
};

// A decoded file: its view (into the file's bytes for the detector's PPM, into the scratch for
// the others) or a failure with its message.
struct DecodedImage {
  Failure failure = Failure::NONE;
  std::string message;
  ImageFormat format = ImageFormat::NONE;
  ImageView view;
  bool pixels_in_file = false;  // the view is into the file's bytes (the detector's PPM)
  bool stopped = false;         // a JPEG decode was abandoned at the stop flag: no pixels
  // What the file says beyond its pixels: a TIFF's images, a WebP's kind, the JPEG coding of a
  // JPEG file or of a JPEG-compressed TIFF (its tables and first stream's headers).
  std::optional<std::uint32_t> pages;
  std::optional<bool> webp_lossy;
  std::optional<JpegCoding> jpeg_coding;
};

// A PPM by ombrel-detect's rules, the pixels left where they are in `file`.
DecodedImage decode_ppm_bytes(std::span<const std::uint8_t> file);

// A PNG brought to 8-bit RGB in `scratch`, or PNG_NOT_BUILT.
DecodedImage decode_png_bytes(std::span<const std::uint8_t> file, PngScratch& scratch);

// A JPEG file brought to 8-bit RGB in `scratch` as libjpeg's default decoding gives it;
// UNSUPPORTED_FORMAT for every JPEG when libjpeg was not found at build time.
// When `stop` is given and becomes true the decode is abandoned: the result is `stopped`.
DecodedImage decode_jpeg_bytes(std::span<const std::uint8_t> file, JpegScratch& scratch,
                               const std::atomic<bool>* stop = nullptr);

// A P5, P7 or a P6 of another maxval than 255 (is_pnm_decoder_input) in `scratch`.
DecodedImage decode_pnm_bytes(std::span<const std::uint8_t> file, PnmScratch& scratch);

// A TIFF's first image in `scratch`; UNSUPPORTED_FORMAT with the reason for a layout it does
// not take, and for every TIFF when libtiff was not found at build time.
DecodedImage decode_tiff_bytes(std::span<const std::uint8_t> file, TiffScratch& scratch);

// A WebP's image (an animation's first frame) in `scratch`; UNSUPPORTED_FORMAT for every WebP
// when libwebp was not found at build time.
DecodedImage decode_webp_bytes(std::span<const std::uint8_t> file, WebpScratch& scratch);

// A HEIF or AVIF file's primary image in `scratch`; UNSUPPORTED_FORMAT for every such file when
// libheif was not found at build time.
DecodedImage decode_heif_bytes(std::span<const std::uint8_t> file, HeifScratch& scratch);

// Any of them, by the first bytes; UNSUPPORTED_FORMAT for anything else.
DecodedImage decode_image_bytes(std::span<const std::uint8_t> file, DecodeScratch& scratch,
                                const std::atomic<bool>* stop = nullptr);

// What decode_image_bytes will allocate for `file` beyond the file itself, and the image's
// size, from the headers of the format its first bytes tell (the decoders' DecodeNeed; a
// detector's PPM needs nothing, its pixels read where they are); nothing for a file that is no
// image, or whose decoder was not built.
DecodeNeed image_decode_need(std::span<const std::uint8_t> file);

// The pixel storage of the decoder that made `d`, moved out of the scratch (none for the
// detector's PPM, whose pixels are in the file's bytes).
std::vector<std::uint8_t> take_pixels(const DecodedImage& d, DecodeScratch& scratch);

}  // namespace ombrel
