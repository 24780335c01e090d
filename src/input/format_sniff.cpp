// Telling the Netpbm formats, PNG, JPEG, TIFF, WebP, HEIF and AVIF apart by their first bytes.
#include "input/format_sniff.hpp"

#include <array>
#include <cstring>

#include "input/header_scan.hpp"
#include "input/heif_input.hpp"
#include "input/png_input.hpp"
#include "input/pnm_input.hpp"
#include "input/tiff_input.hpp"
#include "input/webp_input.hpp"

namespace ombrel {

namespace {

constexpr std::array<std::uint8_t, 3> JPEG_START = {0xFF, 0xD8, 0xFF};

}  // namespace

// The tests run in turn and the first match returns, so a NONE from pnm_kind or heif_kind only
// leaves its switch and lets the later tests run.
ImageFormat sniff_format(std::span<const std::uint8_t> first_bytes) {
  switch (pnm_kind(first_bytes)) {
    case PnmKind::PPM:
      return ImageFormat::PPM;
    case PnmKind::PGM:
      return ImageFormat::PGM;
    case PnmKind::PAM:
      return ImageFormat::PAM;
    case PnmKind::NONE:
      break;
  }
  if (has_png_signature(first_bytes)) return ImageFormat::PNG;
  if (has_tiff_signature(first_bytes)) return ImageFormat::TIFF;
  if (has_webp_signature(first_bytes)) return ImageFormat::WEBP;
  // The answer can depend on how many bytes are given: with 12, a mif1 file listing avif gives
  // HEIF, as compatible brands are read from byte 16 on; with the whole box it gives AVIF.
  switch (heif_kind(first_bytes)) {
    case HeifKind::HEIF:
      return ImageFormat::HEIF;
    case HeifKind::AVIF:
      return ImageFormat::AVIF;
    case HeifKind::NONE:
      break;
  }
  // The size check keeps memcmp within the span; one or two bytes fall through to NONE.
  if (first_bytes.size() >= JPEG_START.size() &&
      std::memcmp(first_bytes.data(), JPEG_START.data(), JPEG_START.size()) == 0) {
    return ImageFormat::JPEG;
  }
  return ImageFormat::NONE;
}

}  // namespace ombrel
