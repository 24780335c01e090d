// The one name of each word of the records (include/ombrel/record.hpp).
#include "ombrel/record.hpp"

namespace ombrel {

// With no default label, a compiler that warns about unhandled enumerators points here when a
// format is added. The results are string literals, valid for the whole run and never freed.
const char* name_of(ImageFormat format) noexcept {
  switch (format) {
    case ImageFormat::PPM:
      return "ppm";
    case ImageFormat::PNG:
      return "png";
    case ImageFormat::JPEG:
      return "jpeg";
    case ImageFormat::PGM:
      return "pgm";
    case ImageFormat::PAM:
      return "pam";
    case ImageFormat::TIFF:
      return "tiff";
    case ImageFormat::WEBP:
      return "webp";
    case ImageFormat::HEIF:
      return "heif";
    case ImageFormat::AVIF:
      return "avif";
    case ImageFormat::NONE:
      break;
  }
  // NONE and values outside the enumerators get an empty string, not null, so callers can print it
  // unchecked.
  return "";
}

const char* name_of(Verdict verdict) noexcept {
  switch (verdict) {
    case Verdict::YES:
      return "YES";
    case Verdict::MAYBE:
      return "Maybe";
    case Verdict::NO:
      return "NO";
  }
  // Every enumerator returns above, so only a value outside them gets here.
  return "";
}

const char* name_of(Smoothing smoothing) noexcept {
  switch (smoothing) {
    case Smoothing::HORIZONTAL:
      return "horizontal";
    case Smoothing::VERTICAL:
      return "vertical";
    case Smoothing::BOTH:
      return "both";
    case Smoothing::NONE:
      break;
  }
  // Here the absent case has a word of its own, which an out-of-range value shares.
  return "none";
}

const char* name_of(Subsampling subsampling) noexcept {
  switch (subsampling) {
    case Subsampling::S444:
      return "4:4:4";
    case Subsampling::S422:
      return "4:2:2";
    case Subsampling::S420:
      return "4:2:0";
    case Subsampling::S440:
      return "4:4:0";
    case Subsampling::S411:
      return "4:1:1";
    case Subsampling::GREY:
      return "grey";
    case Subsampling::OTHER:
      return "other";
    case Subsampling::UNKNOWN:
      break;
  }
  // UNKNOWN gives an empty string, whereas OTHER has its own word.
  return "";
}

const char* name_of(HistoryTest test) noexcept {
  switch (test) {
    case HistoryTest::ZEROS:
      return "zeros";
    case HistoryTest::INTEGERS:
      return "integers";
    case HistoryTest::NONE:
      break;
  }
  // NONE leaves the switch and ends here as an empty string.
  return "";
}

}  // namespace ombrel
